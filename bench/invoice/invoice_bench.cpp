// What a large invoice or job order costs where the database is across a network: "I", "IU", "J"
// and "JU" of 1, 100, 1,000 and 10,000 lines (and on request the follow-ups "BWH", "UBWH", "R",
// "DC", "JC", "IC" over them), end to end over HTTPS on PostgreSQL, each call timed
//   direct   the service talks to the server on loopback (the database's own speed), and
//   proxied  through a loopback proxy that holds every packet for a while each way (default 0.5 ms),
// beside the floor of the same run: COPY of as many rows into DRV_InvoiceLine, direct and proxied.
// Per call it counts round trips (times the service spoke to the server after the server had spoken:
// counted at the socket calls of this process, and by the proxy when proxied) and statements (libpq
// executions, pipelined ones included) and the peak resident memory a case added to the process
// (service and client together: the request body, its answer, the database client's buffers; the
// heap keeps what earlier calls freed, so this is what a case needed beyond that: a call's own
// peak is memory_bench's figure). Compare only figures of one run.
//
//   invoice_bench [--lines 1,100,1000,10000] [--kinds I,IU,J,JU,BWH,...] [--delay-us 500] [--no-proxy]
//                 [--no-profile] [--repeats N] [--replay HOURS]
// Needs DRV_TEST_PG_HOST/PORT/USER (scripts/pg-test-cluster.sh); the run works in a fresh database.
// The process sets its allocator as the programs do, and the database's statistics are brought up
// to date once the stored invoices and job orders are made (as a database in use has them: without,
// the planner takes the tables for empty and joins the lines of every invoice to find one invoice's).
// --repeats N: calls per case from 1,000 lines up (default 3 at 1,000, 1 above).
// --replay HOURS: each "I", "IU", "J" and "JU" case is run a second time ("I+r", ...) through a service
// with [MessageLog] ReplayRepeatedCalls=HOURS (every request its own webServiceReqId, so none is a
// replay): what the look-up and the key lock add to a call, as a ratio at the end.
// Before the timed calls one call of each kind with 100 lines is profiled (direct): its statements
// by shape, so a statement run per line shows with a count of ~100.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/action_codes.h"
#include "common/memory.h"
#include "convert/validation_requests.h"
#include "db/db.h"
#include "delay_proxy.h"
#include "messages/DraveltoWSIntf.h"
#include "support/followup_requests.h"
#include "support/https_service.h"
#include "support/test_database.h"

namespace {

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// ---- statements and round trips, counted in this process ----------------------------------------

std::atomic<long> g_statements{0};
thread_local int t_inExec = 0;  // PQexec* send through PQsendQuery*: count the statement once
std::atomic<long> g_roundTrips{0};
std::atomic<bool> g_profiling{false};
std::mutex g_shapesMutex;
std::map<std::string, long> g_shapes;

// Per socket: what this process did last on it (0 nothing yet, 1 sent, 2 received).
constexpr int kMaxFd = 1 << 16;
std::atomic<unsigned char> g_lastOnSocket[kMaxFd];

void noteStatement(const char* sql) {
  if (t_inExec > 0) return;
  g_statements.fetch_add(1, std::memory_order_relaxed);
  if (!g_profiling.load(std::memory_order_relaxed) || !sql) return;
  std::string shape;
  for (const char* p = sql; *p && shape.size() < 110; ++p)
    if (!(*p == ' ' && (shape.empty() || shape.back() == ' '))) shape += *p == '\n' ? ' ' : *p;
  std::lock_guard<std::mutex> lock(g_shapesMutex);
  ++g_shapes[shape];
}

}  // namespace

// libpq does its socket I/O with send() and recv(); the HTTPS side and the proxy use other calls.
extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, int)>("send");
  const ssize_t r = next(fd, buf, n, flags);
  if (r > 0 && fd >= 0 && fd < kMaxFd && g_lastOnSocket[fd].exchange(1) != 1) g_roundTrips.fetch_add(1);
  return r;
}

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
  static const auto next = real<ssize_t (*)(int, void*, size_t, int)>("recv");
  const ssize_t r = next(fd, buf, n, flags);
  if (r > 0 && fd >= 0 && fd < kMaxFd) g_lastOnSocket[fd].store(2);
  return r;
}

