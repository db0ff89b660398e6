#include <strings.h>
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/ascii.h"
#include "db/db.h"

namespace drv::db {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Value::debugString() const {
  switch (kind()) {
    case Kind::Null:
      return "NULL";
    case Kind::Text:
      return "'" + text() + "'";
    case Kind::Int:
      return std::to_string(integer());
    case Kind::Bool:
      return boolean() ? "true" : "false";
    case Kind::Decimal:
      return decimal().text();
    case Kind::Double: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, number());
      return std::string(buf, r.ptr);
    }
    case Kind::DateTime: {
      const drv::DateTime& t = dateTime();
      if (t.millis <= 0 || t.millis > 999) return t.toDbText();
      char fraction[8];
      std::snprintf(fraction, sizeof fraction, ".%03d", t.millis);
      return t.toDbText() + fraction;
    }
  }
  return {};
}

int64_t Field::asInt64() const {
  if (null_) return 0;
  std::string_view s = trim(raw_);
  if (s.empty()) return 0;
  if (strcasecmp(std::string(s).c_str(), "t") == 0 || strcasecmp(std::string(s).c_str(), "true") == 0)
    return 1;
  if (strcasecmp(std::string(s).c_str(), "f") == 0 || strcasecmp(std::string(s).c_str(), "false") == 0)
    return 0;
  int64_t v = 0;
  const char* b = s.data();
  if (*b == '+') ++b;
  auto r = std::from_chars(b, s.data() + s.size(), v);
  if (r.ec == std::errc() && (r.ptr == s.data() + s.size() || *r.ptr == '.')) return v;
  double d = 0;
  std::from_chars(s.data(), s.data() + s.size(), d);
  return static_cast<int64_t>(d);
}

int32_t Field::asInt() const {
  return static_cast<int32_t>(asInt64());
}

bool Field::asBool() const {
  if (null_) return false;
  std::string_view s = trim(raw_);
  if (s.empty()) return false;
  const std::string l = lowerAscii(s);
  if (l == "t" || l == "true" || l == "y" || l == "yes") return true;
  if (l == "f" || l == "false" || l == "n" || l == "no") return false;
  return asInt64() != 0;
}

std::optional<drv::Decimal> Field::asDecimal() const {
  if (null_) return std::nullopt;
  std::string_view s = trim(raw_);
  if (auto d = drv::Decimal::parse(s)) return d;
  // Floating-point text from a REAL column ("1e-05"): the nearest exact decimal of the value.
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  char buf[64];
  auto w = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return drv::Decimal::parse(std::string_view(buf, static_cast<size_t>(w.ptr - buf)));
}

double Field::asDouble() const {
  if (null_) return 0;
  std::string_view s = trim(raw_);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::optional<drv::DateTime> Field::asOptionalDateTime() const {
  if (null_) return std::nullopt;
  return drv::DateTime::parseDb(raw_);
}

drv::DateTime Field::asDateTime() const {
  return asOptionalDateTime().value_or(drv::DateTime{});
}

const Field& Rows::at(size_t row, std::string_view column) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].size() == column.size() &&
        strncasecmp(columns_[i].data(), column.data(), column.size()) == 0)
      return rows_.at(row).at(i);
  throw DbError("unknown column " + std::string(column));
}

int TableInfo::columnIndex(std::string_view column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].size() == column.size() &&
        strncasecmp(columns[i].data(), column.data(), column.size()) == 0)
      return static_cast<int>(i);
  return -1;
}

}  // namespace drv::db
