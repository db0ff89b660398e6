// A listener on a free port serving the request frame over HTTPS, and the pieces to talk to it.
// No test framework: the benchmarks use it too (the tests use HttpsEndpoint on top of it).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "messages/DraveltoWSIntf.h"
#include "service/operation_registry.h"
#include "soap/listener.h"
#include "soap/typed_draveltows.h"
#include "soap_test_support.h"

namespace drv::test {

inline constexpr const char* kImpExpAction = "urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface";
inline constexpr const char* kServiceTestAction = "urn:DraveltoWSIntf-IDraveltoWS#ServiceTest";

class HttpsService {
 public:
  // `settings` and `actionCodes` must outlive the service. `maxCalls`: calls served at once (more: 503).
  HttpsService(const db::ConnectionSettings& settings, const service::OperationRegistry& actionCodes,
               unsigned maxCalls = soap::ListenerConfig{}.maxCalls);
  ~HttpsService();

  // One POST of `body` in an envelope on a new TLS connection; `handshake` receives the error of
  // the handshake. Throws boost::system::system_error when the request cannot be sent or read.
  soap::test::Response post(const std::string& body, const std::string& action,
                            boost::system::error_code& handshake);

  unsigned short port() const { return listener_->port(); }

 private:
  soap::TypedDraveltoWS intf_;
  std::unique_ptr<soap::Listener> listener_;
};

// The body of an osImpExpInterface call, written as the client sends it.
std::string requestBody(const msg::ImpExpInterface& request);
// The ImpExpInterface_Res in an answer; none when the answer is unreadable or holds none.
std::optional<msg::ImpExpInterface_Res> readAnswer(const std::string& body);

// "code|description" of every entry of an answer, in order.
std::vector<std::string> entries(const msg::ImpExpInterface_Res& answer);

}  // namespace drv::test
