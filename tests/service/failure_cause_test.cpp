#include "service/failure_cause.h"

#include <gtest/gtest.h>

#include "service/key_locks.h"

namespace drv::service {
namespace {

using Kind = metrics::DbErrorKind;

db::DbError error(db::Backend backend, std::string sqlState, long native, const std::string& message) {
  db::DbError::Context c;
  c.backend = backend;
  c.sqlState = std::move(sqlState);
  c.nativeCode = native;
  return db::DbError(message, std::move(c));
}

// Messages as each server words them, several with a value in them ("4711-gizli"): the kind is
// read from the codes, and what is kept of the message never holds the value.
TEST(FailureCause, ServersErrorsAreSortedAndToldWithoutTheirValues) {
  struct Case {
    const char* name;
    db::DbError e;
    Kind kind;
    const char* kept;  // what the kept message must contain
  };
  const db::Backend odbc = db::Backend::ODBC, pg = db::Backend::PostgreSQL, lite = db::Backend::SQLite;
  const Case cases[] = {
      {"SQL Server duplicate key",
       error(
           odbc, "23000", 2627,
           "[FreeTDS][SQL Server]Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in "
           "object 'dbo.T'. The duplicate key value is (4711-gizli)."),
       Kind::Constraint, "Violation of PRIMARY KEY constraint 'PK_T'"},
      {"SQL Server unique index",
       error(odbc, "23000", 2601,
             "Cannot insert duplicate key row in object 'dbo.T' with unique index 'IX'. The duplicate key "
             "value is (4711-gizli)."),
       Kind::Constraint, "unique index 'IX'"},
      {"SQL Server foreign key",
       error(odbc, "23000", 547, "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK\"."),
       Kind::Constraint, "FOREIGN KEY"},
      {"SQL Server deadlock",
       error(odbc, "40001", 1205,
             "Transaction (Process ID 61) was deadlocked on lock resources with another process and has been "
             "chosen as the deadlock victim. Rerun the transaction."),
       Kind::Deadlock, "deadlocked"},
      {"SQL Server lock timeout", error(odbc, "HY000", 1222, "Lock request time out period exceeded."),
       Kind::LockTimeout, "Lock request"},
      {"SQL Server conversion",
       error(odbc, "22018", 245,
             "Conversion failed when converting the nvarchar value '4711-gizli' to data type int."),
       Kind::Other, "Conversion failed"},
      {"SQL Server truncation",
       error(odbc, "22001", 2628,
             "String or binary data would be truncated in table 'T', column 'C'. Truncated value: "
             "'4711-gizli'."),
       Kind::Other, "String or binary data"},
      {"ODBC link failure", error(odbc, "08S01", 20004, "Read from the server failed"), Kind::ConnectionLost,
       "Read from the server failed"},
      {"ODBC query timeout", error(odbc, "HYT00", 0, "Query timeout expired"), Kind::StatementTimeout,
       "Query timeout"},
      {"PostgreSQL duplicate key",
       error(pg, "23505", 0,
             "ERROR:  duplicate key value violates unique constraint \"pk_t\"\nDETAIL:  Key "
             "(name)=(4711-gizli) "
             "already exists.\n"),
       Kind::Constraint, "duplicate key value violates unique constraint \"pk_t\""},
      {"psqlODBC duplicate key",
       error(odbc, "23505", 1,
             "ERROR: duplicate key value violates unique constraint \"pk_t\";\nError while executing the "
             "query"),
       Kind::Constraint, "unique constraint"},
      {"PostgreSQL bad integer",
       error(pg, "22P02", 0, "ERROR:  invalid input syntax for type integer: \"4711-gizli\""), Kind::Other,
       "invalid input syntax for type integer"},
      {"PostgreSQL deadlock",
       error(pg, "40P01", 0, "ERROR:  deadlock detected\nDETAIL:  Process 1 waits for ShareLock"),
       Kind::Deadlock, "deadlock detected"},
      {"PostgreSQL lock timeout", error(pg, "55P03", 0, "ERROR:  canceling statement due to lock timeout"),
       Kind::LockTimeout, "lock timeout"},
      {"PostgreSQL statement timeout",
       error(pg, "57014", 0, "ERROR:  canceling statement due to statement timeout"), Kind::StatementTimeout,
       "statement timeout"},
      {"PostgreSQL backend terminated",
       error(pg, "57P01", 0, "FATAL:  terminating connection due to administrator command"),
       Kind::ConnectionLost, "terminating connection"},
      {"libpq without SQLSTATE",
       error(pg, "", 0, "server closed the connection unexpectedly\n\tThis probably means"),
       Kind::ConnectionLost, "server closed the connection"},
      {"SQLite busy", error(lite, "", 5, "database is locked"), Kind::LockTimeout, "database is locked"},
      {"SQLite unique", error(lite, "", 2067, "UNIQUE constraint failed: T.NAME"), Kind::Constraint,
       "UNIQUE constraint failed: T.NAME"},
      {"SQLite batch write without code", error(lite, "", 0, "NOT NULL constraint failed: T.X"),
       Kind::Constraint, "NOT NULL"},
      {"SQLite missing table", error(lite, "", 1, "no such table: NoSuchTable"), Kind::Other,
       "no such table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dbErrorKind(c.e), c.kind);
    const std::string kept = safeDatabaseMessage(c.e);
    EXPECT_NE(kept.find(c.kept), std::string::npos) << kept;
    EXPECT_EQ(kept.find("4711"), std::string::npos) << kept;
    EXPECT_EQ(kept.find('\n'), std::string::npos) << kept;
  }
  EXPECT_EQ(dbErrorKind(KeyLockTimeout("timed out waiting for another call on the same key")),
            Kind::LockTimeout);
}

TEST(FailureCause, StatementsAreNamedByVerbAndTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO DRV_Message (MessageTime, ActionCode) VALUES (?, ?)", "INSERT DRV_Message"},
      {"UPDATE PROGRAMSTATUS SET APPINUSE = ? WHERE NAME = ?", "UPDATE PROGRAMSTATUS"},
      {"delete from [dbo].[DRV_BWH] where ID = ?", "DELETE dbo.DRV_BWH"},
      {"SELECT a, (SELECT MAX(x) FROM Inner1) AS m FROM DRV_Invoice WITH (NOLOCK) WHERE invGUID = ?",
       "SELECT DRV_Invoice"},
      {"  select fromage, infrom from x", "SELECT x"},
      {"BEGIN TRANSACTION", "BEGIN"},
      {"", ""},
  };
  for (const auto& [sql, name] : cases) EXPECT_EQ(statementName(sql), name) << sql;
}

}  // namespace
}  // namespace drv::service