extern "C" int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  static const auto next = real<int (*)(int, const struct sockaddr*, socklen_t)>("connect");
  if (fd >= 0 && fd < kMaxFd) g_lastOnSocket[fd].store(0);  // a new connection on a reused number
  return next(fd, addr, len);
}

extern "C" PGresult* PQexec(PGconn* conn, const char* query) {
  static const auto next = real<PGresult* (*)(PGconn*, const char*)>("PQexec");
  noteStatement(query);
  ++t_inExec;
  PGresult* r = next(conn, query);
  --t_inExec;
  return r;
}

extern "C" PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                                  const char* const* paramValues, const int* paramLengths,
                                  const int* paramFormats, int resultFormat) {
  static const auto next = real<PGresult* (*)(PGconn*, const char*, int, const Oid*, const char* const*,
                                              const int*, const int*, int)>("PQexecParams");
  noteStatement(command);
  ++t_inExec;
  PGresult* r =
      next(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
  --t_inExec;
  return r;
}

extern "C" PGresult* PQexecPrepared(PGconn* conn, const char* stmtName, int nParams,
                                    const char* const* paramValues, const int* paramLengths,
                                    const int* paramFormats, int resultFormat) {
  static const auto next =
      real<PGresult* (*)(PGconn*, const char*, int, const char* const*, const int*, const int*, int)>(
          "PQexecPrepared");
  noteStatement(stmtName);
  ++t_inExec;
  PGresult* r = next(conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat);
  --t_inExec;
  return r;
}

extern "C" int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                                 const char* const* paramValues, const int* paramLengths,
                                 const int* paramFormats, int resultFormat) {
  static const auto next =
      real<int (*)(PGconn*, const char*, int, const Oid*, const char* const*, const int*, const int*, int)>(
          "PQsendQueryParams");
  noteStatement(command);
  return next(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
}

extern "C" int PQsendQueryPrepared(PGconn* conn, const char* stmtName, int nParams,
                                   const char* const* paramValues, const int* paramLengths,
                                   const int* paramFormats, int resultFormat) {
  static const auto next =
      real<int (*)(PGconn*, const char*, int, const char* const*, const int*, const int*, int)>(
          "PQsendQueryPrepared");
  noteStatement(stmtName);
  return next(conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat);
}

namespace {

using namespace drv;
using Clock = std::chrono::steady_clock;

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// A "Vm...:" figure of this process in kB.
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return 0;
}

// From now on VmHWM is the peak from the present resident size.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// ---- requests -------------------------------------------------------------------------------------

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

// Every request an id of its own, as an ERP sends them.
std::string nextRequestId() {
  static std::atomic<int> serial{0};
  return "BENCH-" + std::to_string(++serial);
}

msg::ImpExpInterface invoiceRequest(const std::string& actionCode, const std::string& guid, int lines) {
  msg::ImpExpInterface r = test::completeRequest(actionCode, "IM");
  r.set_webServiceReqId(nextRequestId());
  msg::invoice& inv = r.invoice[0];
  inv.set_invoiceNo("F-" + guid);
  inv.set_invGUID(guid);
  const msg::invoiceLine model = inv.invoiceLine[0];
  inv.invoiceLine.clear();
  inv.invoiceLine.reserve(static_cast<size_t>(lines));
  for (int i = 1; i <= lines; ++i) inv.invoiceLine.push_back(line(model, i));
  return r;
}

msg::ImpExpInterface jobOrderRequest(const std::string& actionCode, const std::string& number,
                                     const std::string& guid, int lines) {
  msg::ImpExpInterface r = test::jobOrderRequest(number, guid, lines);
  r.set_actionCode(actionCode);
  r.set_webServiceReqId(nextRequestId());
  return r;
}

// ---- the service and its client -------------------------------------------------------------------

// The service on its own pool, reaching the database through `settings`, and one keep-alive client.
class Endpoint {
 public:
  explicit Endpoint(const db::ConnectionSettings& settings, std::optional<std::chrono::hours> replay = {})
      : settings_(settings), operations_(app::actionCodes()), service_(settings_, withReplay(replay)) {}

  // One call; true when it was answered "OK".
  bool call(const std::string& body, const char* label) {
    std::optional<msg::ImpExpInterface_Res> a;
    std::string raw;
    for (int attempt = 0; attempt < 2 && !a; ++attempt) {
      try {
        if (!client_) {
          client_ = std::make_unique<soap::test::TestClient>(service_.port(), std::chrono::minutes(15));
          if (client_->handshake()) throw std::runtime_error("TLS handshake failed");
          client_->tcp().socket().set_option(boost::asio::ip::tcp::no_delay(true));
        }
        soap::test::Response res = client_->send(boost::beast::http::verb::post, "/soap/IDraveltoWS",
                                                 soap::test::envelope(body), test::kImpExpAction);
        if (!res.keep_alive()) client_.reset();
        raw = res.body();
        a = test::readAnswer(raw);
        if (!a) break;
      } catch (const std::exception& e) {
        client_.reset();  // the server closed the kept connection: once more on a new one
        raw = e.what();
      }
    }
    if (a && a->result == "OK") return true;
    std::fprintf(stderr, "%s not answered OK:", label);
    if (a)
      for (const std::string& e : test::entries(*a)) std::fprintf(stderr, " [%s]", e.c_str());
    else
      std::fprintf(stderr, " %s", raw.substr(0, 300).c_str());
    std::fprintf(stderr, "\n");
    return false;
  }

 private:
  const service::OperationRegistry& withReplay(std::optional<std::chrono::hours> replay) {
    operations_.setReplayWindow(replay);
    return operations_;
  }

  db::ConnectionSettings settings_;
  service::OperationRegistry operations_;
  test::HttpsService service_;
  std::unique_ptr<soap::test::TestClient> client_;
};

// ---- COPY, the floor --------------------------------------------------------------------------------

class Copier {
 public:
  explicit Copier(const db::ConnectionSettings& settings)
      : pg_(PQconnectdb(backendConnectString(settings).c_str())) {
    if (PQstatus(pg_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg_));
  }
  ~Copier() { PQfinish(pg_); }
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  // `rows` lines with the columns the "I" request fills, in one COPY (one transaction).
  void copy(int rows) {
    static int invoice = 900000;
    ++invoice;
    std::string data;
    for (int n = 1; n <= rows; ++n) {
      const std::string no = std::to_string(n);
      data += std::to_string(invoice) + '\t' + no +
              "\t12345678901234.5678\t130.25\t12.5\t12.5\tKGM\tKGM\t2.5\t13.1\t12.9\tBU\tBU\tPO-1\t" + no +
              "\t2024-05-01 07:00:00\t847130000000\tM " + no + "\tMalzeme açıklaması " + no +
              "\t18\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n";
    }
    check(PQexec(
              pg_,
              "COPY DRV_InvoiceLine (InvoiceID, line_No, amount, amountCIF, quantity, statisticalQuantity, "
              "unit, statisticalUoM, UnitPrice, gWeight, nWeight, businessUnitCodeSent, "
              "businessUnitCodeReceived, orderNo, orderLineNo, orderDate, hsCode, itemNo, itemDesc, VATRATE, "
              "iprOrNot, banderolePartsExist, rdCenterDocUsage, exemptionCommitment, imeiPartsExist, "
              "navigationExists, korvalinkExists, mapCommanderShip, ozonePermission, deleted) FROM STDIN"),
          PGRES_COPY_IN);
    if (PQputCopyData(pg_, data.data(), static_cast<int>(data.size())) != 1 ||
        PQputCopyEnd(pg_, nullptr) != 1)
      throw std::runtime_error(PQerrorMessage(pg_));
    check(PQgetResult(pg_), PGRES_COMMAND_OK);
    while (PGresult* r = PQgetResult(pg_)) PQclear(r);
  }

 private:
  void check(PGresult* r, ExecStatusType want) {
    const bool good = PQresultStatus(r) == want;
    const std::string error = good ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!good) throw std::runtime_error("COPY: " + error);
  }
  PGconn* pg_;
};

