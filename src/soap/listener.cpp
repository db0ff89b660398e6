#include "soap/listener.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <openssl/ssl.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/console.h"
#include "common/memory.h"
#include "common/metrics.h"
#include "soap/http_request.h"
#include "soap/tls.h"
#include "soap/web_module.h"

namespace drv::soap {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using beast::error_code;

namespace {

// SOAP calls up to this size are read up to their operation on the I/O thread (a few hundred
// microseconds at most), larger ones on their call thread.
constexpr std::size_t kReadOnIoThreadBytes = 64 * 1024;
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};  // after accept fails (e.g. out of descriptors)
constexpr const char* kBusyText =
    "The service is busy: the maximum number of SOAP calls is in progress. Try again later.";
constexpr const char* kMemoryBusyText =
    "The service is busy: too many large requests are in progress. Try again later.";
constexpr const char* kRetryAfterSeconds = "2";
constexpr const char* kStoppingText =
    "The service is stopping. Send the request again to another server or later.";

// The peer went away: a clean end of stream, or a TCP close without TLS close_notify, which
// OpenSSL 3 reports as an "unexpected eof" error rather than as stream_truncated.
bool isPeerGone(const error_code& ec) {
  if (ec == net::error::eof || ec == ssl::error::stream_truncated || ec == http::error::end_of_stream ||
      ec == net::error::connection_reset)
    return true;
  return ec.category() == net::error::get_ssl_category() &&
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

using RequestParser = http::request_parser<GrowingBody>;

constexpr std::chrono::minutes kRefusalLineInterval{1};
constexpr const char* kForbiddenText = "This address may not use this path.";

// The handshake failed for want of an acceptable client certificate: none, or one that did not verify.
bool isClientCertificateRefusal(const error_code& ec) {
  if (ec.category() != net::error::get_ssl_category()) return false;
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
  return reason == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE || reason == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

// At most one console line per interval about refused connections; the line counts those left unsaid.
class RefusalLines {
 public:
  void refused(const std::string& address) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (written_ && now - last_ < kRefusalLineInterval) {
      ++unsaid_;
      return;
    }
    std::string line = kRefusedAddressText + address;
    if (unsaid_ > 0)
      line += " (önceki satırdan bu yana " + std::to_string(unsaid_) + " bağlantı daha reddedildi)";
    WriteConsol(line);
    written_ = true;
    last_ = now;
    unsaid_ = 0;
  }

 private:
  std::mutex mutex_;
  bool written_ = false;
  std::chrono::steady_clock::time_point last_;
  unsigned long unsaid_ = 0;
};

}  // namespace

// Everything of one start()..stop() run. Sessions reach it by reference; it outlives them all,
// because shutdown() waits for the last session to end before the threads are joined.
class Listener::Server {
 public:
  class Session;

  Server(const ListenerConfig& config, IDraveltoWS& intf, SchemaTypesWriter appendTypes)
      : config_(config),
        tls_(std::make_shared<ssl::context>(makeServerContext(config.tlsFiles()))),
        contexts_(makeContexts(config)),
        acceptor_(*contexts_[0]),
        retryTimer_(acceptor_.get_executor()) {
    listen();
    webModule_.emplace(intf, port(), appendTypes, config.monitoring);
  }

  ~Server() { shutdown(); }

  unsigned short port() const { return port_; }

  void run() {
    accept();
    calls_.emplace(std::max(1u, config_.maxCalls));
    for (auto& c : contexts_) ioThreads_.emplace_back([this, &c] { runIo(*c); });
  }

  // Drains (see Listener::stop) and joins every thread; the number of answers cut by the deadline.
  unsigned shutdown();

  const ListenerConfig& config() const { return config_; }
  // The TLS context for new connections; a connection keeps the one it was made with.
  std::shared_ptr<ssl::context> tls() {
    std::lock_guard lock(tlsMutex_);
    return tls_;
  }
  void useTls(std::shared_ptr<ssl::context> tls) {
    std::lock_guard lock(tlsMutex_);
    tls_ = std::move(tls);
  }
  void refusedFor(metrics::Refusal why, const std::string& address) {
    metrics::process().connectionRefused(why);
    refusalLines_.refused(address);
  }
  const TWebModule1& webModule() const { return *webModule_; }
  net::thread_pool& calls() { return *calls_; }

