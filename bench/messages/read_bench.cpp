// Reading a large invoice request: XML parse plus the typed reader, per megabyte and per line, with
// minor page faults per request; first with the C library's default allocator settings, then with
// those the service sets at start-up (they stay in force for the rest of the process).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "common/memory.h"
#include "messages/DraveltoWSIntf.h"

namespace {

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The full fixture request with its first invoice line repeated `lines` times.
std::string largeRequest(int lines) {
  std::ifstream in(DRV_FULL_REQUEST);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string xml = ss.str();
  size_t begin = xml.find("<invoiceLine>");
  size_t end = xml.find("</invoiceLine>", begin) + std::string("</invoiceLine>").size();
  std::string line = xml.substr(begin, end - begin);
  std::string many;
  for (int i = 0; i < lines; ++i) {
    std::string l = line;
    size_t p = l.find("<lineNo>");
    size_t q = l.find("</lineNo>");
    if (p != std::string::npos && q != std::string::npos)
      l.replace(p + 8, q - p - 8, std::to_string(100000 + i));
    many += l;
  }
  xml.replace(begin, end - begin, many);
  return xml;
}

void ReadInvoice(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string xml = largeRequest(lines);
  long faults = 0;
  for (auto _ : state) {
    long before = minorFaults();
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    auto req = drv::msg::readImpExpInterface(doc.document_element());
    benchmark::DoNotOptimize(req);
    faults += minorFaults() - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
  state.counters["MB"] = static_cast<double>(xml.size()) / 1e6;
  state.counters["minflt_per_request"] =
      static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ReadInvoice)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

void ReadInvoiceServiceAllocator(benchmark::State& state) {
  static const bool tuned = drv::tuneAllocatorForLargeRequests();
  if (!tuned) state.SkipWithError("allocator settings not available");
  ReadInvoice(state);
}
BENCHMARK(ReadInvoiceServiceAllocator)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
