#include "support/test_context.h"

#include <stdexcept>
#include <string>

namespace drv::test {
namespace {

using db::Dialect;

// clang-format off
constexpr TestContext kContexts[] = {
  // name         dialect              server races  lengths sqlState endsSessions refusesConnections
  {"sqlite",     Dialect::SQLite,     false, false, false,  false,   false,       false},
  {"postgresql", Dialect::PostgreSQL, true,  true,  true,   true,    true,        true},
  {"odbc_pg",    Dialect::PostgreSQL, true,  false, true,   true,    true,        true},
  {"mssql",      Dialect::SqlServer,  true,  true,  true,   true,    true,        false},
};
// clang-format on

void require(bool property, const TestContext& c, const char* what) {
  if (!property) throw std::logic_error(std::string(c.name) + " cannot " + what);
}

}  // namespace

const TestContext& TestContext::of(std::string_view backend) {
  for (const TestContext& c : kContexts)
    if (c.name == backend) return c;
  throw std::invalid_argument("no test backend named " + std::string(backend));
}

int TestContext::sessionId(db::Connection& c) const {
  require(endsSessions, *this, "end sessions");
  return c.scalar(dialect == Dialect::SqlServer ? "SELECT @@SPID" : "SELECT pg_backend_pid()")->asInt();
}

void TestContext::endSession(db::Connection& other, int session) const {
  require(endsSessions, *this, "end sessions");
  if (dialect == Dialect::SqlServer)
    other.execute("KILL " + std::to_string(session));  // KILL takes no parameter
  else
    other.execute("SELECT pg_terminate_backend(?)", {session});
}

void TestContext::allowConnections(db::Connection& c, bool allow) const {
  require(refusesConnections, *this, "refuse connections");
  // (ALTER DATABASE refuses this for the current database; the test user is a superuser.)
  c.execute(std::string("UPDATE pg_database SET datallowconn = ") + (allow ? "true" : "false") +
            " WHERE datname = current_database()");
}

}  // namespace drv::test
