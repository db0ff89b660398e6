// The request frame while its database fails: a stream of logged calls from several clients, during
// which the service's backends are terminated several times and then the server restarts. Runs on a
// PostgreSQL server of its own (started on a free port, stopped at the end), never the shared one.
//
// Promises checked: no answer claims success for work that is not in the database; the service
// answers normally again after the restart without being restarted itself; every request answered
// while the server was up has its log entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "common/console.h"
#include "convert/validation_requests.h"
#include "service/operation_frame.h"
#include "service/schema/tables.h"

namespace drv::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int cluster(const std::string& command, int port) {
  const std::string cmd = "bash " DRV_SOURCE_DIR "/scripts/pg-test-cluster.sh " + command + " " +
                          std::to_string(port) + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

struct SentCall {
  std::string reqId;
  bool rejected = false;  // sent without processType: refused by the dispatcher, logged
  std::string result, code;
  Clock::time_point start, end;
};

// An operation as the real ones are built: one transaction, "OK" only after the commit returned,
// "002" on any database error, the log entry after the transaction.
void writeOneRow(Call& c) {
  msg::ImpExpInterface_Res& res = c.Sonuc;
  res.set_webServiceReqId(c.request.webServiceReqId);
  try {
    db::Transaction t(c.TavroDB());
    db::RowSet rs = db::RowSet::open(c.TavroDB(), "DRV_DBTEST", "ID = 0");
    rs.append();
    rs.set("TESTDATA", c.request.webServiceReqId);
    rs.post();
    t.commit();
    res.set_result("OK");
    res.AppendError("OK", "İşlem Başarılı");
  } catch (const std::exception&) {
    res.set_result("ER");
    res.AppendError("002", "Veri tabanı işlemi esnasında bir hata oluştu!");
  }
  c.log(kRelationFree, {}, 0);
}

TEST(DatabaseFaults, TerminatedBackendsAndARestartLoseNothingAnsweredAsDone) {
  const int port = 55500 + static_cast<int>(getpid() % 400);
  if (cluster("start", port) != 0) GTEST_SKIP() << "no PostgreSQL server binaries to start a cluster with";
  struct Stop {
    int port;
    ~Stop() { cluster("stop", port); }
  } stop{port};

  db::ConnectionSettings admin;
  admin.backend = db::Backend::PostgreSQL;
  admin.server = "127.0.0.1";
  admin.port = std::to_string(port);
  admin.user = "postgres";
  admin.database = "postgres";
  db::Connection::open(admin)->execute("CREATE DATABASE drvfault");
  db::ConnectionSettings settings = admin;
  settings.database = "drvfault";
  schema::registerNaturalKeys();
  schema::createDatabase(*db::Connection::open(settings));

  OperationRegistry ops;
  ops.add("I", &writeOneRow);
  KonsolList::destroy();  // no console: thousands of lines

  std::atomic<bool> running{true};
  std::mutex mutex;
  std::vector<SentCall> calls;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; running; ++i) {
        SentCall call;
        call.reqId = "C" + std::to_string(t) + "-" + std::to_string(i);
        call.rejected = i % 4 == 3;
        msg::ImpExpInterface r = test::completeRequest("I", call.rejected ? "" : "IM");
        r.set_webServiceReqId(call.reqId);
        call.start = Clock::now();
        TDraveltoWS ws(settings);
        try {
          msg::ImpExpInterface_Res a = osImpExpInterface(ws, r, ops);
          call.result = a.result;
          call.code =
              a.errors.empty() ? "" : a.errors.front().errorCode + " " + a.errors.front().errorDescription;
        } catch (const std::exception& e) {  // answered as a SOAP fault
          call.result = "FAULT";
          call.code = e.what();
        }
        call.end = Clock::now();
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
      }
    });
  }

  std::this_thread::sleep_for(1s);
  std::vector<Clock::time_point> terminations;
  {
    auto killer = db::Connection::open(admin);
    for (int k = 0; k < 5; ++k) {
      terminations.push_back(Clock::now());
      killer->execute(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'drvfault' AND pid <> "
          "pg_backend_pid()");
      std::this_thread::sleep_for(300ms);
    }
  }
  const Clock::time_point down = Clock::now();
  ASSERT_EQ(cluster("restart", port), 0);
  const Clock::time_point up = Clock::now();
  std::this_thread::sleep_for(2s);
  running = false;
  for (auto& c : clients) c.join();

  auto check = db::Connection::open(settings);
  std::set<std::string> written, logged;
  db::Rows rows = check->query("SELECT TESTDATA FROM DRV_DBTEST");
  for (std::size_t i = 0; i < rows.size(); ++i) written.insert(rows.at(i, 0).asText());
  rows = check->query("SELECT webServiceReqId FROM DRV_Message");
  for (std::size_t i = 0; i < rows.size(); ++i) logged.insert(rows.at(i, 0).asText());

  int ok = 0, failed = 0, okAfterRestart = 0, faults = 0, unloggedHit = 0;
  for (const SentCall& c : calls) {
    if (c.result == "OK") {
      ++ok;
      EXPECT_TRUE(written.count(c.reqId)) << c.reqId << " answered OK, but its row is not in the database";
      if (c.start > up) ++okAfterRestart;
    } else {
      ++failed;
    }
    // While the server is up every answer has its entry and no call leaves as a fault: the log is
    // written on a fresh connection when the call's own was terminated. Only a call that two
    // terminations hit (its fresh connection killed as well) may lack it.
    const bool serverUp = c.end < down || c.start > up;
    const auto hits = std::count_if(terminations.begin(), terminations.end(),
                                    [&](Clock::time_point t) { return c.start <= t && t <= c.end; });
    if (c.result == "FAULT") ++faults;
    EXPECT_NE(c.result, "FAULT") << c.reqId << " left as a fault: " << c.code;
    if (hits > 0 && !logged.count(c.reqId)) ++unloggedHit;
    if (serverUp && hits < 2) {
      EXPECT_TRUE(logged.count(c.reqId))
          << c.reqId << " (" << c.result << " " << c.code << ") has no log entry";
    }
  }
  EXPECT_GT(okAfterRestart, 0) << "the service did not recover after the restart";
  std::cout << calls.size() << " calls: " << ok << " OK, " << failed << " not (" << faults
            << " SOAP faults); " << okAfterRestart << " OK after the restart; " << unloggedHit
            << " hit by a termination without a log entry\n";
}

}  // namespace
}  // namespace drv::service
