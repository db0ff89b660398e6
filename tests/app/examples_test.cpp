// The example messages of examples/, as an integrator uses them: each is a whole SOAP envelope that
// the service reads, that carries every field its action code asks for, and that a running service
// takes over HTTPS without a fault and without a missing-field refusal.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/beast/http.hpp>
#include <pugixml.hpp>

#include "app/action_codes.h"
#include "app/sample_data.h"
#include "convert/validation.h"
#include "service/operation_frame.h"
#include "support/db_test_env.h"
#include "support/https_endpoint.h"

namespace drv::app {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// In the order of one shipment, as scripts/try-examples.sh sends them: the invoice, its payment and
// correction, the job order and what follows it, the cancellations last.
constexpr const char* kCodes[] = {"I", "GPI", "IU", "J", "JU", "BWH", "UBWH", "R", "DC", "JC", "IC"};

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
    convert::ImpExpInterfaceFieldValidation(r, missing, service::consoleTail(r));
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

// The story a newcomer runs: a service on a fresh database with the sample data, and
// scripts/try-examples.sh against it. Every call answers "OK".
class ExampleStory : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleStory, EveryCallOfTheShipmentAnswersOkWithTheSampleData) {
  test::TestDatabase database(GetParam());
  addSampleData(*database.connect());
  const service::OperationRegistry operations = withSampleData(actionCodes());
  test::HttpsEndpoint endpoint(database.settings(), operations);

  std::string command = std::string("bash ") + DRV_SOURCE_DIR +
                        "/scripts/try-examples.sh https://localhost:" + std::to_string(endpoint.port()) +
                        " 2>&1";
  FILE* script = popen(command.c_str(), "r");
  ASSERT_NE(script, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, script)) out.append(buf, n);
  int status = pclose(script);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

  std::istringstream lines(out);
  std::string line;
  for (const char* code : kCodes) {
    ASSERT_TRUE(std::getline(lines, line)) << out;
    std::istringstream fields(line);
    std::string action, result;
    fields >> action >> result;
    EXPECT_EQ(action, code) << out;
    EXPECT_EQ(result, "OK") << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << out;
}

DRV_INSTANTIATE_BACKENDS(ExampleStory);

}  // namespace
}  // namespace drv::app
