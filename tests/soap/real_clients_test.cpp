// SOAP clients from Debian's packages (Python's zeep, PHP's SoapClient) against a listener that
// requires client certificates: with one they call ServiceTest, without one they are refused.
#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "soap/listener.h"
#include "soap_test_support.h"
#include "test_pki.h"

namespace drv::soap::test {
namespace {

// A status of -1 means the command could not be started or did not exit by itself, for example
// because a signal ended it.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the command through the shell with its error stream folded into the output. The pipe is
// read to its end before pclose waits, since a child that still had output to write could
// otherwise block on a full pipe.
Outcome run(const std::string& command) {
  Outcome r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Makes the shell take a path as one word; s must not itself contain a single quote.
std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

struct Client {
  const char* name;
  const char* probe;  // exits 0 iff the client is installed
  std::string command;
};

TEST(RealClients, CallWithAClientCertificateAndAreRefusedWithoutOne) {
  const std::string dir = DRV_CLIENTS_DIR;
  const Client clients[] = {
      {"zeep", "/usr/bin/python3 -c 'import zeep' 2>/dev/null",
       "/usr/bin/python3 " + dir + "/zeep_service_test.py"},
      {"php", "php -r 'exit(class_exists(\"SoapClient\") ? 0 : 1);' 2>/dev/null",
       "php " + dir + "/php_service_test.php"},
  };
  TestPki ca("DraveltoWS Test CA");
  auto server = ca.server();
  auto erp = ca.client("erp-1");
  ListenerConfig config;
  // Port 0 lets the system pick a free port, so the real one is asked for only after start().
  config.port = 0;
  config.certificateFile = server.certificate.string();
  config.privateKeyFile = server.privateKey.string();
  config.clientCaFile = ca.caCertificate().string();
  FakeDraveltoWS intf;
  Listener listener(config, intf, &appendFakeTypes);
  listener.start();
  const std::string base = "https://localhost:" + std::to_string(listener.port());
  const std::string common = " " + quoted(base) + " " + quoted(ca.caCertificate().string());

  int ran = 0;
  for (const auto& c : clients) {
    if (std::system(c.probe) != 0) {
      std::printf("%s is not installed (scripts/setup.sh installs it)\n", c.name);
      continue;
    }
    ++ran;
    Outcome with = run(c.command + common + " " + quoted(erp.certificate.string()) + " " +
                       quoted(erp.privateKey.string()));
    EXPECT_EQ(with.status, 0) << c.name << ": " << with.output;
    // The whole output must match, so a warning on the error stream fails this too.
    EXPECT_EQ(with.output, "00\n") << c.name;
    Outcome without = run(c.command + common);
    EXPECT_NE(without.status, 0) << c.name << ": " << without.output;
  }
  // One installed client is enough for the test to count.
  if (ran == 0) GTEST_SKIP() << "neither zeep nor PHP's SoapClient is installed";
}

}  // namespace
}  // namespace drv::soap::test
