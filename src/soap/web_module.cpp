/*
 * Routes one HTTP request to its response: the plugged-in pages first, then SOAP calls, health and
 * metrics, the WSDL paths, and the information page for whatever is left. A SOAP call runs in two
 * steps, prepare() and then handle(req, call), which the one-step handle() chains. mayBlock() and
 * isMonitoringRequest() repeat the routing's path tests, so a route changed in handle() has to be
 * changed there too. Calls are counted in the process-wide metrics.
 */
#include "soap/web_module.h"

#include <chrono>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/metrics.h"

#include "soap/binding.h"
#include "soap/dispatcher.h"

namespace drv::soap {
namespace http = boost::beast::http;

namespace {

// Without a '?' find() gives npos and the whole target is returned; "/soap?x=1" gives "/soap". The
// result is a view into `target`.
std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// What follows `prefix` in the path, if the path starts with it.
std::optional<std::string_view> after(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

// `rest` is what follows "/soap": "/soap/" leaves "/", which names the interface, while "/soapx"
// leaves "x", which does not. The comparison is case-sensitive.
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

// The path must match exactly, so "/health/" is not a health check and ends at the information
// page.
bool isMonitoringPath(const http::request_header<>& req, std::string_view path, std::string_view which) {
  return (req.method() == http::verb::get || req.method() == http::verb::head) && path == which;
}

// With status 200, every result other than "OK" counts as ER, an empty one included.
metrics::CallResult resultOf(const SoapAnswer& a) {
  if (a.status != 200) return metrics::CallResult::Fault;
  return a.result == "OK" ? metrics::CallResult::OK : metrics::CallResult::ER;
}

// Counts one SOAP call in progress from construction until finish() or destruction.
class CallMeasure {
 public:
  CallMeasure() { metrics::process().callStarted(); }
  // Reached without finish() when answering throws; the call is then counted as a fault, so each
  // callStarted() still gets its callEnded().
  ~CallMeasure() {
    if (!done_) finish(SoapAnswer{500, {}, {}, {}, {}, {}});
  }
  void finish(const SoapAnswer& a) {
    done_ = true;
    metrics::process().callEnded(metrics::actionIndex(a.operation, a.actionCode), resultOf(a),
                                 std::chrono::steady_clock::now() - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool done_ = false;
};

// The console line that names the verified client of a SOAP call.
std::string clientLine(std::string_view client, const SoapAnswer& a) {
  std::string line = std::string(kClientCertificateText) + std::string(client) + " - ";
  if (a.operation == "osImpExpInterface") return line + callTail(a.actionCode, a.requestId);
  return line + (a.operation.empty() ? std::string("SOAP hatası") : a.operation);
}

}  // namespace

HttpResponse textResponse(const HttpRequest& req, http::status status, std::string text) {
  return response(req, status, "text/plain; charset=utf-8", std::move(text));
}

TWebModule1::TWebModule1(IDraveltoWS& intf, unsigned short listenPort, SchemaTypesWriter appendTypes,
                         Monitoring monitoring)
    : intf_(intf), listenPort_(listenPort), appendTypes_(appendTypes), monitoring_(std::move(monitoring)) {}

// Matches by prefix, so "/soapx" is a SOAP call here too; prepare() then refuses it with a fault.
bool TWebModule1::isSoapCall(const HttpRequest& req) {
  return req.method() == http::verb::post && pathOf(req.target()).starts_with("/soap");
}

bool TWebModule1::isPagesPath(std::string_view path) const {
  if (!monitoring_.pages) return false;
  auto rest = after(path, monitoring_.pagesPrefix);
  // The next character must be a slash: with the prefix "/monitor", "/monitor/a" belongs to the
  // pages and "/monitoring" does not.
  return rest && (rest->empty() || rest->front() == '/');
}

// "/metrics" is left out because its text comes from counters in this process, with no database
// call.
bool TWebModule1::mayBlock(const HttpRequest& req) const {
  auto path = pathOf(req.target());
  return isSoapCall(req) || (monitoring_.enabled && isMonitoringPath(req, path, "/health")) ||
         isPagesPath(path);
}

bool TWebModule1::isMonitoringRequest(const http::request_header<>& req) const {
  auto path = pathOf(req.target());
  // The pages have their own switch, the presence of a handler, so they count as monitoring even
  // when `enabled` is false.
  if (isPagesPath(path)) return true;
  return monitoring_.enabled &&
         (isMonitoringPath(req, path, "/health") || isMonitoringPath(req, path, "/metrics"));
}

SoapCall TWebModule1::prepare(HttpRequest& req) const {
  auto path = pathOf(req.target());
  // The dereference relies on isSoapCall(req), which guarantees the prefix.
  if (!namesInterface(*after(path, "/soap"))) {
    return SoapCall::refused(
        {500,
         faultEnvelope("soap:Client", "No interface is registered at '" + std::string(path) + "'"),
         {},
         {},
         {},
         {}});
  }
  // The body is moved out here. Answering later needs only the method, version and keep-alive of
  // `req`, which remain.
  return SoapCall(req[http::field::soapaction], std::move(req.body()));
}

HttpResponse TWebModule1::handle(const HttpRequest& req, SoapCall& call, std::string_view client) const {
  CallMeasure measure;
  SoapAnswer answer = call.answer(intf_);
  // Comes before the console line, so the measured time covers the operation but not the console.
  measure.finish(answer);
  if (!client.empty()) WriteConsol(clientLine(client, answer));
  // The body is moved last, after the metrics and the console line have read the answer.
  return response(req, static_cast<http::status>(answer.status), kXmlContentType, std::move(answer.body));
}

HttpResponse TWebModule1::handle(HttpRequest& req, std::string_view client, std::string_view peer) const {
  auto path = pathOf(req.target());
  if (isPagesPath(path)) return monitoring_.pages(req, peer);
  if (isSoapCall(req)) {
    SoapCall call = prepare(req);
    return handle(req, call, client);
  }
  if (monitoring_.enabled) {
    if (isMonitoringPath(req, path, "/health")) {
      bool healthy = false;
      // A check that throws, returns false or is not set leaves `healthy` false, and the response
      // is a 503.
      try {
        healthy = monitoring_.databaseAnswers && monitoring_.databaseAnswers();
      } catch (const std::exception&) {
      }
      auto res = textResponse(req, healthy ? http::status::ok : http::status::service_unavailable,
                              healthy ? "OK\n" : "The database does not answer.\n");
      // Keeps caches from repeating an old state to a monitor.
      res.set(http::field::cache_control, "no-store");
      return res;
    }
    if (isMonitoringPath(req, path, "/metrics")) {
      auto res = response(req, http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                          metrics::process().prometheusText());
      res.set(http::field::cache_control, "no-store");
      return res;
    }
  }
  // Any method is accepted. An unknown rest, such as "x" from "/wsdlx", gets a 404 instead of the
  // information page.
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
