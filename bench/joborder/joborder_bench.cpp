// Cost per line of a "J" request of 1,000 lines (one invoice of 1,000 stored lines), sent over
// HTTPS to the real table of action codes, against the floor a per-line write cannot beat on the
// same backend and machine: a raw prepared single-row INSERT into DRV_JobOrderLine, 1,000 rows in
// one transaction. Compare the two per_line figures of one run, not absolute figures.
//
// Backends: PostgreSQL when DRV_TEST_PG_PORT is set (scripts/pg-test-cluster.sh), else SQLite.
#include <benchmark/benchmark.h>
#include <soci/soci.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/action_codes.h"
#include "convert/validation_requests.h"
#include "db/db.h"
#include "support/fixtures.h"
#include "support/https_service.h"
#include "support/test_database.h"

namespace {

using namespace drv;

constexpr int kLines = 1000;
constexpr const char* kGuid = "BENCH-INVOICE";

struct Setup {
  std::unique_ptr<test::TestDatabase> database;
  std::unique_ptr<db::Connection> conn;
  std::unique_ptr<test::HttpsService> endpoint;
  int serial = 0;
};

std::unique_ptr<Setup> build(const std::string& backend) {
  auto s = std::make_unique<Setup>();
  s->database = std::make_unique<test::TestDatabase>(backend);
  s->conn = s->database->connect();
  {
    db::Transaction t(*s->conn);
    test::Fixture f(*s->conn);
    test::InvoiceRef inv = f.invoice(kGuid);
    for (int n = 1; n <= kLines; ++n) inv.line(n);
    t.commit();
  }
  s->endpoint = std::make_unique<test::HttpsService>(s->database->settings(), app::actionCodes());
  return s;
}

void perLine(benchmark::State& state) {
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SaveJobOrder(benchmark::State& state, Setup* s) {
  for (auto _ : state) {
    state.PauseTiming();
    msg::ImpExpInterface r = test::jobOrderRequest("BENCH-" + std::to_string(++s->serial), kGuid, kLines);
    state.ResumeTiming();
    boost::system::error_code handshake;
    soap::test::Response res = s->endpoint->post(test::requestBody(r), test::kImpExpAction, handshake);
    std::optional<msg::ImpExpInterface_Res> a = test::readAnswer(res.body());
    if (handshake || !a || a->result != "OK") state.SkipWithError("the job order was not saved");
  }
  perLine(state);
}

void RawInsert(benchmark::State& state, Setup* s) {
  soci::session& sql = s->conn->session();
  int32_t jobOrderId = 0, line = 0;
  std::string guid = kGuid;
  for (auto _ : state) {
    ++jobOrderId;
    sql.begin();
    soci::statement st =
        (sql.prepare << "INSERT INTO DRV_JobOrderLine (JobOrderID, jobOrderLine, invGUID, line_No, "
                        "cpcCode) VALUES (:a, :b, :c, :b, '4000')",
         soci::use(jobOrderId, "a"), soci::use(line, "b"), soci::use(guid, "c"));
    for (line = 1; line <= kLines; ++line) st.execute(true);
    sql.commit();
  }
  perLine(state);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* port = std::getenv("DRV_TEST_PG_PORT");
  const std::string backend = port && *port ? "postgresql" : "sqlite";
  std::unique_ptr<Setup> s = build(backend);
  benchmark::RegisterBenchmark(("RawInsert/" + backend).c_str(), RawInsert, s.get())
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark(("SaveJobOrder/" + backend).c_str(), SaveJobOrder, s.get())
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(5.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
