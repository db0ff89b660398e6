#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/console.h"
#include "common/datetime.h"
#include "common/decimal.h"
#include "common/memory.h"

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
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_DOUBLE_EQ(Decimal::of("12.5").toDouble(), 12.5);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_DOUBLE_EQ(Decimal::of("12.5").toDouble(), 12.5);
}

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

TEST(Console, LinesKeepTheirOrderAndAreDroppedWithoutABuffer) {
  KonsolList::destroy();
  WriteConsol("dropped");
  KonsolList::create();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 100; ++i) WriteConsol("t" + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& w : writers) w.join();
  std::vector<std::string> lines = KonsolList::take();
  ASSERT_EQ(lines.size(), 400u);
  int next[4] = {0, 0, 0, 0};
  for (const std::string& l : lines) {
    auto pos = l.find("> t");
    ASSERT_NE(pos, std::string::npos) << l;
    int t = l[pos + 3] - '0';
    EXPECT_EQ(std::stoi(l.substr(pos + 5)), next[t]++) << "lines of one writer stay in order";
  }
  EXPECT_TRUE(KonsolList::take().empty()) << "a transfer removes exactly what it took";
  KonsolList::destroy();
  WriteConsol("after");
  EXPECT_TRUE(KonsolList::take().empty());
  // A printer that waits for lines without a buffer sleeps instead of spinning.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(KonsolList::waitAndTake(std::chrono::milliseconds(50)).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Console, LongTextsAreCutOnACharacterBoundaryWithTheirLength) {
  const std::string fits(kConsoleTextLimit, 'a');
  EXPECT_EQ(cutForConsole(fits), fits);
  // "ş" is two bytes; the limit falls inside it, so the cut keeps the byte before.
  const std::string crossing = std::string(kConsoleTextLimit - 1, 'a') + "şşş";
  const std::string cut = cutForConsole(crossing);
  EXPECT_EQ(cut, std::string(kConsoleTextLimit - 1, 'a') + std::string(kConsoleCutMarker) +
                     std::to_string(crossing.size()) + " bayt]");
  KonsolList::create();
  WriteConsol(std::string(20'000'000, 'x'));
  auto lines = KonsolList::take();
  KonsolList::destroy();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), kConsoleTextLimit + 100);
  EXPECT_TRUE(lines[0].ends_with("20000000 bayt]"));
}

TEST(Console, LineFormatIsShortDateLongTimeThenText) {
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 13;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(FormatConsoleLine(when, "Servis başlatıldı."), "12/14/24 13:05:09> Servis başlatıldı.");
  if (std::setlocale(LC_TIME, "tr_TR.UTF-8")) {
    // Day first, as the Turkish short date has it (glibc writes "14-12-2024").
    EXPECT_THAT(FormatConsoleLine(when, "x"), ::testing::MatchesRegex("14.12.2024 13:05:09> x"));
    std::setlocale(LC_TIME, "C");
  }
}

TEST(Console, ControlCharactersCannotForgeLines) {
  KonsolList::create();
  WriteConsol("OK - I - a\r\n01/01/24 00:00:00> Servis durduruldu.\x1b[2J\t\x7f");
  std::vector<std::string> lines = KonsolList::take();
  KonsolList::destroy();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find_first_of("\r\n\x1b\t\x7f"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("a  01/01/24"), std::string::npos) << "each control character becomes a blank";
}

TEST(Console, EachLineHasTheJournalPriorityOfWhatItReports) {
  constexpr auto err = ConsolePriority::Error, warning = ConsolePriority::Warning,
                 info = ConsolePriority::Info;
  const struct {
    const char* text;
    ConsolePriority priority;
  } cases[] = {
      {"Servis başlatıldı.", info},
      {"Interface çağrıldı. I - ERP-1", info},
      {"Veritabanı bağlatısı kuruldu. I - ERP-1", info},
      {"OK-İşlem Başarılı I - ERP-1", info},
      {"OK - I - ERP-1", info},
      {"ER - I - ERP-1", err},
      {"ER-Transaction geri sarıldı. IC - ERP-1", err},
      {"153-İptal edilmek istenen fatura mevcut değil (G) IC - ERP-1", err},
      {"999 - Zorunlu alanlar eksik: invoice.invGUID", err},
      {"002-Veri tabanı işlemi esnasında bir hata oluştu! I - ERP-1", err},
      {"HATA:002 - Veritabanı bağlantısı kurulamadı!", err},
      {"HATA: ipPermissionDate -> DateTime dönüşüm hatası -> x", err},
      {"Veritabanı bağlantısı kurulamadı! - timeout", err},
      {"Program durumu yazılamadı: locked", err},
      {"Test Sonuç: [00]-Başarılı", info},
      {"Test Sonuç: [11]-Tablo yazma okuma hatası", err},
      {"172-Güncellenmek istenen job order tescil aşamasında (Seviye 3-Kısıtlı güncelleme) J - 1", warning},
      {"152-Güncellenmek istenen fatura iş emrine bağlı (Seviye 3-Kısıtlı güncelleme) IU - 1", warning},
      {"152-Güncellenmek istenen fatura iş emrine bağlı IU - 1", err},
      {"1234-not a code", info},
      {"OKAY", info},
  };
  for (const auto& c : cases) EXPECT_EQ(consolePriority(c.text), c.priority) << c.text;

  // The priority of the text, not of the date in front of it.
  EXPECT_EQ(journalLine("12/14/24 13:05:09> ER - I - 1"), "<3>12/14/24 13:05:09> ER - I - 1");
  EXPECT_EQ(journalLine("12/14/24 13:05:09> Servis durduruldu."), "<6>12/14/24 13:05:09> Servis durduruldu.");
}

TEST(Console, OnlyTheStreamThatJournalStreamNamesIsTheJournal) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  struct stat st {};
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  const std::string named = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(isJournalStream(fileno(f)));
  setenv("JOURNAL_STREAM", named.c_str(), 1);
  EXPECT_TRUE(isJournalStream(fileno(f)));
  std::FILE* other = std::tmpfile();
  EXPECT_FALSE(isJournalStream(fileno(other))) << "a redirected stream of a child of the service";
  setenv("JOURNAL_STREAM", "garbage", 1);
  EXPECT_FALSE(isJournalStream(fileno(f)));
  unsetenv("JOURNAL_STREAM");
  std::fclose(other);
  std::fclose(f);
}

// Large requests one after another keep the allocator's free memory between them; it goes back to
// the system once, when none has begun for the delay.
TEST(LargeRequest, ABurstKeepsItsMemoryUntilItIsOver) {
  const auto delay = LargeRequest::trimDelay();
  LargeRequest::setTrimDelay(std::chrono::seconds(5));
  const long before = LargeRequest::trims();
  { LargeRequest small(kLargeRequestBytes - 1); }
  { LargeRequest first(kLargeRequestBytes); }
  {
    LargeRequest second(kLargeRequestBytes);
    LargeRequest third(8 * kLargeRequestBytes);
  }
  EXPECT_EQ(LargeRequest::trims(), before) << "given back in the middle of the burst";
  LargeRequest::setTrimDelay(std::chrono::milliseconds(50));
  { LargeRequest last(kLargeRequestBytes); }  // ends the burst with the short delay
  for (int i = 0; i < 200 && LargeRequest::trims() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(LargeRequest::trims(), before + 1);
  LargeRequest::setTrimDelay(delay);
}

}  // namespace
}  // namespace drv
