#include "service/operation_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/console.h"
#include "convert/validation_requests.h"
#include "service/program_status.h"
#include "support/console_lines.h"
#include "support/db_test_env.h"

namespace drv::service {
namespace {

using test::consoleTexts;

using namespace std::chrono_literals;

int linesStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// APPINUSE of the service's row; -1 when there is no row.
int appInUse(db::Connection& c) {
  auto v = c.scalar("SELECT APPINUSE FROM PROGRAMSTATUS WHERE NAME = ?", {kProgramName});
  return v ? v->asInt() : -1;
}

msg::ImpExpInterface_Res okAnswer(const msg::ImpExpInterface& req) {
  msg::ImpExpInterface_Res r;
  r.set_webServiceReqId(req.webServiceReqId);
  r.set_result("OK");
  r.AppendError("OK", "İşlem Başarılı");
  return r;
}

void expectRejection(const msg::ImpExpInterface_Res& a, const std::string& code, const std::string& text) {
  EXPECT_EQ(a.result, "ER");
  EXPECT_FALSE(a.webServiceReqId_Specified) << "the frame's own answers carry no webServiceReqId";
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].errorCode, code);
  EXPECT_EQ(a.errors[0].errorDescription, text);
}

class DispatcherTest : public test::BackendTest {
 protected:
  void SetUp() override {
    test::BackendTest::SetUp();
    KonsolList::create();
  }
  void TearDown() override {
    KonsolList::destroy();
    test::BackendTest::TearDown();
  }

  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& r) {
    TDraveltoWS ws(database().settings());
    msg::ImpExpInterface_Res a = osImpExpInterface(ws, r, ops_);
    EXPECT_FALSE(ws.hasConnection());
    return a;
  }
  int count(const std::string& table) { return conn().scalar("SELECT COUNT(*) FROM " + table)->asInt(); }

  // The one log entry there must be: its row, its return rows and relation rows.
  struct Entry {
    std::string actionCode, processType, reqId, xml, relationType;
    int status = -1;
    std::vector<std::pair<std::string, std::string>> returns;
    std::vector<int> relations;
  };
  Entry onlyEntry() {
    Entry e;
    db::Rows m = conn().query(
        "SELECT MessageID, ActionCode, processType, webServiceReqId, MessageXML, Status "
        "FROM DRV_Message");
    EXPECT_EQ(m.size(), 1u);
    if (m.size() != 1) return e;
    int id = m.at(0, "MessageID").asInt();
    e.actionCode = m.at(0, "ActionCode").asText();
    e.processType = m.at(0, "processType").asText();
    e.reqId = m.at(0, "webServiceReqId").asText();
    e.xml = m.at(0, "MessageXML").asText();
    e.status = m.at(0, "Status").asInt();
    db::Rows r = conn().query(
        "SELECT errorCode, errorDescription FROM DRV_MessageReturn WHERE MessageID = ? ORDER BY ID", {id});
    for (size_t i = 0; i < r.size(); ++i) e.returns.emplace_back(r.at(i, 0).asText(), r.at(i, 1).asText());
    db::Rows rel = conn().query(
        "SELECT RelationType, RelationRecordId FROM DRV_MessageRelation WHERE MessageID = ? ORDER BY "
        "MessageRelationID",
        {id});
    for (size_t i = 0; i < rel.size(); ++i) {
      e.relationType = rel.at(i, 0).asText();
      e.relations.push_back(rel.at(i, 1).asInt());
    }
    return e;
  }

  OperationRegistry ops_;
  std::atomic<int> calls_{0};
};

// A request without processType; empty and absent members leave no node in the log XML.
msg::ImpExpInterface sparseRequest() {
  msg::ImpExpInterface r;
  r.set_actionCode("I");
  r.set_webServiceReqId("R1");
  r.set_processType("");
  msg::invoice inv;
  inv.set_invoiceNo("F-ğ1");
  inv.set_invGUID("");
  inv.set_totAmount(Decimal::of("12.30"));
  inv.set_partners({msg::partners2{}});
  r.set_invoice({inv});
  return r;
}
constexpr const char* kSparseRequestXml =
    "<ImpExpInterface>\n"
    "  <actionCode>I</actionCode>\n"
    "  <webServiceReqId>R1</webServiceReqId>\n"
    "  <invoice>\n"
    "    <invoiceNo>F-ğ1</invoiceNo>\n"
    "    <totAmount>12.30</totAmount>\n"
    "  </invoice>\n"
    "</ImpExpInterface>";

