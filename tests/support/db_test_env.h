// One database test suite, run unchanged against every backend the environment offers:
//   "sqlite"     always (a temporary file);
//   "postgresql" native, when DRV_TEST_PG_PORT is set (scripts/pg-test-cluster.sh sets it);
//   "odbc_pg"    PostgreSQL through the ODBC driver "PostgreSQL Unicode", with the same variables;
//   "mssql"      SQL Server through ODBC when DRV_TEST_MSSQL_SERVER is set (with _PORT, _USER,
//                _PASSWORD, _DRIVER; the login needs the right to create databases).
// Each TestDatabase is a fresh database of its own, dropped at the end.
//
// Usage:
//   class MyTest : public drv::test::BackendTest {};
//   TEST_P(MyTest, Something) { auto& c = conn(); ... }
//   DRV_INSTANTIATE_BACKENDS(MyTest);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"

namespace drv::test {

enum class Schema {
  None,  // an empty database
  Base,  // the tables as an older desktop-product database has them (before the start-up upgrade)
  Full,  // base schema plus the start-up upgrade
};

// Names of the backends available in this environment. In CI (CI=true) PostgreSQL must be there.
std::vector<std::string> backends();

class TestDatabase {
 public:
  TestDatabase(const std::string& backend, Schema schema = Schema::Full);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& backend() const { return backend_; }
  const db::ConnectionSettings& settings() const { return settings_; }
  std::unique_ptr<db::Connection> connect() const { return db::Connection::open(settings_); }

 private:
  std::string backend_;
  std::string name_;
  db::ConnectionSettings settings_;
  db::ConnectionSettings admin_;
};

// Fixture: a fresh full database per test and one open connection on it.
class BackendTest : public ::testing::TestWithParam<std::string> {
 protected:
  virtual Schema schema() const { return Schema::Full; }
  void SetUp() override;
  void TearDown() override;
  db::Connection& conn() { return *conn_; }
  TestDatabase& database() { return *db_; }

 private:
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<db::Connection> conn_;
};

// Settings of a database that cannot be reached (for "connection failed" paths).
db::ConnectionSettings unreachableSettings();

}  // namespace drv::test

#define DRV_INSTANTIATE_BACKENDS(Suite)                                                   \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::ValuesIn(::drv::test::backends()), \
                           [](const ::testing::TestParamInfo<std::string>& i) { return i.param; })
