// Memory per request for the worst shapes a client can send within the body limit, through the
// whole endpoint (envelope and message reader, the request frame, its message log on SQLite), and
// the in-flight budget of the listener at work. Not a timed test: it prints figures.
//
//   memory_bench [body MB, default 8]
//   memory_bench --write-invoice FILE LINES   (writes the valid invoice request it uses, of LINES lines)
//
// Each shape runs in a child process of its own, so that memory freed by one shape cannot hide the
// next one's: "added" is the peak resident memory the request added (VmHWM after, less VmRSS
// before, with the body already in memory), "x body" that figure over the body's size; the body
// itself is one more times its size.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/action_codes.h"
#include "app/service_interface.h"
#include "app/settings.h"
#include "app/startup.h"
#include "common/console.h"
#include "common/memory.h"
#include "messages/DraveltoWSIntf.h"
#include "soap/dispatcher.h"
#include "soap/listener.h"
#include "soap_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace drv;

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size() + 1));
  return -1;
}

void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

std::string request(const std::string& inner) {
  return envelope(
      "<ns1:ImpExpInterface xmlns:ns1=\"urn:DraveltoWSIntf\"><actionCode>I</actionCode>"
      "<webServiceReqId>M-1</webServiceReqId><processType>IM</processType><cb>X</cb>" +
      inner + "</ns1:ImpExpInterface>");
}

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

