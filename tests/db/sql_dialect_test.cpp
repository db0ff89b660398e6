// Generated SQL per dialect. SQL Server is pinned here since no server runs in the test suite.
#include "db/sql_dialect.h"

#include <gtest/gtest.h>

namespace drv::db::sql {
namespace {

// Question marks outside quotes become :p1, :p2 and so on from left to right; those inside single
// or double quotes stay, so the SQLite case with three marks yields only :p1. The NOLOCK hint is
// kept for SQL Server and removed for the others, whatever its case or inner spacing, without
// leaving a double space. WITH must be a word of its own: notwith (nolock) is left alone.
TEST(SqlDialect, AdaptPlaceholdersAndNolock) {
  struct Case {
    Dialect d;
    const char* in;
    const char* out;
  } cases[] = {
      {Dialect::SqlServer, "SELECT a FROM T WITH (NOLOCK) WHERE a = ? AND b = ?",
       "SELECT a FROM T WITH (NOLOCK) WHERE a = :p1 AND b = :p2"},
      {Dialect::PostgreSQL, "SELECT a FROM T WITH (NOLOCK) WHERE a = ?", "SELECT a FROM T WHERE a = :p1"},
      {Dialect::SQLite, "SELECT a FROM T with(nolock) LEFT JOIN U WITH ( NOLOCK ) ON 1=1",
       "SELECT a FROM T LEFT JOIN U ON 1=1"},
      {Dialect::SQLite, "SELECT '?', \"x?\" FROM T WHERE a = ?", "SELECT '?', \"x?\" FROM T WHERE a = :p1"},
      {Dialect::PostgreSQL, "SELECT notwith (nolock) FROM T", "SELECT notwith (nolock) FROM T"},
  };
  for (const Case& c : cases) EXPECT_EQ(adapt(c.d, c.in), c.out) << c.in;
  // ODBC takes '?' itself.
  EXPECT_EQ(adapt(Dialect::PostgreSQL, "SELECT a FROM T WITH (NOLOCK) WHERE a = ?", ""),
            "SELECT a FROM T WHERE a = ?");
}

// SQL Server: row counts of writes come from the statement itself, never from a trigger's.
TEST(SqlDialect, CountedWritesOnSqlServerOnly) {
  // The first word decides: leading spaces and lower case still match, as in the delete case, but
  // UPDATES is another word and passes unchanged. The added SELECT has to follow the write
  // directly, since @@ROWCOUNT reflects the last statement run.
  struct Case {
    Dialect d;
    const char* in;
    const char* out;
  } cases[] = {
      {Dialect::SqlServer, "UPDATE T SET a = ? WHERE k = ?",
       "UPDATE T SET a = ? WHERE k = ?; SELECT @@ROWCOUNT"},
      {Dialect::SqlServer, "  delete FROM T WHERE k = ?", "  delete FROM T WHERE k = ?; SELECT @@ROWCOUNT"},
      {Dialect::SqlServer, "INSERT INTO T (a) VALUES (?)", "INSERT INTO T (a) VALUES (?); SELECT @@ROWCOUNT"},
      {Dialect::SqlServer, "SELECT 1", "SELECT 1"},
      {Dialect::SqlServer, "SET NOCOUNT ON; DECLARE @r int", "SET NOCOUNT ON; DECLARE @r int"},
      {Dialect::SqlServer, "UPDATES", "UPDATES"},
      {Dialect::PostgreSQL, "UPDATE T SET a = ?", "UPDATE T SET a = ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(counted(c.d, c.in), c.out) << c.in;
}

TEST(SqlDialect, IdentityReadBack) {
  std::vector<std::string> cols{"invGUID", "deleted"};
  std::vector<Value::Kind> kinds{Value::Kind::Text, Value::Kind::Bool};
  // Without OUTPUT: SQL Server refuses it on a table with a trigger.
  EXPECT_EQ(insertRow(Dialect::SqlServer, "DRV_Invoice", cols, kinds, "InvoiceID"),
            "INSERT INTO DRV_Invoice (invGUID, deleted) VALUES (?, ?); SELECT SCOPE_IDENTITY() AS InvoiceID");
  EXPECT_EQ(insertRow(Dialect::PostgreSQL, "DRV_Invoice", cols, kinds, "InvoiceID"),
            "INSERT INTO DRV_Invoice (invGUID, deleted) VALUES (?, ?) RETURNING InvoiceID");
  // An empty key name asks for no read-back, so the statement ends after VALUES.
  EXPECT_EQ(insertRow(Dialect::SQLite, "PROGRAMSTATUS", {"NAME"}, {Value::Kind::Text}, ""),
            "INSERT INTO PROGRAMSTATUS (NAME) VALUES (?)");
  // With no columns, DEFAULT VALUES replaces both lists, as SQL Server does not accept empty
  // parentheses there.
  EXPECT_EQ(insertRow(Dialect::SqlServer, "DRV_DBTEST", {}, {}, "ID"),
            "INSERT INTO DRV_DBTEST DEFAULT VALUES; SELECT SCOPE_IDENTITY() AS ID");
}

TEST(SqlDialect, TypedPlaceholdersOnlyWherePostgreSqlNeedsThem) {
  std::vector<std::string> cols{"quantity", "orderDate"};
  std::vector<Value::Kind> kinds{Value::Kind::Decimal, Value::Kind::DateTime};
  EXPECT_EQ(updateRow(Dialect::SqlServer, "DRV_InvoiceLine", cols, kinds, {"InvoiceLineID"}, {false}),
            "UPDATE DRV_InvoiceLine SET quantity = ?, orderDate = ? WHERE InvoiceLineID = ?");
  // The last list pairs with the key columns by index, true marking a null key. Such a key is
  // written as IS NULL, because = NULL matches no row, and takes no placeholder: this statement
  // has three marks, for the two set columns and key a.
  EXPECT_EQ(updateRow(Dialect::PostgreSQL, "DRV_InvoiceLine", cols, kinds, {"a", "b"}, {false, true}),
            "UPDATE DRV_InvoiceLine SET quantity = CAST(? AS NUMERIC), orderDate = CAST(? AS TIMESTAMP) "
            "WHERE a = ? AND b IS NULL");
}

TEST(SqlDialect, SelectRowsPutsTheHintAfterTheTable) {
  TableInfo t{"DRV_Invoice", {"InvoiceID", "invGUID"}, {"InvoiceID"}, "InvoiceID", {false, false}};
  EXPECT_EQ(selectRows(t, "invGUID = ?", Lock::NoLock, ""),
            "SELECT InvoiceID, invGUID FROM DRV_Invoice WITH (NOLOCK) WHERE invGUID = ?");
  // An empty condition drops WHERE, just as the empty order above drops ORDER BY.
  EXPECT_EQ(selectRows(t, "", Lock::Default, "InvoiceID DESC"),
            "SELECT InvoiceID, invGUID FROM DRV_Invoice ORDER BY InvoiceID DESC");
}

TEST(SqlDialect, DecimalsReadAsExactText) {
  // Style 2 keeps money's four decimals; the default style rounds to two.
  EXPECT_EQ(decimalAsText(Dialect::SqlServer, "amount"), "CONVERT(varchar(64), amount, 2)");
}

// Names cannot be bound as parameters, so they enter the SQL as text and need this check first.
// Text with a semicolon and spaces, a leading digit and an empty name are all refused.
TEST(SqlDialect, PlainIdentifiers) {
  EXPECT_TRUE(isPlainIdentifier("DRV_Invoice"));
  EXPECT_FALSE(isPlainIdentifier("x; DROP TABLE y"));
  EXPECT_FALSE(isPlainIdentifier("1abc"));
  EXPECT_FALSE(isPlainIdentifier(""));
}

}  // namespace
}  // namespace drv::db::sql
