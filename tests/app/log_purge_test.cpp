#include "app/log_purge.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/console.h"
#include "support/test_database.h"

namespace drv::app {
namespace {

std::int32_t logEntry(db::Connection& c, const DateTime& at) {
  db::RowSet entry = db::RowSet::forAppend(c, "DRV_Message");
  entry.append();
  entry.set("MessageTime", at);
  entry.set("ActionCode", "I");
  entry.post();
  return entry.identity();
}

int entries(db::Connection& c) {
  return c.scalar("SELECT COUNT(*) FROM DRV_Message")->asInt();
}

// purge-log and the daily purge report what they did; the daily one runs in the service's console.
TEST(LogPurge, ARunSaysWhatItDeleted) {
  test::TestDatabase database("sqlite");
  auto c = database.connect();
  logEntry(*c, service::purgeLimit(40));
  logEntry(*c, DateTime::now());

  std::vector<std::string> said;
  service::PurgeResult r =
      runLogPurge(database.settings(), 30, [&](const std::string& l) { said.push_back(l); });
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(said[0].starts_with("Mesaj kaydı temizliği başladı: ")) << said[0];
  EXPECT_EQ(said[1], "Mesaj kaydı temizliği bitti: 1 kayıt silindi.");
  EXPECT_EQ(entries(*c), 1);

  said.clear();
  r = runLogPurge(test::unreachableSettings(), 30, [&](const std::string& l) { said.push_back(l); });
  EXPECT_NE(r.error, "");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(said[1].starts_with("HATA: Mesaj kaydı temizliği yarıda kaldı (0 kayıt silindi)")) << said[1];
}

TEST(LogPurge, TheDailyPurgeRunsInTheServiceAndStopsWithIt) {
  test::TestDatabase database("sqlite");
  auto c = database.connect();
  logEntry(*c, service::purgeLimit(10));
  KonsolList::create();
  std::vector<std::string> lines;
  {
    DailyLogPurge daily(database.settings(), 7, std::chrono::milliseconds(0));
    auto ended = [](const std::string& l) {
      return l.find("temizliği bitti") != std::string::npos || l.find("yarıda kaldı") != std::string::npos;
    };
    while (lines.empty() || !ended(lines.back())) {
      std::vector<std::string> more = KonsolList::waitAndTake(std::chrono::seconds(10));
      if (more.empty()) break;
      lines.insert(lines.end(), more.begin(), more.end());
    }
  }
  KonsolList::destroy();
  EXPECT_EQ(entries(*c), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("> Mesaj kaydı temizliği bitti: 1 kayıt silindi."), std::string::npos)
      << lines.back();

  // A purge not yet due when the service ends does not hold it up.
  auto start = std::chrono::steady_clock::now();
  { DailyLogPurge later(database.settings(), 7); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace drv::app
