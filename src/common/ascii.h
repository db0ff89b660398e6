// Letter case of ASCII text, whatever the process locale. Identifiers, keywords, setting values and
// protocol words fold as the databases and peers fold them; std::tolower and std::toupper follow
// LC_CTYPE instead, and under a Turkish locale they leave 'I' and 'i' as they are (their partners
// are dotless ı and dotted İ, which no single byte holds), so "InvoiceID" would not fold to
// "invoiceid".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drv {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string lowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = asciiLower(c);
  return r;
}
inline std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = asciiUpper(c);
  return r;
}

// Whether `a` and `b` are equal but for the case of ASCII letters.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace drv
