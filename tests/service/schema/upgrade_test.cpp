#include "service/schema/upgrade.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <algorithm>

#include "service/schema/tables.h"
#include "support/db_test_env.h"

namespace drv::schema {
namespace {

// Records what the upgrade sends to a SQL Server; answers object-id look-ups with 1234.
class RecordingSqlServer : public UpgradeTarget {
 public:
  db::Dialect dialect() const override { return db::Dialect::SqlServer; }
  void execute(const std::string& sql) override {
    if (failOn && sql.find(failOn) != std::string::npos) throw db::DbError("CREATE INDEX permission denied");
    executed.push_back(sql);
  }
  std::optional<std::string> queryFirst(const std::string& sql) override {
    queried.push_back(sql);
    if (missingTable && sql.find(missingTable) != std::string::npos) return std::nullopt;
    return "1234";
  }
  std::vector<std::string> columnsOf(const std::string&) override { return {}; }

  std::vector<std::string> executed, queried;
  const char* failOn = nullptr;
  const char* missingTable = nullptr;
};

TEST(SqlServerUpgrade, StatementsAreExactlyTheOnesOfTheRelease) {
  RecordingSqlServer t;
  ASSERT_TRUE(runUpgrade(t).ok);
  // The release's statements, then the service's own: the log token and replay columns, the token's
  // index, the message monitor's seven indexes, the machines' share table.
  ASSERT_EQ(t.executed.size(), 4u + 56u + 3u + 7u + 1u);
  EXPECT_EQ(t.executed.back(),
            "IF OBJECT_ID('DRV_AppInUse', 'U') IS NULL CREATE TABLE DRV_AppInUse (Machine NVARCHAR(100) NOT "
            "NULL, Heartbeat DATETIME, CONSTRAINT PK_DRV_AppInUse PRIMARY KEY (Machine))")
      << "the service's own share table last";
  EXPECT_EQ(t.executed[0],
            "if not exists (select 1 from  sysobjects where  id = object_id('DRV_DBTEST') and   type = 'U')"
            "create table DRV_DBTEST (ID        int         identity,TESTDATA  varchar(10) null,"
            "constraint PK_DRV_DBTEST primary key (ID))");
  EXPECT_EQ(
      t.executed[1],
      "if not exists (select 1 from sys.indexes where type > 0 and name = 'IL_INVOICEID_LINENO_IDX' and "
      "object_name(object_id) = 'DRV_InvoiceLine') CREATE NONCLUSTERED INDEX [IL_INVOICEID_LINENO_IDX] ON "
      "[dbo].[DRV_InvoiceLine] ([InvoiceID] ASC,[line_No] ASC,[InvoiceLineID] ASC) INCLUDE ( \t[amount],"
      "[gWeight],[nWeight],[quantity]) WITH (SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF) ON "
      "[PRIMARY]");
  EXPECT_EQ(
      t.executed[2],
      "if not exists (select 1 from sys.indexes where type > 0 and name = 'JL_INVGUID_LINENO_D_IDX' and "
      "object_name(object_id) = 'DRV_JobOrderLine') CREATE NONCLUSTERED INDEX [JL_INVGUID_LINENO_D_IDX] ON "
      "[dbo].[DRV_JobOrderLine] ([invGUID] ASC,[line_No] ASC,[deleted] ASC) INCLUDE ( \t[JobOrderLineID],"
      "[JobOrderID]) WITH (SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF) ON [PRIMARY]");
  EXPECT_EQ(
      t.executed[3],
      "if not exists (select 1 from sys.indexes where type > 0 and name = 'RGS_COMPLEX_IDX' and "
      "object_name(object_id) = 'DRV_jolRegimeSpecific') CREATE NONCLUSTERED INDEX [RGS_COMPLEX_IDX] ON "
      "[dbo].[DRV_jolRegimeSpecific] ([JobOrderLineID] ASC,[deleted] ASC) INCLUDE ( \t"
      "[jolRegimeSpecificID],[registrationType],[refInvoiceNo],[refInvoiceLineNo],[refRegistrationNo],"
      "[refRegistrationLineNo],[quantity],[quantitiyUoM],[bwhCode],[addInfo],[fromCustomer]) WITH "
      "(SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF) ON [PRIMARY]");
  // First, a defaulted flag, the unquoted default, and the last of the 56 column additions.
  EXPECT_EQ(t.executed[4],
            "if not exists (select 1 from syscolumns where name = 'SHIPNAME' AND id = 1234) ALTER TABLE "
            "[dbo].[DRV_Invoice] ADD [SHIPNAME] varchar(50) null");
  EXPECT_EQ(
      t.executed[4 + 6],
      "if not exists (select 1 from syscolumns where name = 'subjectToHandling' AND id = 1234) ALTER TABLE "
      "[dbo].[DRV_InvoiceLine] ADD [subjectToHandling] varchar(1) null DEFAULT '0' WITH VALUES");
  EXPECT_EQ(t.executed[4 + 54],
            "if not exists (select 1 from syscolumns where name = 'ATRDURUMU' AND id = 1234) ALTER TABLE "
            "[dbo].[DRV_Invoice] ADD [ATRDURUMU] int null DEFAULT 0 WITH VALUES");
  EXPECT_EQ(t.executed[4 + 55],
            "if not exists (select 1 from syscolumns where name = 'orderType' AND id = 1234) ALTER TABLE "
            "[dbo].[DRV_InvoiceLine] ADD [orderType] varchar(3) null");
  EXPECT_EQ(t.executed[4 + 56],
            "if not exists (select 1 from syscolumns where name = 'LogToken' AND id = 1234) ALTER TABLE "
            "[dbo].[DRV_Message] ADD [LogToken] varchar(32) null");
  EXPECT_EQ(t.executed[4 + 57],
            "if not exists (select 1 from syscolumns where name = 'ReplayOf' AND id = 1234) ALTER TABLE "
            "[dbo].[DRV_Message] ADD [ReplayOf] int null");
  EXPECT_EQ(
      t.executed[4 + 58],
      "if not exists (select 1 from sys.indexes where type > 0 and name = 'IX_DRV_Message_LogToken' and "
      "object_name(object_id) = 'DRV_Message') CREATE NONCLUSTERED INDEX [IX_DRV_Message_LogToken] ON "
      "[dbo].[DRV_Message] ([LogToken] ASC) WITH (SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF) "
      "ON [PRIMARY]");
  ASSERT_EQ(t.queried.size(), 56u + 3u + 7u);
  EXPECT_EQ(t.queried[0],
            "SELECT id FROM sysobjects WHERE name = 'DRV_Invoice' AND type = 'U' AND uid = SCHEMA_ID('dbo')");
  EXPECT_EQ(
      t.queried[1],
      "SELECT id FROM sysobjects WHERE name = 'DRV_InvoiceLine' AND type = 'U' AND uid = SCHEMA_ID('dbo')");
}

TEST(SqlServerUpgrade, FirstFailureEndsTheUpgradeWithTheDatabaseText) {
  RecordingSqlServer t;
  t.failOn = "JL_INVGUID_LINENO_D_IDX";
  UpgradeResult r = runUpgrade(t);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "CREATE INDEX permission denied");
  EXPECT_EQ(t.executed.size(), 2u) << "statements after the failing one are skipped";
}

TEST(SqlServerUpgrade, MissingTableIsSkippedByColumnAdditions) {
  RecordingSqlServer t;
  t.missingTable = "'DRV_Invoice'";
  ASSERT_TRUE(runUpgrade(t).ok);
  EXPECT_EQ(t.executed.size(), 4u + 51u + 3u + 6u + 1u)
      << "the five DRV_Invoice columns and its index are skipped";
}

// ---- The same upgrade on the other dialects, against real databases.

class UpgradeTest : public test::BackendTest {
 protected:
  test::Schema schema() const override { return test::Schema::Base; }
  std::vector<std::string> columns(const std::string& table) {
    db::Connection::clearCatalogCache();
    return conn().tableInfo(table).columns;
  }
};

bool has(const std::vector<std::string>& cols, const std::string& name) {
  return std::any_of(cols.begin(), cols.end(),
                     [&](const std::string& c) { return strcasecmp(c.c_str(), name.c_str()) == 0; });
}

TEST_P(UpgradeTest, AddsEverythingOnceAndFillsDefaultsIntoExistingRows) {
  conn().execute("INSERT INTO DRV_Invoice (invGUID) VALUES ('g1')");
  conn().execute("INSERT INTO DRV_InvoiceLine (InvoiceID, line_No) VALUES (1, 1)");
  // An older database that already has some of the new columns.
  const std::string add = conn().dialect() == db::Dialect::SqlServer ? " ADD " : " ADD COLUMN ";
  conn().execute("ALTER TABLE DRV_InvoiceLine" + add + "color VARCHAR(50)");
  conn().execute("ALTER TABLE DRV_InvoiceLine" + add + "iprOrNot VARCHAR(1)");

  ASSERT_TRUE(runUpgrade(conn()).ok);
  std::vector<std::string> line = columns("DRV_InvoiceLine");
  std::vector<std::string> expectedNew;
  for (const UpgradeColumn& u : upgradeColumns()) {
    EXPECT_TRUE(has(columns(u.table), u.column)) << u.column;
    if (u.table == "DRV_InvoiceLine" && u.column != "color" && u.column != "iprOrNot")
      expectedNew.push_back(u.column);
  }
  // The missing ones were added in the upgrade's order, after the columns the table had.
  std::vector<std::string> tail(line.end() - static_cast<long>(expectedNew.size()), line.end());
  for (size_t i = 0; i < tail.size(); ++i)
    EXPECT_EQ(strcasecmp(tail[i].c_str(), expectedNew[i].c_str()), 0) << i;
  EXPECT_TRUE(conn().tableExists("DRV_DBTEST"));

  db::Rows r = conn().query(
      "SELECT subjectToHandling, banderolePartsExist, rdCenterDocUsage, exemptionCommitment, imeiPartsExist, "
      "navigationExists, korvalinkExists, mapCommanderShip, ozonePermission, iprOrNot FROM DRV_InvoiceLine");
  ASSERT_EQ(r.size(), 1u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(r.at(0, i).asText(), "0") << r.columns()[i];
  EXPECT_TRUE(r.at(0, 9).isNull()) << "a column that already existed keeps its value";
  EXPECT_EQ(conn().scalar("SELECT ATRDURUMU FROM DRV_Invoice")->asText(), "0");
  EXPECT_TRUE(conn().tableExists("DRV_AppInUse"));

  // A second run changes nothing.
  std::vector<std::string> before = columns("DRV_InvoiceLine");
  ASSERT_TRUE(runUpgrade(conn()).ok);
  EXPECT_EQ(columns("DRV_InvoiceLine"), before);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_InvoiceLine")->asInt(), 1);
}

TEST_P(UpgradeTest, MissingIndexedTableEndsTheUpgradeWithAnError) {
  conn().execute("DROP TABLE DRV_JobOrderLine");
  db::Connection::clearCatalogCache();
  UpgradeResult r = runUpgrade(conn());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(conn().tableExists("DRV_DBTEST"));
  EXPECT_FALSE(has(columns("DRV_Invoice"), "SHIPNAME")) << "column additions never ran";
}

DRV_INSTANTIATE_BACKENDS(UpgradeTest);

TEST(SchemaDescription, EveryDialectCreatesTheWholeDatabase) {
  for (db::Dialect d : {db::Dialect::SqlServer, db::Dialect::PostgreSQL, db::Dialect::SQLite}) {
    std::vector<std::string> ddl = baseDdl(d);
    EXPECT_GT(ddl.size(), 28u);
  }
  EXPECT_EQ(sqlType(db::Dialect::SqlServer, *table("DRV_InvoiceLine").column("engineCapacity")),
            "numeric(13,4)");
  EXPECT_EQ(sqlType(db::Dialect::SQLite, *table("DRV_InvoiceLine").column("quantity")), "TEXT");
  EXPECT_EQ(sqlType(db::Dialect::PostgreSQL, *table("DRV_Invoice").column("deleted")), "SMALLINT");
  EXPECT_EQ(table("drv_invoice").naturalKey, std::vector<std::string>{"invGUID"});
}

}  // namespace
}  // namespace drv::schema
