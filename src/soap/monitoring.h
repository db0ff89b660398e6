// Monitoring paths of the endpoint, off unless the operator turns them on:
//   GET "/health"   200 "OK" while the listener runs and a database connection answers, else 503
//   GET "/metrics"  the process's counters (common/metrics.h) in the Prometheus text format
//   any "<pagesPrefix>…"  pages served by a handler the program plugs in (every method reaches it)
// Off, these paths get the service-information page like every other unknown path. Every monitoring
// path is reachable only from MonitoringClients (soap/listener.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace drv::soap {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Answers a request for a page under the prefix. `peer`: the client's address as text. Runs on a
// call thread and may block (it may ask the database); it answers errors itself and never throws.
using PagesHandler = std::function<HttpResponse(const HttpRequest& req, std::string_view peer)>;

struct Monitoring {
  bool enabled = false;
  // True iff a database connection answers. Runs on a call thread and may block for as long as a
  // connection attempt takes. Null: no database is configured, so the service is not healthy.
  std::function<bool()> databaseAnswers;
  // Null: no pages; the prefix's paths are unknown paths.
  PagesHandler pages;
  std::string pagesPrefix = "/monitor";
};

}  // namespace drv::soap
