/*
 * Checks the text helpers that reshape letters, plate texts, times, dates, file numbers and code
 * values. A typical test runs a table of inputs through one call and compares the whole result,
 * with the input in the failure message. Lengths and positions are expected in characters rather
 * than bytes, which the rows with Turkish letters bring out. Corrected number text is also fed
 * back through RegionalSettings, and the date tests tell two kinds of refusal apart by their
 * message.
 */
#include "convert/Fonksiyonlar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace drv::convert {
namespace {

using ::testing::HasSubstr;

// The row for tests with one text in and one text out. In the date refusal test, out holds the
// expected error message; tests that need other columns declare their own Case.
struct TextCase {
  std::string in;
  std::string out;
};

// Dotted i goes to dotted İ and dotless ı to plain I, so the two letters stay distinct in upper
// case, where ordinary ASCII rules would merge i into I.
TEST(BuyuKHarf, MapsTheTurkishAlphabetAndNothingElse) {
  struct Case {
    char32_t in, out;
  } cases[] = {
      {U'a', U'A'},
      {U'h', U'H'},
      {U'j', U'J'},
      {U'z', U'Z'},
      {U'i', U'\u0130'},  // i -> İ
      {U'\u0131', U'I'},  // ı -> I
      {U'\u00E7', U'\u00C7'},
      {U'\u011F', U'\u011E'},
      {U'\u00F6', U'\u00D6'},
      {U'\u015F', U'\u015E'},
      {U'\u00FC', U'\u00DC'},
      // unchanged: upper case, digits, blanks, other accents, sharp s, the neighbours of a..z
      {U'A', U'A'},
      {U'I', U'I'},
      {U'\u0130', U'\u0130'},
      {U'7', U'7'},
      {U' ', U' '},
      {U'\u00E2', U'\u00E2'},
      {U'\u00E9', U'\u00E9'},
      {U'\u00DF', U'\u00DF'},
      {U'`', U'`'},
      {U'{', U'{'},
  };
  // The cast is needed because C++20 deletes the insertion of char32_t into a narrow stream. With
  // hex, a failure for ı prints U+131.
  for (const auto& c : cases) EXPECT_EQ(BuyuKHarf(c.in), c.out) << "U+" << std::hex << uint32_t(c.in);
}

TEST(TurkceKelimeBuyut, UpperCasesByTheTurkishAlphabet) {
  // The invalid bytes are written as two adjoining literals because a hex escape takes in all hex
  // digits that follow it: joined up, the letter a would become part of the escape.
  const TextCase cases[] = {
      {"çiğdem ılgaz", "ÇİĞDEM ILGAZ"},
      {"Straße", "STRAßE"},
      {"", ""},
      {"şöför üzüm", "ŞÖFÖR ÜZÜM"},
      {"istanbul caddesi no:5/a", "İSTANBUL CADDESİ NO:5/A"},
      {"éâ 123", "éâ 123"},
      {"\xFF"
       "a\xC4",
       "\xFF"
       "A\xC4"},  // bytes that are not UTF-8 stay as they are
  };
  for (const auto& c : cases) EXPECT_EQ(TurkceKelimeBuyut(c.in), c.out) << c.in;
}

// The two functions return the two sides of the same cut. Later slashes are dropped from the
// second part, so "A/B/C" gives "A" and "BC"; without a slash the whole text is the first part and
// the second is empty.
TEST(PlakaDuzelt, SplitsAtTheFirstSlash) {
  struct Case {
    std::string in, before, after;
  } cases[] = {
      {"AB12/2019-01-31", "AB12", "2019-01-31"},
      {"A/B/C", "A", "BC"},
      {"/X", "", "X"},
      {"NOSLASH", "NOSLASH", ""},
      {"", "", ""},
      {"X/", "X", ""},
      {"34 ABC 12/31.01.2019/", "34 ABC 12", "31.01.2019"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlakaDuzelt(c.in), c.before) << c.in;
    EXPECT_EQ(PlakaDuzeltAfterSlash(c.in), c.after) << c.in;
  }
}

// Just the space character is removed; tabs and line breaks stay.
TEST(Bosluksuz, RemovesBlanksOnly) {
  const TextCase cases[] = {
      {" 12 3 ", "123"}, {"", ""}, {"   ", ""}, {"a\tb\nc", "a\tb\nc"}, {"ç ğ", "çğ"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bosluksuz(c.in), c.out) << c.in;
}

// Bare digits fill the six places from the left and zeros fill up the right, so "7" becomes
// 70:00:00. With colons, a short part is padded on its left instead, so "8:5:7" becomes 08:05:07.
// Neither path checks the range, and surplus digits stay in the last part, as in 12:34:567.
TEST(SaatDuzenle, BuildsHHMMSS) {
  const TextCase cases[] = {
      {"", "00:00:00"},
      {"1230", "12:30:00"},
      {"12:30", "12:30:00"},
      {"123045", "12:30:45"},
      {"12:30:45", "12:30:45"},
      {"7", "70:00:00"},  // digits alone are read left-aligned
      {"12:30:45.5", "12:30:45.5"},
      {"1234567", "12:34:567"},
      // a one-digit part between colons is that number, not the first digit of two
      {"9:30", "09:30:00"},
      {"1:30", "01:30:00"},
      {"12:3", "12:03:00"},
      {"8:5:7", "08:05:07"},
      {"12:", "12:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(SaatDuzenle(c.in), c.out) << c.in;
}

// Each ç takes two bytes in UTF-8. Counted as characters, the three fill the first three of six
// places and zeros fill the rest; cutting by bytes would give "ç:ç:ç".
TEST(SaatDuzenle, NeverSplitsACharacter) {
  EXPECT_EQ(SaatDuzenle("ççç"), "çç:ç0:00");
}

// The width is a minimum and counts the sign: -5 at width 4 gets two zeros. INT32_MIN has eleven
// characters with its sign, so width 12 adds one zero after the minus.
TEST(Fill0, ZeroFillsWithoutLosingDigits) {
  struct Case {
    int32_t value;
    uint8_t width;
    std::string out;
  } cases[] = {
      {42, 6, "000042"},
      {123, 3, "123"},
      {0, 2, "00"},
      {1234, 3, "1234"},  // never cut: a shorter text would be another number
      {42, 0, "42"},
      {-5, 4, "-005"},  // the sign leads
      {-123, 3, "-123"},
      {INT32_MIN, 12, "-02147483648"},
      {INT32_MAX, 255, std::string(245, '0') + "2147483647"},
  };
  // A uint8_t would be streamed as a character, so the width is cast to print as a number.
  for (const auto& c : cases) EXPECT_EQ(Fill0(c.value, c.width), c.out) << c.value << " @" << int(c.width);
}

// Six digits is the least the number gets, and longer ones are kept whole. The year is not padded,
// so year 0 prints as a single 0.
TEST(OnBeyannameNo, IsDrvYearAndSixDigitNumber) {
  EXPECT_EQ(OnBeyannameNo(2019, 42), "DRV-2019-000042");
  EXPECT_EQ(OnBeyannameNo(2024, 999999), "DRV-2024-999999");
  EXPECT_EQ(OnBeyannameNo(2024, 1234567), "DRV-2024-1234567");
  EXPECT_EQ(OnBeyannameNo(0, 0), "DRV-0-000000");
  EXPECT_EQ(OnBeyannameNo(65535, 1), "DRV-65535-000001");
}

// The limit applies to the whole text: 123456/1234567890 has seventeen characters and loses its
// last digit. A minus sign counts towards the six places, so -5 becomes -00005.
TEST(FormatDosyaNo, IsYearSlashSixDigitNumberAtMostSixteen) {
  struct Case {
    int32_t year, no;
    std::string out;
  } cases[] = {
      {2019, 42, "2019/000042"}, {2019, 1234567, "2019/1234567"},  // seven digits keep all seven
      {2019, 0, "2019/000000"},  {2019, INT32_MAX, "2019/2147483647"},
      {2019, -5, "2019/-00005"}, {123456, 1234567890, "123456/123456789"},  // cut to sixteen characters
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDosyaNo(c.year, c.no), c.out) << c.year << "/" << c.no;
}

TEST(CorrectDecimalSpereator, ReplacesPointsAndCommasByTheRegionalSeparator) {
  const RegionalSettings c = RegionalSettings::classic();
  RegionalSettings tr;
  tr.decimalSeparator = ",";
  struct Case {
    std::string in, underC, underTr;
  } cases[] = {
      {"12.5", "12.5", "12,5"},
      {"12,5", "12.5", "12,5"},
      {"1.234,56", "1.234.56", "1,234,56"},  // thousands separators are not recognised
      {"", "", ""},
      {"abc", "abc", "abc"},
      {"-0,001", "-0.001", "-0,001"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CorrectDecimalSpereator(k.in, c), k.underC) << k.in;
    EXPECT_EQ(CorrectDecimalSpereator(k.in, tr), k.underTr) << k.in;
  }
}

// Ties the helper to parseNumber: either spelling of 12.5 reads back as the same value, while
// "1.234,56" ends up with two separators and is no number under either setting.
TEST(CorrectDecimalSpereator, ResultReadsBackUnderTheSameSettings) {
  RegionalSettings tr;
  tr.decimalSeparator = ",";
  for (const RegionalSettings& s : {RegionalSettings::classic(), tr}) {
    EXPECT_EQ(s.parseNumber(CorrectDecimalSpereator("12.5", s)), 12.5);
    EXPECT_EQ(s.parseNumber(CorrectDecimalSpereator("12,5", s)), 12.5);
    EXPECT_EQ(s.parseNumber(CorrectDecimalSpereator("1.234,56", s)), std::nullopt);
  }
}

TEST(DRVWS_StrToDate, ReadsEightDigitsAsYearMonthDay) {
  struct Case {
    std::string in;
    int y, m, d;
  } cases[] = {
      {"20190131", 2019, 1, 31}, {" 20190131 ", 2019, 1, 31}, {"\t20200229\r\n", 2020, 2, 29},
      {"00010101", 1, 1, 1},     {"99991231", 9999, 12, 31},
  };
  for (const auto& c : cases) {
    DateTime t = DRVWS_StrToDate(c.in);
    // Comparing the whole DateTime also proves that the time parts are zero and the optional last
    // member is empty.
    EXPECT_EQ(t, (DateTime{c.y, c.m, c.d, 0, 0, 0, 0, std::nullopt})) << c.in;
  }
}

// The length is judged after trimming, and the message carries the trimmed text: " 2019013 " has
// nine characters as it comes but is refused as the seven-character 2019013.
TEST(DRVWS_StrToDate, RejectsOtherLengthsWithTheTrimmedText) {
  const TextCase cases[] = {
      {"2019-01-31", "Tarih çevrim hatası: 2019-01-31"},
      {"", "Tarih çevrim hatası: "},
      {"   ", "Tarih çevrim hatası: "},
      {" 2019013 ", "Tarih çevrim hatası: 2019013"},
      {"201901311", "Tarih çevrim hatası: 201901311"},
  };
  for (const auto& c : cases) {
    try {
      DRVWS_StrToDate(c.in);
      // The checks sit in the catch block, so without this line a call that throws nothing would
      // pass unnoticed.
      ADD_FAILURE() << "no error for '" << c.in << "'";
    } catch (const DateConversionError& e) {
      EXPECT_EQ(std::string(e.what()), c.out);
    }
  }
}

// These inputs get past the length check and fail as dates, which the different message shows.
// "2019013ç" is eight characters but nine bytes, so counting bytes would give the length message
// instead. Blanks inside the text and a leading sign are refused too.
TEST(DRVWS_StrToDate, RejectsEightCharactersThatAreNoDate) {
  for (const char* in : {"20190230", "20191301", "20190100", "00000101", "2019013A", "2019 131", "+0190131",
                         "2019013ç", "çççççççç"}) {
    try {
      DRVWS_StrToDate(in);
      ADD_FAILURE() << "no error for '" << in << "'";
    } catch (const DateConversionError& e) {
      EXPECT_THAT(e.what(), Not(HasSubstr("Tarih çevrim hatası"))) << in;
    }
  }
}

TEST(TasimaAraciDonustur, FixedTable) {
  const TextCase cases[] = {
      {"0002", "3"},
      {"0003", "3"},
      {"TR02", "3"},
      {"TR04", "3"},
      {"AK01", "4"},
      {"AK02", "4"},
      {"AK03", "4"},
      {"TR01", "4"},
      {"TR05", "4"},
      {"LKW", "4"},
      {"TR07", "4"},
      {"TR08", "4"},
      {"ZR01", "4"},
      {"ZR02", "4"},
      {"ZR03", "4"},
      {"ZR07", "4"},
      {"TR03", "5"},
      {"TR06", "6"},
      // unknown keys give the empty code; letter case matters
      {"tr03", ""},
      {"", ""},
      {"TR09", ""},
      {" TR03", ""},
      {"lkw", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TasimaAraciDonustur(c.in), c.out) << c.in;
    // The two lookups must agree: a key without a TasimaAraciKodu value is exactly one for which
    // TasimaAraciDonustur returns the empty text.
    EXPECT_EQ(TasimaAraciKodu(c.in).has_value(), !c.out.empty()) << c.in;
  }
}

TEST(OlcuBirimiDonustur, FixedTable) {
  const TextCase cases[] = {
      {"ST", "C62"},
      {"G", "GRM"},
      {"KG", "KGM"},
      {"KWH", "KWH"},
      {"KW", "KWT"},
      {"L", "LTR"},
      {"M2", "MTK"},
      {"M3", "MTQ"},
      {"M", "MTR"},
      {"PAA", "PR"},
      // anything else comes back unchanged
      {"PCE", "PCE"},
      {"kg", "kg"},
      {"", ""},
      {"C62", "C62"},
      {"KG ", "KG "},
  };
  for (const auto& c : cases) EXPECT_EQ(OlcuBirimiDonustur(c.in), c.out) << c.in;
  // KWH translates to itself, so OlcuBirimiDonustur cannot show whether a unit was in the table or
  // just passed through. OlcuBirimiKodu can, by returning no value for an unknown unit.
  EXPECT_EQ(OlcuBirimiKodu("KWH"), "KWH");
  EXPECT_EQ(OlcuBirimiKodu("PCE"), std::nullopt);
}

}  // namespace
}  // namespace drv::convert
