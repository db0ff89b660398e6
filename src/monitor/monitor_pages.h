// The message monitor: read-only pages under /monitor on the HTTPS port for support staff, plugged
// into the listener by the program as its pages' handler (a request and a response of Beast's).
//
//   GET /monitor                    traffic: calls per minute and per hour, by result and action code
//   GET /monitor/calls?…            find calls (date range, action code, result, error code,
//                                   webServiceReqId, invoice, job order; none: every call), 50 a
//                                   page, newest first
//   GET /monitor/call?id=N          one call: answer, relations, the request laid out
//   GET /monitor/call/request?id=N  the request as stored, as a download
//   GET /monitor/live               console lines as they come (live/events: Server-Sent Events)
//
// Every request must carry a user of the users file (HTTP Basic, monitor/auth.h); failed logins are
// counted and limited per address. Only GET and HEAD. Answers carry a Content-Security-Policy that
// allows the monitor's own stylesheet and script only.
//
// The database: a pool of its own (kConnections connections, each statement bounded by
// statementTimeoutSeconds), so that the pages never take a connection the calls need; a request
// that finds both busy waits kWaitForConnection at most, then is answered 503.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "db/pool.h"
#include "monitor/auth.h"
#include "monitor/message_queries.h"

namespace drv::monitor {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct PagesConfig {
  std::vector<User> users;
  std::optional<db::ConnectionSettings> database;  // none: only the live page has something to show
  int statementTimeoutSeconds = 5;
};

class MonitorPages {
 public:
  static constexpr unsigned kConnections = 2;
  static constexpr std::chrono::seconds kWaitForConnection{3};
  static constexpr std::chrono::seconds kTrafficKeptFor{15};  // the figures are read at most this often

  explicit MonitorPages(PagesConfig config);
  ~MonitorPages();

  // Answers one request; `peer`: the client's address. May block on the database. Never throws.
  HttpResponse handle(const HttpRequest& req, std::string_view peer);

 private:
  HttpResponse route(const HttpRequest& req, std::string_view path, std::string_view query);
  template <class Read>
  auto withConnection(Read read) -> decltype(read(std::declval<db::Connection&>()));

  Authenticator auth_;
  std::unique_ptr<db::ConnectionPool> pool_;
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned busy_ = 0;
  std::optional<Traffic> traffic_;
  std::chrono::steady_clock::time_point trafficAt_;
};

}  // namespace drv::monitor
