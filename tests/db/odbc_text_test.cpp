// Text crosses the ODBC boundary as UTF-16: the conversions must be exact both ways.
#include <gtest/gtest.h>

#include "db/odbc_session.h"

namespace drv::db::detail {
namespace {

TEST(OdbcText, Utf8AndUtf16RoundTrip) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"ASCII 0-9", u"ASCII 0-9"},
      {"şğİı ÇÖÜ", u"\u015F\u011F\u0130\u0131 \u00C7\u00D6\u00DC"},
      {"Привет Ωμέγα 中文",
       u"\u041F\u0440\u0438\u0432\u0435\u0442 \u03A9\u03BC\u03AD\u03B3\u03B1 \u4E2D\u6587"},
      {"😀a",
       u"\xD83D\xDE00"
       u"a"},  // beyond the BMP: a surrogate pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(toUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(OdbcText, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\xC3", u"a\uFFFD"},                    // cut mid-character
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xFF"
       "b",
       u"\uFFFD"
       u"b"},
  };
  for (const Case& c : cases) EXPECT_EQ(toUtf16(c.utf8), c.utf16);
  EXPECT_EQ(toUtf8(u"\xD83D"
                   u"x"),
            "\xEF\xBF\xBDx")
      << "a lone surrogate";
}

}  // namespace
}  // namespace drv::db::detail
