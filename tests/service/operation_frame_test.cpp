#include "service/operation_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "common/console.h"
#include "common/metrics.h"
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
  steps.check = [](Call& call, CountState& s) {
    s.seen = call.TavroDB().scalar("SELECT COUNT(*) FROM DRV_DBTEST")->asInt();
    std::this_thread::sleep_for(2ms);  // widen the window a missing lock would leave open
    return Next::Write;
  };
  steps.write = [](Call& call, CountState& s) {
    call.TavroDB().execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES (?)",
                           {db::Value(std::to_string(s.seen))});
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
};

TEST_P(OperationFrameTest, CallsOnOneKeyNeverInterleave) {
  // Two tables of action codes stand for two service instances on one database: on a server
  // database they serialise through the database's locks, in one process through the key table.
  OperationRegistry a, b;
  a.add("I", countingOperation("K"));
  b.add("I", countingOperation("K"));
  const bool twoInstances = backend().server;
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
    std::function<Next(Call&)> check;
    std::function<Outcome(Call&)> write;
  };
  const std::vector<Case> cases = {
      {"check",
       [](Call& c) {
         c.TavroDB().query("SELECT nosuchcolumn FROM DRV_Invoice");
         return Next::Write;
       },
       [](Call&) { return Outcome::Commit; }},
      {"write", nullptr,
       [](Call& c) {
         c.TavroDB().execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES ('kept?')");
         c.TavroDB().execute("INSERT INTO NoSuchTable (x) VALUES (1)");
         return Outcome::Commit;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    conn().execute("DELETE FROM DRV_MessageReturn");
    conn().execute("DELETE FROM DRV_Message");
    OperationSteps<int> steps;
    steps.relationType = kRelationInvoice;
    if (k.check) steps.check = [&k](Call& c, int&) { return k.check(c); };
    steps.write = [&k](Call& c, int&) { return k.write(c); };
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

// Errors provoked on the database: each "002" is followed by one cause line that names the kind, the
// step or statement and never the value the statement was given, and its kind is counted.
TEST_P(OperationFrameTest, EveryDatabaseErrorIsToldByOneCauseLineAndCounted) {
  using Kind = metrics::DbErrorKind;
  const std::string secret = "4711-gizli";
  conn().execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES ('locked')");
  const int row = conn().scalar("SELECT MAX(ID) FROM DRV_DBTEST")->asInt();
  db::ConnectionSettings quick = database().settings();
  quick.commandTimeoutSeconds = 1;

  struct Case {
    const char* name;
    std::function<void(Call&)> provoke;  // in the write step
    Kind kind;
    std::string named;     // what the cause line must name
    bool holdKey = false;  // another call holds the request's key
    bool holdRow = false;  // another transaction holds `row`
  };
  std::vector<Case> cases = {
      {"constraint",
       [&](Call& c) {
         for (int i = 0; i < 2; ++i)
           c.TavroDB().execute("INSERT INTO PROGRAMSTATUS (NAME, APPINUSE) VALUES (?, 0)", {secret});
       },
       Kind::Constraint, "kısıt ihlali"},
      {"missing table",
       [&](Call& c) { c.TavroDB().query("SELECT x FROM NoSuchTable WHERE y = ?", {secret}); }, Kind::Other,
       "komut: SELECT NoSuchTable"},
      {"key held by another call", [](Call&) {}, Kind::LockTimeout, "adım: anahtar kilidi", true},
      // On a server a row-lock wait ends by the lock timeout, kept below the statement timeout so
      // the two never race; on SQLite the lock is the whole database's, met first by the program status.
      {"row locked by another transaction",
       [&](Call& c) {
         c.TavroDB().execute("UPDATE DRV_DBTEST SET TESTDATA = ? WHERE ID = ?", {secret, row});
       },
       Kind::LockTimeout, "kilit bekleme süresi doldu", false, true},
  };
  if (backend().endsSessions)
    cases.push_back({"connection lost",
                     [&](Call& c) {
                       backend().endSession(conn(), backend().sessionId(c.TavroDB()));
                       c.TavroDB().execute("UPDATE DRV_DBTEST SET TESTDATA = ? WHERE ID = ?", {secret, row});
                     },
                     Kind::ConnectionLost, "bağlantı koptu"});

  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OperationSteps<int> steps;
    steps.relationType = kRelationInvoice;
    steps.keys = [&](const msg::ImpExpInterface&, db::Connection&) {
      return std::vector<CallKey>{{std::string(kKeyInvoice), secret}};
    };
    steps.write = [&k](Call& c, int&) {
      k.provoke(c);
      return Outcome::Commit;
    };
    OperationRegistry table;
    table.add("I", makeOperation(std::move(steps)));
    const std::vector<CallKey> key{{std::string(kKeyInvoice), secret}};
    if (k.holdKey) {
      ASSERT_TRUE(table.locks().lock(key, std::chrono::steady_clock::now() + 10s));
    }
    std::unique_ptr<db::Connection> holder;
    if (k.holdRow) {
      holder = database().connect();
      holder->begin();
      holder->execute("UPDATE DRV_DBTEST SET TESTDATA = 'held' WHERE ID = ?", {row});
    }
    const std::uint64_t before = metrics::process().dbErrors(k.kind);
    consoleTexts();

    msg::ImpExpInterface_Res a = call(table, quick);

    if (holder) holder->rollback();
    if (k.holdKey) table.locks().unlock(key);
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0].errorCode, "002");
    const std::vector<std::string> lines = consoleTexts();
    // The cause follows the quoted line of the "002", the operation's or (when the program status
    // could not be written) the frame's.
    const auto cause = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("HATA:002 nedeni: "); });
    ASSERT_NE(cause, lines.end()) << testing::PrintToString(lines);
    ASSERT_NE(cause, lines.begin());
    EXPECT_TRUE(*(cause - 1) == "002-Veri tabanı işlemi esnasında bir hata oluştu! I - REQ-1" ||
                *(cause - 1) == "HATA:002 - Veritabanı işlemi esnasında bir hata oluştu!")
        << *(cause - 1);
    EXPECT_TRUE(cause->ends_with(" - I - REQ-1")) << *cause;
    EXPECT_NE(cause->find(k.named), std::string::npos) << *cause;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("HATA:002 nedeni"); }),
              1);
    for (const std::string& l : lines) EXPECT_EQ(l.find("4711"), std::string::npos) << l;
    EXPECT_EQ(consolePriority(*cause), ConsolePriority::Error);
    EXPECT_EQ(metrics::process().dbErrors(k.kind), before + 1) << *cause;
  }
}

TEST_P(OperationFrameTest, CommitAppendsOkRefusalsStayValues) {
  OperationSteps<int> steps;
  steps.relationType = kRelationJobOrder;
  steps.check = [](Call& c, int&) {
    c.notice("160", "uyarı");
    return Next::Write;
  };
  steps.write = [](Call& c, int&) {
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
