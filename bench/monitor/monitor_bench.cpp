// The message monitor's reads over a message log of 1,000,000 entries (a month at one call every
// two seconds; one answer row each, every third entry related to one of 1,000 invoices), with the
// indexes of the start-up upgrade: the first page of 50, a page deep in the log, each filter, one
// call whole, and the traffic figures.
//
// Backends: SQLite always; PostgreSQL when DRV_TEST_PG_PORT is set (scripts/pg-test-cluster.sh).
// Filling the log takes a minute or two per backend; DRV_BENCH_MONITOR_ENTRIES makes it smaller.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "monitor/message_queries.h"
#include "support/test_database.h"

namespace {

using namespace drv;

// An unset or empty variable gives the default. logOf fills the log with this count and
// registerAll derives its filter values from it, so both must see the same environment.
long entries() {
  const char* n = std::getenv("DRV_BENCH_MONITOR_ENTRIES");
  return n && *n ? std::atol(n) : 1'000'000;
}

// Members are destroyed in reverse order, so the connection closes before the database it came
// from goes away.
struct Log {
  std::unique_ptr<test::TestDatabase> database;
  std::unique_ptr<db::Connection> conn;
};

// Both branches must produce the same rows, or the figures of the two backends cannot be compared.
// Entry i is stamped 2*i seconds after 2026-01-01, and its action code follows i % 4.
void fill(db::Connection& c, long n) {
  const std::string count = std::to_string(n);
  if (c.dialect() == db::Dialect::PostgreSQL) {
    c.execute(
        "INSERT INTO DRV_Invoice (invGUID, InvoiceNo, deleted) SELECT 'GUID-' || i, 'NO-' || i, 0 FROM "
        "generate_series(1, 1000) i");
    c.execute(
        "INSERT INTO DRV_Message (MessageTime, MessageType, ActionCode, webServiceReqId, processType, InOut, "
        "MessageXML, ResponseXML, insert_user, Status) SELECT TIMESTAMP '2026-01-01 00:00:00' + i * INTERVAL "
        "'2 "
        "seconds', 'IMPEXP', (ARRAY['I','IU','J','GPI'])[i % 4 + 1], 'REQ-' || i, 'IM', 'GELEN', "
        "'<ImpExpInterface><n>' || i || '</n></ImpExpInterface>', '', 0, CASE WHEN i % 10 = 0 THEN 10 ELSE 1 "
        "END "
        "FROM generate_series(1, " +
        count + ") i");
  } else {
    c.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO "
        "DRV_Invoice "
        "(invGUID, InvoiceNo, deleted) SELECT 'GUID-' || i, 'NO-' || i, 0 FROM n");
    c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
              ") INSERT INTO DRV_Message (MessageTime, MessageType, ActionCode, webServiceReqId, "
              "processType, InOut, "
              "MessageXML, ResponseXML, insert_user, Status) SELECT datetime('2026-01-01 00:00:00', '+' || "
              "(i * 2) || "
              "' seconds'), 'IMPEXP', CASE i % 4 WHEN 0 THEN 'I' WHEN 1 THEN 'IU' WHEN 2 THEN 'J' ELSE 'GPI' "
              "END, 'REQ-' "
              "|| i, 'IM', 'GELEN', '<ImpExpInterface><n>' || i || '</n></ImpExpInterface>', '', 0, CASE "
              "WHEN i % 10 = "
              "0 THEN 10 ELSE 1 END FROM n");
  }
  // Reads the status back from the stored rows. With MessageID counting from 1 like i, message 20
  // gets '150', message 10 '999' and message 7 'OK'.
  c.execute(
      "INSERT INTO DRV_MessageReturn (MessageID, errorCode, errorDescription) SELECT MessageID, CASE WHEN "
      "Status "
      "= 1 THEN 'OK' WHEN MessageID % 20 = 0 THEN '150' ELSE '999' END, 'x' FROM DRV_Message");
  // The modulus keeps the record id within 1 to 1000, the number of invoices inserted above.
  c.execute(
      "INSERT INTO DRV_MessageRelation (MessageID, RelationType, RelationRecordId) SELECT MessageID, 'INV', "
      "MessageID % 1000 + 1 FROM DRV_Message WHERE MessageID % 3 = 0");
  // Refreshes the planner's statistics after the bulk load, so that its choice of index rests on
  // the filled tables.
  c.execute("ANALYZE");
}

