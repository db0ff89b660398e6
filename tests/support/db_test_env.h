// One database test suite, run unchanged against every backend the environment offers:
//   "sqlite"     always (a temporary file);
//   "postgresql" native, when DRV_TEST_PG_PORT is set (scripts/pg-test-cluster.sh sets it);
//   "odbc_pg"    PostgreSQL through the ODBC driver "PostgreSQL Unicode", with the same variables;
//   "mssql"      SQL Server through ODBC when DRV_TEST_MSSQL_SERVER is set (with _PORT, _USER,
//                _PASSWORD, _DRIVER; the login needs the right to create databases).
// Each TestDatabase is a fresh database of its own, dropped at the end. What differs between the
// backends is asked of backend() (support/test_context.h), never of the backend's name.
//
// Usage:
//   class MyTest : public drv::test::BackendTest {};
//   TEST_P(MyTest, Something) { auto& c = conn(); ... }
//   TEST_P(MyTest, Race) { if (!backend().racesRun) GTEST_SKIP() << "races run on a server"; ... }
//   DRV_INSTANTIATE_BACKENDS(MyTest);
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/test_context.h"
#include "support/test_database.h"

namespace drv::test {

// Fixture: a fresh full database per test and one open connection on it.
class BackendTest : public ::testing::TestWithParam<std::string> {
 protected:
  virtual Schema schema() const { return Schema::Full; }
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam(), schema());
    conn_ = db_->connect();
  }
  void TearDown() override {
    if (conn_) conn_->close();
    conn_.reset();
    db_.reset();
  }
  db::Connection& conn() { return *conn_; }
  TestDatabase& database() { return *db_; }
  const TestContext& backend() const { return TestContext::of(GetParam()); }

 private:
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<db::Connection> conn_;
};

}  // namespace drv::test

#define DRV_INSTANTIATE_BACKENDS(Suite)                                                   \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::ValuesIn(::drv::test::backends()), \
                           [](const ::testing::TestParamInfo<std::string>& i) { return i.param; })
