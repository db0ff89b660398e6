/*
 * Takes the separators and date format from a locale and uses them to parse numbers and times and
 * to write dates. Both factory functions pass langinfo strings through settingsOf, which copies
 * them into a RegionalSettings value, so parsing and formatting later depend on that value alone
 * and not on the locale. The parsers accept a text only when all of it is consumed, and report
 * failure as nullopt. Dates go the other way: the format is walked character by character and each
 * conversion is handed to appendDateConversion.
 */
#include "convert/regional_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cstring>

namespace drv::convert {

namespace {

// The first literal character after the first conversion of a strftime time format: the
// separator between hours and minutes. %T, %R and %r stand for forms with ':'.
std::string timeSeparatorOf(std::string_view fmt) {
  // With "%H.%M.%S" the %H sets this flag and the next character, ".", is returned. Literals
  // before the first conversion, and blanks anywhere, are passed over.
  bool seenConversion = false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      char c = fmt[++i];
      // E and O are modifiers, not conversions: in "%OH" the letter that counts is H.
      if ((c == 'E' || c == 'O') && i + 1 < fmt.size()) c = fmt[++i];
      if (c == 'T' || c == 'R' || c == 'r') return ":";
      seenConversion = true;
      continue;
    }
    if (seenConversion && fmt[i] != ' ') return std::string(1, fmt[i]);
  }
  return ":";
}

// A null or empty radix or date format leaves the default of RegionalSettings in place. An empty
// time format ends up as ":" through timeSeparatorOf.
RegionalSettings settingsOf(const char* radix, const char* dateFmt, const char* timeFmt) {
  RegionalSettings s;
  if (radix && *radix) s.decimalSeparator = radix;
  if (dateFmt && *dateFmt) s.shortDateFormat = dateFmt;
  if (timeFmt) s.timeSeparator = timeSeparatorOf(timeFmt);
  return s;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Reads one to `maxDigits` digits at `pos`.
bool readNumber(std::string_view s, size_t& pos, size_t maxDigits, int& out) {
  // On success pos stands behind the last digit read, so the caller can continue there and work
  // out how many digits there were. A further digit beyond maxDigits is left unread for the caller
  // to reject.
  size_t start = pos;
  out = 0;
  while (pos < s.size() && pos - start < maxDigits && isDigit(s[pos])) out = out * 10 + (s[pos++] - '0');
  return pos > start;
}

// Pads on the left and never cuts: 7 at width 2 becomes "07", while 2024 at width 2 would stay
// "2024". The buffer holds any 32-bit int with its sign, so to_chars cannot run out of room.
void appendPadded(std::string& out, int value, int width, char pad) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  for (auto n = end - buf; n < width; ++n) out += pad;
  out.append(buf, end);
}

// Composite conversions call this function again for their parts: for 5 March 2024, D gives
// "03/05/24" and F gives "2024-03-05". An unknown letter is written back with its percent sign.
void appendDateConversion(std::string& out, char conv, const DateTime& d) {
  switch (conv) {
    case 'd':
      appendPadded(out, d.day, 2, '0');
      break;
    case 'e':
      appendPadded(out, d.day, 2, ' ');
      break;
    case 'm':
      appendPadded(out, d.month, 2, '0');
      break;
    case 'y':
      appendPadded(out, d.year % 100, 2, '0');
      break;
    case 'Y':
      appendPadded(out, d.year, 4, '0');
      break;
    case 'D':
      for (char c : {'m', '/', 'd', '/', 'y'}) c == '/' ? void(out += c) : appendDateConversion(out, c, d);
      break;
    case 'F':
      for (char c : {'Y', '-', 'm', '-', 'd'}) c == '-' ? void(out += c) : appendDateConversion(out, c, d);
      break;
    case '%':
      out += '%';
      break;
    default:
      out += '%', out += conv;
      break;
  }
}

}  // namespace

std::optional<RegionalSettings> RegionalSettings::fromLocale(const std::string& name) {
  locale_t loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
  if (!loc) return std::nullopt;
  // The langinfo strings belong to loc, so they must be copied into s before freelocale.
  RegionalSettings s =
      settingsOf(nl_langinfo_l(RADIXCHAR, loc), nl_langinfo_l(D_FMT, loc), nl_langinfo_l(T_FMT, loc));
  freelocale(loc);
  return s;
}

RegionalSettings RegionalSettings::current() {
  // nl_langinfo reads the thread's locale; the strings are copied before anything can change it.
  return settingsOf(nl_langinfo(RADIXCHAR), nl_langinfo(D_FMT), nl_langinfo(T_FMT));
}

