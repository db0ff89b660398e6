// The regional conventions that number and date texts are read and written with: the decimal
// separator (LC_NUMERIC), the short date format and the time separator (LC_TIME).
//
// A plain value: build it from a locale name, from the calling thread's current locale, or
// field by field. Nothing here reads or changes the process-global locale except current(),
// which only reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/datetime.h"

namespace drv::convert {

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, millis = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct RegionalSettings {
  std::string decimalSeparator = ".";
  // strftime-style; %d %e %m %y %Y %D %F and %% are understood, other conversions are copied.
  std::string shortDateFormat = "%m/%d/%y";
  std::string timeSeparator = ":";

  // The "C" locale's conventions.
  static RegionalSettings classic() { return {}; }
  // The conventions of an installed locale (e.g. "tr_TR.UTF-8"); nullopt when it is not installed.
  static std::optional<RegionalSettings> fromLocale(const std::string& name);
  // The calling thread's current locale: the process locale unless the thread chose its own.
  // The program adopts the environment's settings with setlocale(LC_ALL, "") at start-up.
  static RegionalSettings current();

  // A floating-point number: optional blanks, sign, digits with at most one decimalSeparator,
  // optional exponent. No thousands separators. nullopt when the text is not such a number.
  std::optional<double> parseNumber(std::string_view text) const;
  // The date (time ignored) in shortDateFormat.
  std::string formatShortDate(const DateTime& date) const;
  // "H:M[:S[<decimalSeparator>fff]]" with timeSeparator; one or two digits per part, surrounding
  // blanks ignored. nullopt when malformed or out of range.
  std::optional<TimeOfDay> parseTime(std::string_view text) const;

  friend bool operator==(const RegionalSettings&, const RegionalSettings&) = default;
};

}  // namespace drv::convert
