// Retried calls end to end: the service's own operations behind the HTTPS listener, a request sent
// again with the same webServiceReqId as a client does whose answer was lost after the commit.
#include <gtest/gtest.h>

#include "app/action_codes.h"
#include "common/console.h"
#include "convert/validation_requests.h"
#include "support/https_endpoint.h"

namespace drv::service {
namespace {

using namespace std::chrono_literals;

class ReplayOverHttps : public test::FixtureTest {
 protected:
  void SetUp() override {
    test::FixtureTest::SetUp();
    KonsolList::create();
    f().insert("ULKELER", {{"KODU", db::Value("052")}, {"ISO_KOD_A2", db::Value("TR")}});
    endpoint_ = std::make_unique<test::HttpsEndpoint>(database().settings(), operations_);
  }
  void TearDown() override {
    endpoint_.reset();
    KonsolList::destroy();
    test::FixtureTest::TearDown();
  }
  std::string answerBody(const msg::ImpExpInterface& r) {
    soap::test::Response res = endpoint_->send(test::requestBody(r), test::kImpExpAction);
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    return res.body();
  }
  int count(const std::string& sql, const std::string& key) {
    return conn().scalar(sql, {db::Value(key)})->asInt();
  }

  OperationRegistry operations_ = app::actionCodes();
  std::unique_ptr<test::HttpsEndpoint> endpoint_;
};

TEST_P(ReplayOverHttps, ARetriedCallGetsItsFirstAnswerAndWritesOnce) {
  f().invoice("GJ").line(1);
  struct Case {
    const char* name;
    bool replayOn;
    msg::ImpExpInterface request;
    const char* stored;                    // rows of the request's key afterwards must be one
    bool otherBody;                        // the copy differs from the first request
    std::vector<std::string> copyEntries;  // empty: the copy's answer is the first's, byte for byte
  };
  auto invoice = [](const std::string& guid) {
    msg::ImpExpInterface r = test::completeRequest("I", "IM");
    r.set_webServiceReqId("REQ-" + guid);
    r.invoice[0].set_invGUID(guid);
    return r;
  };
  msg::ImpExpInterface jobOrder = test::jobOrderRequest("JO-R", "GJ", 1);
  jobOrder.set_webServiceReqId("REQ-JO-R");
  const std::string kInvoiceExists = "150|Eklenmek istenen fatura mevcut";
  const std::string kInvoices = "SELECT COUNT(*) FROM DRV_Invoice WHERE invGUID = ?";
  const std::vector<Case> cases = {
      {"I", true, invoice("G-A"), kInvoices.c_str(), false, {}},
      {"J", true, jobOrder, "SELECT COUNT(*) FROM DRV_JobOrder WHERE HVKJobOrderID = ?", false, {}},
      {"I, other body with the same id", true, invoice("G-B"), kInvoices.c_str(), true, {kInvoiceExists}},
      {"I, replay off", false, invoice("G-C"), kInvoices.c_str(), false, {kInvoiceExists}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    operations_.setReplayWindow(k.replayOn ? std::optional(1h) : std::nullopt);
    const std::string first = answerBody(k.request);
    ASSERT_EQ(test::entries(*test::readAnswer(first)), std::vector<std::string>{"OK|İşlem Başarılı"})
        << first;
    msg::ImpExpInterface copy = k.request;
    if (k.otherBody) copy.invoice[0].set_company("Başka");
    const std::string again = answerBody(copy);
    if (k.copyEntries.empty())
      EXPECT_EQ(again, first);
    else
      EXPECT_EQ(test::entries(*test::readAnswer(again)), k.copyEntries);
    const std::string key =
        k.request.actionCode == "J" ? k.request.jobOrder->jobOrderId : k.request.invoice[0].invGUID;
    EXPECT_EQ(count(k.stored, key), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE webServiceReqId = ?", k.request.webServiceReqId),
              2)
        << "every message received is logged";
  }
}

DRV_INSTANTIATE_BACKENDS(ReplayOverHttps);

}  // namespace
}  // namespace drv::service
