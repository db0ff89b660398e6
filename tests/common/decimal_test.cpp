/*
 * Pins down how decimal text is read, printed and turned into a double. Parsing runs through a
 * table of inputs and expected texts, and the conversion is tried under a comma locale and again
 * after the old locale is restored.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace drv {
namespace {

TEST(Decimal, ParsesTheXmlLexicalSpaceExactly) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"12345678901234.5678", "12345678901234.5678"},
      {"0.0001", "0.0001"},
      {"+12.30", "12.30"},
      {"-0.00", "0.00"},
      {"007.5", "7.5"},
      {".5", "0.5"},
      {"5.", "5"},
      {" 42 ", "42"},
      {"-3", "-3"},
      {"", nullptr},
      {".", nullptr},
      {"1e5", nullptr},
      {"1,5", nullptr},
      {"--1", nullptr},
      {"1.2.3", nullptr},
  };
  for (const Case& c : cases) {
    auto d = Decimal::parse(c.in);
    if (!c.out) {
      EXPECT_FALSE(d) << c.in;
      continue;
    }
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(d->text(), c.out) << c.in;
  }
  EXPECT_EQ(Decimal::of("12.3000").normalized().text(), "12.3");
  EXPECT_TRUE(Decimal::of("-0.000").isZero());
}

TEST(Decimal, ToDoubleIgnoresTheProcessLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The next setlocale call may overwrite the storage behind the returned pointer, so the name is
  // copied first.
  std::string saved = old ? old : "C";
  // Either comma locale will do; where neither is installed, just the check after the restore
  // runs.
  if (std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_DOUBLE_EQ(Decimal::of("12.5").toDouble(), 12.5);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_DOUBLE_EQ(Decimal::of("12.5").toDouble(), 12.5);
}

}  // namespace
}  // namespace drv
