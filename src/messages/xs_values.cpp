/*
 * Converts between XML Schema text and C++ integers, booleans and doubles. The parsers trim XML
 * white space first, then accept the value only if the whole remainder fits the form, and report
 * failure as nullopt instead of throwing.
 */
#include "messages/xs_values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace drv::msg::xs {
namespace {

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::int32_t> parseInt(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The magnitude is collected as a positive number, so the negative limit is one larger:
  // "-2147483648" passes while "2147483648" does not.
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::int64_t{std::numeric_limits<std::int32_t>::max()};
  std::int64_t value = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps `value` far below the 64-bit range, however long the input
    // is.
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<bool> parseBoolean(std::string_view text) {
  std::string_view s = trim(text);
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  return std::nullopt;
}

std::optional<double> parseDouble(std::string_view text) {
  std::string_view s = trim(text);
  if (s == "INF" || s == "+INF") return std::numeric_limits<double>::infinity();
  if (s == "-INF") return -std::numeric_limits<double>::infinity();
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  std::string_view digits = s;
  // from_chars rejects a leading '+', so the sign is removed here and a minus is applied at the
  // end. A second sign, as in "+-5", fails the next test.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // from_chars also takes "inf", "nan" and "infinity" in any case, which xs:double does not.
  if (digits.empty() || !(isDigit(digits[0]) || digits[0] == '.')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing characters ("1.5x") and values outside the range of double are both rejected.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return s[0] == '-' ? -value : value;
}

std::string formatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

}  // namespace drv::msg::xs
