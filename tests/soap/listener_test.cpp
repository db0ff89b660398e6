/*
 * Runs a real Listener on loopback and talks to it over TLS, checking routing, limits, deadlines,
 * stopping, address lists, client certificates and certificate reload as a client sees them. The
 * fixture's start() builds the listener around the shared fake service and stores the port, and
 * client() then returns a connection after its handshake. Tests that need calls in progress block
 * the fake with hold(), wait in waitForEntered() until the calls are inside, and must call
 * release() before joining their threads. Metrics belong to the whole process, so counters are
 * compared as differences.
 */
#include "soap/listener.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include "common/console.h"
#include "common/metrics.h"
#include "soap/web_module.h"
#include "soap_test_support.h"
#include "test_pki.h"

namespace drv::soap::test {
namespace {
namespace http = boost::beast::http;

const std::string kServiceTestCall = envelope("<ServiceTest/>");

// Runs `f` when the scope ends, also when an assertion leaves the test early.
struct Finally {
  // Runs in a destructor, so it must not throw. Locals are destroyed in reverse order, so a
  // Finally has to be declared after everything its function refers to.
  std::function<void()> f;
  ~Finally() { f(); }
};

class ListenerTest : public testing::Test {
 protected:
  static ListenerConfig testConfig() {
    ListenerConfig c;
    // Port 0 lets the system pick a free port, so tests do not collide with each other or with a
    // running service. start() reads back the real one.
    c.port = 0;
    c.certificateFile = devCertificate().certificate.string();
    c.privateKeyFile = devCertificate().privateKey.string();
    c.handshakeTimeout = c.headerTimeout = c.bodyTimeout = c.writeTimeout = 5s;
    return c;
  }

  void start(ListenerConfig c = testConfig()) {
    // The listener works on the fixture's own intf_, so a test can change or block the service
    // while requests are running.
    listener_ = std::make_unique<Listener>(std::move(c), intf_, &appendFakeTypes);
    listener_->start();
    port_ = listener_->port();
  }

  std::unique_ptr<TestClient> client(const ClientTls& tls = {}) {
    auto c = std::make_unique<TestClient>(port_);
    auto ec = c->handshake(tls);
    // Does not stop the test, as gtest's ASSERT macros work only in functions returning void.
    // After a failed handshake the caller still gets the client, and its next request fails too.
    EXPECT_FALSE(ec) << ec.message();
    return c;
  }

  void TearDown() override {
    // Released first, so that the listener is not destroyed while a call is still blocked in the
    // fake.
    intf_.release();
    listener_.reset();
  }

