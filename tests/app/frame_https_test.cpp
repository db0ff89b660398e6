// The request frame end to end: SOAP envelopes over HTTPS to the listener, answered by the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <boost/beast/http.hpp>
#include <pugixml.hpp>

#include "common/console.h"
#include "convert/validation_requests.h"
#include "service/operation_frame.h"
#include "support/console_lines.h"
#include "support/db_test_env.h"
#include "support/https_endpoint.h"

namespace drv::service {
namespace {

using test::consoleTexts;
using test::hasLine;

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// A rejection is "ER" with no echoed request id and exactly one error. The stub operation sets
// both the id and "OK", so an answer that came from it fails here. The ASSERT guards errors[0]; it
// leaves just this helper, and the calling test goes on to its log checks.
void expectRejection(const msg::ImpExpInterface_Res& a, const std::string& code, const std::string& text) {
  EXPECT_EQ(a.result, "ER");
  EXPECT_FALSE(a.webServiceReqId_Specified);
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].errorCode, code);
  EXPECT_EQ(a.errors[0].errorDescription, text);
}

// One service per test and backend. A test sends through endpoint_, then compares the answer with
// the console lines and with the log rows read over conn().
class FrameOverHttps : public test::BackendTest {
 protected:
  void SetUp() override {
    test::BackendTest::SetUp();
    // The console buffer is created before the endpoint starts and destroyed after it stops, so it
    // exists for as long as the service can write to it.
    KonsolList::create();
    // The stub echoes the request id and logs three relation ids, one of them 0, to show which
    // become rows. It captures this, so the endpoint has to go before the fixture does.
    ops_.add("I", [this](Call& c) {
      ++calls_;
      c.Sonuc.set_webServiceReqId(c.request.webServiceReqId);
      c.Sonuc.set_result("OK");
      c.Sonuc.AppendError("OK", "İşlem Başarılı");
      c.log(kRelationInvoice, {17, 0, 18}, 0);
    });
    endpoint_ = std::make_unique<test::HttpsEndpoint>(database().settings(), ops_);
  }
  void TearDown() override {
    endpoint_.reset();
    KonsolList::destroy();
    test::BackendTest::TearDown();
  }

  // The return rows of the only log entry, as "code|description".
  std::vector<std::string> loggedReturns() {
    // The query below has no filter by message; this count makes sure that its rows belong to one
    // request. It is an EXPECT because an ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Message")->asInt(), 1);
    db::Rows r = conn().query("SELECT errorCode, errorDescription FROM DRV_MessageReturn ORDER BY ID");
    std::vector<std::string> out;
    for (size_t i = 0; i < r.size(); ++i) out.push_back(r.at(i, 0).asText() + "|" + r.at(i, 1).asText());
    return out;
  }
  std::string loggedRelationType() {
    // MAX over an empty table gives NULL, not a missing row; a request without relations is
    // expected to come out as "".
    auto v = conn().scalar("SELECT MAX(RelationType) FROM DRV_MessageRelation");
    return v ? v->asText() : "";
  }

  OperationRegistry ops_;
  // Atomic because the operation may count on a service thread while the test reads.
  std::atomic<int> calls_{0};
  std::unique_ptr<test::HttpsEndpoint> endpoint_;
};

// One missing field is enough: the action code "I" stays, yet the text names both fields.
TEST_P(FrameOverHttps, MissingActionCodeOrProcessType) {
  msg::ImpExpInterface r = test::completeRequest("I", "IM");
  r.processType_Specified = false;
  r.processType.clear();
  const std::string text = "Gönderilen pakette actionCode ve processType alanları boş olamaz!";
  expectRejection(endpoint_->call(r), "999", text);
  EXPECT_EQ(loggedReturns(), std::vector<std::string>{"999|" + text});
  EXPECT_EQ(loggedRelationType(), "") << "FREE, no relation rows";
  EXPECT_EQ(calls_, 0);
}

// The text lists the missing fields by path, with indexes from 0 and a comma after each name, the
// last one too.
TEST_P(FrameOverHttps, MissingRequiredFields) {
  msg::ImpExpInterface r = test::completeRequest("I", "EX");
  r.webServiceReqId_Specified = false;
  r.webServiceReqId.clear();
  r.invoice[0].invoiceLine[0].item->hsCode.clear();
  const std::string text = "Zorunlu alanlar eksik: webServiceReqId,invoice[0].invoiceLine[0].item.hsCode,";
  expectRejection(endpoint_->call(r), "999", text);
  EXPECT_EQ(loggedReturns(), std::vector<std::string>{"999|" + text});
  EXPECT_EQ(calls_, 0);
}