// A valid "I" request of the fixture's first invoice with its first line repeated until the body has
// about `bytes` (a real request's density: every field of a line filled).
// With `lines` > 0, exactly that many lines instead.
std::string realInvoice(std::size_t bytes, int lines = 0) {
  std::ifstream in(DRV_FULL_REQUEST);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string xml = ss.str();
  xml = xml.substr(xml.find("<tns:ImpExpInterface"));
  auto cut = [&xml](const std::string& from, const std::string& to, std::size_t after = 0) {
    const std::size_t b = xml.find(from, after);
    xml.erase(b, xml.find(to, b) + to.size() - b);
  };
  xml.replace(xml.find("<actionCode>J<"), 14, "<actionCode>I<");
  cut("<jobOrder>", "</jobOrder>");
  cut("<invoice>", "</invoice>", xml.find("</invoice>"));              // the second invoice
  cut("<invoiceLine>", "</invoiceLine>", xml.find("</invoiceLine>"));  // the second line
  xml.replace(xml.find("<addrNo>N-2</addrNo>"), 20, "<addrNo>N-2</addrNo><addrName>Notify</addrName>");
  const std::size_t begin = xml.find("<invoiceLine>");
  const std::size_t end = xml.find("</invoiceLine>", begin) + std::string("</invoiceLine>").size();
  const std::string line = xml.substr(begin, end - begin);
  std::string many;
  for (int i = 1; lines > 0 ? i <= lines : many.size() < bytes; ++i) {
    std::string l = line;
    const std::size_t p = l.find("<lineNo>"), q = l.find("</lineNo>");
    l.replace(p + 8, q - p - 8, std::to_string(i));
    many += l;
  }
  xml.replace(begin, end - begin, many);
  return envelope(xml);
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

// Runs one request through the endpoint in a child process; prints one line.
void measure(const Shape& shape, std::size_t bytes, const app::ServiceSettings& settings) {
  const pid_t pid = fork();
  if (pid != 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    return;
  }
  tuneAllocatorForLargeRequests();
  const std::string body = shape.make(bytes);
  soap::TypedDraveltoWS intf = app::serviceInterface(settings.database, app::actionCodes());
  const long before = statusKiB("VmRSS:");
  resetPeak();
  const auto start = std::chrono::steady_clock::now();
  soap::SoapAnswer answer = soap::dispatchSoap("", body, intf);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long added = statusKiB("VmHWM:") - before;
  std::string outcome = answer.status == 200 ? "answered" : "fault";
  if (const std::size_t r = answer.body.find("<result>"); r != std::string::npos)
    outcome += " " + answer.body.substr(r + 8, 2);
  if (auto fault = soap::test::faultOf(answer.body); !fault.code.empty())
    outcome += ": " + fault.text.substr(0, 60);
  std::printf("%-34s %8.2f MB %9.1f MB added %6.2f x body %8.0f ms  %s\n", shape.name, body.size() / 1e6,
              added / 1024.0, added * 1024.0 / static_cast<double>(body.size()), ms, outcome.c_str());
  std::fflush(stdout);
  _exit(0);
}

// Eight clients send a large request each at once to a listener whose budget holds three of them.
void budgetAtWork(std::size_t bytes, const app::ServiceSettings& settings) {
  tuneAllocatorForLargeRequests();
  soap::TypedDraveltoWS intf = app::serviceInterface(settings.database, app::actionCodes());
  soap::ListenerConfig config;
  config.port = 0;
  config.certificateFile = soap::test::devCertificate().certificate.string();
  config.privateKeyFile = soap::test::devCertificate().privateKey.string();
  const std::string body = request("<x>" + repeated("y", bytes) + "</x>");
  config.requestMemoryBudget = 3 * body.size() * soap::kRequestCostPerBodyByte + 1024;
  soap::Listener listener(config, intf, &msg::appendXsdTypes);
  listener.start();
  const long before = statusKiB("VmRSS:");
  resetPeak();
  constexpr int kClients = 8;
  std::atomic<int> ok{0}, busy{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      try {
        soap::test::TestClient c(listener.port(), std::chrono::seconds(120));
        if (c.handshake()) return void(++other);
        auto res = c.send(boost::beast::http::verb::post, "/soap/IDraveltoWS", body);
        (res.result_int() == 200 ? ok : res.result_int() == 503 ? busy : other)++;
      } catch (const std::exception&) {
        ++other;  // the connection closed while the refused body was still being sent
        ++busy;
      }
    });
  for (auto& t : clients) t.join();
  const long added = statusKiB("VmHWM:") - before;
  listener.stop();
  std::printf(
      "\nIn-flight budget %.0f MB (three %.1f MB requests at %zu x): %d clients at once -> %d answered, "
      "%d refused 503 (%d of them cut off while sending); peak added %.1f MB = %.2f x budget\n",
      config.requestMemoryBudget / 1e6, body.size() / 1e6, soap::kRequestCostPerBodyByte, kClients, ok.load(),
      busy.load(), other.load(), added / 1024.0,
      added * 1024.0 / static_cast<double>(config.requestMemoryBudget));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write-invoice") {  // for bench/load/run.sh
    std::ofstream(argv[2], std::ios::binary) << realInvoice(0, std::stoi(argv[3]));
    return 0;
  }
  const std::size_t bytes = static_cast<std::size_t>((argc > 1 ? std::stod(argv[1]) : 8.0) * 1e6);
  const fs::path dir = fs::temp_directory_path() / ("drv-memory-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  app::ServiceSettings settings;
  settings.database.backend = db::Backend::SQLite;
  settings.database.server = (dir / "bench.db").string();
  settings.databaseConfigured = true;
  app::createFreshDatabase(settings);

  const Shape shapes[] = {
      {"empty <invoice/> elements", [](std::size_t n) { return request(repeated("<invoice/>", n)); }},
      {"empty unknown elements <a/>", [](std::size_t n) { return request(repeated("<a/>", n)); }},
      {"attributes <a b='' c='' .../>",
       [](std::size_t n) { return request("<a " + repeated("b=\"\" ", n) + "/>"); }},
      {"one huge text (webServiceReqId)",
       [](std::size_t n) { return request("<webServiceReqId>" + repeated("R", n) + "</webServiceReqId>"); }},
      {"many small invoices",
       [](std::size_t n) {
         return request(
             repeated("<invoice><invoiceNo>F</invoiceNo><invoiceLine><lineNo>1</lineNo>"
                      "</invoiceLine></invoice>",
                      n));
       }},
      {"real invoice lines (fixture)", [](std::size_t n) { return realInvoice(n); }},
      {"small real request", [](std::size_t) { return realInvoice(1); }},
  };
  std::printf(
      "Body about %.1f MB; request cost charged to the budget: %zu x body; per-body-byte limits: one XML "
      "node per %zu bytes, objects %zu x body (+%zu MiB)\n\n",
      bytes / 1e6, soap::kRequestCostPerBodyByte, soap::kBytesPerXmlNode, soap::kObjectBytesPerBodyByte,
      soap::kObjectAllowance >> 20);
  for (const Shape& s : shapes) measure(s, bytes, settings);
  budgetAtWork(bytes, settings);
  fs::remove_all(dir);
}
