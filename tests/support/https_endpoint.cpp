#include "support/https_endpoint.h"

#include <gtest/gtest.h>

#include <sstream>

#include <pugixml.hpp>

#include "app/action_codes.h"
#include "app/service_interface.h"
#include "common/console.h"

namespace drv::test {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

HttpsEndpoint::HttpsEndpoint(const db::ConnectionSettings& settings,
                             const service::OperationRegistry& actionCodes, unsigned maxCalls)
    : intf_(app::serviceInterface(settings, actionCodes)) {
  soap::ListenerConfig c;
  c.port = 0;
  c.maxCalls = maxCalls;
  c.certificateFile = soap::test::devCertificate().certificate.string();
  c.privateKeyFile = soap::test::devCertificate().privateKey.string();
  c.handshakeTimeout = c.headerTimeout = c.bodyTimeout = c.writeTimeout = 60s;
  listener_ = std::make_unique<soap::Listener>(std::move(c), intf_, &msg::appendXsdTypes);
  listener_->start();
}

HttpsEndpoint::~HttpsEndpoint() = default;

soap::test::Response HttpsEndpoint::send(const std::string& body, const std::string& action) {
  soap::test::TestClient client(listener_->port(), 120s);
  auto ec = client.handshake();
  EXPECT_FALSE(ec) << ec.message();
  return client.send(http::verb::post, "/soap/IDraveltoWS", soap::test::envelope(body), action);
}

msg::ImpExpInterface_Res HttpsEndpoint::call(const msg::ImpExpInterface& request) {
  pugi::xml_document d;
  msg::writeImpExpInterface(d, request, msg::WriteStyle::Message);
  std::ostringstream os;
  d.document_element().print(os, "", pugi::format_raw);
  soap::test::Response res = send(os.str(), kImpExpAction);
  EXPECT_EQ(res.result_int(), 200u) << res.body();
  pugi::xml_document answer;
  EXPECT_TRUE(answer.load_string(res.body().c_str())) << res.body();
  pugi::xml_node node = answer.select_node("//*[local-name()='ImpExpInterface_Res']").node();
  EXPECT_TRUE(node) << res.body();
  if (!node) return {};
  return msg::readImpExpInterfaceRes(node);
}

std::string HttpsEndpoint::serviceTest() {
  soap::test::Response res =
      send("<ServiceTest xmlns=\"urn:DraveltoWSIntf-IDraveltoWS\"/>", kServiceTestAction);
  EXPECT_EQ(res.result_int(), 200u) << res.body();
  pugi::xml_document d;
  EXPECT_TRUE(d.load_string(res.body().c_str())) << res.body();
  return d.select_node("//*[local-name()='ServiceTestResponse']/return").node().text().as_string();
}

std::vector<std::string> entries(const msg::ImpExpInterface_Res& answer) {
  std::vector<std::string> out;
  for (const auto& e : answer.errors) out.push_back(e.errorCode + "|" + e.errorDescription);
  return out;
}

void EndToEndTest::SetUp() {
  FixtureTest::SetUp();
  KonsolList::create();
  endpoint_ = std::make_unique<HttpsEndpoint>(database().settings(), app::actionCodes());
}

void EndToEndTest::TearDown() {
  endpoint_.reset();
  KonsolList::destroy();
  FixtureTest::TearDown();
}

std::vector<int32_t> EndToEndTest::loggedRelations() {
  db::Rows r = conn().query("SELECT RelationRecordId FROM DRV_MessageRelation ORDER BY MessageRelationID");
  std::vector<int32_t> out;
  for (size_t i = 0; i < r.size(); ++i) out.push_back(r.at(i, 0).asInt());
  return out;
}

}  // namespace drv::test
