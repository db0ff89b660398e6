// One client, one request per connection, a full TLS 1.2 handshake each time (no resumption): a
// listener that requires client certificates against one that asks for none, both in this process
// with the same P-256 server certificate. The client runs on the benchmark's thread; the listener's
// CPU time per request (the process's minus that thread's) is the `server_us` counter. At the end the
// ratios with / without client certificates of the same run are printed.
#include <time.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/beast/http.hpp>

#include "soap/listener.h"
#include "soap_test_support.h"
#include "test_pki.h"

namespace {
using namespace drv::soap;
using namespace drv::soap::test;
namespace http = boost::beast::http;

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Setup {
  TestPki ca{"Bench CA"};
  TestPki::Issued server = ca.server();
  TestPki::Issued client = ca.client("bench-client");
  FakeDraveltoWS intf;
  std::unique_ptr<Listener> plain, mutual;

  Setup() {
    ListenerConfig c;
    c.port = 0;
    c.certificateFile = server.certificate.string();
    c.privateKeyFile = server.privateKey.string();
    c.ioThreads = 1;
    plain = std::make_unique<Listener>(c, intf, &appendFakeTypes);
    c.clientCaFile = ca.caCertificate().string();
    mutual = std::make_unique<Listener>(c, intf, &appendFakeTypes);
    plain->start();
    mutual->start();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_HandshakeAndServiceTest(benchmark::State& state) {
  const bool withClientCertificate = state.range(0) != 0;
  Setup& s = setup();
  const unsigned short port = withClientCertificate ? s.mutual->port() : s.plain->port();
  ClientTls tls;
  if (withClientCertificate) {
    tls.clientCertificate = &s.client.certificate;
    tls.clientKey = &s.client.privateKey;
  }
  const std::string body = envelope("<ServiceTest/>");
  double server = 0;
  for (auto _ : state) {
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID),
                 thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    TestClient client(port);
    if (auto ec = client.handshake(tls)) {
      state.SkipWithError(ec.message().c_str());
      return;
    }
    Request req{http::verb::post, "/soap/IDraveltoWS", 11};
    req.set(http::field::host, "localhost");
    req.set(http::field::connection, "close");
    req.set(http::field::content_type, "text/xml; charset=utf-8");
    req.body() = body;
    if (client.send(std::move(req)).result() != http::status::ok) {
      state.SkipWithError("ServiceTest failed");
      return;
    }
    client.readUntilClosed(std::chrono::seconds(5));  // the server's close_notify and FIN
    server +=
        (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0);
  }
  state.counters["server_us"] = benchmark::Counter(server * 1e6 / static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kDefaults);
}
BENCHMARK(BM_HandshakeAndServiceTest)
    ->ArgName("client_certificate")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      real_[r.benchmark_name()] = r.GetAdjustedRealTime();
      if (auto it = r.counters.find("server_us"); it != r.counters.end())
        server_[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratios() const {
    auto find = [](const std::map<std::string, double>& m, const char* part) {
      for (const auto& [name, v] : m)
        if (name.find(part) != std::string::npos) return v;
      return 0.0;
    };
    const double realWithout = find(real_, "client_certificate:0"),
                 realWith = find(real_, "client_certificate:1");
    const double serverWithout = find(server_, "client_certificate:0"),
                 serverWith = find(server_, "client_certificate:1");
    if (realWithout <= 0 || serverWithout <= 0) return;
    std::printf("\nwith / without client certificates (same run):\n");
    std::printf("  request time (client and server)  %.2f x\n", realWith / realWithout);
    std::printf("  server CPU per request            %.2f x\n", serverWith / serverWithout);
  }

 private:
  std::map<std::string, double> real_, server_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratios();
  benchmark::Shutdown();
  return 0;
}