  // Declared before listener_, so it is destroyed after it and outlives the calls that use it.
  FakeDraveltoWS intf_;
  std::unique_ptr<Listener> listener_;
  unsigned short port_ = 0;
};

TEST_F(ListenerTest, SpeaksTls12AloneWithEcdheAeadCiphers) {
  start();
  // Offers a single version, so the handshake cannot settle on another one. The old versions also
  // lower the client's security level to 0: at higher levels OpenSSL may refuse them on the client
  // side, and the test would then say nothing about the server.
  auto only = [](int version, int securityLevel = -1) {
    ClientTls tls;
    tls.minVersion = tls.maxVersion = version;
    tls.securityLevel = securityLevel;
    return tls;
  };
  auto ciphers = [](const char* list) {
    ClientTls tls;
    tls.ciphers = list;
    return tls;
  };
  ClientTls verified;
  verified.trustedCertificate = &devCertificate().certificate;
  struct {
    const char* name;
    ClientTls tls;
    bool accepted;
  } cases[] = {
      {"TLS 1.2", {}, true},
      {"TLS 1.2, name verified", verified, true},
      {"TLS 1.2 ChaCha20", ciphers("ECDHE-ECDSA-CHACHA20-POLY1305"), true},
      {"TLS 1.0", only(TLS1_VERSION, 0), false},
      {"TLS 1.1", only(TLS1_1_VERSION, 0), false},
      {"TLS 1.3", only(TLS1_3_VERSION), false},
      {"TLS 1.2 CBC", ciphers("ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA"), false},
  };
  for (const auto& c : cases) {
    // Connects by hand, because client() expects the handshake to succeed and most rows here
    // expect otherwise.
    TestClient client(port_);
    auto ec = client.handshake(c.tls);
    EXPECT_EQ(!ec, c.accepted) << c.name << ": " << ec.message();
    if (!ec) {
      // A request follows each accepted handshake, to show that the connection carries data with
      // the cipher agreed on.
      EXPECT_EQ(client.send(http::verb::get, "/").result(), http::status::ok) << c.name;
    }
  }
}

TEST_F(ListenerTest, RoutesByPathAndMethodOnOneKeptAliveConnection) {
  start();
  // All rows share this connection, so an answer with a wrong length, or a body sent after HEAD,
  // would also spoil the row that follows.
  auto c = client();
  const std::string html = "text/html; charset=utf-8", xml = "text/xml; charset=utf-8";
  const std::string location = "https://localhost:" + std::to_string(port_) + "/soap/IDraveltoWS";
  struct {
    http::verb method;
    const char* target;
    std::string body;
    http::status status;
    std::string contentType, expect;
  } cases[] = {
      {http::verb::get, "/", "", http::status::ok, html, "href=\"/wsdl/IDraveltoWS\""},
      {http::verb::post, "/", kServiceTestCall, http::status::ok, html, "ServiceTest</li>"},
      {http::verb::put, "/other/path?q=1", "", http::status::ok, html, "osImpExpInterface</li>"},
      {http::verb::get, "/soap/IDraveltoWS", "", http::status::ok, html, "IDraveltoWS"},
      {http::verb::post, "/soap/IDraveltoWS", kServiceTestCall, http::status::ok, xml, "<return>00</return>"},
      {http::verb::post, "/soap", kServiceTestCall, http::status::ok, xml, "<return>00</return>"},
      {http::verb::post, "/soap/IDraveltoWS?x=1", kServiceTestCall, http::status::ok, xml,
       "<return>00</return>"},
      {http::verb::post, "/soap/IOther", kServiceTestCall, http::status::internal_server_error, xml,
       "<faultcode>soap:Client</faultcode>"},
      {http::verb::post, "/soap/IDraveltoWS", envelope("<Nope/>"), http::status::internal_server_error, xml,
       "Unknown operation"},
      {http::verb::get, "/wsdl", "", http::status::ok, html, "href=\"/wsdl/IDraveltoWS\""},
      {http::verb::get, "/wsdl/IDraveltoWS", "", http::status::ok, xml, location},
      {http::verb::post, "/wsdl/IDraveltoWS", "", http::status::ok, xml, "<definitions"},
      {http::verb::get, "/wsdl/IOther", "", http::status::not_found, "text/plain; charset=utf-8", ""},
      {http::verb::head, "/", "", http::status::ok, html, ""},  // no body, yet the connection stays usable
      {http::verb::get, "/health", "", http::status::ok, html, "IDraveltoWS"},  // monitoring is off
      {http::verb::get, "/metrics", "", http::status::ok, html, "IDraveltoWS"},
  };
  for (const auto& r : cases) {
    auto res = c->send(r.method, r.target, r.body);
    std::string what = std::string(http::to_string(r.method)) + " " + r.target;
    EXPECT_EQ(res.result(), r.status) << what;
    EXPECT_EQ(res[http::field::content_type], r.contentType) << what;
    // An empty expect matches any body, which is what the HEAD and not-found rows rely on.
    EXPECT_NE(res.body().find(r.expect), std::string::npos) << what << "\n" << res.body();
    EXPECT_TRUE(res.keep_alive()) << what;
  }
}

TEST_F(ListenerTest, WsdlLocationComesFromAValidHostHeaderOnly) {
  start();
  auto c = client();
  // The address used when the Host header cannot be used: the local name with the port in use.
  const std::string fallback = "https://localhost:" + std::to_string(port_) + "/soap/IDraveltoWS";
  struct {
    std::string host, location;
  } cases[] = {
      {"api.example.com:9443", "https://api.example.com:9443/soap/IDraveltoWS"},
      {"evil.example\"/><x>", fallback},
      {"evil.example/path", fallback},
  };
  for (const auto& h : cases) {
    // 11 is how Beast writes HTTP/1.1.
    Request req{http::verb::get, "/wsdl/IDraveltoWS", 11};
    req.set(http::field::host, h.host);
    auto res = c->send(std::move(req));
    pugi::xml_document doc;
    // The Host value ends up in an attribute, so one with a quote and tags, copied as it came,
    // would break the document or add elements to it.
    ASSERT_TRUE(doc.load_string(res.body().c_str())) << h.host;
    EXPECT_EQ(doc.select_node("//*[local-name()='address']/@location").attribute().value(), h.location);
    if (h.location == fallback) {
      // Beyond the location itself, no part of the refused host may appear elsewhere in the page.
      EXPECT_EQ(res.body().find("evil"), std::string::npos) << h.host;
    }
  }
}

TEST_F(ListenerTest, ThirtyThirdConcurrentCallGets503) {
  start();
  // Set before the first caller starts, so that none of the 32 calls can finish early and give its
  // slot back.
  intf_.hold();
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  // Releases before joining, as the callers wait for answers that the blocked fake holds back. It
  // also keeps a failed assertion from destroying threads that are still joinable, which would end
  // the process.
  Finally joinCallers{[&] {
    intf_.release();
    for (auto& t : callers) t.join();
  }};
  for (int i = 0; i < 32; ++i) {
    callers.emplace_back([&] {
      // An exception leaving a thread would end the process. Here it is swallowed, and the missing
      // answer shows in the count of answered calls.
      try {
        TestClient c(port_, 30s);
        if (c.handshake()) return;
        if (c.send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result() == http::status::ok)
          ++answered;
      } catch (const std::exception&) {
      }
    });
  }
  // Once all 32 calls are inside the operation, the next one is certain to be the one too many.
  ASSERT_TRUE(intf_.waitForEntered(32, 20s)) << intf_.entered;

  auto c = client();
  const std::string refusals = "draveltows_soap_busy_refusals_total";
  // The counter keeps its value from earlier tests in the same process, so its change is what
  // counts.
  double refusedBefore = metricValue(metrics::process().prometheusText(), refusals);
  auto busy = c->send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall);
  EXPECT_EQ(busy.result(), http::status::service_unavailable);
  EXPECT_EQ(metricValue(metrics::process().prometheusText(), refusals) - refusedBefore, 1);
  EXPECT_NE(busy.body().find("busy"), std::string::npos);
  EXPECT_EQ(c->send(http::verb::get, "/wsdl/IDraveltoWS").result(), http::status::ok);  // pages are not calls
  // A call refused before its operation needs no slot: its fault comes at once.
  auto malformed = c->send(http::verb::post, "/soap/IDraveltoWS", "<s:Envelope");
  EXPECT_EQ(malformed.result(), http::status::internal_server_error);
  EXPECT_EQ(faultOf(malformed.body()).code, "soap:Client");
  // Still 32: neither the busy call nor the malformed one reached the service.
  EXPECT_EQ(intf_.entered, 32);

