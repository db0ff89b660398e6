/*
 * Makes the throw-away databases the backend tests run on and drops them again. backends() picks
 * backend names from environment variables; a TestDatabase built with such a name derives its
 * connection settings, creates the database and fills in the schema. PostgreSQL takes a shortcut:
 * the schema goes once into a template per process, which is then copied. The first TestDatabase
 * also registers the natural keys and, if the environment asks for it, a statement trace that a
 * thread-local flag keeps free of the harness's own SQL.
 */
#include "support/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "service/schema/tables.h"

namespace drv::test {
namespace {

// An unset variable and an empty one both come back as "", so callers test with empty() and fall
// back to a default in either case.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool inCi() {
  return env("CI") == "true" || env("CI") == "1";
}

// The process id keeps parallel test processes apart and the atomic counter keeps threads apart.
// All prefixes share the counter: process 4711 may make drvt_4711_1 and then drvtpl_4711_2.
std::string uniqueName(const char* prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

db::ConnectionSettings pgSettings(const std::string& database, bool odbc) {
  db::ConnectionSettings s;
  s.backend = odbc ? db::Backend::ODBC : db::Backend::PostgreSQL;
  s.server = env("DRV_TEST_PG_HOST").empty() ? "127.0.0.1" : env("DRV_TEST_PG_HOST");
  s.port = env("DRV_TEST_PG_PORT");
  s.user = env("DRV_TEST_PG_USER").empty() ? "postgres" : env("DRV_TEST_PG_USER");
  s.password = env("DRV_TEST_PG_PASSWORD");
  s.database = database;
  if (odbc) s.driver = "PostgreSQL Unicode";
  return s;
}

db::ConnectionSettings mssqlSettings(const std::string& database) {
  db::ConnectionSettings s;
  s.backend = db::Backend::ODBC;
  s.server = env("DRV_TEST_MSSQL_SERVER");
  s.port = env("DRV_TEST_MSSQL_PORT");
  s.user = env("DRV_TEST_MSSQL_USER");
  s.password = env("DRV_TEST_MSSQL_PASSWORD");
  s.driver = env("DRV_TEST_MSSQL_DRIVER").empty() ? "FreeTDS" : env("DRV_TEST_MSSQL_DRIVER");
  s.database = database;
  return s;
}

void prepare(db::Connection& c, Schema schema) {
  if (schema == Schema::None) return;
  if (schema == Schema::Full) {
    schema::createDatabase(c);
    return;
  }
  for (const std::string& stmt : schema::baseDdl(c.dialect())) c.execute(stmt);
  // Drops whatever the cache held from before these tables existed.
  db::Connection::clearCatalogCache();
}

// PostgreSQL copies a template database much faster than it runs the DDL: one template per schema
// kind and process, dropped at exit.
class PgTemplates {
 public:
  std::string templateFor(Schema schema) {
    // Held while the template is built, so a second thread asking for the same schema waits and
    // reuses it.
    std::lock_guard lock(mutex_);
    auto it = names_.find(schema);
    if (it != names_.end()) return it->second;
    std::string name = uniqueName("drvtpl_");
    auto admin = db::Connection::open(pgSettings("postgres", false));
    admin->execute("CREATE DATABASE " + name);
    {
      // The inner block closes this connection before the name is handed out, because PostgreSQL
      // refuses to copy a template that has other sessions on it.
      auto c = db::Connection::open(pgSettings(name, false));
      prepare(*c, schema);
    }
    // Recorded only after prepare() succeeded, so a half-built template is never handed out.
    names_[schema] = name;
    return name;
  }
  ~PgTemplates() {
    // Runs at process exit, where an exception leaving a destructor would end the program.
    try {
      if (names_.empty()) return;
      auto admin = db::Connection::open(pgSettings("postgres", false));
      for (auto& [schema, name] : names_) admin->execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    } catch (...) {
    }
  }

 private:
  std::mutex mutex_;
  std::map<Schema, std::string> names_;
};

PgTemplates& pgTemplates() {
  static PgTemplates t;
  return t;
}

}  // namespace

std::vector<std::string> backends() {
  std::vector<std::string> out{"sqlite"};
  // In CI the PostgreSQL suites are listed even without a port; the TestDatabase constructor then
  // throws, so a missing server shows as failures and not as tests that silently did not run.
  if (!env("DRV_TEST_PG_PORT").empty() || inCi()) {
    out.push_back("postgresql");
    out.push_back("odbc_pg");
  }
  if (!env("DRV_TEST_MSSQL_SERVER").empty()) out.push_back("mssql");
  return out;
}

namespace {

// Set while the harness makes or drops a test database: its DDL and fixture rows are not a call's.
thread_local bool t_harness = false;

// Scopes must not be nested on one thread: the inner destructor would clear the flag for the outer
// one too.
struct HarnessStatements {
  HarnessStatements() { t_harness = true; }
  ~HarnessStatements() { t_harness = false; }
  HarnessStatements(const HarnessStatements&) = delete;
  HarnessStatements& operator=(const HarnessStatements&) = delete;
};

// With DRV_TSQL_TRACE=<file>, every statement any connection runs is appended to the file as a SQL
// Server connection would send it, each once, NUL-terminated (read by the T-SQL grammar test); the
// harness's own statements are left out.
void traceStatementsForSqlServer() {
  const std::string path = env("DRV_TSQL_TRACE");
  if (path.empty()) return;
  struct Trace {
    std::mutex mutex;
    std::set<std::string> seen;
    std::ofstream out;
  };
  // Static, so the callback can use it without a capture and after this function has returned.
  static Trace trace;
  // Appending lets several test processes share the file; the seen set is per process, so a
  // statement may recur across processes.
  trace.out.open(path, std::ios::app | std::ios::binary);
  db::Connection::setStatementTrace([](const db::Connection::StatementRender& render) {
    if (t_harness) return;
    std::string sql = render(db::Dialect::SqlServer);
    std::lock_guard lock(trace.mutex);
    if (!trace.seen.insert(sql).second) return;
    trace.out << sql << '\0';
    trace.out.flush();
  });
}

}  // namespace

TestDatabase::TestDatabase(const std::string& backend, Schema schema, const std::string& collation)
    : backend_(backend) {
  static std::once_flag keys;
  std::call_once(keys, [] {
    schema::registerNaturalKeys();
    traceStatementsForSqlServer();
  });
  HarnessStatements harness;
  name_ = uniqueName("drvt_");
  if (backend == "sqlite") {
    auto dir = std::filesystem::temp_directory_path() / "drv-tests";
    std::filesystem::create_directories(dir);
    settings_.backend = db::Backend::SQLite;
    settings_.server = (dir / (name_ + ".db")).string();
  } else {
    const bool mssql = backend == "mssql";
    if (!mssql && env("DRV_TEST_PG_PORT").empty())
      throw std::runtime_error("PostgreSQL tests need DRV_TEST_PG_PORT (see scripts/pg-test-cluster.sh)");
    // The administrative connection goes to a database that always exists, since a database can be
    // neither created nor dropped from a session inside it. For odbc_pg it is still the native
    // backend.
    admin_ = mssql ? mssqlSettings("master") : pgSettings("postgres", false);
    settings_ = mssql ? mssqlSettings(name_) : pgSettings(name_, backend == "odbc_pg");
    if (!mssql) {
      const std::string tpl = pgTemplates().templateFor(schema);
      auto admin = db::Connection::open(admin_);
      // The copy already holds the schema, so this branch returns without prepare(). The collation
      // argument is used for SQL Server alone.
      admin->execute("CREATE DATABASE " + name_ + " TEMPLATE " + tpl + " STRATEGY FILE_COPY");
      db::Connection::clearCatalogCache();
      return;
    }
    auto admin = db::Connection::open(admin_);
    admin->execute("CREATE DATABASE " + name_ + (collation.empty() ? "" : " COLLATE " + collation));
  }
  auto c = connect();
  prepare(*c, schema);
}

TestDatabase::~TestDatabase() {
  HarnessStatements harness;
  try {
    if (backend_ == "sqlite") {
      std::error_code ec;
      // SQLite may leave -wal and -shm files beside the database; the error code keeps an absent
      // one from throwing.
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(settings_.server + suffix, ec);
    } else {
      auto admin = db::Connection::open(admin_);
      if (backend_ == "mssql") {
        // SQL Server will not drop a database in use, so other sessions are cut off and their open
        // transactions rolled back first.
        admin->execute("ALTER DATABASE " + name_ + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
        admin->execute("DROP DATABASE " + name_);
      } else {
        admin->execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
      }
    }
  } catch (...) {
  }
}

db::ConnectionSettings unreachableSettings() {
  db::ConnectionSettings s;
  s.backend = db::Backend::PostgreSQL;
  s.server = "127.0.0.1";
  s.port = "1";  // nothing listens on port 1
  s.database = "none";
  s.user = "none";
  // Bounds the wait where the attempt is not refused at once.
  s.connectTimeoutSeconds = 2;
  return s;
}

}  // namespace drv::test
