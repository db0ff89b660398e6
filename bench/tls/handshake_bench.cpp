// One client, one request per connection, a full TLS 1.2 handshake each time (no resumption): a
// listener that requires client certificates against one that asks for none, both in this process
// with the same server certificate. Both kinds of keys a CA issues are measured: P-256 (CA, server
// and client) and RSA-2048 (the same three). The client runs on the benchmark's thread; the
// listener's CPU time per request (the process's minus that thread's) is the `server_us` counter. At
// the end the ratios with / without client certificates of the same run are printed per kind of key.
//
// What a client certificate adds on the server is fixed: the client's chain decoded and verified and
// its signature over the handshake checked, two signature verifications. Beside a P-256 server
// key (a cheap signature) that doubles the handshake; beside an RSA-2048 one (an expensive signature,
// cheap verifications) it adds little.
#include <time.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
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
  explicit Setup(TestPki::Keys keys) : ca("Bench CA", 1, keys) { start(); }
  TestPki ca;
  TestPki::Issued server = ca.server();
  TestPki::Issued client = ca.client("bench-client");
  FakeDraveltoWS intf;
  std::unique_ptr<Listener> plain, mutual;

  void start() {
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

Setup& setup(TestPki::Keys keys) {
  static Setup p256(TestPki::Keys::P256), rsa(TestPki::Keys::Rsa2048);
  return keys == TestPki::Keys::Rsa2048 ? rsa : p256;
}

void BM_HandshakeAndServiceTest(benchmark::State& state) {
  const bool withClientCertificate = state.range(0) != 0;
  Setup& s = setup(state.range(1) != 0 ? TestPki::Keys::Rsa2048 : TestPki::Keys::P256);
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
    ->ArgNames({"client_certificate", "rsa"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2);

// What the server does at least once per handshake with a client certificate, alone: decoding the
// client's certificate from its DER form (the Certificate message). With OpenSSL 3.0 the public key
// is decoded through the provider machinery, which costs far more than the verifications.
void BM_DecodeClientCertificate(benchmark::State& state) {
  Setup& s = setup(state.range(0) != 0 ? TestPki::Keys::Rsa2048 : TestPki::Keys::P256);
  FILE* f = std::fopen(s.client.certificate.c_str(), "r");
  X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  unsigned char* der = nullptr;
  const int size = cert ? i2d_X509(cert, &der) : -1;
  X509_free(cert);
  if (size <= 0) {
    state.SkipWithError("cannot read the client certificate");
    return;
  }
  for (auto _ : state) {
    const unsigned char* p = der;
    X509* decoded = d2i_X509(nullptr, &p, size);
    benchmark::DoNotOptimize(decoded);
    X509_free(decoded);
  }
  OPENSSL_free(der);
}
BENCHMARK(BM_DecodeClientCertificate)->ArgName("rsa")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      real_[r.benchmark_name()] = r.GetAdjustedRealTime();
      cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
      if (auto it = r.counters.find("server_us"); it != r.counters.end())
        server_[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratios() const {
    auto find = [](const std::map<std::string, double>& m, const std::string& part) {
      for (const auto& [name, v] : m)
        if (name.find(part) != std::string::npos) return v;
      return 0.0;
    };
    std::printf("\nwith / without client certificates (same run):\n");
    for (const char* keys : {"0", "1"}) {
      const std::string rsa = std::string("/rsa:") + keys;
      const double realWithout = find(real_, "client_certificate:0" + rsa),
                   realWith = find(real_, "client_certificate:1" + rsa);
      const double serverWithout = find(server_, "client_certificate:0" + rsa),
                   serverWith = find(server_, "client_certificate:1" + rsa);
      if (realWithout <= 0 || serverWithout <= 0) continue;
      std::printf("  %s keys\n", *keys == '1' ? "RSA-2048" : "P-256");
      std::printf("    request time (client and server)  %.2f x\n", realWith / realWithout);
      std::printf("    server CPU per request            %.2f x\n", serverWith / serverWithout);
      if (const double decode = find(cpu_, "DecodeClientCertificate/rsa:" + std::string(keys)); decode > 0)
        std::printf("    one certificate decode            %.2f of the server CPU without\n",
                    decode / serverWithout);
    }
  }

 private:
  std::map<std::string, double> real_, cpu_, server_;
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
