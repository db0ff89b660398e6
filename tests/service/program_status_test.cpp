// The program status as a count of calls per machine: the row is written only when a machine's
// count crosses 0, a share known to stand (or to be removed) is not written again, no lock is held
// while a write waits, and the flag stays 1 while any machine is in a call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "service/draveltows.h"
#include "service/program_status.h"
#include "support/db_test_env.h"

namespace drv::service {
namespace {

using namespace std::chrono_literals;

class ProgramStatusTest : public test::BackendTest {
 protected:
  void SetUp() override {
    test::BackendTest::SetUp();
    other_ = database().connect();
  }
  void TearDown() override {
    other_.reset();
    test::BackendTest::TearDown();
  }
  int row() {
    auto v = conn().scalar("SELECT APPINUSE FROM PROGRAMSTATUS WHERE NAME = ?", {kProgramName});
    return v ? v->asInt() : -1;
  }
  // A value only someone else could have written: it stays as long as this process writes nothing.
  void mark(int value) {
    conn().execute("UPDATE PROGRAMSTATUS SET APPINUSE = ? WHERE NAME = ?", {value, db::Value(kProgramName)});
  }
  int shares() { return conn().scalar("SELECT COUNT(*) FROM DRV_AppInUse")->asInt(); }
  static DateTime utc(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm u{};
    gmtime_r(&s, &u);
    return DateTime::fromTm(u);
  }
  std::unique_ptr<db::Connection> other_;
};

TEST_P(ProgramStatusTest, WrittenOnlyWhenTheCountCrossesZero) {
  {
    AppInUse first(*other_);
    EXPECT_EQ(row(), 1) << "the first call creates the row";
    mark(7);
    {
      AppInUse second(*other_);
      EXPECT_EQ(AppInUse::inProgress(), 2);
      second.leave();
    }
    EXPECT_EQ(row(), 7) << "neither the second call's start nor its end crossed 0";
    first.leave();
    EXPECT_EQ(row(), 0);
  }
  mark(7);
  AppInUse::resetIfIdle(*other_);
  EXPECT_EQ(row(), 7) << "the row is known to read 0: no statement";
  {
    AppInUse again(*other_);
    EXPECT_EQ(row(), 1);
  }
  EXPECT_EQ(row(), 0) << "the destructor counts the call out";
  EXPECT_EQ(AppInUse::inProgress(), 0);
}

TEST_P(ProgramStatusTest, AFailedWriteIsNotCountedAndLeavesTheRowUnknown) {
  AppInUse::resetIfIdle(*other_);
  EXPECT_EQ(row(), 0);
  conn().execute("DROP TABLE PROGRAMSTATUS");
  EXPECT_THROW(AppInUse failing(*other_), db::DbError);
  EXPECT_EQ(AppInUse::inProgress(), 0);
  for (const std::string& stmt : {std::string("CREATE TABLE PROGRAMSTATUS (NAME VARCHAR(50), APPINUSE INT)"),
                                  std::string("INSERT INTO PROGRAMSTATUS VALUES ('DraveltoWS', 1)")})
    conn().execute(stmt);
  db::Connection::clearCatalogCache();
  AppInUse::resetIfIdle(*other_);
  EXPECT_EQ(row(), 0) << "after a failure the row is written again";
}

TEST_P(ProgramStatusTest, NoLockIsHeldWhileAWriteWaitsForTheDatabase) {
  AppInUse::resetIfIdle(*other_);
  // Another session holds the row: the write of the call that crosses 0 waits for it.
  conn().begin();
  mark(5);
  auto crossing = std::async(std::launch::async, [&] { AppInUse first(*other_); });
  while (AppInUse::inProgress() == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(AppInUse::inProgress(), 1) << "the count is readable while the write waits";
  EXPECT_EQ(crossing.wait_for(0ms), std::future_status::timeout);
  conn().commit();
  crossing.get();
  EXPECT_EQ(row(), 0);
  EXPECT_EQ(AppInUse::inProgress(), 0);
}

TEST_P(ProgramStatusTest, TheFlagStaysOneWhileAnyMachineIsInACall) {
  ProgramInstance a("machine-a"), b("machine-b");
  auto onB = database().connect();
  {
    AppInUse longCall(*other_, a);
    for (int i = 0; i < 3; ++i) {
      AppInUse shortCall(*onB, b);
      EXPECT_EQ(row(), 1);
      shortCall.leave();
      EXPECT_EQ(row(), 1) << "machine a is still in its call";
    }
    AppInUse overlapping(*onB, b);
    longCall.leave();
    EXPECT_EQ(row(), 1) << "machine b is in its call";
  }
  EXPECT_EQ(row(), 0) << "the last machine out writes 0";
  EXPECT_EQ(shares(), 0);
}

// The first calls of two machines on a database without the row, all at once: none fails (each
// machine that finds no row inserts it; the losers take the winner's row).
TEST_P(ProgramStatusTest, FirstCallsOfTwoMachinesCreateTheRowWithoutFailing) {
  ProgramInstance a("machine-a"), b("machine-b");
  constexpr int kCalls = 16;  // eight per machine
  std::vector<std::unique_ptr<db::Connection>> connections;
  for (int i = 0; i < kCalls; ++i) connections.push_back(database().connect());
  std::atomic<int> ready{0};
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      ++ready;
      while (ready < kCalls) std::this_thread::yield();
      try {
        AppInUse call(*connections[static_cast<size_t>(i)], i % 2 ? a : b);
        std::this_thread::sleep_for(20ms);
        call.leave();
      } catch (const db::DbError& e) {
        return e.what();
      }
      return {};
    }));
  for (auto& f : calls) EXPECT_EQ(f.get(), "");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM PROGRAMSTATUS")->asInt(), 1);
  EXPECT_EQ(row(), 0);
  EXPECT_EQ(shares(), 0);

  // The same race made certain: the row is created by another session that commits only while
  // this machine's insert waits for it.
  conn().execute("DELETE FROM PROGRAMSTATUS");
  ProgramInstance c("machine-c");
  conn().begin();
  conn().execute("INSERT INTO PROGRAMSTATUS (NAME, APPINUSE) VALUES (?, 0)", {kProgramName});
  auto entering = std::async(std::launch::async, [&] { AppInUse call(*other_, c); });
  EXPECT_EQ(entering.wait_for(300ms), std::future_status::timeout);
  conn().commit();
  EXPECT_NO_THROW(entering.get());
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM PROGRAMSTATUS")->asInt(), 1);
}

// A machine that died in a call leaves its share; once its heartbeat is older than the expiry the
// share no longer counts, and the next change removes it.
TEST_P(ProgramStatusTest, AShareWhoseHeartbeatStoppedExpires) {
  ProgramInstance a("machine-a");
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::chrono::system_clock::time_point heartbeat;
    int flagAfter;
  };
  const Case cases[] = {
      {"heartbeat renewed a minute ago", now - 1min, 1},
      {"heartbeat older than the expiry", now - ProgramInstance::kShareExpiry - 1min, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    conn().execute("DELETE FROM DRV_AppInUse");
    conn().execute("INSERT INTO DRV_AppInUse (Machine, Heartbeat) VALUES (?, ?)", {"gone", utc(k.heartbeat)});
    { AppInUse call(*other_, a); }
    EXPECT_EQ(row(), k.flagAfter);
    EXPECT_EQ(shares(), k.flagAfter) << "the machine's own share is removed; the other only when expired";
  }
}

DRV_INSTANTIATE_BACKENDS(ProgramStatusTest);

}  // namespace
}  // namespace drv::service