  intf_.release();
  for (auto& t : callers) t.join();
  // Emptied because the guard joins whatever is left in the vector, and a thread cannot be joined
  // twice.
  callers.clear();
  EXPECT_EQ(answered, 32);
  // The connection that got 503 was kept open, and a slot is free again.
  EXPECT_EQ(c->send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(), http::status::ok);
}

TEST_F(ListenerTest, MonitoringCountsEachCallOnceAndAsksTheDatabaseForHealth) {
  // Atomic, as the test changes it while the listener may be reading it from a thread of its own.
  std::atomic<bool> databaseUp{true};
  auto config = testConfig();
  config.monitoring.enabled = true;
  config.monitoring.databaseAnswers = [&] { return databaseUp.load(); };
  start(config);
  auto c = client();
  auto scrape = [&] {
    auto res = c->send(http::verb::get, "/metrics");
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
    return res.body();
  };
  auto calls = [](const std::string& action, const std::string& result) {
    return "draveltows_soap_calls_total{action=\"" + action + "\",result=\"" + result + "\"}";
  };
  const std::string count = "draveltows_soap_call_duration_seconds_count";
  // Prometheus buckets are cumulative, so the +Inf bucket holds every observation and must move
  // exactly as far as the count.
  const std::string slowest = "draveltows_soap_call_duration_seconds_bucket{le=\"+Inf\"}";
  const std::string gpi = envelope(
      "<ImpExpInterface xmlns=\"urn:DraveltoWSIntf\"><actionCode>GPI</actionCode>"
      "<webServiceReqId>1</webServiceReqId></ImpExpInterface>");
  const std::string unknownCode =
      envelope("<ImpExpInterface xmlns=\"urn:DraveltoWSIntf\"><actionCode>ZZ</actionCode></ImpExpInterface>");
  // Scraped before and after over the same connection. The expected totals also show that the
  // scrapes are not counted as calls.
  std::string before = scrape();

  struct {
    std::string body;
    const char* serviceTestCode;
    const char* serverError;
    http::status status;
  } sent[] = {
      {kServiceTestCall, "00", "", http::status::ok},
      {kServiceTestCall, "00", "", http::status::ok},
      {kServiceTestCall, "10", "", http::status::ok},
      {gpi, "00", "", http::status::ok},
      {gpi, "00", "database gone", http::status::internal_server_error},
      {unknownCode, "00", "", http::status::ok},
      {envelope("<Nope/>"), "00", "", http::status::internal_server_error},
      {"<broken", "00", "", http::status::internal_server_error},
  };
  for (const auto& s : sent) {
    // The fake is set up before each request. send() returns once the answer has arrived, so the
    // next row cannot change the settings under a running call.
    intf_.serviceTestCode = s.serviceTestCode;
    intf_.serverError = s.serverError;
    EXPECT_EQ(c->send(http::verb::post, "/soap/IDraveltoWS", s.body).result(), s.status) << s.body;
  }
  intf_.serverError.clear();
  std::string after = scrape();

  // The eight requests are split 2 + 1 + 1 + 1 + 1 + 2 over the labels, which matches the 8 of the
  // duration count. The unknown code ZZ is counted as "other", so callers cannot create new series
  // at will, and requests that select no operation are counted as "none". A failed operation keeps
  // its action code and gets the result "fault".
  struct {
    std::string series;
    double moved;
  } expected[] = {
      {calls("ServiceTest", "OK"), 2},
      {calls("ServiceTest", "ER"), 1},
      {calls("GPI", "OK"), 1},
      {calls("GPI", "fault"), 1},
      {calls("other", "OK"), 1},
      {calls("none", "fault"), 2},
      {calls("I", "OK"), 0},
      {count, 8},
      {slowest, 8},
  };
  for (const auto& e : expected)
    EXPECT_EQ(metricValue(after, e.series) - metricValue(before, e.series), e.moved) << e.series << "\n"
                                                                                     << after;
  // A gauge, so its value is checked and not its change: with each answer received, no call may be
  // left in it.
  EXPECT_EQ(metricValue(after, "draveltows_soap_calls_in_progress"), 0);

  EXPECT_EQ(c->send(http::verb::get, "/health").result(), http::status::ok);
  databaseUp = false;
  auto down = c->send(http::verb::get, "/health");
  EXPECT_EQ(down.result(), http::status::service_unavailable);
  // A failed probe answers 503 but keeps the connection, so a monitor can go on using it, as the
  // next lines do.
  EXPECT_TRUE(down.keep_alive());
  databaseUp = true;
  EXPECT_EQ(c->send(http::verb::head, "/health").result(), http::status::ok);
  EXPECT_EQ(c->send(http::verb::post, "/health").result(), http::status::ok) << "only GET and HEAD probe";
}

TEST_F(ListenerTest, RefusesOversizedBodiesAndHeaders) {
  auto config = testConfig();
  config.bodyLimit = 4096;
  start(config);
  // 5000 bytes against a limit of 4096. A chunked body declares no length, so there the limit has
  // to be applied to the bytes as they arrive.
  const std::string big(5000, 'x');
  struct {
    const char* name;
    std::function<void(Request&)> shape;
    http::status status;
  } cases[] = {
      {"Content-Length", [&](Request& r) { r.body() = big; }, http::status::payload_too_large},
      {"chunked",
       [&](Request& r) {
         r.body() = big;
         r.chunked(true);
       },
       http::status::payload_too_large},
      {"header", [](Request& r) { r.set("X-Padding", std::string(9000, 'h')); },
       http::status::request_header_fields_too_large},
      {"at the limit",
       [](Request& r) {
         // Fills the body with spaces to exactly 4096 bytes, which shows that the limit itself is
         // still allowed. White space after the root element is legal XML.
         r.body() = envelope("<ServiceTest/>") + std::string(4096 - kServiceTestCall.size(), ' ');
       },
       http::status::ok},
  };
  for (const auto& c : cases) {
    // Each row has its own connection, since a refusal may end it. this-> is needed because the
    // new variable hides the method of the same name.
    auto client = this->client();
    Request req{http::verb::post, "/soap/IDraveltoWS", 11};
    req.set(http::field::host, "localhost");
    c.shape(req);
    auto res = client->send(std::move(req));
    EXPECT_EQ(res.result(), c.status) << c.name;
  }
}

// A Transfer-Encoding that does not end in chunked would leave the body to be read as the next
// request (smuggling behind a proxy): refused with 400 and the connection closed, as is a request
// whose Host is missing or repeated.
TEST_F(ListenerTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  start();
  // Sent right after the header, where the body would be. A server that took the body as empty
  // would answer it as a second request on the same connection.
  const std::string next = "GET /wsdl HTTP/1.1\r\nHost: localhost\r\n\r\n";
  auto post = [&](const std::string& version, const std::string& headers) {
    return "POST /soap/IDraveltoWS HTTP/" + version + "\r\n" + headers + "Content-Type: text/xml\r\n\r\n" +
           next;
  };
  // "gzip, chunked" ends in chunked, so its end can be found and the answer is 501 for an
  // unsupported coding, not 400. HTTP/1.0 has no chunked coding and needs no Host, hence the last
  // row is served and, with keep-alive, stays open.
  struct {
    const char* name;
    std::string bytes;
    http::status status;  // ok: served and kept open
  } cases[] = {
      {"chunked, identity", post("1.1", "Host: a\r\nTransfer-Encoding: chunked, identity\r\n"),
       http::status::bad_request},
      {"gzip", post("1.1", "Host: a\r\nTransfer-Encoding: gzip\r\n"), http::status::bad_request},
      {"identity", post("1.1", "Host: a\r\nTransfer-Encoding: identity\r\n"), http::status::bad_request},
      {"xchunked", post("1.1", "Host: a\r\nTransfer-Encoding: xchunked\r\n"), http::status::bad_request},
      {"chunked then identity in two fields",
       post("1.1", "Host: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n"),
       http::status::bad_request},
      {"gzip, chunked", post("1.1", "Host: a\r\nTransfer-Encoding: gzip, chunked\r\n"),
       http::status::not_implemented},
      {"chunked in HTTP/1.0", post("1.0", "Transfer-Encoding: chunked\r\n"), http::status::bad_request},
      {"HTTP/1.1 without Host", "GET /wsdl HTTP/1.1\r\n\r\n", http::status::bad_request},
      {"two Host fields", "GET /wsdl HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", http::status::bad_request},
      {"HTTP/1.0 without Host", "GET /wsdl HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", http::status::ok},
  };
  for (const auto& c : cases) {
    auto client = this->client();
    // Writes raw bytes, because these requests are malformed on purpose and must reach the server
    // exactly as written.
    ASSERT_FALSE(client->write(c.bytes)) << c.name;
    auto res = client->read();
    EXPECT_EQ(res.result(), c.status) << c.name;
    if (c.status == http::status::ok) continue;
    EXPECT_FALSE(res.keep_alive()) << c.name;
    auto ec = client->readUntilClosed(5s);
    // Both codes mean that the peer closed the connection: eof after a TLS close notice,
    // stream_truncated without one.
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated)
        << c.name << ": " << ec.message() << " (a second answer was sent?)";
  }
}

