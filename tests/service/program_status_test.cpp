// The program status as a count of calls: the row is written only when the count crosses 0, a
// value known to be in the row is not written again, and no lock is held while a write waits.
#include <gtest/gtest.h>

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

DRV_INSTANTIATE_BACKENDS(ProgramStatusTest);

}  // namespace
}  // namespace drv::service
