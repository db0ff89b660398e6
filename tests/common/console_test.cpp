#include "common/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace drv {
namespace {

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

}  // namespace
}  // namespace drv
