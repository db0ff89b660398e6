// A listener on a free port serving the request frame over HTTPS, for end-to-end tests of the
// frame and of the business operations: send a typed request, get the typed answer back.
#pragma once

#include <memory>
#include <string>

#include "db/db.h"
#include "messages/DraveltoWSIntf.h"
#include "service/operation_registry.h"
#include "soap/listener.h"
#include "soap/typed_draveltows.h"
#include "soap_test_support.h"
#include "support/fixture_test.h"

namespace drv::test {

inline constexpr const char* kImpExpAction = "urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface";
inline constexpr const char* kServiceTestAction = "urn:DraveltoWSIntf-IDraveltoWS#ServiceTest";

class HttpsEndpoint {
 public:
  // `settings` and `actionCodes` must outlive the endpoint. `maxCalls`: calls served at once (more: 503).
  HttpsEndpoint(const db::ConnectionSettings& settings, const service::OperationRegistry& actionCodes,
                unsigned maxCalls = soap::ListenerConfig{}.maxCalls);
  ~HttpsEndpoint();

  // One POST on a new TLS connection.
  soap::test::Response send(const std::string& body, const std::string& action);
  // osImpExpInterface: the request written as the client sends it, the answer read back. A non-200
  // answer or an unreadable body fails the test.
  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& request);
  // ServiceTest's result code.
  std::string serviceTest();

  unsigned short port() const { return listener_->port(); }

 private:
  soap::TypedDraveltoWS intf_;
  std::unique_ptr<soap::Listener> listener_;
};

// "code|description" of every entry of an answer, in order.
std::vector<std::string> entries(const msg::ImpExpInterface_Res& answer);

// Business operations end to end: a fresh database per test on every backend, the fixture builder,
// the console buffer, and the service's own table of action codes behind a real HTTPS listener.
class EndToEndTest : public FixtureTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& request) { return endpoint_->call(request); }
  HttpsEndpoint& endpoint() { return *endpoint_; }
  // RelationRecordId of every message-log relation row, in the order written.
  std::vector<int32_t> loggedRelations();

 private:
  std::unique_ptr<HttpsEndpoint> endpoint_;
};

}  // namespace drv::test
