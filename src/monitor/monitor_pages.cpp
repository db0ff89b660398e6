#include "monitor/monitor_pages.h"

#include <charconv>
#include <map>

#include "common/metrics.h"
#include "monitor/html.h"
#include "monitor/live_lines.h"
#include "monitor/pages_html.h"

namespace drv::monitor {
namespace http = boost::beast::http;

namespace {

constexpr const char* kSecurityPolicy =
    "default-src 'none'; style-src 'self'; script-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
constexpr std::size_t kMaxQueryValue = 200;
constexpr std::size_t kLiveLinesShown = 100;

// The monitor could not answer for a reason the page names.
struct Refusal {
  http::status status;
  std::string text;
};

HttpResponse respond(const HttpRequest& req, http::status status, std::string_view type, std::string body) {
  HttpResponse res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("Content-Security-Policy", kSecurityPolicy);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();  // the header keeps the length
  return res;
}

HttpResponse htmlResponse(const HttpRequest& req, http::status status, std::string body) {
  return respond(req, status, "text/html; charset=utf-8", std::move(body));
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    std::string name = decodeQueryValue(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decodeQueryValue(pair.substr(eq + 1));
    if (value.size() > kMaxQueryValue) throw Refusal{http::status::bad_request, "Aranan değer çok uzun."};
    out[name] = std::move(value);
  }
  return out;
}

std::optional<std::int64_t> parseId(const std::string& text) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || id <= 0 || id > INT32_MAX)
    return std::nullopt;
  return id;
}

std::string value(const std::map<std::string, std::string>& q, const char* name) {
  auto it = q.find(name);
  return it == q.end() ? std::string() : it->second;
}

}  // namespace

MonitorPages::MonitorPages(PagesConfig config) : auth_(std::move(config.users)) {
  if (config.database) {
    db::ConnectionSettings s = *config.database;
    s.commandTimeoutSeconds = config.statementTimeoutSeconds;
    s.connectTimeoutSeconds = std::min(s.connectTimeoutSeconds, config.statementTimeoutSeconds);
    db::PoolOptions o;
    o.maxIdle = kConnections;
    pool_ = std::make_unique<db::ConnectionPool>(std::move(s), o);
  }
}

MonitorPages::~MonitorPages() = default;

template <class Read>
auto MonitorPages::withConnection(Read read) -> decltype(read(std::declval<db::Connection&>())) {
  if (!pool_) throw Refusal{http::status::service_unavailable, "Veritabanı ayarlanmamış."};
  {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, kWaitForConnection, [this] { return busy_ < kConnections; }))
      throw Refusal{http::status::service_unavailable,
                    "İzleme sayfaları şu anda meşgul; biraz sonra tekrar deneyin."};
    ++busy_;
  }
  struct Slot {
    MonitorPages& p;
    ~Slot() {
      {
        std::lock_guard lock(p.mutex_);
        --p.busy_;
      }
      p.freed_.notify_one();
    }
  } slot{*this};
  try {
    auto lease = pool_->acquire();
    return read(*lease);
  } catch (const db::DbError& e) {
    throw Refusal{http::status::service_unavailable,
                  e.timedOut() ? "Veritabanı sorgusu zaman aşımına uğradı." : "Veritabanından okunamadı."};
  }
}

