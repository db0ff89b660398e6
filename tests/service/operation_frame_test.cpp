#include "service/operation_frame.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/console.h"
#include "convert/validation_requests.h"
#include "db/live_first.h"
#include "service/mapping.h"
#include "support/console_lines.h"
#include "support/fixture_test.h"

namespace drv::service {
namespace {

using test::consoleTexts;
using test::hasLine;

using namespace std::chrono_literals;

// A test operation on one key: the check reads how many rows the key has, the write appends a
// row numbered with that count. Without the key lock two calls can read the same count.
struct CountState {
  int seen = 0;
};
Operation countingOperation(std::string key) {
  OperationSteps<CountState> steps;
  steps.relationType = kRelationInvoice;
  steps.keys = [key](const msg::ImpExpInterface&, db::Connection&) {
    return std::vector<CallKey>{{std::string(kKeyInvoice), key}};
  };
  steps.check = [](OperationCall& call, CountState& s) {
    s.seen = call.TavroDB.scalar("SELECT COUNT(*) FROM DRV_DBTEST")->asInt();
    std::this_thread::sleep_for(2ms);  // widen the window a missing lock would leave open
    return Next::Write;
  };
  steps.write = [](OperationCall& call, CountState& s) {
    call.TavroDB.execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES (?)", {db::Value(std::to_string(s.seen))});
    return Outcome::Commit;
  };
  return makeOperation(std::move(steps));
}

class OperationFrameTest : public test::FixtureTest {
 protected:
  void SetUp() override {
    test::FixtureTest::SetUp();
    KonsolList::create();
  }
  void TearDown() override {
    KonsolList::destroy();
    test::FixtureTest::TearDown();
  }
  msg::ImpExpInterface_Res call(const OperationRegistry& table, const db::ConnectionSettings& settings,
                                const std::string& actionCode = "I") {
    TDraveltoWS ws(settings);
    return osImpExpInterface(ws, test::completeRequest(actionCode, "IM"), table);
  }
  msg::ImpExpInterface_Res call(const OperationRegistry& table) { return call(table, database().settings()); }
  std::vector<std::string> loggedCodes() {
    db::Rows r = conn().query("SELECT errorCode FROM DRV_MessageReturn ORDER BY ID");
    std::vector<std::string> out;
    for (size_t i = 0; i < r.size(); ++i) out.push_back(r.at(i, 0).asText());
    return out;
  }
  bool isPostgres() const { return GetParam() == "postgresql" || GetParam() == "odbc_pg"; }
};

TEST_P(OperationFrameTest, CallsOnOneKeyNeverInterleave) {
  // Two tables of action codes stand for two service instances on one database: on a server
  // database they serialise through the database's locks, in one process through the key table.
  OperationRegistry a, b;
  a.add("I", countingOperation("K"));
  b.add("I", countingOperation("K"));
  const bool twoInstances = isPostgres();
  constexpr int kCalls = 32;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] {
      const OperationRegistry& table = (twoInstances && i % 2) ? b : a;
      if (call(table).result != "OK") ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  db::Rows rows = conn().query("SELECT TESTDATA FROM DRV_DBTEST");
  std::set<std::string> seen;
  for (size_t i = 0; i < rows.size(); ++i) seen.insert(rows.at(i, 0).asText());
  EXPECT_EQ(rows.size(), size_t{kCalls});
  EXPECT_EQ(seen.size(), size_t{kCalls}) << "two calls read the same count";
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Message")->asInt(), kCalls);
}

TEST_P(OperationFrameTest, ADatabaseErrorAnywhereIsAnswered002AndLogged) {
  struct Case {
    const char* name;
    std::function<Next(OperationCall&)> check;
    std::function<Outcome(OperationCall&)> write;
  };
  const std::vector<Case> cases = {
      {"check",
       [](OperationCall& c) {
         c.TavroDB.query("SELECT nosuchcolumn FROM DRV_Invoice");
         return Next::Write;
       },
       [](OperationCall&) { return Outcome::Commit; }},
      {"write", nullptr,
       [](OperationCall& c) {
         c.TavroDB.execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES ('kept?')");
         c.TavroDB.execute("INSERT INTO NoSuchTable (x) VALUES (1)");
         return Outcome::Commit;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    conn().execute("DELETE FROM DRV_MessageReturn");
    conn().execute("DELETE FROM DRV_Message");
    OperationSteps<int> steps;
    steps.relationType = kRelationInvoice;
    if (k.check) steps.check = [&k](OperationCall& c, int&) { return k.check(c); };
    steps.write = [&k](OperationCall& c, int&) { return k.write(c); };
    OperationRegistry table;
    table.add("I", makeOperation(std::move(steps)));
    consoleTexts();
    msg::ImpExpInterface_Res a = call(table);
    EXPECT_EQ(a.result, "ER");
    EXPECT_EQ(a.webServiceReqId, "REQ-1");
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0].errorCode, "002");
    EXPECT_EQ(a.errors[0].errorDescription, "Veri tabanı işlemi esnasında bir hata oluştu!");
    EXPECT_EQ(loggedCodes(), std::vector<std::string>{"002"});
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_DBTEST")->asInt(), 0) << "rolled back";
    std::vector<std::string> lines = consoleTexts();
    EXPECT_TRUE(hasLine(lines, "002-Veri tabanı işlemi esnasında bir hata oluştu! I - REQ-1"));
    EXPECT_TRUE(hasLine(lines, "ER - I - REQ-1"));
  }
}

TEST_P(OperationFrameTest, CommitAppendsOkRefusalsStayValues) {
  OperationSteps<int> steps;
  steps.relationType = kRelationJobOrder;
  steps.check = [](OperationCall& c, int&) {
    c.notice("160", "uyarı");
    return Next::Write;
  };
  steps.write = [](OperationCall& c, int&) {
    c.RelationRecordIDs = {7};
    return Outcome::Commit;
  };
  OperationRegistry table;
  table.add("I", makeOperation(std::move(steps)));
  msg::ImpExpInterface_Res a = call(table);
  EXPECT_EQ(a.result, "OK");
  ASSERT_EQ(a.errors.size(), 2u);
  EXPECT_EQ(a.errors[0].errorCode, "160");
  EXPECT_EQ(a.errors[1].errorDescription, "İşlem Başarılı");
  EXPECT_EQ(conn().scalar("SELECT RelationType FROM DRV_MessageRelation")->asText(), "JO");
  EXPECT_EQ(conn().scalar("SELECT RelationRecordId FROM DRV_MessageRelation")->asInt(), 7);
}

TEST_P(OperationFrameTest, WaitingLongerThanTheCommandTimeoutAnswers002) {
  OperationRegistry table;
  table.add("I", countingOperation("K"));
  db::ConnectionSettings quick = database().settings();
  quick.commandTimeoutSeconds = 1;
  std::vector<CallKey> held{{std::string(kKeyInvoice), "K"}};
  ASSERT_TRUE(table.locks().lock(held, std::chrono::steady_clock::now() + 1s));
  msg::ImpExpInterface_Res a = call(table, quick);
  table.locks().unlock(held);
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].errorCode, "002");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_DBTEST")->asInt(), 0);
  EXPECT_EQ(call(table).result, "OK") << "the key is free again";
}

