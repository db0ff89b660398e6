// Generated SQL per dialect. SQL Server is pinned here since no server runs in the test suite.
#include "db/sql_dialect.h"

#include <gtest/gtest.h>

namespace drv::db::sql {
namespace {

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
}

TEST(SqlDialect, IdentityReadBack) {
  std::vector<std::string> cols{"invGUID", "deleted"};
  std::vector<Value::Kind> kinds{Value::Kind::Text, Value::Kind::Bool};
  EXPECT_EQ(insertRow(Dialect::SqlServer, "DRV_Invoice", cols, kinds, "InvoiceID"),
            "INSERT INTO DRV_Invoice (invGUID, deleted) OUTPUT INSERTED.InvoiceID VALUES (?, ?)");
  EXPECT_EQ(insertRow(Dialect::PostgreSQL, "DRV_Invoice", cols, kinds, "InvoiceID"),
            "INSERT INTO DRV_Invoice (invGUID, deleted) VALUES (?, ?) RETURNING InvoiceID");
  EXPECT_EQ(insertRow(Dialect::SQLite, "PROGRAMSTATUS", {"NAME"}, {Value::Kind::Text}, ""),
            "INSERT INTO PROGRAMSTATUS (NAME) VALUES (?)");
  EXPECT_EQ(insertRow(Dialect::SqlServer, "DRV_DBTEST", {}, {}, "ID"),
            "INSERT INTO DRV_DBTEST OUTPUT INSERTED.ID DEFAULT VALUES");
}

TEST(SqlDialect, TypedPlaceholdersOnlyWherePostgreSqlNeedsThem) {
  std::vector<std::string> cols{"quantity", "orderDate"};
  std::vector<Value::Kind> kinds{Value::Kind::Decimal, Value::Kind::DateTime};
  EXPECT_EQ(updateRow(Dialect::SqlServer, "DRV_InvoiceLine", cols, kinds, {"InvoiceLineID"}, {false}),
            "UPDATE DRV_InvoiceLine SET quantity = ?, orderDate = ? WHERE InvoiceLineID = ?");
  EXPECT_EQ(updateRow(Dialect::PostgreSQL, "DRV_InvoiceLine", cols, kinds, {"a", "b"}, {false, true}),
            "UPDATE DRV_InvoiceLine SET quantity = CAST(? AS NUMERIC), orderDate = CAST(? AS TIMESTAMP) "
            "WHERE a = ? AND b IS NULL");
}

TEST(SqlDialect, SelectRowsPutsTheHintAfterTheTable) {
  TableInfo t{"DRV_Invoice", {"InvoiceID", "invGUID"}, {"InvoiceID"}, "InvoiceID", {false, false}};
  EXPECT_EQ(selectRows(t, "invGUID = ?", Lock::NoLock, ""),
            "SELECT InvoiceID, invGUID FROM DRV_Invoice WITH (NOLOCK) WHERE invGUID = ?");
  EXPECT_EQ(selectRows(t, "", Lock::Default, "InvoiceID DESC"),
            "SELECT InvoiceID, invGUID FROM DRV_Invoice ORDER BY InvoiceID DESC");
}

TEST(SqlDialect, PlainIdentifiers) {
  EXPECT_TRUE(isPlainIdentifier("DRV_Invoice"));
  EXPECT_FALSE(isPlainIdentifier("x; DROP TABLE y"));
  EXPECT_FALSE(isPlainIdentifier("1abc"));
  EXPECT_FALSE(isPlainIdentifier(""));
}

}  // namespace
}  // namespace drv::db::sql
