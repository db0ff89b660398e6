// `TWebModule1`: the request handler behind the listener. Pure: a request in, a response out; the
// session around it reads, enforces limits and writes.
//
// Routes, by the path of the target (query ignored):
//   POST "/soap…"  SOAP dispatcher ("/soap", "/soap/" and "/soap/IDraveltoWS" name the interface;
//                  any other "/soap…" path answers a soap:Client fault)
//   any  "/wsdl…"  "/wsdl" and "/wsdl/": list of interfaces; "/wsdl/IDraveltoWS": the WSDL; else 404
//   GET  "/health", "/metrics"  monitoring, when turned on (soap/monitoring.h)
//   any  "/monitor", "/monitor/…"  the pages' handler, when one is plugged in (soap/monitoring.h)
//   other          service-information page (also GET on a SOAP path)
#pragma once

#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "soap/dispatcher.h"
#include "soap/monitoring.h"
#include "soap/wsdl.h"

namespace drv::soap {

class IDraveltoWS;

inline constexpr const char* kXmlContentType = "text/xml; charset=utf-8";
inline constexpr const char* kClientCertificateText = "İstemci sertifikası: ";

class TWebModule1 {
 public:
  // `listenPort` is the WSDL location's port when the request's Host header is not usable.
  TWebModule1(IDraveltoWS& intf, unsigned short listenPort, SchemaTypesWriter appendTypes,
              Monitoring monitoring = {});

  // True iff handle() would run an operation (and may block for as long as it runs).
  static bool isSoapCall(const HttpRequest& req);
  // True iff handle() may block: a SOAP call, a health check that asks the database, or a page.
  bool mayBlock(const HttpRequest& req) const;

  // True iff `req` asks for a monitoring path (and monitoring is on).
  bool isMonitoringRequest(const boost::beast::http::request_header<>& req) const;

  // A SOAP call takes the body out of `req` (see prepare()). `client`: the subject of the
  // connection's verified client certificate, if it has one; each SOAP call then writes a console
  // line kClientCertificateText + client + " - " + the call's actionCode and webServiceReqId (or its
  // operation) after its own lines. `peer`: the client's address, for the pages' handler.
  HttpResponse handle(HttpRequest& req, std::string_view client = {}, std::string_view peer = {}) const;

  // A SOAP call in two steps: prepare() reads it up to its operation without blocking (a refused
  // call then has its answer at once); handle(req, call) answers it as handle(req) would.
  // REQUIRES: isSoapCall(req).
  // Takes the body out of `req` (the call owns it until its request has been read).
  SoapCall prepare(HttpRequest& req) const;
  HttpResponse handle(const HttpRequest& req, SoapCall& call, std::string_view client = {}) const;

 private:
  IDraveltoWS& intf_;
  unsigned short listenPort_;
  SchemaTypesWriter appendTypes_;
  Monitoring monitoring_;

  bool isPagesPath(std::string_view path) const;
};

// A plain-text response with the request's version and keep-alive.
HttpResponse textResponse(const HttpRequest& req, boost::beast::http::status status, std::string text);

}  // namespace drv::soap
