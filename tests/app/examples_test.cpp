// The example messages of examples/, as an integrator uses them: each is a whole SOAP envelope that
// the service reads, that carries every field its action code asks for, and that a running service
// takes over HTTPS without a fault and without a missing-field refusal.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/beast/http.hpp>
#include <pugixml.hpp>

#include "app/action_codes.h"
#include "convert/validation.h"
#include "service/dispatcher.h"
#include "support/db_test_env.h"
#include "support/https_endpoint.h"

namespace drv::app {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// In an order that tells one story on one database: the invoice, its payment, the job order and
// what follows it, the cancellations last.
constexpr const char* kCodes[] = {"I", "IU", "GPI", "J", "JU", "R", "BWH", "UBWH", "DC", "JC", "IC"};

std::string readExample(const std::string& code) {
  std::ifstream in(std::string(DRV_EXAMPLES_DIR) + "/" + code + ".xml", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pugi::xml_node element(const pugi::xml_document& d, const char* localName) {
  return d.select_node(("//*[local-name()='" + std::string(localName) + "']").c_str()).node();
}

TEST(Examples, EachIsReadAndCarriesTheFieldsOfItsActionCode) {
  for (const char* code : kCodes) {
    SCOPED_TRACE(code);
    std::string text = readExample(code);
    ASSERT_FALSE(text.empty());
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(text.c_str()));
    pugi::xml_node request = element(d, "ImpExpInterface");
    ASSERT_TRUE(request);
    msg::ImpExpInterface r = msg::readImpExpInterface(request);
    EXPECT_EQ(r.actionCode, code);
    convert::FieldValidationType missing;
    convert::ImpExpInterfaceFieldValidation(r, missing);
    EXPECT_FALSE(missing.notValidatedFieldsExists) << missing.notValidatedFields;
    EXPECT_TRUE(convert::InvoiceLineNoCheck(r));
  }
}

TEST(Examples, ARunningServiceTakesEachOverHttps) {
  test::TestDatabase database("sqlite");
  test::HttpsEndpoint endpoint(database.settings(), actionCodes());
  for (const char* code : kCodes) {
    SCOPED_TRACE(code);
    soap::test::TestClient client(endpoint.port(), 120s);
    ASSERT_FALSE(client.handshake());
    auto res = client.send(http::verb::post, "/soap/IDraveltoWS", readExample(code), test::kImpExpAction);
    // Not a fault: read and answered by the frame (an action code not yet served is refused as such).
    ASSERT_EQ(res.result(), http::status::ok) << res.body();
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(res.body().c_str())) << res.body();
    msg::ImpExpInterface_Res answer = msg::readImpExpInterfaceRes(element(d, "ImpExpInterface_Res"));
    EXPECT_TRUE(answer.result == "OK" || answer.result == "ER") << res.body();
    for (const msg::errors& e : answer.errors) {
      EXPECT_FALSE(e.errorDescription.starts_with(service::kMissingFieldsPrefix)) << e.errorDescription;
      EXPECT_NE(e.errorDescription, service::kRepeatedLineNo);
    }
  }
}

}  // namespace
}  // namespace drv::app