TEST_P(DispatcherTest, EmptyActionCodeOrProcessTypeIsRejectedAndLogged) {
  ops_.add("I", [&](Call& c) {
    ++calls_;
    c.Sonuc = okAnswer(c.request);
  });
  msg::ImpExpInterface_Res a = call(sparseRequest());

  expectRejection(a, "999", "Gönderilen pakette actionCode ve processType alanları boş olamaz!");
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(consoleTexts(), (std::vector<std::string>{
                                "Interface çağrıldı. I - R1",
                                "XML'e dönüştürülüyor. I - R1",
                                "HATA:999 - actionCode ve processType alanları boş olamaz!",
                                "Veritabanı bağlatısı kuruldu. I - R1",
                                "HATA:XXX - Mesajda muhtelif hatalar var!",
                            }));
  Entry e = onlyEntry();
  EXPECT_EQ(e.actionCode, "I");
  EXPECT_EQ(e.processType, "");
  EXPECT_EQ(e.reqId, "R1");
  EXPECT_EQ(e.status, 10);
  EXPECT_EQ(e.xml, kSparseRequestXml);
  EXPECT_EQ(e.returns, (std::vector<std::pair<std::string, std::string>>{
                           {"999", "Gönderilen pakette actionCode ve processType alanları boş olamaz!"}}));
  EXPECT_TRUE(e.relations.empty()) << "relation type FREE, no records";
  EXPECT_EQ(appInUse(conn()), 0);

  msg::ImpExpInterface noAction = test::completeRequest("", "IM");
  expectRejection(call(noAction), "999", "Gönderilen pakette actionCode ve processType alanları boş olamaz!");
  EXPECT_EQ(calls_, 0);
}

TEST_P(DispatcherTest, MissingFieldsAreListed) {
  ops_.add("I", [&](Call& c) {
    ++calls_;
    c.Sonuc = okAnswer(c.request);
  });
  msg::ImpExpInterface r = test::completeRequest("I", "IM");
  r.cb.clear();
  r.invoice[0].currency.clear();
  expectRejection(call(r), "999", "Zorunlu alanlar eksik: cb,invoice[0].currency,");
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(linesStartingWith(consoleTexts(), "999 - Zorunlu alanlar eksik: cb,invoice[0].currency,"), 1);
  EXPECT_EQ(onlyEntry().returns, (std::vector<std::pair<std::string, std::string>>{
                                     {"999", "Zorunlu alanlar eksik: cb,invoice[0].currency,"}}));
}

TEST_P(DispatcherTest, ARepeatedLineNumberIsTheOnlyErrorAnsweredThoughBothChecksRun) {
  ops_.add("I", [&](Call& c) {
    ++calls_;
    c.Sonuc = okAnswer(c.request);
  });
  msg::ImpExpInterface r = test::completeRequest("I", "IM");
  r.cb.clear();
  r.invoice[0].invoiceLine.push_back(r.invoice[0].invoiceLine[0]);
  const std::string text = "Fatura içerisinde aynı kalem numarası birden fazla tekrarlanmış satırlar var.";

  expectRejection(call(r), "999", text);
  EXPECT_EQ(calls_, 0);
  std::vector<std::string> lines = consoleTexts();
  EXPECT_EQ(linesStartingWith(lines, "999 - Zorunlu alanlar eksik: cb,"), 1);
  EXPECT_EQ(linesStartingWith(lines, "999 - " + text), 1);
  Entry e = onlyEntry();
  EXPECT_EQ(e.returns, (std::vector<std::pair<std::string, std::string>>{{"999", text}}));
}

TEST_P(DispatcherTest, AnActionCodeWithoutOperationIsRejectedAndLogged) {
  ops_.add("I", [&](Call& c) {
    ++calls_;
    c.Sonuc = okAnswer(c.request);
  });
  for (const char* code : {"XYZ", "i"}) {  // codes are compared exactly, letter case included
    msg::ImpExpInterface r = test::completeRequest(code, "IM");
    expectRejection(call(r), "999", unknownActionCodeText(code));
    EXPECT_NE(unknownActionCodeText(code).find(code), std::string::npos);
    std::vector<std::string> lines = consoleTexts();
    EXPECT_EQ(linesStartingWith(lines, "HATA:999 - " + unknownActionCodeText(code)), 1);
    EXPECT_EQ(linesStartingWith(lines, "Fonksiyon çağrılıyor."), 0);
    EXPECT_EQ(linesStartingWith(lines, "HATA:XXX - Mesajda muhtelif hatalar var!"), 1);
  }
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(count("DRV_Message"), 2);
  EXPECT_EQ(count("DRV_MessageRelation"), 0);
}