  // Request memory in flight, in bytes; false (nothing taken) beyond the budget.
  bool tryCharge(std::size_t bytes) {
    std::size_t used = memoryInFlight_.load();
    do {
      if (bytes > config_.requestMemoryBudget - std::min(used, config_.requestMemoryBudget)) return false;
    } while (!memoryInFlight_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  void uncharge(std::size_t bytes) { memoryInFlight_.fetch_sub(bytes); }
  bool tryBeginBodyRead() {
    if (bodyReads_.fetch_add(1) < config_.maxBodyReads) return true;
    bodyReads_.fetch_sub(1);
    return false;
  }
  void endBodyRead() { bodyReads_.fetch_sub(1); }

  bool tryBeginCall() {
    if (callsInProgress_.fetch_add(1) < config_.maxCalls) return true;
    callsInProgress_.fetch_sub(1);
    return false;
  }
  void endCall() { callsInProgress_.fetch_sub(1); }

  void answerCut() { answersCut_.fetch_add(1); }

  void sessionEnded(Session* s) {
    std::lock_guard lock(mutex_);
    sessions_.erase(s);
    if (sessions_.empty()) idle_.notify_all();
  }

 private:
  void listen();
  void accept();
  // One context per I/O thread, each connection on one of them: a connection's steps never run at
  // the same time without a strand, and a thread waits for its own work without waking the others.
  // By default half the cores: TLS and HTTP are a small part of a call, and the other cores are
  // left to the call threads and the database.
  static std::vector<std::unique_ptr<net::io_context>> makeContexts(const ListenerConfig& config) {
    const unsigned n =
        config.ioThreads ? config.ioThreads : std::max(1u, std::thread::hardware_concurrency() / 2);
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (unsigned i = 0; i < n; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
    return contexts;
  }
  // The context of the next connection (round robin).
  net::io_context& nextContext() { return *contexts_[nextContext_++ % contexts_.size()]; }
  void runIo(net::io_context& context) {
    auto work = net::make_work_guard(context);  // runs until shutdown() stops the context
    // A handler that throws (out of memory) must not take the process down with it.
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::exception&) {
      }
    }
  }
  bool adopt(const std::shared_ptr<Session>& s);

  ListenerConfig config_;
  std::mutex tlsMutex_;
  std::shared_ptr<ssl::context> tls_;
  RefusalLines refusalLines_;
  std::vector<std::unique_ptr<net::io_context>> contexts_;
  std::size_t nextContext_ = 0;  // on the acceptor's context only
  tcp::acceptor acceptor_;
  net::steady_timer retryTimer_;
  unsigned short port_ = 0;
  std::optional<TWebModule1> webModule_;
  std::optional<net::thread_pool> calls_;
  std::vector<std::thread> ioThreads_;
  std::atomic<unsigned> callsInProgress_{0};
  std::atomic<std::size_t> memoryInFlight_{0};
  std::atomic<unsigned> bodyReads_{0};
  std::atomic<unsigned> answersCut_{0};

  std::mutex mutex_;
  std::condition_variable idle_;
  bool stopping_ = false;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;

  std::vector<std::shared_ptr<Session>> openSessions();
};

// One client connection. Every step runs on the connection's context (one thread); a SOAP call leaves it for
// the call pool and comes back with its answer.
class Listener::Server::Session : public std::enable_shared_from_this<Session> {
 public:
  // `mayCall`: the peer may reach every path but the monitoring ones; `mayMonitor`: those.
  Session(tcp::socket&& socket, Server& server, std::string peer, bool mayCall, bool mayMonitor)
      : server_(server),
        tls_(server.tls()),
        stream_(std::move(socket), *tls_),
        peer_(std::move(peer)),
        mayCall_(mayCall),
        mayMonitor_(mayMonitor) {}
  ~Session() {
    endBodyRead();
    server_.uncharge(charged_);
    server_.sessionEnded(this);
  }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->handshake(); });
  }

  // From any thread: drops the connection; pending steps end with an error. An answer owed to
  // the client (its call was taken) counts as cut.
  void close() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      if (self->owesAnswer_) self->server_.answerCut();
      self->closed_ = true;
      self->lowest().close();
    });
  }

  // From any thread: the stop has begun. A connection waiting for a request with nothing of one
  // received yet is closed; the answer of a call in progress is sent and ends the connection; a
  // request that completes from now on is answered 503 (see onBody).
  void drain() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->draining_ = true;
      if (self->closed_) return;
      if (self->stage_ == Stage::handshake || (self->stage_ == Stage::waiting && self->buffer_.size() == 0)) {
        self->closed_ = true;
        self->lowest().close();
      }
    });
  }

 private:
  const ListenerConfig& config() const { return server_.config(); }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void handshake() {
    if (closed_) return;
    stage_ = Stage::handshake;
    lowest().expires_after(config().handshakeTimeout);
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](error_code ec) { self->onHandshake(ec); });
  }

  void onHandshake(error_code ec) {
    if (ec) {
      // No TLS 1.2, no common cipher, no acceptable client certificate, timeout: nothing to answer.
      if (isClientCertificateRefusal(ec))
        metrics::process().connectionRefused(metrics::Refusal::ClientCertificate);
      return lowest().close();
    }
    if (requiresClientCertificate(*tls_)) client_ = peerSubject(stream_.native_handle());
    readHeader();
  }

  void readHeader() {
    if (closed_) return;
    if (draining_) return lowest().close();
    stage_ = Stage::waiting;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(config().headerLimit));
    parser_->body_limit(config().bodyLimit);
    lowest().expires_after(config().headerTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(error_code ec) {
    if (ec) return onReadError(ec);
    stage_ = Stage::reading;
    const auto& h = parser_->get();
    if (auto refused = checkFraming(h)) return send(refusal(refused->status, refused->text, h.version()));
    if (!(server_.webModule().isMonitoringRequest(h) ? mayMonitor_ : mayCall_)) {
      server_.refusedFor(metrics::Refusal::Path, peer_);
      return send(refusal(http::status::forbidden, kForbiddenText, h.version()));
    }
    if (parser_->chunked() || parser_->content_length().value_or(0) > 0) {
      if (!server_.tryBeginBodyRead()) return send(busy(kMemoryBusyText));
      readingBody_ = true;
      if (!charge(parser_->content_length().value_or(0))) return send(busy(kMemoryBusyText));
    }
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                   parser_->get().version());
      lowest().expires_after(config().writeTimeout);
      http::async_write(stream_, *go, [self = shared_from_this(), go](error_code ec, std::size_t) {
        if (!ec) self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    if (closed_) return;
    lowest().expires_after(config().bodyTimeout);  // for the whole body
    readBodyPart();
  }

  void readBodyPart() {
    if (parser_->is_done()) return onBody({});
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->onBodyPart(ec); });
  }

  void onBodyPart(error_code ec) {
    if (ec) return onReadError(ec);
    // A chunked body is charged as it grows; a declared length was charged with the header.
    if (parser_->chunked() && !charge(parser_->get().body().size())) return send(busy(kMemoryBusyText));
    readBodyPart();
  }

  // Raises this request's charge to cover `bodyBytes`; false when the budget does not allow it.
  bool charge(std::uint64_t bodyBytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bodyBytes, config().bodyLimit) *
                                                      kRequestCostPerBodyByte);
    if (want <= charged_) return true;
    if (!server_.tryCharge(want - charged_)) return false;
    charged_ = want;
    return true;
  }

  void endBodyRead() {
    if (readingBody_) server_.endBodyRead();
    readingBody_ = false;
  }

  // The request is abandoned: its share of the budget and its place among the body reads are free.
  HttpResponse busy(const char* text) {
    metrics::process().busyRefused();
    endBodyRead();
    server_.uncharge(charged_);
    charged_ = 0;
    auto res = refusal(http::status::service_unavailable, text, parser_->get().version());
    res.set(http::field::retry_after, kRetryAfterSeconds);
    return res;
  }

  void onReadError(error_code ec) {
    endBodyRead();
    unsigned version = parser_->is_header_done() ? parser_->get().version() : 11;
    if (ec == http::error::body_limit)
      return send(refusal(http::status::payload_too_large,
                          "The request body is larger than " + std::to_string(config().bodyLimit) + " bytes.",
                          version));
    if (ec == http::error::header_limit)
      return send(refusal(
          http::status::request_header_fields_too_large,
          "The request header is larger than " + std::to_string(config().headerLimit) + " bytes.", version));
    if (ec.category() == http::make_error_code(http::error::bad_target).category() && !isPeerGone(ec) &&
        ec != http::error::partial_message)
      return send(refusal(http::status::bad_request, "Malformed HTTP request.", version));
    lowest().close();  // timeout (the stream is closed already), peer gone, or stop()
  }

  void onBody(error_code ec) {
    if (ec) return onReadError(ec);
    lowest().expires_never();
    endBodyRead();
    auto received = parser_->release();
    parser_.reset();
    auto req = std::make_shared<HttpRequest>(std::move(received.base()), std::move(received.body()));
    // Nothing of a request that completes after the stop began runs: the client may send it again.
    if (draining_) {
      auto stopping = textResponse(*req, http::status::service_unavailable, kStoppingText);
      stopping.set(http::field::retry_after, kRetryAfterSeconds);
      return answered(std::move(stopping), req);
    }
    if (!server_.webModule().mayBlock(*req)) return answered(answer(*req), req);
    // A small SOAP call is read up to its operation here: one refused there (a fault) is answered
    // without taking a call thread, and a call thread does not read it again.
    std::shared_ptr<SoapCall> call;
    if (TWebModule1::isSoapCall(*req) && req->body().size() <= kReadOnIoThreadBytes) {
      call = std::make_shared<SoapCall>(server_.webModule().prepare(*req));
      if (call->isRefused()) return answered(answer(*req, call.get()), req);
    }
    if (!server_.tryBeginCall()) {
      metrics::process().busyRefused();
      auto busy = textResponse(*req, http::status::service_unavailable, kBusyText);
      busy.set(http::field::retry_after, "1");
      return answered(std::move(busy), req);
    }
    owesAnswer_ = true;
    net::post(server_.calls(), [self = shared_from_this(), req, call]() mutable {
      // Ends once the request is freed (in answered()): the end of the last large request gives
      // memory back.
      auto large = std::make_shared<LargeRequest>(req->body().size());
      auto res = std::make_shared<HttpResponse>(self->answer(*req, call.get()));
      self->server_.endCall();
      net::post(self->stream_.get_executor(),
                [self, res, req = std::move(req), large]() mutable { self->answered(std::move(*res), req); });
    });
  }

  // The request is done with: its memory leaves the budget before the answer is written.
  void answered(HttpResponse res, std::shared_ptr<HttpRequest>& req) {
    req.reset();
    server_.uncharge(charged_);
    charged_ = 0;
    send(std::move(res));
  }

  // `call`: the request read up to its operation by TWebModule1::prepare, if it was.
  // A SOAP call takes the request's body: it is freed as soon as the operation has read it.
  HttpResponse answer(HttpRequest& req, SoapCall* call = nullptr) {
    try {
      return call ? server_.webModule().handle(req, *call, client_)
                  : server_.webModule().handle(req, client_, peer_);
    } catch (const std::exception& e) {  // the dispatcher answers faults itself; this is out of memory
      return refusal(http::status::internal_server_error, e.what(), req.version());
    }
  }

  void send(HttpResponse res) {
    if (closed_) return;
    stage_ = Stage::writing;
    res_ = std::make_shared<HttpResponse>(std::move(res));
    if (draining_) res_->keep_alive(false);
    lowest().expires_after(config().writeTimeout);
    http::async_write(stream_, *res_,
                      [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
  }

  void onWrite(error_code ec) {
    if (ec) return lowest().close();
    owesAnswer_ = false;
    bool close = res_->need_eof() || draining_;
    res_.reset();
    if (!close) return readHeader();
    lowest().expires_after(config().handshakeTimeout);
    stream_.async_shutdown([self = shared_from_this()](error_code) { self->lowest().close(); });
  }

  Server& server_;
  std::shared_ptr<ssl::context> tls_;  // before stream_, which uses it
  beast::ssl_stream<beast::tcp_stream> stream_;
  const std::string peer_;  // the client's address
  const bool mayCall_, mayMonitor_;
  std::string client_;  // the verified client certificate's subject
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::shared_ptr<HttpResponse> res_;
  std::size_t charged_ = 0;   // this request's share of the memory budget
  bool readingBody_ = false;  // counted in the server's body reads
  bool closed_ = false;
  // Where the connection is: TLS handshake, waiting for a request's header, reading a request,
  // then (after a call thread, if any) writing the answer.
  enum class Stage { handshake, waiting, reading, writing } stage_ = Stage::handshake;
  bool owesAnswer_ = false;  // a call was taken and its answer is not written yet
  bool draining_ = false;    // the stop has begun
};

void Listener::Server::listen() {
  // Dual stack where the system has IPv6; IPv4 alone where it has not (or where it is switched off).
  auto tryBind = [this](const tcp& protocol, error_code& ec) {
    acceptor_.open(protocol, ec);
    if (!ec && protocol == tcp::v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(tcp::endpoint(protocol, config_.port), ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
    }
  };
  error_code ec;
  tryBind(tcp::v6(), ec);
  if (ec && ec != net::error::address_in_use && ec != net::error::access_denied) tryBind(tcp::v4(), ec);
  if (ec)
    throw std::runtime_error("Port " + std::to_string(config_.port) + " cannot be used: " + ec.message());
  port_ = acceptor_.local_endpoint().port();
}

void Listener::Server::accept() {
  acceptor_.async_accept(nextContext(), [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      retryTimer_.expires_after(kAcceptRetryDelay);
      retryTimer_.async_wait([this](error_code ec) {
        if (!ec) accept();
      });
      return;
    }
    error_code ignored;
    const auto peer = socket.remote_endpoint(ignored).address();
    const auto& allowed = config_.allowedClients;
    const auto& monitoring = config_.monitoringClients;
    const bool mayCall = allowed.empty() || allowed.contains(peer);
    const bool mayMonitor = monitoring.empty() ? mayCall : monitoring.contains(peer);
    std::string address = unmapped(peer).to_string();
    if (!mayCall && !mayMonitor) {
      socket.close(ignored);
      refusedFor(metrics::Refusal::Address, address);
      return accept();
    }
    // Answers go out whole: without this the last segment of a short exchange waits for the
    // client's delayed acknowledgement (about 40 ms).
    socket.set_option(tcp::no_delay(true), ignored);
    auto session =
        std::make_shared<Session>(std::move(socket), *this, std::move(address), mayCall, mayMonitor);
    if (adopt(session)) session->start();
    accept();
  });
}

bool Listener::Server::adopt(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  sessions_.emplace(s.get(), s);
  return true;
}

std::vector<std::shared_ptr<Listener::Server::Session>> Listener::Server::openSessions() {
  std::vector<std::shared_ptr<Session>> open;
  for (auto& [_, weak] : sessions_)
    if (auto s = weak.lock()) open.push_back(std::move(s));
  return open;
}

unsigned Listener::Server::shutdown() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    stopping_ = true;
    open = openSessions();
  }
  net::post(acceptor_.get_executor(), [this] {
    error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
  });
  for (auto& s : open) s->drain();
  open.clear();
  const auto deadline = std::chrono::steady_clock::now() + config_.drainTimeout;
  {
    std::unique_lock lock(mutex_);
    if (!idle_.wait_until(lock, deadline, [this] { return sessions_.empty(); })) open = openSessions();
  }
  for (auto& s : open) s->close();
  open.clear();
  {
    // Sessions end once their sockets are closed; one waiting for its SOAP call ends when the call returns.
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return sessions_.empty(); });
  }
  for (auto& c : contexts_) c->stop();
  for (auto& t : ioThreads_) t.join();
  ioThreads_.clear();
  if (calls_) calls_->join();
  return answersCut_.load();
}

