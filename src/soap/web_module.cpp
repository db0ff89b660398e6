#include "soap/web_module.h"

#include <optional>
#include <string>

#include "soap/binding.h"
#include "soap/dispatcher.h"

namespace drv::soap {
namespace http = boost::beast::http;

namespace {

std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// What follows `prefix` in the path, if the path starts with it.
std::optional<std::string_view> after(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

bool namesInterface(std::string_view rest) {
  return rest.empty() || rest == "/" || rest == "/" + std::string(kInterfaceName);
}

HttpResponse response(const HttpRequest& req, http::status status, const char* contentType,
                      std::string body) {
  HttpResponse res{status, req.version()};
  res.set(http::field::content_type, contentType);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();  // the header keeps the length
  return res;
}

}  // namespace

HttpResponse textResponse(const HttpRequest& req, http::status status, std::string text) {
  return response(req, status, "text/plain; charset=utf-8", std::move(text));
}

TWebModule1::TWebModule1(IDraveltoWS& intf, unsigned short listenPort, SchemaTypesWriter appendTypes)
    : intf_(intf), listenPort_(listenPort), appendTypes_(appendTypes) {}

bool TWebModule1::isSoapCall(const HttpRequest& req) {
  return req.method() == http::verb::post && pathOf(req.target()).starts_with("/soap");
}

HttpResponse TWebModule1::handle(const HttpRequest& req) const {
  auto path = pathOf(req.target());
  if (isSoapCall(req)) {
    auto rest = *after(path, "/soap");
    if (!namesInterface(rest)) {
      return response(
          req, http::status::internal_server_error, kXmlContentType,
          faultEnvelope("soap:Client", "No interface is registered at '" + std::string(path) + "'"));
    }
    auto answer = dispatchSoap(req[http::field::soapaction], req.body(), intf_);
    return response(req, static_cast<http::status>(answer.status), kXmlContentType, std::move(answer.body));
  }
  if (auto rest = after(path, "/wsdl")) {
    if (rest->empty() || *rest == "/")
      return response(req, http::status::ok, "text/html; charset=utf-8", wsdlListPage());
    if (*rest == "/" + std::string(kInterfaceName)) {
      auto authority = endpointAuthority(req[http::field::host], listenPort_);
      return response(req, http::status::ok, kXmlContentType, wsdlDocument(authority, appendTypes_));
    }
    return textResponse(req, http::status::not_found, "No interface is registered at this path");
  }
  return response(req, http::status::ok, "text/html; charset=utf-8", serviceInfoPage());
}

}  // namespace drv::soap
