#include "common/datetime.h"

#include <gtest/gtest.h>

namespace drv {
namespace {

TEST(DateTime, ParsesXmlAndKeepsTheOffset) {
  auto d = DateTime::parseXml("2024-12-14T13:05:09.25+03:00");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->offsetMinutes, 180);
  EXPECT_EQ(d->millis, 250);
  EXPECT_EQ(d->toXml(), "2024-12-14T13:05:09.250+03:00");
  EXPECT_EQ(d->toUtc().toDbText(), "2024-12-14 10:05:09");
  EXPECT_EQ(DateTime::parseXml("2024-01-01T01:00:00+03:00")->toUtc().toDbText(), "2023-12-31 22:00:00");
  EXPECT_EQ(DateTime::parseXml("2024-02-29")->toDbText(), "2024-02-29 00:00:00");
  EXPECT_EQ(DateTime::parseXml("2024-02-29T00:00:00Z")->toXml(), "2024-02-29T00:00:00Z");
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-12-14 13:05:09", "2024-12-14T25:00:00",
                          "14.12.2024", "2024-12-14T13:05:09+3", ""})
    EXPECT_FALSE(DateTime::parseXml(bad)) << bad;
  EXPECT_EQ(DateTime::parseDb("2024-12-14 13:05:09.000")->second, 9);
}

TEST(DateTime, TextIsWhatTheFixedWidthFormatWrites) {
  // Digits are written without printf; values outside the fixed widths (a struct filled by hand)
  // must still come out as printf writes them.
  struct Case {
    DateTime d;
    const char* db;
    const char* xml;
  };
  const Case cases[] = {
      {DateTime{}, "1899-12-30 00:00:00", "1899-12-30T00:00:00"},
      {DateTime{7, 1, 2, 3, 4, 5, 0, std::nullopt}, "0007-01-02 03:04:05", "0007-01-02T03:04:05"},
      {DateTime{9999, 12, 31, 23, 59, 59, 7, -90}, "9999-12-31 23:59:59", "9999-12-31T23:59:59.007-01:30"},
      {DateTime{2024, 2, 29, 10, 0, 0, 0, 0}, "2024-02-29 10:00:00", "2024-02-29T10:00:00Z"},
      {DateTime{10000, 1, 1, 0, 0, 0, 0, std::nullopt}, "10000-01-01 00:00:00", "10000-01-01T00:00:00"},
      {DateTime{-1, 1, 1, 0, 0, 0, 0, std::nullopt}, "-001-01-01 00:00:00", "-001-01-01T00:00:00"},
      {DateTime{2024, 1, 1, 100, 0, -1, 0, std::nullopt}, "2024-01-01 100:00:-1", "2024-01-01T100:00:-1"},
      {DateTime{-2147483647 - 1, 1, 1, 0, 0, 0, 0, std::nullopt}, "-2147483648-01-01 00:00:00",
       "-2147483648-01-01T00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.d.toDbText(), c.db);
    EXPECT_EQ(c.d.toXml(), c.xml);
  }
}

}  // namespace
}  // namespace drv