Listener::Listener(ListenerConfig config, IDraveltoWS& intf, SchemaTypesWriter appendTypes)
    : config_(std::move(config)), intf_(intf), appendTypes_(appendTypes) {}

Listener::~Listener() {
  stop();
}

void Listener::start() {
  std::lock_guard lock(mutex_);
  if (server_) return;
  auto server = std::make_unique<Server>(config_, intf_, appendTypes_);
  server->run();
  server_ = std::move(server);
}

unsigned Listener::stop() {
  std::lock_guard lock(mutex_);  // held throughout, so that a start() cannot race the old acceptor
  unsigned cut = server_ ? server_->shutdown() : 0;
  server_.reset();
  return cut;
}

std::string Listener::reloadCertificates() {
  std::lock_guard lock(mutex_);
  auto tls = std::make_shared<ssl::context>(makeServerContext(config_.tlsFiles()));
  std::string serial = certificateSerial(*tls);
  if (server_) server_->useTls(std::move(tls));
  return serial;
}

bool Listener::active() const {
  std::lock_guard lock(mutex_);
  return server_ != nullptr;
}

unsigned short Listener::port() const {
  std::lock_guard lock(mutex_);
  return server_ ? server_->port() : 0;
}

void Listener::setPort(unsigned short port) {
  std::lock_guard lock(mutex_);
  config_.port = port;
}

}  // namespace drv::soap