// ---- measuring ----------------------------------------------------------------------------------------

struct Figures {
  double msPerCall = 0;
  double roundTrips = 0, proxyTurns = -1, statements = 0, minflt = 0;
  double peakMb = 0;  // the most the process's resident memory rose above where it was before
  bool good = true;
};

// Calls per case: enough for a median on small cases, one on the largest.
int repeats(int lines) {
  return lines <= 100 ? 15 : lines <= 1000 ? 3 : 1;
}

// Runs `one` `n` times; the median time of one run and the mean counts per run.
template <class One>
Figures measure(int n, const bench::DelayProxy* proxy, One one) {
  Figures f;
  std::vector<double> ms;
  const long statements = g_statements.load(), roundTrips = g_roundTrips.load(), faults = minorFaults();
  const long turns = proxy ? proxy->turns() : 0;
  resetPeak();
  const long rss = statusKb("VmRSS:");
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    f.good = one() && f.good;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  f.msPerCall = ms[ms.size() / 2];
  f.statements = static_cast<double>(g_statements.load() - statements) / n;
  f.roundTrips = static_cast<double>(g_roundTrips.load() - roundTrips) / n;
  f.minflt = static_cast<double>(minorFaults() - faults) / n;
  f.peakMb = static_cast<double>(statusKb("VmHWM:") - rss) / 1024;
  if (proxy) f.proxyTurns = static_cast<double>(proxy->turns() - turns) / n;
  return f;
}

