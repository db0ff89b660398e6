#include "support/https_endpoint.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "app/action_codes.h"
#include "common/console.h"

namespace drv::test {

soap::test::Response HttpsEndpoint::send(const std::string& body, const std::string& action) {
  boost::system::error_code ec;
  soap::test::Response res = post(body, action, ec);
  EXPECT_FALSE(ec) << ec.message();
  return res;
}

msg::ImpExpInterface_Res HttpsEndpoint::call(const msg::ImpExpInterface& request) {
  soap::test::Response res = send(requestBody(request), kImpExpAction);
  EXPECT_EQ(res.result_int(), 200u) << res.body();
  std::optional<msg::ImpExpInterface_Res> answer = readAnswer(res.body());
  EXPECT_TRUE(answer) << res.body();
  return answer ? std::move(*answer) : msg::ImpExpInterface_Res{};
}

std::string HttpsEndpoint::serviceTest() {
  soap::test::Response res =
      send("<ServiceTest xmlns=\"urn:DraveltoWSIntf-IDraveltoWS\"/>", kServiceTestAction);
  EXPECT_EQ(res.result_int(), 200u) << res.body();
  pugi::xml_document d;
  EXPECT_TRUE(d.load_string(res.body().c_str())) << res.body();
  return d.select_node("//*[local-name()='ServiceTestResponse']/return").node().text().as_string();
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
