#include "support/https_service.h"

#include <sstream>

#include <pugixml.hpp>

#include "app/service_interface.h"

namespace drv::test {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

HttpsService::HttpsService(const db::ConnectionSettings& settings,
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

HttpsService::~HttpsService() = default;

soap::test::Response HttpsService::post(const std::string& body, const std::string& action,
                                        boost::system::error_code& handshake) {
  soap::test::TestClient client(listener_->port(), 120s);
  handshake = client.handshake();
  return client.send(http::verb::post, "/soap/IDraveltoWS", soap::test::envelope(body), action);
}

std::string requestBody(const msg::ImpExpInterface& request) {
  pugi::xml_document d;
  msg::writeImpExpInterface(d, request, msg::WriteStyle::Message);
  std::ostringstream os;
  d.document_element().print(os, "", pugi::format_raw);
  return os.str();
}

std::optional<msg::ImpExpInterface_Res> readAnswer(const std::string& body) {
  pugi::xml_document answer;
  if (!answer.load_string(body.c_str())) return std::nullopt;
  pugi::xml_node node = answer.select_node("//*[local-name()='ImpExpInterface_Res']").node();
  if (!node) return std::nullopt;
  return msg::readImpExpInterfaceRes(node);
}

std::vector<std::string> entries(const msg::ImpExpInterface_Res& answer) {
  std::vector<std::string> out;
  for (const auto& e : answer.errors) out.push_back(e.errorCode + "|" + e.errorDescription);
  return out;
}

}  // namespace drv::test