// The library may call a benchmark function several times to settle its iteration count; the
// static map makes the costly fill happen once per backend.
Log& logOf(const std::string& backend) {
  static std::map<std::string, std::unique_ptr<Log>> logs;
  auto& l = logs[backend];
  if (!l) {
    l = std::make_unique<Log>();
    l->database = std::make_unique<test::TestDatabase>(backend);
    l->conn = l->database->connect();
    fill(*l->conn, entries());
  }
  return *l;
}

void run(benchmark::State& state, const std::string& backend,
         const std::function<void(db::Connection&)>& read) {
  // Fetched before the loop, so a first call's filling is not timed.
  Log& log = logOf(backend);
  for (auto _ : state) read(*log.conn);
}

// The filter is built once, outside the timing. An empty page is reported as an error, since a
// filter that matches nothing would look fast.
void page(benchmark::State& state, const std::string& backend,
          const std::function<void(monitor::CallFilter&)>& set) {
  monitor::CallFilter f;
  set(f);
  run(state, backend, [&](db::Connection& c) {
    auto p = monitor::findCalls(c, f);
    benchmark::DoNotOptimize(p);
    if (p.rows.empty()) state.SkipWithError("no rows");
  });
}

void registerAll() {
  std::vector<std::string> backends{"sqlite"};
  if (const char* pg = std::getenv("DRV_TEST_PG_PORT"); pg && *pg) backends.push_back("postgresql");
  const long n = entries();
  for (const auto& b : backends) {
    // The benchmarks run after registerAll has returned, so the registered lambdas capture b and n
    // by value.
    auto reg = [&](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark((name + "/" + b).c_str(), fn)->Unit(benchmark::kMillisecond)->MinTime(0.5);
    };
    reg("FirstPage", [b](benchmark::State& s) { page(s, b, [](monitor::CallFilter&) {}); });
    reg("PageInTheMiddle",
        [b, n](benchmark::State& s) { page(s, b, [n](monitor::CallFilter& f) { f.before = n / 2; }); });
    // Request ids are unique, so this finds a single entry: REQ-333333 of 1,000,000.
    reg("ByRequestId", [b, n](benchmark::State& s) {
      page(s, b, [n](monitor::CallFilter& f) { f.requestId = "REQ-" + std::to_string(n / 3); });
    });
    reg("ByResultER", [b](benchmark::State& s) {
      page(s, b, [](monitor::CallFilter& f) { f.status = monitor::kStatusError; });
    });
    reg("ByActionCode",
        [b](benchmark::State& s) { page(s, b, [](monitor::CallFilter& f) { f.actionCode = "GPI"; }); });
    reg("ByErrorCode",
        [b](benchmark::State& s) { page(s, b, [](monitor::CallFilter& f) { f.errorCode = "150"; }); });
    // With ids counted from 1, invoice 500 belongs to messages where MessageID % 1000 is 499 and
    // MessageID % 3 is 0: 2499, 5499 and so on. A log shorter than 2,499 entries has no match.
    reg("ByInvoiceNumber",
        [b](benchmark::State& s) { page(s, b, [](monitor::CallFilter& f) { f.invoice = "NO-500"; }); });
    // The day spans roughly entries 172,800 to 216,000 (345,600 and 432,000 seconds at two per
    // entry), so a much smaller log ends before it.
    reg("ByDateRange", [b](benchmark::State& s) {
      page(s, b, [](monitor::CallFilter& f) {
        f.from = *DateTime::parseDb("2026-01-05 00:00:00");
        f.to = *DateTime::parseDb("2026-01-06 00:00:00");
      });
    });
    // Integer division rounds the id down to a multiple of 3, so the call has a relation row: n =
    // 50 gives 16, 5, then 15.
    reg("OneCall", [b, n](benchmark::State& s) {
      run(s, b, [n](db::Connection& c) { benchmark::DoNotOptimize(monitor::loadCall(c, n / 3 / 3 * 3)); });
    });
    // The end is the last entry's time, not the clock's, which keeps the figures tied to the
    // filled data.
    reg("Traffic", [b, n](benchmark::State& s) {
      const DateTime end = monitor::addSeconds(*DateTime::parseDb("2026-01-01 00:00:00"), 2LL * n);
      run(s, b, [end](db::Connection& c) { benchmark::DoNotOptimize(monitor::loadTraffic(c, end)); });
    });
  }
}

}  // namespace

// Registration must come after Initialize and before the run. Logs are filled on first use, so a
// backend excluded by the benchmark filter costs no filling.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