TEST_P(DispatcherTest, AnOperationRunsInUseAndLogsItsAnswerWithItsRecords) {
  msg::ImpExpInterface r = test::completeRequest("I", "IM");
  r.set_webServiceReqId("R2");
  std::string seenXml;
  int inUseDuringCall = -1;
  ops_.add("I", [&](Call& c) {
    ++calls_;
    seenXml = c.requestXml;
    inUseDuringCall = appInUse(c.TavroDB());
    EXPECT_FALSE(c.TavroDB().inTransaction());
    {
      db::Transaction t(c.TavroDB());
      db::RowSet rows = db::RowSet::open(c.TavroDB(), "DRV_DBTEST", "ID = 0");
      rows.append();
      rows.set("TESTDATA", "written");
      rows.post();
      t.commit();
    }
    c.Sonuc = okAnswer(c.request);
    EXPECT_GT(c.log(kRelationInvoice, {42, 0, 43}, 0), 0);
  });

  msg::ImpExpInterface_Res a = call(r);
  EXPECT_EQ(a, okAnswer(r));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(inUseDuringCall, 1);
  EXPECT_EQ(appInUse(conn()), 0);
  EXPECT_EQ(count("DRV_DBTEST"), 1);
  EXPECT_EQ(consoleTexts(), (std::vector<std::string>{
                                "Interface çağrıldı. I - R2",
                                "XML'e dönüştürülüyor. I - R2",
                                "Alan yeterlilik kontrolü başladı. I - R2",
                                "Alan yeterlilik kontrolü bitti. I - R2",
                                "Veritabanı bağlatısı kuruldu. I - R2",
                                "Fonksiyon çağrılıyor. I - R2",
                                "Fonksiyon çağrısı tamamlandı. I - R2",
                            }));
  Entry e = onlyEntry();
  EXPECT_EQ(e.actionCode, "I");
  EXPECT_EQ(e.processType, "IM");
  EXPECT_EQ(e.reqId, "R2");
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.xml, seenXml);
  EXPECT_TRUE(e.xml.starts_with("<ImpExpInterface>\n  <actionCode>I</actionCode>")) << e.xml;
  EXPECT_EQ(e.returns, (std::vector<std::pair<std::string, std::string>>{{"OK", "İşlem Başarılı"}}));
  EXPECT_EQ(e.relationType, "INV");
  EXPECT_EQ(e.relations, (std::vector<int>{42, 43}));
}

TEST_P(DispatcherTest, ATransactionLeftOpenIsRolledBackAndAnswered002) {
  ops_.add("IU", [&](Call& c) {
    c.TavroDB().begin();
    db::RowSet rows = db::RowSet::open(c.TavroDB(), "DRV_DBTEST", "ID = 0");
    rows.append();
    rows.set("TESTDATA", "lost");
    rows.post();
    c.Sonuc = okAnswer(c.request);
  });
  expectRejection(call(test::completeRequest("IU", "EX")), "002",
                  "Veri tabanı işlemi esnasında bir hata oluştu!");
  EXPECT_EQ(linesStartingWith(consoleTexts(), "HATA:002 - Veritabanı işlemi esnasında bir hata oluştu!"), 1);
  EXPECT_EQ(count("DRV_DBTEST"), 0);
  EXPECT_EQ(appInUse(conn()), 0);
  EXPECT_EQ(onlyEntry().returns, (std::vector<std::pair<std::string, std::string>>{
                                     {"002", "Veri tabanı işlemi esnasında bir hata oluştu!"}}));
}

TEST_P(DispatcherTest, AnEscapingErrorStillCountsTheCallOutAndClosesTheConnection) {
  ops_.add("GPI", [&](Call& c) {
    c.TavroDB().begin();
    db::RowSet rows = db::RowSet::open(c.TavroDB(), "DRV_DBTEST", "ID = 0");
    rows.append();
    rows.set("TESTDATA", "lost");
    rows.post();
    throw std::runtime_error("beklenmeyen hata");
  });
  TDraveltoWS ws(database().settings());
  EXPECT_THROW(osImpExpInterface(ws, test::completeRequest("GPI", "IM"), ops_), std::runtime_error);
  EXPECT_FALSE(ws.hasConnection());
  EXPECT_EQ(AppInUse::inProgress(), 0);
  EXPECT_EQ(appInUse(conn()), 0);
  EXPECT_EQ(count("DRV_DBTEST"), 0);
  EXPECT_EQ(count("DRV_Message"), 0);

  // Without the program-status table no operation runs: the call is answered as a database error
  // and logged, not dropped as a fault.
  conn().execute("DROP TABLE PROGRAMSTATUS");
  db::Connection::clearCatalogCache();
  ops_.add("I", [&](Call& c) {
    ++calls_;
    c.Sonuc = okAnswer(c.request);
  });
  msg::ImpExpInterface_Res a = osImpExpInterface(ws, test::completeRequest("I", "IM"), ops_);
  EXPECT_EQ(a.result, "ER");
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].errorCode, "002");
  EXPECT_EQ(a.errors[0].errorDescription, "Veri tabanı işlemi esnasında bir hata oluştu!");
  EXPECT_FALSE(ws.hasConnection());
  EXPECT_EQ(AppInUse::inProgress(), 0);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(count("DRV_Message"), 1);
}

