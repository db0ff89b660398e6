// Cost of the declaration-status queries and of the affected-record rows per invoice line, on an
// invoice of 1,000 lines used by 100 pre-declarations (10 lines each, each pre-declaration in a
// file of its own: registered, in registration or cancelled in turn).
//
// Backends: SQLite always; PostgreSQL when DRV_TEST_PG_PORT is set (scripts/pg-test-cluster.sh).
// Counters: per_line = wall time per invoice line; minflt_per_line = minor page faults per line.
// IndexedLookup, one single-row key lookup per line, is the floor a per-line query cannot beat on
// the same backend and machine: compare against it rather than against absolute figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "alarm/alarm.h"
#include "db/db.h"
#include "declaration/declaration_status.h"
#include "support/fixtures.h"
#include "support/test_database.h"

namespace {

using namespace drv;

constexpr int kLines = 1000;
constexpr int kPreDeclarations = 100;
constexpr const char* kGuid = "BENCH-INVOICE";

struct Setup {
  std::unique_ptr<test::TestDatabase> database;
  std::unique_ptr<db::Connection> conn;
  int32_t invoiceId = 0;
  std::vector<int32_t> lineIds;  // InvoiceLineID of line_No i + 1
};

std::unique_ptr<Setup> build(const std::string& backend) {
  auto s = std::make_unique<Setup>();
  s->database = std::make_unique<test::TestDatabase>(backend);
  s->conn = s->database->connect();
  db::Transaction t(*s->conn);
  test::Fixture f(*s->conn);
  auto inv = f.invoice(kGuid);
  s->invoiceId = inv.id();
  const int perPreDeclaration = kLines / kPreDeclarations;
  for (int p = 0; p < kPreDeclarations; ++p) {
    test::FileRef file = f.file();
    switch (p % 3) {
      case 0:
        file.registered("IM");
        break;
      case 1:
        file.inRegistration("EX");
        break;
      default:
        file.registered("AN").cancelled();
        break;
    }
    test::PreDeclarationRef pre = f.preDeclaration().inFile(file);
    for (int i = 0; i < perPreDeclaration; ++i) {
      test::InvoiceLineRef line = inv.line(p * perPreDeclaration + i + 1);
      line.in(pre);
      s->lineIds.push_back(line.id());
    }
  }
  t.commit();
  // Fresh statistics for the planner after the bulk load.
  s->conn->execute("ANALYZE");
  return s;
}

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void perLine(benchmark::State& state, long faults) {
  state.counters["per_line"] =
      benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["minflt_per_line"] =
      benchmark::Counter(static_cast<double>(faults) / (static_cast<double>(state.iterations()) * kLines),
                         benchmark::Counter::kDefaults);
}

void IndexedLookup(benchmark::State& state, Setup* s) {
  const long before = minorFaults();
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      auto id = s->conn->scalar(
          "SELECT InvoiceLineID FROM DRV_InvoiceLine WITH (NOLOCK) WHERE InvoiceID = ? AND line_No = ?",
          {db::Value(s->invoiceId), db::Value(i + 1)});
      benchmark::DoNotOptimize(id);
    }
  }
  perLine(state, minorFaults() - before);
}

// What the invoice and job-order operations ask per line.
void FaturaKalemiIcinOnBeyannameler(benchmark::State& state, Setup* s) {
  const long before = minorFaults();
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      declaration::PreDeclarationsType r = declaration::FaturaKalemiIcinOnBeyannameler(
          *s->conn, kGuid, i + 1, s->lineIds[static_cast<size_t>(i)]);
      if (r.Count != 1) state.SkipWithError("unexpected pre-declarations");
      benchmark::DoNotOptimize(r);
    }
  }
  perLine(state, minorFaults() - before);
}

// The same answers for the whole invoice at once, looked up per line as the operations do.
void FaturaKalemleriIcinOnBeyannameler(benchmark::State& state, Setup* s) {
  const long before = minorFaults();
  for (auto _ : state) {
    declaration::InvoicePreDeclarations all = declaration::FaturaKalemleriIcinOnBeyannameler(*s->conn, kGuid);
    for (int i = 0; i < kLines; ++i)
      if (all.forLine(i + 1, s->lineIds[static_cast<size_t>(i)]).Count != 1)
        state.SkipWithError("unexpected pre-declarations");
    benchmark::DoNotOptimize(all);
  }
  perLine(state, minorFaults() - before);
}

