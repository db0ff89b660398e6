/*
 * Converts date-times between text, std::tm and the DateTime fields, and shifts them to UTC. Both
 * public parsers share one routine and differ only in two switches: XML text may carry a zone,
 * database text may have a space before the time. Both writers share dateTimeText, and toXml then
 * adds fraction and zone. Parsing yields either a fully checked value or nullopt, while a DateTime
 * filled by hand is not checked before it is written.
 */
#include "common/datetime.h"

#include <chrono>
#include <cstdio>

namespace drv {
namespace {

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  // The range is checked before any character is read, and `out` is written only when all `n`
  // characters are digits.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool validTime(const DateTime& d) {
  return d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

// Shared body of both parsers: date, optional time with separator `sep`, optional fraction, and
// (only when allowOffset) an optional zone.
std::optional<DateTime> parse(std::string_view s, bool allowOffset, bool allowSpace) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  DateTime d;
  // The length test comes first so that the fixed positions 4 and 7 exist. A year therefore has
  // exactly four digits.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits(s, 0, 4, d.year) || !digits(s, 5, 2, d.month) || !digits(s, 8, 2, d.day)) return std::nullopt;
  if (!isValidDate(d.year, d.month, d.day)) return std::nullopt;
  size_t p = 10;
  if (p < s.size() && (s[p] == 'T' || (allowSpace && s[p] == ' '))) {
    // Nine characters are the separator and HH:MM:SS, which puts the colons at offsets 3 and 6
    // from the separator.
    if (p + 9 > s.size() || s[p + 3] != ':' || s[p + 6] != ':') return std::nullopt;
    if (!digits(s, p + 1, 2, d.hour) || !digits(s, p + 4, 2, d.minute) || !digits(s, p + 7, 2, d.second))
      return std::nullopt;
    if (d.hour == 24 && d.minute == 0 && d.second == 0) return std::nullopt;  // not accepted: ambiguous day
    if (!validTime(d)) return std::nullopt;
    p += 9;
    if (p < s.size() && s[p] == '.') {
      size_t start = ++p;
      int ms = 0, n = 0;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        // Digits after the third are read but dropped without rounding: ".1239" gives 123.
        if (n < 3) ms = ms * 10 + (s[p] - '0');
        ++n;
        ++p;
      }
      if (p == start) return std::nullopt;
      // Short fractions are scaled up to milliseconds: ".5" leaves ms = 5 and n = 1, and two more
      // steps make it 500.
      for (; n < 3; ++n) ms *= 10;
      d.millis = ms;
    }
  }
  // Whatever is left must be a zone that reaches exactly to the end of the text. A date without a
  // time may have one too, as in "2024-01-05Z".
  if (p < s.size()) {
    if (!allowOffset) return std::nullopt;
    if (s[p] == 'Z' && p + 1 == s.size()) {
      d.offsetMinutes = 0;
      p += 1;
    } else if ((s[p] == '+' || s[p] == '-') && p + 6 == s.size() && s[p + 3] == ':') {
      int oh, om;
      if (!digits(s, p + 1, 2, oh) || !digits(s, p + 4, 2, om) || oh > 14 || om > 59) return std::nullopt;
      // The sign covers hours and minutes together: "-02:30" gives 150, stored as -150.
      int off = oh * 60 + om;
      d.offsetMinutes = s[p] == '-' ? -off : off;
      p += 6;
    } else {
      return std::nullopt;
    }
  }
  return d;
}

}  // namespace

bool isValidDate(int year, int month, int day) {
  // The month must be checked before it indexes kDays below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year through the 400 rule; 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max;
}

std::optional<DateTime> DateTime::parseXml(std::string_view text) {
  return parse(text, true, false);
}

std::optional<DateTime> DateTime::parseDb(std::string_view text) {
  return parse(text, false, true);
}

DateTime DateTime::fromTm(const std::tm& tm) {
  DateTime d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  return d;
}

DateTime DateTime::now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return fromTm(local);
}

DateTime DateTime::toUtc() const {
  // With no offset or a zero one the clock fields are already right; only the offset is cleared.
  if (!offsetMinutes || *offsetMinutes == 0) {
    DateTime d = *this;
    d.offsetMinutes.reset();
    return d;
  }
  using namespace std::chrono;
  sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                 std::chrono::day{static_cast<unsigned>(this->day)}};
  // Local time is UTC plus the offset, so the offset is subtracted: 2024-03-01 01:30 at +03:00
  // becomes 2024-02-29 22:30.
  sys_seconds t = date + hours{hour} + minutes{minute} + seconds{second} - minutes{*offsetMinutes};
  // floor goes to the earlier midnight even before 1970, where the count is negative, so the time
  // of day below is never negative.
  sys_days dd = floor<days>(t);
  year_month_day ymd{dd};
  hh_mm_ss<seconds> tod{t - dd};
  DateTime r;
  r.year = static_cast<int>(ymd.year());
  r.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  r.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  r.hour = static_cast<int>(tod.hours().count());
  r.minute = static_cast<int>(tod.minutes().count());
  r.second = static_cast<int>(tod.seconds().count());
  // Offsets are whole minutes, so the fraction carries over unchanged.
  r.millis = millis;
  return r;
}

namespace {

// "YYYY-MM-DD?HH:MM:SS" exactly as "%04d-%02d-%02d?%02d:%02d:%02d" writes it. Written digit by
// digit: dates go out once per line and field in the log text and the parameters of large calls.
// A field outside those fixed widths (only a struct filled by hand) goes through printf.
std::string dateTimeText(const DateTime& d, char sep) {
  char buf[80];  // six ints of at most 11 characters each and their separators
  bool fixed = d.year >= 0 && d.year <= 9999;
  // `two` writes exactly two characters and is right only for 0 to 99: for 100 the first would be
  // '0' + 10, which is ':'.
  for (int v : {d.month, d.day, d.hour, d.minute, d.second}) fixed = fixed && v >= 0 && v <= 99;
  if (!fixed) {
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", d.year, d.month, d.day, sep,
                          d.hour, d.minute, d.second);
    return std::string(buf, static_cast<size_t>(n));
  }
  auto two = [&](int v, char* at) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  two(d.year / 100, buf);
  two(d.year % 100, buf + 2);
  buf[4] = '-';
  two(d.month, buf + 5);
  buf[7] = '-';
  two(d.day, buf + 8);
  buf[10] = sep;
  two(d.hour, buf + 11);
  buf[13] = ':';
  two(d.minute, buf + 14);
  buf[16] = ':';
  two(d.second, buf + 17);
  return std::string(buf, 19);
}

}  // namespace

std::string DateTime::toDbText() const {
  return dateTimeText(*this, ' ');
}

std::string DateTime::toXml() const {
  std::string out = dateTimeText(*this, 'T');
  char buf[32];
  if (millis) {
    // Padded to three places, since 5 milliseconds must read ".005" and not ".5".
    std::snprintf(buf, sizeof buf, ".%03d", millis);
    out += buf;
  }
  if (offsetMinutes) {
    int off = *offsetMinutes;
    if (off == 0) {
      out += 'Z';
    } else {
      char sign = off < 0 ? '-' : '+';
      // Made positive after the sign is taken; otherwise -150 would give -2 and -30, each printing
      // its own minus.
      if (off < 0) off = -off;
      std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 60, off % 60);
      out += buf;
    }
  }
  return out;
}

std::tm DateTime::toTm() const {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies. The milliseconds
  // and the offset have no place in the result.
  tm.tm_isdst = -1;
  return tm;
}

}  // namespace drv
