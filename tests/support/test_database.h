// Fresh databases on every backend the environment offers (see db_test_env.h), for tests and
// benchmarks alike: nothing here depends on the test framework.
#pragma once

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
  // `collation`: SQL Server only, the database's collation (empty: the server's default).
  TestDatabase(const std::string& backend, Schema schema = Schema::Full, const std::string& collation = {});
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

// Settings of a database that cannot be reached (for "connection failed" paths).
db::ConnectionSettings unreachableSettings();

}  // namespace drv::test
