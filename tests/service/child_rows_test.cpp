#include "service/child_rows.h"

#include <gtest/gtest.h>

namespace drv::service {
namespace {

TEST(KeyComparisonTest, KeysAreEqualExactlyWhenTheDatabaseFindsThemEqual) {
  const KeyComparison exact = KeyComparison::exact();
  const KeyComparison turkish = KeyComparison::sqlServer("Turkish_CI_AS");
  const KeyComparison latin = KeyComparison::sqlServer("SQL_Latin1_General_CP1_CI_AS");
  const KeyComparison caseSensitive = KeyComparison::sqlServer("Latin1_General_CS_AS");
  const KeyComparison binary = KeyComparison::sqlServer("Turkish_BIN2");
  struct Case {
    const KeyComparison& cmp;
    const char* name;
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {exact, "exact", "FRT", "FRT", true},
      {exact, "exact", "FRT", "frt", false},
      {exact, "exact", "1234 ", "1234", false},
      {turkish, "Turkish_CI_AS", "FRT", "frt", true},
      {turkish, "Turkish_CI_AS", "1234  ", "1234", true},
      {turkish, "Turkish_CI_AS", " 1234", "1234", false},  // only trailing blanks are ignored
      {turkish, "Turkish_CI_AS", "1234\t", "1234", false},
      {turkish, "Turkish_CI_AS", "ŞEHİR ÇIĞ ÖÜ", "şehir çığ öü", true},
      {turkish, "Turkish_CI_AS", "IIKS", "iiks", false},  // I pairs with ı, İ with i
      {turkish, "Turkish_CI_AS", "IIKS", "ııks", true},
      {turkish, "Turkish_CI_AS", "İ", "i", true},
      {turkish, "Turkish_CI_AS", "ş", "s", false},  // accents count
      {latin, "SQL_Latin1_General_CP1_CI_AS", "IIKS", "iiks", true},
      {latin, "SQL_Latin1_General_CP1_CI_AS", "ÄÖÜ x", "äöü X ", true},
      {caseSensitive, "Latin1_General_CS_AS", "FRT", "frt", false},
      {caseSensitive, "Latin1_General_CS_AS", "FRT ", "FRT", true},
      {binary, "Turkish_BIN2", "FRT", "frt", false},
      {binary, "Turkish_BIN2", "FRT ", "FRT", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.cmp.key(c.a) == c.cmp.key(c.b), c.equal) << c.name << ": \"" << c.a << "\" \"" << c.b << "\"";

  // Text that is not UTF-8 is compared as it is, byte for byte.
  EXPECT_EQ(turkish.key("A\xff\xc3"), "a\xff\xc3");
}

}  // namespace
}  // namespace drv::service
