/*
 * Checks how regional settings are obtained from a locale and how they steer the reading of
 * numbers and times and the printing of short dates. The parsing tables hold two expectations for
 * an input, one for the classic settings and one for Turkish ones, so a separator accepted by one
 * side can be seen refused by the other. Refused input yields an empty optional instead of an
 * exception.
 */
#include "convert/regional_settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

namespace drv::convert {
namespace {

DateTime date(int y, int m, int d) {
  DateTime t;
  t.year = y, t.month = m, t.day = d;
  return t;
}

// What a Turkish desktop shows: comma decimals, day.month.year.
RegionalSettings turkish() {
  RegionalSettings s;
  s.decimalSeparator = ",";
  s.shortDateFormat = "%d.%m.%Y";
  s.timeSeparator = ":";
  return s;
}

TEST(RegionalSettings, FromLocaleReadsTheLocaleWithoutTouchingTheProcess) {
  // With a null pointer setlocale only reports the current locale. The name is copied for the
  // comparison below, which shows that looking up other locales left the process as it was.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::optional<RegionalSettings> c = RegionalSettings::fromLocale("C");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, RegionalSettings::classic());
  EXPECT_EQ(RegionalSettings::fromLocale("C.UTF-8"), RegionalSettings::classic());
  EXPECT_EQ(RegionalSettings::fromLocale("xx_NOWHERE.UTF-8"), std::nullopt);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  // The test process never set a locale, so it runs under "C".
  EXPECT_EQ(RegionalSettings::current(), RegionalSettings::classic());
}

TEST(RegionalSettings, FromAnInstalledTurkishLocale) {
  std::optional<RegionalSettings> tr = RegionalSettings::fromLocale("tr_TR.UTF-8");
  if (!tr) GTEST_SKIP() << "tr_TR.UTF-8 is not installed";
  EXPECT_EQ(tr->decimalSeparator, ",");
  EXPECT_EQ(tr->timeSeparator, ":");
  // Just the first two characters are compared, which leaves the separator and the form of the
  // year open.
  EXPECT_EQ(tr->formatShortDate(date(2019, 1, 31)).substr(0, 2), "31");  // day first
}

// A number must fill the whole text apart from blanks around it. Grouped thousands, hex, inf and
// nan are refused, and 1e999, too large for a double, gives no value rather than infinity. Text
// without a separator, such as 1e3, reads the same under both settings.
TEST(RegionalSettings, ParseNumberHonoursOnlyTheRegionalSeparator) {
  struct Case {
    std::string in;
    std::optional<double> underC, underTr;
  } cases[] = {
      {"12.5", 12.5, std::nullopt},
      {"12,5", std::nullopt, 12.5},
      {" -0.25 ", -0.25, std::nullopt},
      {"+3", 3, 3},
      {"42", 42, 42},
      {".5", 0.5, std::nullopt},
      {",5", std::nullopt, 0.5},
      {"5.", 5, std::nullopt},
      {"1e3", 1000, 1000},
      {"1,5E-2", std::nullopt, 0.015},
      {"1.234,56", std::nullopt, std::nullopt},
      {"1,234,56", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt},
      {"12 5", std::nullopt, std::nullopt},
      {"1e999", std::nullopt, std::nullopt},
  };
  const RegionalSettings c = RegionalSettings::classic(), tr = turkish();
  for (const auto& k : cases) {
    EXPECT_EQ(c.parseNumber(k.in), k.underC) << "C: " << k.in;
    EXPECT_EQ(tr.parseNumber(k.in), k.underTr) << "tr: " << k.in;
  }
}

// The hour and minute are set but must not show in the result.
TEST(RegionalSettings, FormatShortDate) {
  DateTime d = date(2019, 1, 5);
  d.hour = 13;
  d.minute = 45;
  EXPECT_EQ(RegionalSettings::classic().formatShortDate(d), "01/05/19");
  EXPECT_EQ(turkish().formatShortDate(d), "05.01.2019");
  RegionalSettings s;
  // The E and O modifiers are skipped, so %Ey prints 19. A conversion that is not supported, such
  // as %b, stays as written, and so does a lone percent sign. In "%%%d" the first two signs give
  // one percent and %d gives 05.
  for (auto [fmt, out] : {std::pair{"%F", "2019-01-05"},
                          {"%D", "01/05/19"},
                          {"%e-%m-%Y", " 5-01-2019"},
                          {"%Ey/%Om", "19/01"},
                          {"%%%d", "%05"},
                          {"%b %d", "%b 05"},
                          {"%", "%"}}) {
    s.shortDateFormat = fmt;
    EXPECT_EQ(s.formatShortDate(d), out) << fmt;
  }
}

// Hours and minutes are required and missing seconds count as 0. A fraction follows the decimal
// separator, not the time separator, and is scaled to milliseconds: .5 gives 500 and ,25 gives
// 250, while a fourth digit is refused. Values out of range, such as 70 hours or 60 seconds, are
// refused and not carried over.
TEST(RegionalSettings, ParseTime) {
  struct Case {
    std::string in;
    std::optional<TimeOfDay> underC, underTr;
  } cases[] = {
      {"12:30:00", TimeOfDay{12, 30, 0, 0}, TimeOfDay{12, 30, 0, 0}},
      {"9:5", TimeOfDay{9, 5, 0, 0}, TimeOfDay{9, 5, 0, 0}},
      {" 23:59:59 ", TimeOfDay{23, 59, 59, 0}, TimeOfDay{23, 59, 59, 0}},
      {"12:30:45.5", TimeOfDay{12, 30, 45, 500}, std::nullopt},
      {"12:30:45,25", std::nullopt, TimeOfDay{12, 30, 45, 250}},
      {"12:30:45.123", TimeOfDay{12, 30, 45, 123}, std::nullopt},
      {"93:00:00", std::nullopt, std::nullopt},
      {"70:00:00", std::nullopt, std::nullopt},
      {"12:60:00", std::nullopt, std::nullopt},
      {"12:00:60", std::nullopt, std::nullopt},
      {"12", std::nullopt, std::nullopt},
      {"12:30:", std::nullopt, std::nullopt},
      {"12:30:45.1234", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"ab:cd", std::nullopt, std::nullopt},
  };
  const RegionalSettings c = RegionalSettings::classic(), tr = turkish();
  for (const auto& k : cases) {
    EXPECT_EQ(c.parseTime(k.in), k.underC) << "C: " << k.in;
    EXPECT_EQ(tr.parseTime(k.in), k.underTr) << "tr: " << k.in;
  }
  // Here the point is both the time separator and the decimal separator. "12.30.15" still reads as
  // hour, minute and second, and the colon is no longer accepted.
  RegionalSettings dots = c;
  dots.timeSeparator = ".";
  EXPECT_EQ(dots.parseTime("12.30.15"), (TimeOfDay{12, 30, 15, 0}));
  EXPECT_EQ(dots.parseTime("12:30"), std::nullopt);
}

}  // namespace
}  // namespace drv::convert
