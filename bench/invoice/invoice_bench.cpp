// Cost of "I", "IU" and "J" per invoice line, end to end over HTTPS on PostgreSQL, against the floor
// of one prepared single-row INSERT into DRV_InvoiceLine on the same database in the same run. At the
// end the per-line ratios to that floor are printed; compare only figures of one run.
//
// Needs DRV_TEST_PG_HOST/PORT/USER (scripts/pg-test-cluster.sh); the run works in a fresh database.
// Counters: per_line = wall time per line (per row for the floor); statements_per_line = statements
// the service sent to the server per line (every libpq execution, counted in this process);
// minflt_per_line = minor page faults per line. Before the timed runs one call of each kind with
// 100 lines is profiled: its statements by shape, so a per-line statement shows as a count of ~100.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <soci/soci.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/action_codes.h"
#include "convert/validation_requests.h"
#include "db/db.h"
#include "messages/DraveltoWSIntf.h"
#include "support/https_service.h"
#include "support/test_database.h"

namespace {

// ---- statements sent, counted at libpq ----------------------------------------------------------

std::atomic<long> g_statements{0};
std::atomic<bool> g_profiling{false};
std::mutex g_shapesMutex;
std::map<std::string, long> g_shapes;

void noteStatement(const char* sql) {
  g_statements.fetch_add(1, std::memory_order_relaxed);
  if (!g_profiling.load(std::memory_order_relaxed) || !sql) return;
  std::string shape;
  for (const char* p = sql; *p && shape.size() < 110; ++p)
    if (!(*p == ' ' && (shape.empty() || shape.back() == ' '))) shape += *p == '\n' ? ' ' : *p;
  std::lock_guard<std::mutex> lock(g_shapesMutex);
  ++g_shapes[shape];
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" PGresult* PQexec(PGconn* conn, const char* query) {
  static const auto next = real<PGresult* (*)(PGconn*, const char*)>("PQexec");
  noteStatement(query);
  return next(conn, query);
}

extern "C" PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                                  const char* const* paramValues, const int* paramLengths,
                                  const int* paramFormats, int resultFormat) {
  static const auto next = real<PGresult* (*)(PGconn*, const char*, int, const Oid*, const char* const*,
                                              const int*, const int*, int)>("PQexecParams");
  noteStatement(command);
  return next(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
}

extern "C" PGresult* PQexecPrepared(PGconn* conn, const char* stmtName, int nParams,
                                    const char* const* paramValues, const int* paramLengths,
                                    const int* paramFormats, int resultFormat) {
  static const auto next =
      real<PGresult* (*)(PGconn*, const char*, int, const char* const*, const int*, const int*, int)>(
          "PQexecPrepared");
  noteStatement(stmtName);
  return next(conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat);
}

namespace {

using namespace drv;

constexpr const char* kJobOrderInvoice = "BENCH-J";
constexpr int kJobOrderLines = 1000;

struct Setup {
  std::unique_ptr<test::TestDatabase> database;
  std::unique_ptr<db::Connection> conn;
  std::unique_ptr<test::HttpsService> endpoint;
};

Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.database = std::make_unique<test::TestDatabase>("postgresql");
    s.conn = s.database->connect();
    s.endpoint = std::make_unique<test::HttpsService>(s.database->settings(), app::actionCodes());
    return s;
  }();
  return s;
}

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// A line with the usual columns filled, on top of `model` (a line validation accepts).
msg::invoiceLine line(const msg::invoiceLine& model, int32_t no) {
  msg::invoiceLine l = model;
  l.set_lineNo(no);
  l.set_amount(Decimal::of("12345678901234.5678"));
  l.set_amountCIF(Decimal::of("130.25"));
  l.set_quantity(Decimal::of("12.5"));
  l.set_unit_("KG");
  l.set_gWeight(Decimal::of("13.1"));
  l.set_nWeight(Decimal::of("12.9"));
  l.set_businessUnitCodeSent("BU");
  msg::item it;
  it.set_itemNo("M " + std::to_string(no));
  it.set_itemDesc("Malzeme açıklaması " + std::to_string(no));
  it.set_unitPrice(Decimal::of("2.5"));
  it.set_hsCode("847130000000");
  l.set_item(it);
  msg::order o;
  o.set_orderNo("PO-1");
  o.set_orderLineNo(no);
  o.set_orderDate(*DateTime::parseXml("2024-05-01T10:00:00+03:00"));
  l.set_order(o);
  msg::additionalFields vat;
  vat.set_type_("VATRATE");
  vat.set_value("18");
  l.set_additionalFields({vat});
  return l;
}