// Requests are charged kRequestCostPerBodyByte per body byte while in flight; beyond the budget the
// answer is 503 with Retry-After (before the body is sent, for a declared length), and the budget
// comes back when the calls holding it have answered.
TEST_F(ListenerTest, RequestMemoryBudgetRefusesBeyondItWithRetryAfter) {
  auto config = testConfig();
  const std::size_t held = kServiceTestCall.size() + 6000;
  // With S for the size of kServiceTestCall, the held call takes S + 6000 bytes of a budget of S +
  // 9000, leaving 3000. So 4000 declared bytes are refused, 8000 chunked bytes are refused once
  // they pass what is left, and 2000 fit.
  config.requestMemoryBudget = (held + 3000) * kRequestCostPerBodyByte;
  start(config);
  auto padded = [](std::size_t size) {
    // size must not be below the length of the call, as the unsigned subtraction would wrap.
    return kServiceTestCall + std::string(size - kServiceTestCall.size(), ' ');
  };
  auto call = [&](TestClient& c, std::string body, bool chunked = false,
                  const char* target = "/soap/IDraveltoWS") {
    Request req{http::verb::post, target, 11};
    req.set(http::field::host, "localhost");
    req.body() = std::move(body);
    req.chunked(chunked);
    return c.send(std::move(req));
  };
  {
    auto c = client();
    // S + 9500 bytes exceed S + 9000, so this request is refused with nothing else in flight.
    EXPECT_EQ(call(*c, padded(held + 3500)).result(), http::status::service_unavailable) << "alone too large";
  }
  intf_.hold();
  std::thread holder;
  // Needed because holder waits for an answer that the fake withholds. A joinable thread must not
  // be destroyed when an assertion leaves the test.
  Finally joinHolder{[&] {
    intf_.release();
    if (holder.joinable()) holder.join();
  }};
  holder = std::thread([&] {
    // Reports a failure of the held call by name, since an exception must not leave the thread.
    try {
      TestClient c(port_, 60s);
      if (!c.handshake()) call(c, padded(held));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "held call: " << e.what();
    }
  });
  // From here on the held call's share of the budget is taken, which the rows below depend on.
  ASSERT_TRUE(intf_.waitForEntered(1));
  struct {
    const char* name;
    std::size_t size;
    bool chunked;
    http::status status;
    const char* target = "/soap/IDraveltoWS";
  } cases[] = {
      {"declared length beyond what is left", 4000, false, http::status::service_unavailable},
      {"chunked body growing beyond it", 8000, true, http::status::service_unavailable},
      {"within what is left (a page, as calls are held)", 2000, false, http::status::ok, "/"},
  };
  for (const auto& r : cases) {
    auto c = client();
    auto res = call(*c, padded(r.size), r.chunked, r.target);
    EXPECT_EQ(res.result(), r.status) << r.name;
    if (r.status != http::status::ok) {
      EXPECT_EQ(res[http::field::retry_after], "2") << r.name;
      // The body may not have been read to its end, so the connection cannot carry another
      // request.
      EXPECT_FALSE(res.keep_alive()) << r.name;
    }
  }
  intf_.release();
  holder.join();
  auto c = client();
  // The same size was refused while the call was held.
  EXPECT_EQ(call(*c, padded(4000)).result(), http::status::ok) << "the budget is back";
}

