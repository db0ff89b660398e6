#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/console.h"
#include "service/draveltows.h"
#include "support/db_test_env.h"

namespace drv::service {
namespace {

class SessionTest : public test::BackendTest {
 protected:
  void SetUp() override {
    test::BackendTest::SetUp();
    KonsolList::create();
    KonsolList::take();
  }
  void TearDown() override {
    KonsolList::destroy();
    test::BackendTest::TearDown();
  }
  static bool consoleHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
    });
  }
};

TEST_P(SessionTest, SetAppInUseCreatesTheRowOnceThenUpdatesIt) {
  SetAppInUse(conn(), kProgramName, 1);
  SetAppInUse(conn(), kProgramName, 0);
  SetAppInUse(conn(), kProgramName, 1);
  db::Rows r = conn().query("SELECT NAME, APPINUSE FROM PROGRAMSTATUS");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.at(0, "NAME").asText(), "DraveltoWS");
  EXPECT_EQ(r.at(0, "APPINUSE").asInt(), 1);
}

TEST_P(SessionTest, OpenAndCloseWriteTheirConsoleLines) {
  TDraveltoWS ws(database().settings());
  ASSERT_TRUE(ws.OpenTavroDB("I", "4711"));
  EXPECT_TRUE(consoleHas(KonsolList::take(), "> Veritabanı bağlatısı kuruldu. I - 4711"));
  ws.CloseTavroDB();
  EXPECT_FALSE(ws.hasConnection());
  ws.CloseTavroDB();  // twice is harmless
}

TEST_P(SessionTest, ServiceTestWritesReadsAndEmptiesTheTestTable) {
  TDraveltoWS ws(database().settings());
  EXPECT_EQ(ws.ServiceTest(), "00");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_DBTEST")->asInt(), 0);
  auto lines = KonsolList::take();
  EXPECT_TRUE(consoleHas(lines, "> Test servisi çağrıldı."));
  EXPECT_TRUE(consoleHas(lines, "> Veritabanı bağlatısı kuruldu. TEST - 0000"));
  EXPECT_TRUE(consoleHas(lines, "> Test Sonuç: [00]-Başarılı"));
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM PROGRAMSTATUS")->asInt(), 0) << "no program status";
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Message")->asInt(), 0) << "no message log";
}

// "11" must mean that the table failed: tests running at the same time, here or in another instance
// on the same database (its row present meanwhile), all succeed and leave the other's row alone.
TEST_P(SessionTest, ConcurrentServiceTestsDoNotInterfere) {
  db::RowSet other = db::RowSet::open(conn(), "DRV_DBTEST", "ID = 0");
  other.append();
  other.set("TESTDATA", "OTHER");
  other.post();
  constexpr int kThreads = 4, kCalls = 10;
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&] {
      TDraveltoWS ws(database().settings());
      for (int i = 0; i < kCalls; ++i) ok += ws.ServiceTest() == "00";
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, kThreads * kCalls);
  db::Rows left = conn().query("SELECT TESTDATA FROM DRV_DBTEST");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.at(0, "TESTDATA").asText(), "OTHER");
}

TEST_P(SessionTest, ServiceTestWithoutTheTestTableAnswers11) {
  conn().execute("DROP TABLE DRV_DBTEST");
  db::Connection::clearCatalogCache();
  TDraveltoWS ws(database().settings());
  EXPECT_EQ(ws.ServiceTest(), "11");
  EXPECT_TRUE(consoleHas(KonsolList::take(), "> Test Sonuç: [11]-Tablo yazma okuma hatası"));
}

TEST_P(SessionTest, FailedQueryOpenSurfacesAtFirstUse) {
  db::RowSet q = db::RowSet::tryOpen(conn(), "DRV_Invoice", "nosuchcolumn = ?", {1});
  EXPECT_FALSE(q.isOpen());
  EXPECT_THROW(q.empty(), db::DbError);
  EXPECT_THROW(q.append(), db::DbError);
}

DRV_INSTANTIATE_BACKENDS(SessionTest);

TEST(Session, UnreachableDatabase) {
  KonsolList::create();
  KonsolList::take();
  db::ConnectionSettings s = test::unreachableSettings();
  TDraveltoWS ws(s);
  EXPECT_FALSE(ws.OpenTavroDB("I", "1"));
  auto lines = KonsolList::take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("> Veritabanı bağlantısı kurulamadı! - "), std::string::npos);
  ws.CloseTavroDB();  // releasing a connection that never opened is fine
  EXPECT_EQ(ws.ServiceTest(), "10");
  KonsolList::destroy();
}

}  // namespace
}  // namespace drv::service