msg::ImpExpInterface invoiceRequest(const std::string& actionCode, const std::string& guid, int lines) {
  msg::ImpExpInterface r = test::completeRequest(actionCode, "IM");
  r.set_webServiceReqId("BENCH");
  msg::invoice& inv = r.invoice[0];
  inv.set_invoiceNo("F-" + guid);
  inv.set_invGUID(guid);
  const msg::invoiceLine model = inv.invoiceLine[0];
  inv.invoiceLine.clear();
  inv.invoiceLine.reserve(static_cast<size_t>(lines));
  for (int i = 1; i <= lines; ++i) inv.invoiceLine.push_back(line(model, i));
  return r;
}

// Per-line counters of one benchmark run.
struct Counted {
  long statements = g_statements.load();
  long faults = minorFaults();

  void report(benchmark::State& state, long lines) const {
    const double n = static_cast<double>(state.iterations() * lines);
    state.counters["per_line"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["statements_per_line"] = static_cast<double>(g_statements.load() - statements) / n;
    state.counters["minflt_per_line"] = static_cast<double>(minorFaults() - faults) / n;
  }
};

// One call over HTTPS; true when it was answered "OK".
bool call(const msg::ImpExpInterface& r) {
  boost::system::error_code handshake;
  soap::test::Response res = setup().endpoint->post(test::requestBody(r), test::kImpExpAction, handshake);
  std::optional<msg::ImpExpInterface_Res> a = test::readAnswer(res.body());
  if (!handshake && a && a->result == "OK") return true;
  static std::atomic<int> shown{0};
  if (shown++ < 3) {
    std::fprintf(stderr, "%s not answered OK:", r.actionCode.c_str());
    if (a)
      for (const std::string& e : test::entries(*a)) std::fprintf(stderr, " [%s]", e.c_str());
    else
      std::fprintf(stderr, " %s", res.body().substr(0, 300).c_str());
    std::fprintf(stderr, "\n");
  }
  return false;
}

// The floor: one prepared INSERT of a line's columns per row, rows in one transaction.
void BM_PreparedInsert(benchmark::State& state) {
  Setup& s = setup();
  const long rows = state.range(0);
  soci::session& sql = s.conn->session();
  int invoiceId = 999999, lineNo = 0;
  std::string amount = "12345678901234.5678", unit = "KGM", itemNo = "M1", itemDesc = "Malzeme açıklaması";
  std::string zero = "0";
  std::tm orderDate = DateTime::parseXml("2024-05-01T07:00:00")->toTm();
  const Counted counted;
  for (auto _ : state) {
    db::Transaction t(*s.conn);
    soci::statement st =
        (sql.prepare
             << "INSERT INTO DRV_InvoiceLine (InvoiceID, line_No, amount, amountCIF, quantity, "
                "statisticalQuantity, unit, statisticalUoM, UnitPrice, gWeight, nWeight, "
                "businessUnitCodeSent, businessUnitCodeReceived, orderNo, orderLineNo, orderDate, hsCode, "
                "itemNo, itemDesc, VATRATE, iprOrNot, banderolePartsExist, rdCenterDocUsage, "
                "exemptionCommitment, imeiPartsExist, navigationExists, korvalinkExists, mapCommanderShip, "
                "ozonePermission, deleted) VALUES (:i, :n, CAST(:a AS NUMERIC), CAST(:a2 AS NUMERIC), "
                "CAST(:q AS NUMERIC), CAST(:q2 AS NUMERIC), :u, :u2, CAST(:p AS NUMERIC), CAST(:g AS "
                "NUMERIC), "
                "CAST(:w AS NUMERIC), :b, :b2, :o, :ol, :od, :h, :it, :id, 18, :z1, :z2, :z3, :z4, :z5, :z6, "
                ":z7, :z8, :z9, 0) RETURNING InvoiceLineID",
         soci::use(invoiceId), soci::use(lineNo), soci::use(amount), soci::use(amount), soci::use(amount),
         soci::use(amount), soci::use(unit), soci::use(unit), soci::use(amount), soci::use(amount),
         soci::use(amount), soci::use(itemNo), soci::use(itemNo), soci::use(itemNo), soci::use(lineNo),
         soci::use(orderDate), soci::use(itemNo), soci::use(itemNo), soci::use(itemDesc), soci::use(zero),
         soci::use(zero), soci::use(zero), soci::use(zero), soci::use(zero), soci::use(zero), soci::use(zero),
         soci::use(zero), soci::use(zero));
    int id = 0;
    st.exchange_for_rowset(soci::into(id));
    for (long i = 0; i < rows; ++i) {
      lineNo = static_cast<int>(i + 1);
      st.execute(true);
    }
    t.commit();
  }
  counted.report(state, rows);
}

void BM_SaveInvoice(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  static int next = 0;
  const Counted counted;
  for (auto _ : state) {
    state.PauseTiming();
    msg::ImpExpInterface r = invoiceRequest("I", "BENCH-I-" + std::to_string(++next), lines);
    state.ResumeTiming();
    if (!call(r)) state.SkipWithError("answer was not OK");
  }
  counted.report(state, lines);
}

void BM_UpdateInvoice(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string guid = "BENCH-IU-" + std::to_string(lines);
  // The library may run this function more than once: the invoice is stored by the first run.
  static std::set<int> stored;
  if (stored.insert(lines).second && !call(invoiceRequest("I", guid, lines)))
    state.SkipWithError("store failed");
  const msg::ImpExpInterface r = invoiceRequest("IU", guid, lines);
  const Counted counted;
  for (auto _ : state)
    if (!call(r)) state.SkipWithError("answer was not OK");
  counted.report(state, lines);
}

void BM_SaveJobOrder(benchmark::State& state) {
  static int next = 0;
  const Counted counted;
  for (auto _ : state) {
    state.PauseTiming();
    msg::ImpExpInterface r =
        test::jobOrderRequest("BENCH-JO-" + std::to_string(++next), kJobOrderInvoice, kJobOrderLines);
    state.ResumeTiming();
    if (!call(r)) state.SkipWithError("answer was not OK");
  }
  counted.report(state, kJobOrderLines);
}

BENCHMARK(BM_PreparedInsert)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_SaveInvoice)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);
BENCHMARK(BM_SaveInvoice)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UpdateInvoice)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_SaveJobOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// One call of `r` (of `lines` lines) with its statements listed by shape, most frequent first.
void profile(const char* label, const msg::ImpExpInterface& r, int lines) {
  {
    std::lock_guard<std::mutex> lock(g_shapesMutex);
    g_shapes.clear();
  }
  const long before = g_statements.load();
  g_profiling = true;
  const bool good = call(r);
  g_profiling = false;
  const long n = g_statements.load() - before;
  std::printf("%s, %d lines%s: %ld statements, %.2f per line\n", label, lines, good ? "" : " (NOT OK)", n,
              static_cast<double>(n) / lines);
  std::vector<std::pair<long, std::string>> shapes;
  for (const auto& [shape, count] : g_shapes) shapes.emplace_back(count, shape);
  std::sort(shapes.rbegin(), shapes.rend());
  for (const auto& [count, shape] : shapes) std::printf("  %5ld  %s\n", count, shape.c_str());
}