// One call of `body` with its statements listed by shape, most frequent first.
void profile(Endpoint& e, const char* label, const std::string& body, int lines) {
  {
    std::lock_guard<std::mutex> lock(g_shapesMutex);
    g_shapes.clear();
  }
  const long before = g_statements.load(), trips = g_roundTrips.load();
  g_profiling = true;
  const bool good = e.call(body, label);
  g_profiling = false;
  const long n = g_statements.load() - before;
  std::printf("%s, %d lines%s: %ld statements (%.2f per line), %ld round trips\n", label, lines,
              good ? "" : " (NOT OK)", n, static_cast<double>(n) / lines, g_roundTrips.load() - trips);
  std::vector<std::pair<long, std::string>> shapes;
  for (const auto& [shape, count] : g_shapes) shapes.emplace_back(count, shape);
  std::sort(shapes.rbegin(), shapes.rend());
  for (const auto& [count, shape] : shapes) std::printf("  %5ld  %s\n", count, shape.c_str());
}

struct Options {
  std::vector<int> lines{1, 100, 1000, 10000};
  std::vector<std::string> kinds{"I", "IU", "J", "JU"};
  int delayUs = 500;
  bool proxy = true, profile = true;
  int repeats = 0;  // 0: by size (repeats())
  std::optional<std::chrono::hours> replay;
};

template <class T, class Parse>
std::vector<T> list(const std::string& text, Parse parse) {
  std::vector<T> out;
  std::stringstream ss(text);
  for (std::string item; std::getline(ss, item, ',');)
    if (!item.empty()) out.push_back(parse(item));
  return out;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--lines" && value)
      o.lines = list<int>(argv[++i], [](const std::string& s) { return std::stoi(s); });
    else if (a == "--kinds" && value)
      o.kinds = list<std::string>(argv[++i], [](const std::string& s) { return s; });
    else if (a == "--delay-us" && value)
      o.delayUs = std::stoi(argv[++i]);
    else if (a == "--no-proxy")
      o.proxy = false;
    else if (a == "--no-profile")
      o.profile = false;
    else if (a == "--repeats" && value && std::atoi(argv[i + 1]) > 0)
      o.repeats = std::atoi(argv[++i]);
    else if (a == "--replay" && value && std::atoi(argv[i + 1]) > 0)
      o.replay = std::chrono::hours(std::atoi(argv[++i]));
    else
      return std::nullopt;
  }
  return o;
}