void FaturaTescilDurumu(benchmark::State& state, Setup* s) {
  const long before = minorFaults();
  for (auto _ : state) {
    declaration::TescilDurumlariType r = declaration::FaturaTescilDurumu(*s->conn, kGuid);
    if (!r.IthalatVar || !r.IhracatVar || r.AntrepoVar) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(r);
  }
  perLine(state, minorFaults() - before);
}

// One alarm over every line of the invoice, as the invoice operations raise it; rolled back so
// every iteration starts from an alarm without rows.
void AlarmEtkilenenEkle(benchmark::State& state, Setup* s) {
  const convert::RegionalSettings settings = convert::RegionalSettings::classic();
  const long before = minorFaults();
  for (auto _ : state) {
    db::Transaction t(*s->conn);
    const int32_t alarm = alarm::AlarmTetikle(*s->conn, alarm::kIlgiFatura, 1, "bench");
    for (int i = 0; i < kLines; ++i)
      alarm::AlarmEtkilenenEkle(*s->conn, alarm, alarm::kAciklamaFaturaGuncelleme, "4711", kGuid, i + 1,
                                s->lineIds[static_cast<size_t>(i)], settings);
    state.PauseTiming();
    const int rows =
        s->conn->scalar("SELECT COUNT(*) FROM DRV_AlarmEtkilenen WHERE AlarmID = ?", {db::Value(alarm)})
            ->asInt();
    if (rows != 2 * kPreDeclarations) state.SkipWithError("unexpected number of affected-record rows");
    t.rollback();
    state.ResumeTiming();
  }
  perLine(state, minorFaults() - before);
}

// The alarm of AlarmEtkilenenEkle, for the whole invoice in one call.
void AlarmEtkilenenEkleFatura(benchmark::State& state, Setup* s) {
  const convert::RegionalSettings settings = convert::RegionalSettings::classic();
  std::vector<alarm::AlarmLine> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back({i + 1, s->lineIds[static_cast<size_t>(i)]});
  const long before = minorFaults();
  for (auto _ : state) {
    db::Transaction t(*s->conn);
    const int32_t alarm = alarm::AlarmTetikle(*s->conn, alarm::kIlgiFatura, 1, "bench");
    alarm::AlarmEtkilenenEkle(*s->conn, alarm, alarm::kAciklamaFaturaGuncelleme, "4711", kGuid, lines,
                              settings);
    state.PauseTiming();
    const int rows =
        s->conn->scalar("SELECT COUNT(*) FROM DRV_AlarmEtkilenen WHERE AlarmID = ?", {db::Value(alarm)})
            ->asInt();
    if (rows != 2 * kPreDeclarations) state.SkipWithError("unexpected number of affected-record rows");
    t.rollback();
    state.ResumeTiming();
  }
  perLine(state, minorFaults() - before);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> backends{"sqlite"};
  const char* port = std::getenv("DRV_TEST_PG_PORT");
  if (port && *port) backends.push_back("postgresql");

  std::vector<std::unique_ptr<Setup>> setups;
  for (const std::string& b : backends) {
    setups.push_back(build(b));
    Setup* s = setups.back().get();
    using Body = void (*)(benchmark::State&, Setup*);
    const std::pair<const char*, Body> bodies[] = {
        {"IndexedLookup/", IndexedLookup},
        {"FaturaKalemiIcinOnBeyannameler/", FaturaKalemiIcinOnBeyannameler},
        {"FaturaKalemleriIcinOnBeyannameler/", FaturaKalemleriIcinOnBeyannameler},
        {"FaturaTescilDurumu/", FaturaTescilDurumu},
        {"AlarmEtkilenenEkle/", AlarmEtkilenenEkle},
        {"AlarmEtkilenenEkleFatura/", AlarmEtkilenenEkleFatura},
    };
    for (const auto& [name, body] : bodies)
      benchmark::RegisterBenchmark((name + b).c_str(), body, s)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(2.0);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