// Keeps each run's per-line time so that the ratios to the INSERT floor can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("per_line");
      if (it != r.counters.end() && !r.error_occurred) perLine_[r.benchmark_name()] = it->second.value;
      if (!r.error_occurred && r.iterations > 0) perCall_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratios() const {
    auto find = [](const std::map<std::string, double>& m, const std::string& prefix) {
      for (const auto& [name, v] : m)
        if (name.rfind(prefix, 0) == 0) return v;
      return 0.0;
    };
    const double floor = find(perLine_, "BM_PreparedInsert/1000");
    if (floor <= 0) return;
    std::printf("\nper line / prepared INSERT per row (same run):\n");
    for (const auto& [name, v] : perLine_) std::printf("  %-40s %6.2f x\n", name.c_str(), v / floor);
    const double thousand = find(perCall_, "BM_SaveInvoice/1000/");
    const double tenThousand = find(perCall_, "BM_SaveInvoice/10000/");
    if (thousand > 0 && tenThousand > 0)
      std::printf("I of 10,000 lines / I of 1,000 lines (call time): %.2f x\n", tenThousand / thousand);
  }

 private:
  std::map<std::string, double> perLine_, perCall_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DRV_TEST_PG_PORT")) {
    std::fprintf(stderr, "invoice_bench needs PostgreSQL: set DRV_TEST_PG_HOST/PORT/USER\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (!call(invoiceRequest("I", kJobOrderInvoice, kJobOrderLines))) {
    std::fprintf(stderr, "the invoice of the job orders could not be stored\n");
    return 1;
  }
  profile("I", invoiceRequest("I", "PROFILE", 100), 100);
  profile("IU", invoiceRequest("IU", "PROFILE", 100), 100);
  profile("J", test::jobOrderRequest("PROFILE", kJobOrderInvoice, 100), 100);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratios();
  benchmark::Shutdown();
  return 0;
}