// The body of one follow-up call of `lines` lines, after storing what it needs: a fresh invoice
// ("IC") or invoice and job order ("JC"); the others work on the stored ones of their size.
std::optional<std::string> followupBody(Endpoint& e, const std::string& kind, int lines, int serial) {
  const std::string size = std::to_string(lines), fresh = "BENCH-" + kind + "-" + std::to_string(serial);
  if (kind == "BWH" || kind == "UBWH")
    return test::requestBody(test::bondedWarehouseRequest(kind, "BENCH-BWH-" + size, lines));
  if (kind == "R" || kind == "DC")
    return test::requestBody(
        test::jobOrderFollowupRequest(kind, "BENCH-R-" + size, "BENCH-J-" + size, lines));
  if (!e.call(test::requestBody(invoiceRequest("I", fresh, lines)), "I (setup)")) return std::nullopt;
  if (kind == "IC") return test::requestBody(test::cancelInvoiceRequest(fresh));
  if (!e.call(test::requestBody(jobOrderRequest("J", "JO-" + fresh, fresh, lines)), "J (setup)"))
    return std::nullopt;
  return test::requestBody(test::jobOrderFollowupRequest("JC", "JO-" + fresh, fresh, lines));
}

constexpr const char* kFollowups[] = {"BWH", "UBWH", "R", "DC", "JC", "IC"};

struct Path {
  const char* name;
  std::unique_ptr<Endpoint> endpoint;
  std::unique_ptr<Copier> copier;
  const bench::DelayProxy* proxy = nullptr;
  std::unique_ptr<Endpoint> replaying = nullptr;  // --replay: the same service with replay on
};

}  // namespace