TEST_F(ListenerTest, ConnectionsWaitingForABodyAreCapped) {
  auto config = testConfig();
  config.maxBodyReads = 2;
  start(config);
  // Declares 60,000,000 bytes and sends one, so the server goes on waiting for a body that never
  // comes.
  const std::string header =
      "POST /soap/IDraveltoWS HTTP/1.1\r\nHost: localhost\r\nContent-Length: 60000000\r\n\r\n<";
  // Keeps the clients alive, and with them their connections, until clear() destroys them.
  std::vector<std::unique_ptr<TestClient>> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(client());
    ASSERT_FALSE(waiting.back()->write(header));
  }
  std::this_thread::sleep_for(200ms);  // both are reading their bodies now
  // Opens a connection and completes its handshake, so the cap concerns bodies being read and not
  // open connections.
  auto third = client();
  ASSERT_FALSE(third->write(header));
  auto res = third->read();
  EXPECT_EQ(res.result(), http::status::service_unavailable);
  EXPECT_EQ(res[http::field::retry_after], "2");
  waiting.clear();  // their connections close; their places are free again
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client()->send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(),
            http::status::ok);
}

TEST_F(ListenerTest, InterimContinueBeforeTheBody) {
  start();
  auto c = client();
  Request req{http::verb::post, "/soap/IDraveltoWS", 11};
  req.set(http::field::host, "localhost");
  req.set(http::field::expect, "100-continue");
  req.body() = kServiceTestCall;
  // send() returns the first response on the connection, the interim one. The final answer needs a
  // read() of its own.
  EXPECT_EQ(c->send(std::move(req)).result(), http::status::continue_);
  EXPECT_EQ(c->read().result(), http::status::ok);
}