// Sixteen calls inside their operations at once, leaving one after another: the program reads as
// in use until the last one has left, and idle afterwards.
TEST_P(DispatcherTest, OverlappingCallsKeepTheProgramInUseUntilTheLastLeaves) {
  if (!backend().server) GTEST_SKIP() << "an embedded database file is not written by parallel calls";
  constexpr int kCalls = 16;
  std::mutex m;
  std::condition_variable cv;
  int entered = 0, left = 0;
  std::atomic<int> sawInUse{0}, sawIdle{0};
  ops_.add("I", [&](Call& c) {
    const int k = std::stoi(c.request.webServiceReqId);
    std::unique_lock lock(m);
    ++entered;
    cv.notify_all();
    const bool allIn = cv.wait_for(lock, 60s, [&] { return entered == kCalls; });
    const bool myTurn =
        cv.wait_for(lock, 60s, [&] { return left == k; });  // the calls before mine have ended
    lock.unlock();
    (allIn && myTurn && appInUse(c.TavroDB()) == 1 ? sawInUse : sawIdle)++;
    c.Sonuc = okAnswer(c.request);
  });

  std::vector<std::string> results(kCalls);
  std::vector<std::thread> threads;
  for (int k = 0; k < kCalls; ++k) {
    threads.emplace_back([&, k] {
      msg::ImpExpInterface r = test::completeRequest("I", "IM");
      r.set_webServiceReqId(std::to_string(k));
      TDraveltoWS ws(database().settings());
      results[k] = osImpExpInterface(ws, r, ops_).result;
      std::lock_guard lock(m);
      ++left;
      cv.notify_all();
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(sawInUse, kCalls);
  EXPECT_EQ(sawIdle, 0);
  for (const std::string& result : results) EXPECT_EQ(result, "OK");
  EXPECT_EQ(AppInUse::inProgress(), 0);
  EXPECT_EQ(appInUse(conn()), 0);
}

// Every request that reaches the dispatcher leaves its log entry, also when many arrive at once.
TEST_P(DispatcherTest, ConcurrentRejectedRequestsAreAllLogged) {
  constexpr int kThreads = 8, kCalls = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        msg::ImpExpInterface r;
        r.set_actionCode("I");
        r.set_webServiceReqId(std::to_string(t * kCalls + i));
        TDraveltoWS ws(database().settings());
        osImpExpInterface(ws, r, ops_);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count("DRV_Message"), kThreads * kCalls);
  EXPECT_EQ(conn().scalar("SELECT COUNT(DISTINCT webServiceReqId) FROM DRV_Message")->asInt(),
            kThreads * kCalls);
  EXPECT_EQ(count("DRV_MessageReturn"), kThreads * kCalls);
}

DRV_INSTANTIATE_BACKENDS(DispatcherTest);

TEST(Dispatcher, DatabaseDownAnswers002AndLogsNothing) {
  KonsolList::create();
  OperationRegistry ops;
  int calls = 0;
  ops.add("I", [&](Call& c) {
    ++calls;
    c.Sonuc = okAnswer(c.request);
  });
  db::ConnectionSettings settings = test::unreachableSettings();
  TDraveltoWS ws(settings);
  expectRejection(osImpExpInterface(ws, test::completeRequest("I", "IM"), ops), "002",
                  "Veri tabanı bağlantısı kurulamadı!");
  std::vector<std::string> lines = consoleTexts();
  KonsolList::destroy();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(linesStartingWith(lines, "Veritabanı bağlantısı kurulamadı! - "), 2)
      << "once for the operation, once for the log";
  EXPECT_EQ(linesStartingWith(lines, "HATA:002 - Veritabanı bağlantısı kurulamadı!"), 1);
  EXPECT_EQ(linesStartingWith(lines, "HATA:XXX"), 0) << "no log attempted";
  EXPECT_FALSE(ws.hasConnection());
}

TEST(OperationRegistry, HoldsOneOperationPerExactCode) {
  OperationRegistry ops;
  auto op = [](Call&) {};
  ops.add("I", op).add("IU", op);
  EXPECT_NE(ops.find("I"), nullptr);
  EXPECT_EQ(ops.find("i"), nullptr);
  EXPECT_EQ(ops.find("J"), nullptr);
  EXPECT_THROW(ops.add("I", op), std::invalid_argument);
  EXPECT_THROW(ops.add("", op), std::invalid_argument);
  EXPECT_EQ(ops.actionCodes(), (std::vector<std::string>{"I", "IU"}));
}

}  // namespace
}  // namespace drv::service
