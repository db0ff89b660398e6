/*
 * Holds decimal numbers as checked text, so digits and trailing zeros survive exactly as received.
 * parse brings the text to one form, with no plus sign, no surplus leading zeros and no negative
 * zero, and the other methods work on that form.
 */
#include "common/decimal.h"

#include <charconv>
#include <stdexcept>

namespace drv {

std::optional<Decimal> Decimal::parse(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string_view intPart = s, fracPart;
  bool hasPoint = false;
  if (auto dot = s.find('.'); dot != std::string_view::npos) {
    intPart = s.substr(0, dot);
    fracPart = s.substr(dot + 1);
    hasPoint = true;
  }
  // Refuses "", "-" and ".", but one side may be missing: ".5" becomes "0.5" and "5." becomes "5".
  if (intPart.empty() && fracPart.empty()) return std::nullopt;
  for (char c : intPart)
    if (c < '0' || c > '9') return std::nullopt;
  for (char c : fracPart)
    if (c < '0' || c > '9') return std::nullopt;
  while (intPart.size() > 1 && intPart[0] == '0') intPart.remove_prefix(1);
  std::string out;
  out.reserve(s.size() + 2);
  out += intPart.empty() ? std::string_view("0") : intPart;
  if (hasPoint && !fracPart.empty()) {
    out += '.';
    out += fracPart;
  }
  // A zero loses its minus but keeps its places: "-0.00" becomes "0.00".
  bool zero = out.find_first_not_of("0.") == std::string::npos;
  if (neg && !zero) out.insert(out.begin(), '-');
  return Decimal(std::move(out));
}

Decimal Decimal::of(std::string_view text) {
  auto d = parse(text);
  if (!d) throw std::invalid_argument("not a decimal: " + std::string(text));
  return *d;
}

Decimal Decimal::normalized() const {
  std::string t = text_;
  // Zeros are stripped only behind a point, so "100" stays whole; "12.500" becomes "12.5" and
  // "3.00" becomes "3".
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  if (t == "-0") t = "0";
  return Decimal(std::move(t));
}

bool Decimal::isZero() const {
  return text_.find_first_not_of("-0.") == std::string::npos;
}

int Decimal::scale() const {
  auto dot = text_.find('.');
  // Trailing zeros count: "1.50" has scale 2.
  return dot == std::string::npos ? 0 : static_cast<int>(text_.size() - dot - 1);
}

// from_chars, unlike strtod, ignores LC_NUMERIC: a Turkish locale must not turn "12.5" into 12.
double Decimal::toDouble() const {
  double v = 0;
  std::from_chars(text_.data(), text_.data() + text_.size(), v);
  return v;
}

}  // namespace drv