int main(int argc, char** argv) {
  tuneAllocatorForLargeRequests();
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: invoice_bench [--lines 1,100,1000,10000] [--kinds I,IU,J,JU,BWH,UBWH,R,DC,JC,IC] "
                 "[--delay-us 500] "
                 "[--no-proxy] [--no-profile] [--repeats N] [--replay HOURS]\n");
    return 2;
  }
  if (!std::getenv("DRV_TEST_PG_PORT")) {
    std::fprintf(stderr, "invoice_bench needs PostgreSQL: set DRV_TEST_PG_HOST/PORT/USER\n");
    return 0;
  }
  test::TestDatabase database("postgresql");
  const db::ConnectionSettings& direct = database.settings();
  std::unique_ptr<bench::DelayProxy> proxy;
  db::ConnectionSettings delayed = direct;
  if (options->proxy) {
    proxy = std::make_unique<bench::DelayProxy>(direct.server,
                                                static_cast<unsigned short>(std::stoi(direct.port)),
                                                std::chrono::microseconds(options->delayUs));
    delayed.server = "127.0.0.1";
    delayed.port = std::to_string(proxy->port());
  }
  std::vector<Path> paths;
  paths.push_back({"direct", std::make_unique<Endpoint>(direct), std::make_unique<Copier>(direct), nullptr});
  if (proxy)
    paths.push_back(
        {"proxied", std::make_unique<Endpoint>(delayed), std::make_unique<Copier>(delayed), proxy.get()});
  if (options->replay)
    for (Path& p : paths)
      p.replaying = std::make_unique<Endpoint>(p.proxy ? delayed : direct, options->replay);
  Endpoint& setup = *paths.front().endpoint;

  // The invoices the job orders name, and for the updates an invoice and a job order of each size.
  const auto has = [&](const char* k) {
    return std::find(options->kinds.begin(), options->kinds.end(), k) != options->kinds.end();
  };
  const bool redress = has("R") || has("DC");
  const bool jobOrders = has("J") || has("JU") || redress;
  const bool bonded = has("BWH") || has("UBWH");
  for (int n : options->lines) {
    const std::string size = std::to_string(n);
    if ((jobOrders &&
         !setup.call(test::requestBody(invoiceRequest("I", "BENCH-J-" + size, n)), "I (setup)")) ||
        (has("IU") &&
         !setup.call(test::requestBody(invoiceRequest("I", "BENCH-IU-" + size, n)), "I (setup)")) ||
        (has("JU") &&
         !setup.call(test::requestBody(jobOrderRequest("J", "BENCH-JU-" + size, "BENCH-J-" + size, n)),
                     "J (setup)"))) {
      std::fprintf(stderr, "the stored invoices and job orders could not be made\n");
      return 1;
    }
    if ((redress &&
         !setup.call(test::requestBody(jobOrderRequest("J", "BENCH-R-" + size, "BENCH-J-" + size, n)),
                     "J (setup)")) ||
        (bonded &&
         !setup.call(test::requestBody(invoiceRequest("I", "BENCH-BWH-" + size, n)), "I (setup)"))) {
      std::fprintf(stderr, "the stored invoices and job orders could not be made\n");
      return 1;
    }
    if (bonded) test::addBondedPreDeclaration(*db::Connection::open(direct), "BENCH-BWH-" + size);
  }
  db::Connection::open(direct)->execute("ANALYZE");
  if (options->profile) {
    std::printf("Statements of one call (direct):\n");
    setup.call(test::requestBody(invoiceRequest("I", "PROFILE", 100)), "I");
    if (has("I")) profile(setup, "I", test::requestBody(invoiceRequest("I", "PROFILE-I", 100)), 100);
    if (has("IU")) profile(setup, "IU", test::requestBody(invoiceRequest("IU", "PROFILE", 100)), 100);
    if (jobOrders) {
      setup.call(test::requestBody(invoiceRequest("I", "PROFILE-J", 100)), "I");
      profile(setup, "J", test::requestBody(jobOrderRequest("J", "PROFILE-J", "PROFILE-J", 100)), 100);
      if (has("JU"))
        profile(setup, "JU", test::requestBody(jobOrderRequest("JU", "PROFILE-J", "PROFILE-J", 100)), 100);
    }
    for (const char* kind : kFollowups) {
      if (!has(kind) || std::find(options->lines.begin(), options->lines.end(), 100) == options->lines.end())
        continue;
      if (std::optional<std::string> body = followupBody(setup, kind, 100, 0))
        profile(setup, kind, *body, 100);
    }
    std::printf("\n");
  }

  std::printf("%-7s %6s %-5s %11s %9s %12s %8s %9s %10s %8s\n", "path", "lines", "kind", "ms/call", "x COPY",
              "round trips", "(proxy)", "statem.", "minflt", "peak MB");
  std::map<std::string, double> ms;  // "path kind lines"
  int serial = 0;
  bool allGood = true;
  for (int n : options->lines) {
    const std::string size = std::to_string(n);
    const int reps = n >= 1000 && options->repeats > 0 ? options->repeats : repeats(n);
    for (Path& p : paths) {
      Endpoint& e = *p.endpoint;
      e.call(test::requestBody(invoiceRequest("I", "WARM-" + std::to_string(++serial), 1)), "I (warm-up)");
      p.copier->copy(n);
      const Figures copy = measure(reps, p.proxy, [&] {
        p.copier->copy(n);
        return true;
      });
      const auto row = [&](const std::string& kind, const Figures& f) {
        ms[std::string(p.name) + " " + kind + " " + size] = f.msPerCall;
        allGood = allGood && f.good;
        char turns[16] = "";
        if (f.proxyTurns >= 0) std::snprintf(turns, sizeof turns, "%.1f", f.proxyTurns);
        std::printf("%-7s %6d %-5s %11.2f %9.2f %12.1f %8s %9.1f %10.0f %8.1f%s\n", p.name, n, kind.c_str(),
                    f.msPerCall, f.msPerCall / copy.msPerCall, f.roundTrips, turns, f.statements, f.minflt,
                    f.peakMb, f.good ? "" : "  NOT OK");
        std::fflush(stdout);
      };
      row("COPY", copy);
      // Requests are made before the clock starts; each timed call sends one already written.
      const auto timed = [&](const std::string& kind, const std::function<std::string()>& make) {
        std::vector<std::string> bodies;
        for (int i = 0; i < reps; ++i) bodies.push_back(make());
        size_t next = 0;
        row(kind, measure(reps, p.proxy, [&] { return e.call(bodies[next++], kind.c_str()); }));
        if (!p.replaying || !(kind == "I" || kind == "IU" || kind == "J" || kind == "JU")) return;
        for (std::string& body : bodies) body = make();
        next = 0;
        p.replaying->call(test::requestBody(invoiceRequest("I", "WARM-" + std::to_string(++serial), 1)),
                          "I (warm-up)");
        row(kind + "+r",
            measure(reps, p.proxy, [&] { return p.replaying->call(bodies[next++], kind.c_str()); }));
      };
      if (has("I"))
        timed("I", [&] {
          return test::requestBody(invoiceRequest("I", "BENCH-I-" + std::to_string(++serial), n));
        });
      if (has("IU"))
        timed("IU", [&] { return test::requestBody(invoiceRequest("IU", "BENCH-IU-" + size, n)); });
      if (has("J"))
        timed("J", [&] {
          return test::requestBody(
              jobOrderRequest("J", "BENCH-JO-" + std::to_string(++serial), "BENCH-J-" + size, n));
        });
      if (has("JU"))
        timed("JU", [&] {
          return test::requestBody(jobOrderRequest("JU", "BENCH-JU-" + size, "BENCH-J-" + size, n));
        });
      for (const char* kind : kFollowups)
        if (has(kind))
          timed(kind, [&] { return followupBody(e, kind, n, ++serial).value_or(std::string()); });
    }
  }

  // The goals' ratios, from the figures above.
  const auto at = [&](const std::string& key) {
    auto it = ms.find(key);
    return it == ms.end() ? 0.0 : it->second;
  };
  if (proxy)
    std::printf("\nThe proxy held packets %d us each way, and passed them on %ld us late on average.\n",
                options->delayUs, static_cast<long>(proxy->meanLateness().count()));
  std::printf("\nRatios (same run):\n");
  for (const char* kind : {"I", "IU", "J", "JU"}) {
    const double copy = at("direct COPY 1000"), call = at(std::string("direct ") + kind + " 1000");
    if (copy > 0 && call > 0)
      std::printf("  %-3s 1,000 lines direct / COPY of 1,000 rows:      %7.2f x\n", kind, call / copy);
  }
  for (const char* kind : {"I", "IU", "J", "JU"}) {
    const double thousand = at(std::string("proxied ") + kind + " 1000");
    const double tenThousand = at(std::string("proxied ") + kind + " 10000");
    if (thousand > 0)
      std::printf("  %-3s 1,000 lines proxied:                          %7.3f s\n", kind, thousand / 1000);
    if (thousand > 0 && tenThousand > 0)
      std::printf("  %-3s 10,000 / 1,000 lines proxied (call time):      %7.2f x\n", kind,
                  tenThousand / thousand);
  }
  if (options->replay)
    for (const Path& p : paths)
      for (int n : options->lines)
        for (const char* kind : {"I", "IU", "J", "JU"}) {
          const std::string key = std::string(p.name) + " " + kind;
          const double off = at(key + " " + std::to_string(n)), on = at(key + "+r " + std::to_string(n));
          if (off > 0 && on > 0)
            std::printf("  %-3s %6d lines %-7s replay on / off:         %7.3f x\n", kind, n, p.name,
                        on / off);
        }
  return allGood ? 0 : 1;
}