// The request has two faults: an empty cb and the same invoice line twice. The console gets both
// texts, while the answer and the log carry just the repeated-line one.
TEST_P(FrameOverHttps, RepeatedLineNumber) {
  msg::ImpExpInterface r = test::completeRequest("I", "IM");
  r.cb.clear();
  r.invoice[0].invoiceLine.push_back(r.invoice[0].invoiceLine[0]);
  const std::string text = "Fatura içerisinde aynı kalem numarası birden fazla tekrarlanmış satırlar var.";
  expectRejection(endpoint_->call(r), "999", text);
  std::vector<std::string> lines = consoleTexts();
  EXPECT_TRUE(hasLine(lines, "999 - Zorunlu alanlar eksik: cb,"));
  EXPECT_TRUE(hasLine(lines, "999 - " + text));
  EXPECT_EQ(loggedReturns(), std::vector<std::string>{"999|" + text});
}

// ops_ holds just "I", so "ZZ" passes the field checks and fails at the lookup of its operation.
TEST_P(FrameOverHttps, UnknownActionCode) {
  expectRejection(endpoint_->call(test::completeRequest("ZZ", "IM")), "999", unknownActionCodeText("ZZ"));
  EXPECT_EQ(loggedReturns(), std::vector<std::string>{"999|" + unknownActionCodeText("ZZ")});
  EXPECT_EQ(calls_, 0);
}

TEST_P(FrameOverHttps, ARequestReachesItsOperationAndIsLoggedWithItsAnswer) {
  msg::ImpExpInterface r = test::completeRequest("I", "IM");
  r.set_webServiceReqId("4711");
  msg::ImpExpInterface_Res a = endpoint_->call(r);
  EXPECT_EQ(a.result, "OK");
  EXPECT_EQ(a.webServiceReqId, "4711");
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].errorDescription, "İşlem Başarılı");
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(loggedReturns(), std::vector<std::string>{"OK|İşlem Başarılı"});
  EXPECT_EQ(conn().scalar("SELECT Status FROM DRV_Message")->asInt(), 1);
  // Of the logged ids 17, 0 and 18 two rows remain: the 0 is left out and the order is kept.
  db::Rows rel = conn().query("SELECT RelationRecordId FROM DRV_MessageRelation ORDER BY MessageRelationID");
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_EQ(rel.at(0, 0).asInt(), 17);
  EXPECT_EQ(rel.at(1, 0).asInt(), 18);
  EXPECT_EQ(loggedRelationType(), "INV");
  std::vector<std::string> lines = consoleTexts();
  EXPECT_TRUE(hasLine(lines, "Fonksiyon çağrılıyor. I - 4711"));
  EXPECT_TRUE(hasLine(lines, "Fonksiyon çağrısı tamamlandı. I - 4711"));
  EXPECT_EQ(conn().scalar("SELECT APPINUSE FROM PROGRAMSTATUS")->asInt(), 0);
}

TEST_P(FrameOverHttps, ServiceTestWritesReadsAndEmptiesTheTestTable) {
  EXPECT_EQ(endpoint_->serviceTest(), "00");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_DBTEST")->asInt(), 0);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Message")->asInt(), 0) << "ServiceTest writes no log";

  conn().execute("DROP TABLE DRV_DBTEST");
  // The table was dropped by plain SQL; without this a remembered catalog could still list it.
  db::Connection::clearCatalogCache();
  EXPECT_EQ(endpoint_->serviceTest(), "11");
}

DRV_INSTANTIATE_BACKENDS(FrameOverHttps);

// The operation throws if it is called, so the "002" answer also shows that the request ended
// before reaching it.
TEST(FrameOverHttpsWithoutDatabase, Answers002AndLogsNothing) {
  KonsolList::create();
  OperationRegistry ops;
  ops.add("I", [](Call&) { throw std::logic_error("not reached"); });
  db::ConnectionSettings settings = test::unreachableSettings();
  {
    test::HttpsEndpoint endpoint(settings, ops);
    expectRejection(endpoint.call(test::completeRequest("I", "IM")), "002",
                    "Veri tabanı bağlantısı kurulamadı!");
  }
  // Read after the first endpoint is gone and before the second starts, so the count below covers
  // the one rejected call: two connection lines.
  std::vector<std::string> lines = consoleTexts();
  {
    test::HttpsEndpoint endpoint(settings, ops);
    EXPECT_EQ(endpoint.serviceTest(), "10");
  }
  KonsolList::destroy();
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.starts_with("Veritabanı bağlantısı kurulamadı! - "); }),
            2);
  EXPECT_TRUE(hasLine(lines, "HATA:002 - Veritabanı bağlantısı kurulamadı!"));
  EXPECT_FALSE(hasLine(lines, "HATA:XXX - Mesajda muhtelif hatalar var!"));
}

}  // namespace
}  // namespace drv::service