// Slow clients are cut off by deadlines and never occupy a call slot: with two I/O threads and two
// call slots, four trickling clients leave normal calls untouched.
TEST_F(ListenerTest, SlowClientsAreCutOffWhileOthersAreServed) {
  auto config = testConfig();
  // One byte each 50 ms keeps the connection busy: the 73 bytes of the header take over 3.6
  // seconds and the 100 body bytes 5 seconds. A deadline that started anew with each byte would
  // never pass 400 ms, so the rows show that it covers the whole header or body.
  config.handshakeTimeout = config.headerTimeout = config.bodyTimeout = 400ms;
  config.ioThreads = 2;
  config.maxCalls = 2;
  start(config);

  const std::string header =
      "POST /soap/IDraveltoWS HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n";
  struct Slow {
    const char* name;
    std::string sentAtOnce, trickled;
    bool dropped = false;
  };
  std::vector<Slow> slow = {
      {"header", "", header},
      {"header", "POST /soap", header.substr(10)},
      {"body", header, std::string(100, 'b')},
      {"body", header, std::string(100, 'b')},
  };
  std::vector<std::thread> threads;
  for (auto& s : slow) {
    // Holds a reference into the vector, which must not grow while the threads run.
    threads.emplace_back([&s, this] {
      TestClient c(port_);
      if (c.handshake() || c.write(s.sentAtOnce)) return;
      for (char ch : s.trickled) {
        // A write may still succeed just after the server has closed, so the loop goes on until
        // one fails.
        if (c.write(std::string(1, ch))) {
          s.dropped = true;
          return;
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  // Served meanwhile; and a client that never starts TLS is dropped by the handshake deadline.
  TestClient silent(port_);
  ASSERT_FALSE(silent.connect());
  for (int i = 0; i < 6; ++i) {
    auto c = client();
    // With two I/O threads and two call slots, the four slow clients would stall these calls if
    // they occupied either.
    EXPECT_EQ(c->send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(), http::status::ok);
    std::this_thread::sleep_for(100ms);
  }
  // The false goes with a connection that never began TLS. A timeout here would mean that the
  // server still holds it open.
  auto ec = silent.readUntilClosed(10s, false);
  EXPECT_NE(ec, boost::beast::error::timeout) << ec.message();
  // dropped is a plain bool written by its thread, so it is read after the join.
  for (auto& t : threads) t.join();
  for (const auto& s : slow) EXPECT_TRUE(s.dropped) << s.name;
}

TEST_F(ListenerTest, ConnectionCloseEndsTheConnection) {
  start();
  auto c = client();
  Request req{http::verb::get, "/", 11};
  req.set(http::field::host, "localhost");
  // Adds "Connection: close" to the request.
  req.keep_alive(false);
  auto res = c->send(std::move(req));
  EXPECT_FALSE(res.keep_alive());
  auto ec = c->readUntilClosed(5s);
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated)
      << ec.message();
}

TEST_F(ListenerTest, StartAndStopRepeatOnOnePort) {
  start();
  listener_->start();  // already active: nothing happens
  auto port = port_;
  for (int round = 0; round < 3; ++round) {
    auto c = client();
    EXPECT_EQ(c->send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(), http::status::ok);
    listener_->stop();
    EXPECT_FALSE(listener_->active());
    EXPECT_NE(c->readUntilClosed(5s), boost::beast::error::timeout);  // the kept-alive connection is closed
    // The test configuration asks for port 0, so without this the next start could get another
    // port, and client() goes on using port_.
    listener_->setPort(port);
    listener_->start();
    EXPECT_EQ(listener_->port(), port);
  }
  listener_->stop();
  listener_->stop();  // inactive: nothing happens
}

// A stop answers what it took: the call in progress sends its answer, an idle kept-alive
// connection is closed, no new connection is taken, and a request that completes after the stop
// began is refused before any operation runs.
TEST_F(ListenerTest, StopSendsTheAnswersOfCallsInProgressAndTakesNoNewOnes) {
  start();
  auto idle = client();
  // One finished exchange makes this a kept-alive connection that is idle, unlike the one that has
  // not sent a whole request.
  ASSERT_EQ(idle->send(http::verb::get, "/").result(), http::status::ok);
  auto late = client();
  const std::string lateHead = "POST /soap/IDraveltoWS HTTP/1.1\r\nHost: localhost\r\n";
  ASSERT_FALSE(late->write(lateHead));  // half a header: a request on its way

  intf_.hold();
  Response answer;
  std::thread caller([&] {
    TestClient c(port_);
    if (!c.handshake()) answer = c.send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall);
  });
  ASSERT_TRUE(intf_.waitForEntered(1));
  std::this_thread::sleep_for(100ms);  // the half header has arrived
  std::atomic<bool> stopped{false};
  // Starts at a value no result should have, so that a stop() that never returned cannot pass for
  // 0 answers cut.
  unsigned cut = 99;
  // stop() waits for the call in progress, so it runs in its own thread while the test watches the
  // connections.
  std::thread stopper([&] {
    cut = listener_->stop();
    stopped = true;
  });
  Finally joinAll{[&] {
    intf_.release();
    if (stopper.joinable()) stopper.join();
    if (caller.joinable()) caller.join();
  }};

  EXPECT_NE(idle->readUntilClosed(5s), boost::beast::error::timeout);
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) {
    // connect() returns an error code, which is set once the port is closed. That happens some
    // time after stop() begins, hence up to 50 tries, 100 ms apart.
    refused = static_cast<bool>(TestClient(port_, 1s).connect());
    if (!refused) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(refused) << "a new connection is taken during the stop";

  std::string body = kServiceTestCall;
  // Completes the request whose first half arrived before the stop. It gets an orderly 503 with
  // Retry-After, so the sender can repeat it, and not a cut connection.
  ASSERT_FALSE(late->write("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  Response refusal = late->read();
  EXPECT_EQ(refusal.result(), http::status::service_unavailable);
  EXPECT_FALSE(refusal.keep_alive());
  EXPECT_FALSE(refusal[http::field::retry_after].empty());
  EXPECT_EQ(intf_.entered, 1) << "the late request reached an operation";

  // Checked before release(), while the held call still has no answer.
  EXPECT_FALSE(stopped) << "stop() returned before the call in progress";
  intf_.release();
  caller.join();
  stopper.join();
  // answer was filled in by the caller's thread and may be read now that the thread is joined.
  EXPECT_EQ(answer.result(), http::status::ok);
  EXPECT_NE(answer.body().find("<return>00</return>"), std::string::npos) << answer.body();
  // The answer tells the client that the connection ends, so it does not send another request on
  // it.
  EXPECT_FALSE(answer.keep_alive());
  EXPECT_EQ(cut, 0u);
  EXPECT_FALSE(listener_->active());
}

TEST_F(ListenerTest, StopCountsTheAnswersCutByItsDeadline) {
  auto config = testConfig();
  // Short, so that the deadline passes while the fake still holds the call.
  config.drainTimeout = 200ms;
  start(config);
  intf_.hold();
  bool answered = true;
  std::thread caller([&] {
    TestClient c(port_);
    if (c.handshake()) return;
    try {
      c.send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall);
    } catch (const std::exception&) {
      // The connection closed without an answer makes send() throw. After any other outcome
      // answered stays true and the test fails.
      answered = false;
    }
  });
  ASSERT_TRUE(intf_.waitForEntered(1));
  unsigned cut = 0;
  std::thread stopper([&] { cut = listener_->stop(); });
  // Joined before release(), which proves that the connection was closed with the operation still
  // blocked. release() then has to come before the stopper is joined, so that the operation can
  // end.
  caller.join();  // the connection is closed at the deadline, while the call still runs
  intf_.release();
  stopper.join();
  EXPECT_FALSE(answered);
  EXPECT_EQ(cut, 1u);
}

TEST_F(ListenerTest, StartFailuresSayWhatIsWrong) {
  // Occupies port_ for the first row. The other rows ask for port 0 and fail for the missing file.
  start();
  struct {
    const char* name;
    std::function<void(ListenerConfig&)> change;
    std::string expected;
  } cases[] = {
      {"port in use", [&](ListenerConfig& c) { c.port = port_; },
       "Port " + std::to_string(port_) + " cannot be used"},
      {"no certificate", [](ListenerConfig& c) { c.certificateFile = "no-such.crt"; },
       "'no-such.crt' not found"},
      {"no key", [](ListenerConfig& c) { c.privateKeyFile = "no-such.pem"; }, "'no-such.pem' not found"},
  };
  for (const auto& c : cases) {
    auto config = testConfig();
    c.change(config);
    Listener other(config, intf_, &appendFakeTypes);
    try {
      other.start();
      // Reached when start() did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    // A failed start must leave the listener inactive.
    EXPECT_FALSE(other.active()) << c.name;
  }
}

// The console texts (without time stamps) written since the last call that contain `part`.
std::vector<std::string> consoleWith(const std::string& part) {
  std::vector<std::string> out;
  // Whatever stands before the first "> " of a line is its time stamp and is cut off, so tests can
  // compare whole texts.
  for (const auto& line : KonsolList::take())
    if (line.find(part) != std::string::npos) out.push_back(line.substr(line.find("> ") + 2));
  return out;
}

double refused(const char* reason) {
  return metricValue(metrics::process().prometheusText(),
                     std::string("draveltows_refused_connections_total{reason=\"") + reason + "\"}");
}

TEST_F(ListenerTest, AddressListsCloseOthersBeforeTlsAndGuardThePaths) {
  KonsolList::create();
  Finally noConsole{[] { KonsolList::destroy(); }};
  auto config = testConfig();
  config.monitoring.enabled = true;
  config.monitoring.databaseAnswers = [] { return true; };
  config.allowedClients = AddressList::parse("127.0.0.2, 127.0.0.16/30");
  config.monitoringClients = AddressList::parse("127.0.0.3");
  start(config);
  // Read after start() and before the first connection, as earlier tests may have moved both
  // counters.
  const double addressBefore = refused("address"), pathBefore = refused("path");

  struct {
    const char* from;
    bool soap, metrics;  // allowed to call / to read the metrics; neither: closed before TLS
  } cases[] = {
      {"127.0.0.2", true, false},   {"127.0.0.16", true, false}, {"127.0.0.19", true, false},
      {"127.0.0.3", false, true},   {"127.0.0.1", false, false}, {"127.0.0.15", false, false},
      {"127.0.0.20", false, false},
  };
  // The rows give 3 closed connections (.1, .15 and .20) and 4 forbidden requests: /metrics from
  // .2, .16 and .19, and the SOAP call from .3.
  int closed = 0, forbidden = 0;
  for (const auto& c : cases) {
    TestClient client(port_, 5s, "127.0.0.1", c.from);
    auto ec = client.handshake();
    // An address in neither list is closed before TLS, so the client sees a failed handshake and
    // no HTTP status.
    if (!c.soap && !c.metrics) {
      EXPECT_TRUE(ec) << c.from << " got through the handshake";
      ++closed;
      continue;
    }
    ASSERT_FALSE(ec) << c.from << ": " << ec.message();
    // A refused path closes the connection: each request on a connection of its own.
    auto soap = client.send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall);
    EXPECT_EQ(soap.result(), c.soap ? http::status::ok : http::status::forbidden) << c.from;
    forbidden += !c.soap;
    TestClient second(port_, 5s, "127.0.0.1", c.from);
    ASSERT_FALSE(second.handshake());
    auto metrics = second.send(http::verb::get, "/metrics");
    EXPECT_EQ(metrics.result(), c.metrics ? http::status::ok : http::status::forbidden) << c.from;
    forbidden += !c.metrics;
    if (!c.metrics) {
      EXPECT_FALSE(metrics.keep_alive()) << c.from;
    }
  }
  EXPECT_EQ(refused("address") - addressBefore, closed);
  EXPECT_EQ(refused("path") - pathBefore, forbidden);
  // One line for the first refusal; the others within the minute are not written.
  auto lines = consoleWith(kRefusedAddressText);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(kRefusedAddressText) + "127.0.0.2");  // the first: /metrics refused
}

TEST_F(ListenerTest, IPv6PeersAreMatchedInTheirOwnFamily) {
  auto config = testConfig();
  config.allowedClients = AddressList::parse("::1");
  start(config);
  TestClient v6(port_, 5s, "::1");
  // Some machines have no IPv6 loopback, and there the test is skipped instead of failing.
  if (auto ec = v6.connect()) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
  ASSERT_FALSE(v6.handshake());
  EXPECT_EQ(v6.send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(), http::status::ok);
  TestClient v4(port_, 5s, "127.0.0.1");
  // An error is expected: the list names ::1 alone, and the IPv4 loopback address is not its
  // equal.
  EXPECT_TRUE(v4.handshake());
}

class ClientCertificateTest : public ListenerTest {
 protected:
  // The listener is given this CA. The second one issues certificates that look alike but must not
  // be accepted.
  TestPki ca_{"DraveltoWS Test CA"};
  TestPki otherCa_{"Other CA", 500};
};

TEST_F(ClientCertificateTest, HandshakeAcceptsOnlyCurrentCertificatesOfTheConfiguredCas) {
  KonsolList::create();
  Finally noConsole{[] { KonsolList::destroy(); }};
  auto good = ca_.client("erp-1");
  // The two numbers bound the validity relative to now: -30 to -1 is already over, and 2 to 30 has
  // not begun.
  auto expired = ca_.client("erp-old", -30, -1);
  auto notYet = ca_.client("erp-new", 2, 30);
  auto revoked = ca_.client("erp-lost");
  auto serverOnly = ca_.server();  // fit for a TLS server, not a client
  // Has the same name as the good client, so the issuer is what makes the difference.
  auto foreign = otherCa_.client("erp-1");
  auto config = testConfig();
  config.clientCaFile = ca_.caCertificate().string();
  // The list names the revoked certificate by its serial number. It is otherwise as valid as the
  // good one.
  config.clientCrlFile = ca_.revocationList({revoked.serial}).string();
  start(config);
  const double before = refused("client_certificate");

  struct {
    const char* name;
    const TestPki::Issued* cert;
    bool accepted;
  } cases[] = {
      {"good", &good, true},        {"expired", &expired, false},        {"not yet valid", &notYet, false},
      {"revoked", &revoked, false}, {"server only", &serverOnly, false}, {"other CA", &foreign, false},
      {"none", nullptr, false},
  };
  for (const auto& c : cases) {
    ClientTls tls;
    // Without a certificate the client offers none, which the server must refuse just as it
    // refuses a bad one.
    if (c.cert) {
      tls.clientCertificate = &c.cert->certificate;
      tls.clientKey = &c.cert->privateKey;
    }
    TestClient client(port_);
    auto ec = client.handshake(tls);
    // TLS 1.2: the client learns of the refusal in its handshake.
    EXPECT_EQ(!ec, c.accepted) << c.name << ": " << ec.message();
    if (!ec) {
      EXPECT_EQ(client.send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(),
                http::status::ok);
      EXPECT_EQ(client.send(http::verb::post, "/soap/IDraveltoWS", envelope("<Nope/>")).result(),
                http::status::internal_server_error);
    }
  }
  // Six of the seven rows are refused, and the one without a certificate is counted under the same
  // reason.
  EXPECT_EQ(refused("client_certificate") - before, 6);
  const std::string subject = std::string(kClientCertificateText) + "CN=erp-1,O=DraveltoWS Test - ";
  // The good client made two calls, so there are two lines: one with the name of its operation,
  // one with the error text for the call that found none. Refused clients leave no line here.
  EXPECT_EQ(consoleWith(kClientCertificateText),
            (std::vector<std::string>{subject + "ServiceTest", subject + "SOAP hatası"}));
}

// A client that comes back, even after dropping its connection without a goodbye, resumes its session
// (no certificate exchanged again) and is still known by its certificate.
TEST_F(ClientCertificateTest, AClientResumesItsSessionAndKeepsItsSubject) {
  KonsolList::create();
  Finally noConsole{[] { KonsolList::destroy(); }};
  auto good = ca_.client("erp-1");
  auto config = testConfig();
  config.clientCaFile = ca_.caCertificate().string();
  start(config);
  ClientTls tls;
  tls.clientCertificate = &good.certificate;
  tls.clientKey = &good.privateKey;
  // Owns the session taken from the first client and frees it at the end. tls.resume is a plain
  // pointer to it, so it has to live until the second handshake is done.
  std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(nullptr, SSL_SESSION_free);
  {
    TestClient first(port_);
    ASSERT_FALSE(first.handshake(tls));
    EXPECT_EQ(first.send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(), http::status::ok);
    // Taken while the client still exists. Leaving the block then drops the connection, so the
    // session has to be usable without it.
    session.reset(first.session());
  }
  ASSERT_TRUE(session);
  tls.resume = session.get();
  TestClient again(port_);
  ASSERT_FALSE(again.handshake(tls));
  EXPECT_TRUE(again.resumed());
  EXPECT_EQ(again.send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(), http::status::ok);
  const std::string subject =
      std::string(kClientCertificateText) + "CN=erp-1,O=DraveltoWS Test - ServiceTest";
  // Two equal lines: in the resumed handshake the client sends no certificate, so the subject must
  // come from the session.
  EXPECT_EQ(consoleWith(kClientCertificateText), (std::vector<std::string>{subject, subject}));
}

TEST_F(ClientCertificateTest, WithoutACaFileNoCertificateIsAskedForOrWritten) {
  KonsolList::create();
  Finally noConsole{[] { KonsolList::destroy(); }};
  start();
  auto good = ca_.client("erp-1");
  ClientTls tls;
  tls.clientCertificate = &good.certificate;
  tls.clientKey = &good.privateKey;
  // The client has a certificate ready, so the missing console line shows that the server did not
  // ask for it.
  auto c = client(tls);
  EXPECT_EQ(c->send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(), http::status::ok);
  EXPECT_TRUE(consoleWith(kClientCertificateText).empty());
}

TEST_F(ClientCertificateTest, ReloadUnderLoadServesNewHandshakesWithTheNewCertificate) {
  const auto dir = ca_.caCertificate().parent_path();
  auto first = ca_.server(), second = ca_.server();
  const auto certFile = dir / "live.crt", keyFile = dir / "live.key";
  // Overwrites the files in place under the configured names, as a renewal would. The listener
  // goes on with the pair it has loaded until reloadCertificates() is called.
  auto install = [&](const TestPki::Issued& pair) {
    std::filesystem::copy_file(pair.certificate, certFile, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(pair.privateKey, keyFile, std::filesystem::copy_options::overwrite_existing);
  };
  install(first);
  auto config = testConfig();
  config.certificateFile = certFile.string();
  config.privateKeyFile = keyFile.string();
  start(config);
  auto serialOf = [](long serial) {
    char hex[32];
    // At least two upper-case hex digits, so 10 becomes "0A". It must match the form that
    // serverSerial() and reloadCertificates() give.
    std::snprintf(hex, sizeof hex, "%02lX", serial);
    return std::string(hex);
  };
  ClientTls verified;
  // Both server certificates come from this CA, so the client verifies the server before and after
  // the change with one setting.
  verified.trustedCertificate = &ca_.caCertificate();

  // A call held in its operation on a connection made with the first certificate.
  auto old = client(verified);
  EXPECT_EQ(old->serverSerial(), serialOf(first.serial));
  intf_.hold();
  // This thread uses the connection until it is joined, so the test leaves old alone until then.
  std::thread held([&] {
    EXPECT_EQ(old->send(http::verb::post, "/soap/IDraveltoWS", kServiceTestCall).result(), http::status::ok);
  });
  ASSERT_TRUE(intf_.waitForEntered(1));

  // Callers that keep connecting and calling meanwhile.
  std::atomic<bool> done{false};
  std::atomic<int> calls{0}, failures{0};
  std::vector<std::thread> callers;
  // Two loops of fresh handshakes with three requests each run across the reloads. Any failed
  // handshake, answer other than 200 or exception is counted, and the test ends by expecting none.
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&] {
      while (!done) {
        try {
          TestClient c(port_);
          if (c.handshake(verified)) {
            ++failures;
            continue;
          }
          for (int k = 0; k < 3; ++k)
            if (c.send(http::verb::get, "/wsdl/IDraveltoWS").result() == http::status::ok)
              ++calls;
            else
              ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  Finally joinCallers{[&] {
    done = true;
    intf_.release();
    for (auto& t : callers) t.join();
    if (held.joinable()) held.join();
  }};
  while (calls < 20) std::this_thread::sleep_for(5ms);

  install(second);
  // The serial returned belongs to the new pair, and the next line checks that a new handshake
  // gets the same one.
  EXPECT_EQ(listener_->reloadCertificates(), serialOf(second.serial));
  EXPECT_EQ(client(verified)->serverSerial(), serialOf(second.serial));

  // A pair that does not match is refused and the loaded one stays.
  std::filesystem::copy_file(first.privateKey, keyFile, std::filesystem::copy_options::overwrite_existing);
  // The files now hold the second certificate with the first key.
  EXPECT_THROW(listener_->reloadCertificates(), std::runtime_error);
  std::filesystem::remove(certFile);
  EXPECT_THROW(listener_->reloadCertificates(), std::runtime_error);
  // Neither the mismatched pair nor the missing file has changed what new handshakes get.
  EXPECT_EQ(client(verified)->serverSerial(), serialOf(second.serial));

  // Waits for 20 more good requests, so the load has also run after the failed reloads.
  const int before = calls;
  while (calls < before + 20) std::this_thread::sleep_for(5ms);
  intf_.release();
  held.join();
  EXPECT_EQ(old->send(http::verb::get, "/").result(), http::status::ok);  // still on its first handshake
  EXPECT_EQ(old->serverSerial(), serialOf(first.serial));
  done = true;
  for (auto& t : callers) t.join();
  // Leaves nothing for the guard to join again.
  callers.clear();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace drv::soap::test