HttpResponse MonitorPages::handle(const HttpRequest& req, std::string_view peer) {
  try {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = htmlResponse(req, http::status::method_not_allowed,
                              messagePage("İzin verilmeyen istek", "İzleme sayfaları yalnız okunur (GET)."));
      res.set(http::field::allow, "GET, HEAD");
      return res;
    }
    auto verdict = auth_.check(req[http::field::authorization], std::string(peer));
    if (verdict.outcome == Authenticator::Outcome::Throttled) {
      auto res =
          htmlResponse(req, http::status::too_many_requests,
                       messagePage("Çok fazla hatalı giriş", "Çok fazla hatalı giriş denemesi; " +
                                                                 std::to_string(verdict.retryAfterSeconds) +
                                                                 " saniye sonra tekrar deneyin."));
      res.set(http::field::retry_after, std::to_string(verdict.retryAfterSeconds));
      return res;
    }
    if (verdict.outcome == Authenticator::Outcome::Denied) {
      auto res = htmlResponse(req, http::status::unauthorized,
                              messagePage("Giriş gerekli", "Kullanıcı adı veya parola hatalı."));
      res.set(http::field::www_authenticate, "Basic realm=\"DraveltoWS İzleme\", charset=\"UTF-8\"");
      return res;
    }
    std::string_view target = req.target();
    auto q = target.find('?');
    return route(req, target.substr(0, q),
                 q == std::string_view::npos ? std::string_view{} : target.substr(q + 1));
  } catch (const Refusal& r) {
    return htmlResponse(req, r.status, messagePage("Sayfa gösterilemedi", r.text));
  } catch (const std::exception&) {
    return htmlResponse(req, http::status::internal_server_error,
                        messagePage("Sayfa gösterilemedi", "Beklenmeyen bir hata oluştu."));
  }
}

HttpResponse MonitorPages::route(const HttpRequest& req, std::string_view path, std::string_view query) {
  const auto q = parseQuery(query);
  if (path == "/monitor" || path == "/monitor/") {
    Traffic t = withConnection([this](db::Connection& c) {
      const auto now = std::chrono::steady_clock::now();
      {
        std::lock_guard lock(mutex_);
        if (traffic_ && now - trafficAt_ < kTrafficKeptFor) return *traffic_;
      }
      Traffic fresh = loadTraffic(c, DateTime::now());
      std::lock_guard lock(mutex_);
      traffic_ = fresh;
      trafficAt_ = now;
      return fresh;
    });
    return htmlResponse(req, http::status::ok, trafficPage(t, metrics::process().callsInProgress()));
  }
  if (path == "/monitor/calls") {
    SearchForm form{value(q, "from"),    value(q, "to"),       value(q, "action"),
                    value(q, "result"),  value(q, "error"),    value(q, "reqid"),
                    value(q, "invoice"), value(q, "joborder"), value(q, "before")};
    CallFilter filter;
    if (auto problem = form.toFilter(filter))
      return htmlResponse(req, http::status::bad_request, callsPage(form, nullptr, *problem));
    CallPage page = withConnection([&](db::Connection& c) { return findCalls(c, filter); });
    return htmlResponse(req, http::status::ok, callsPage(form, &page));
  }
  if (path == "/monitor/call" || path == "/monitor/call/request") {
    auto id = parseId(value(q, "id"));
    if (!id) throw Refusal{http::status::bad_request, "Çağrı numarası geçersiz."};
    if (path == "/monitor/call") {
      auto call = withConnection([&](db::Connection& c) { return loadCall(c, *id); });
      if (!call) throw Refusal{http::status::not_found, "Bu numarada çağrı yok."};
      return htmlResponse(req, http::status::ok, callPage(*call));
    }
    auto xml = withConnection([&](db::Connection& c) { return loadRequest(c, *id); });
    if (!xml) throw Refusal{http::status::not_found, "Bu numarada çağrı yok."};
    auto res = respond(req, http::status::ok, "application/xml; charset=utf-8", std::move(*xml));
    res.set(http::field::content_disposition,
            "attachment; filename=\"message-" + std::to_string(*id) + ".xml\"");
    return res;
  }
  if (path == "/monitor/live")
    return htmlResponse(req, http::status::ok, livePage(LiveLines::process().latest(kLiveLinesShown)));
  if (path == "/monitor/live/events") {
    std::string after(req["Last-Event-ID"]);
    if (after.empty()) after = value(q, "after");
    std::uint64_t n = 0;
    std::from_chars(after.data(), after.data() + after.size(), n);
    return respond(req, http::status::ok, "text/event-stream; charset=utf-8",
                   liveEvents(LiveLines::process().since(n)));
  }
  if (path == "/monitor/style.css")
    return respond(req, http::status::ok, "text/css; charset=utf-8", std::string(kStyleSheet));
  if (path == "/monitor/live.js")
    return respond(req, http::status::ok, "text/javascript; charset=utf-8", std::string(kLiveScript));
  throw Refusal{http::status::not_found, "Sayfa bulunamadı."};
}

}  // namespace drv::monitor
