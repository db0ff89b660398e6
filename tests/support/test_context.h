// The backends' known differences, named for what a test asks of them: the one database suite reads
// these properties and never compares backend names.
#pragma once

#include <string_view>

#include "db/db.h"

namespace drv::test {

struct TestContext {
  std::string_view name;  // the test instance's name: "sqlite", "postgresql", "odbc_pg", "mssql"
  db::Dialect dialect;
  // A database server: separate connections, and so separate service instances and overlapping
  // calls, write in parallel, and a writer held at a row lock waits as long as its statement may
  // take. Otherwise one embedded file whose writers queue one after another behind the busy timeout.
  bool server;
  // Races (many calls on one key at once) run here: once per kind of server, on its own driver
  // (PostgreSQL over ODBC would meet the same locks again).
  bool racesRun;
  // A text longer than its column fails the statement (SQLite stores any length).
  bool enforcesTextLengths;
  // A database error carries the five characters of a SQLSTATE.
  bool reportsSqlState;
  // Another connection can end a connection's server session: sessionId, endSession.
  bool endsSessions;
  // The server can be made to refuse new connections to the test database: allowConnections.
  bool refusesConnections;

  // The context of a backend name from backends(); throws std::invalid_argument for any other.
  static const TestContext& of(std::string_view backend);

  // REQUIRES: endsSessions. The server session `c` runs in, and that session ended from `other`.
  int sessionId(db::Connection& c) const;
  void endSession(db::Connection& other, int session) const;
  // REQUIRES: refusesConnections. Whether new connections to `c`'s database are accepted.
  void allowConnections(db::Connection& c, bool allow) const;
};

}  // namespace drv::test