// Works in three steps: rewrite the separator to '.', check the grammar, then convert. With "," as
// separator "1,5" becomes "1.5" and parses, while "1.5" is refused.
std::optional<double> RegionalSettings::parseNumber(std::string_view text) const {
  text = trimBlanks(text);
  // Bring the text into the one form from_chars reads ('.' as the point), refusing a '.' that
  // is not this setting's separator.
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The separator may be several bytes long, so it is matched and skipped as a whole. This test
    // precedes the one for '.', which lets a setting whose separator is '.' through.
    if (!decimalSeparator.empty() && text.substr(i).starts_with(decimalSeparator)) {
      plain += '.';
      i += decimalSeparator.size();
    } else if (text[i] == '.') {
      return std::nullopt;
    } else {
      plain += text[i++];
    }
  }
  // Grammar: [+-] (digits [. [digits]] | . digits) [(e|E) [+-] digits]
  size_t p = 0;
  if (p < plain.size() && (plain[p] == '+' || plain[p] == '-')) ++p;
  size_t mantissaStart = p, intDigits = 0, fracDigits = 0;
  while (p < plain.size() && isDigit(plain[p])) ++p, ++intDigits;
  if (p < plain.size() && plain[p] == '.') {
    ++p;
    while (p < plain.size() && isDigit(plain[p])) ++p, ++fracDigits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not. It
  // also rejects empty text, so plain[0] below exists.
  if (intDigits + fracDigits == 0) return std::nullopt;
  if (p < plain.size() && (plain[p] == 'e' || plain[p] == 'E')) {
    ++p;
    if (p < plain.size() && (plain[p] == '+' || plain[p] == '-')) ++p;
    size_t expStart = p;
    while (p < plain.size() && isDigit(plain[p])) ++p;
    if (p == expStart) return std::nullopt;
  }
  if (p != plain.size()) return std::nullopt;

  bool negative = plain[0] == '-';
  double value = 0;
  // Conversion starts behind the sign because from_chars does not accept a leading '+'. The
  // grammar above has already ruled out words such as "inf"; a value beyond double's range, such
  // as 1e999, fails here.
  auto [end, ec] = std::from_chars(plain.data() + mantissaStart, plain.data() + plain.size(), value);
  if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return negative ? -value : value;
}

std::string RegionalSettings::formatShortDate(const DateTime& date) const {
  std::string out;
  const std::string& f = shortDateFormat;
  for (size_t i = 0; i < f.size(); ++i) {
    // A lone '%' at the very end has no conversion letter and is copied as it stands.
    if (f[i] != '%' || i + 1 >= f.size()) {
      out += f[i];
      continue;
    }
    char c = f[++i];
    if ((c == 'E' || c == 'O') && i + 1 < f.size()) c = f[++i];  // alternative forms: same digits
    appendDateConversion(out, c, date);
  }
  return out;
}

std::optional<TimeOfDay> RegionalSettings::parseTime(std::string_view text) const {
  text = trimBlanks(text);
  TimeOfDay t;
  size_t p = 0;
  // Moves p only when the separator is found, so a failed attempt consumes nothing.
  auto separator = [&] {
    if (timeSeparator.empty() || !text.substr(p).starts_with(timeSeparator)) return false;
    p += timeSeparator.size();
    return true;
  };
  if (!readNumber(text, p, 2, t.hour) || !separator() || !readNumber(text, p, 2, t.minute))
    return std::nullopt;
  // Seconds are optional, and a fraction is possible only after them: "9:05" and "9:05:07.25"
  // parse, "9:05.25" does not when the time separator is ":".
  if (p < text.size()) {
    if (!separator() || !readNumber(text, p, 2, t.second)) return std::nullopt;
    if (p < text.size()) {
      if (decimalSeparator.empty() || !text.substr(p).starts_with(decimalSeparator)) return std::nullopt;
      p += decimalSeparator.size();
      size_t start = p;
      if (!readNumber(text, p, 3, t.millis)) return std::nullopt;
      // Scales by the digits read: "25" has two, so one round makes 250.
      for (size_t n = p - start; n < 3; ++n) t.millis *= 10;  // ".5" is 500 ms
    }
  }
  // Two digits can hold up to 99, hence the range test. Text left over, such as a fourth fraction
  // digit, fails here too.
  if (p != text.size() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

}  // namespace drv::convert
