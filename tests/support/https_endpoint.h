// A listener on a free port serving the request frame over HTTPS, for end-to-end tests of the
// frame and of the business operations: send a typed request, get the typed answer back.
#pragma once

#include <memory>
#include <string>

#include "support/fixture_test.h"
#include "support/https_service.h"

namespace drv::test {

// HttpsService for tests: a failed handshake, a non-200 answer or an unreadable body fails the test.
class HttpsEndpoint : public HttpsService {
 public:
  using HttpsService::HttpsService;

  // One POST on a new TLS connection.
  soap::test::Response send(const std::string& body, const std::string& action);
  // osImpExpInterface: the request written as the client sends it, the answer read back.
  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& request);
  // ServiceTest's result code.
  std::string serviceTest();
};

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
