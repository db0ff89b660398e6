// Calendar date-time with whole seconds, optionally with the sender's UTC offset.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace drv {

struct DateTime {
  int year = 1899, month = 12, day = 30;  // the zero date-time of the desktop product
  int hour = 0, minute = 0, second = 0;
  int millis = 0;                    // kept from messages and written to the database
  std::optional<int> offsetMinutes;  // set when the text carried "Z" or "+hh:mm"

  // XML Schema dateTime / date: "YYYY-MM-DD[THH:MM:SS[.fff]][Z|(+|-)HH:MM]".
  // Returns nullopt when malformed or out of range.
  static std::optional<DateTime> parseXml(std::string_view text);
  // Database text: "YYYY-MM-DD HH:MM:SS[.fff...]" or with 'T'; as returned by every backend.
  static std::optional<DateTime> parseDb(std::string_view text);
  static DateTime fromTm(const std::tm& tm);
  static DateTime now();  // local wall-clock time, no offset

  // The same instant in UTC (offset cleared); unchanged when no offset is known.
  DateTime toUtc() const;
  // "YYYY-MM-DD HH:MM:SS" (no offset, no fraction).
  std::string toDbText() const;
  // XML Schema form, with fraction and offset when present.
  std::string toXml() const;
  std::tm toTm() const;
  bool isZero() const {
    return year == 1899 && month == 12 && day == 30 && hour == 0 && minute == 0 && second == 0;
  }

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

bool isValidDate(int year, int month, int day);

}  // namespace drv
