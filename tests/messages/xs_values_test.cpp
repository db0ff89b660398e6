#include "messages/xs_values.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

namespace drv::msg {
namespace {

// ---- lexical forms of the kinds without a value class ------------------------------------------

TEST(XsValues, LexicalForms) {
  const std::pair<const char*, std::optional<std::int32_t>> ints[] = {
      {"0", 0},
      {" -2147483648 ", -2147483647 - 1},
      {"+2147483647", 2147483647},
      {"007", 7},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, value] : ints) EXPECT_EQ(xs::parseInt(text), value) << text;

  const std::pair<const char*, std::optional<bool>> bools[] = {
      {"true", true},         {"1", true},           {" false\n", false}, {"0", false},
      {"True", std::nullopt}, {"yes", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, value] : bools) EXPECT_EQ(xs::parseBoolean(text), value) << text;

  const std::pair<const char*, std::optional<double>> doubles[] = {
      {"1.5", 1.5},          {"-1E3", -1000},     {"+.5", 0.5},          {" 2 ", 2},
      {"INF", HUGE_VAL},     {"-INF", -HUGE_VAL}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"1,5", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, value] : doubles) EXPECT_EQ(xs::parseDouble(text), value) << text;
  EXPECT_TRUE(std::isnan(*xs::parseDouble("NaN")));
  for (double v : {0.1, -1e300, 123456.789, HUGE_VAL}) EXPECT_EQ(xs::parseDouble(xs::formatDouble(v)), v);
}

}  // namespace
}  // namespace drv::msg