TEST_P(OperationFrameTest, LiveRowsComeFirst) {
  // Deleted rows with lower identities on both sides of the live one.
  test::InvoiceRef gone = f().invoice("G");
  gone.deleted();
  test::InvoiceRef live = f().invoice("G");
  f().invoice("G").deleted();
  f().set("DRV_Invoice", "InvoiceID", live.id(), "deleted", db::Value());  // NULL counts as live

  db::RowSet rs = db::openLiveFirst(conn(), "DRV_Invoice", "InvoiceID", "invGUID = ?", {db::Value("G")});
  rs.first();
  EXPECT_EQ(rs.field("InvoiceID").asInt(), live.id());

  f().set("DRV_Invoice", "InvoiceID", live.id(), "deleted", db::Value::boolean(true));
  db::RowSet onlyDeleted =
      db::openLiveFirst(conn(), "DRV_Invoice", "InvoiceID", "invGUID = ?", {db::Value("G")});
  onlyDeleted.first();
  EXPECT_EQ(onlyDeleted.field("InvoiceID").asInt(), gone.id()) << "no live row: the lowest identity";
}

DRV_INSTANTIATE_BACKENDS(OperationFrameTest);

TEST(UpdateGate, LevelLists) {
  struct Case {
    int status, level;
    const char* levels;
    bool allowed;
  } cases[] = {
      {0, 4, "1;", true},   {1, 1, "1;", true},    {1, 2, "1;", false},    {1, 2, "1;2;", true},
      {1, 3, "2;3;", true}, {1, 1, "2;3;", false}, {1, 3, "1;2;3", false},  // no closing ";"
      {1, 2, "12;", false}, {1, 1, "", true},      {1, 2, ";2;", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ((UpdateGate{c.status, c.level}.allows(c.levels)), c.allowed)
        << c.status << "/" << c.level << " " << c.levels;
}

}  // namespace
}  // namespace drv::service
