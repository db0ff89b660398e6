/*
 * Brings a database up to the schema in tables.h by sending DDL through an UpgradeTarget.
 * runUpgrade keeps a fixed order: test table and first indexes, column additions, indexes that may
 * need those columns, then the service's own tables. SQL Server statements are guarded in their
 * SQL text or by a query for the table's object id; other dialects rely on IF NOT EXISTS and the
 * table's column list. Helpers throw, and runUpgrade turns the first exception into a failed
 * UpgradeResult.
 */
#include "service/schema/upgrade.h"

#include <strings.h>

#include <algorithm>

#include "service/schema/tables.h"

namespace drv::schema {
namespace {

struct UpgradeIndex {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::string> include;
};

// These run before the column additions, so an index listed here must not name a column that the
// upgrade itself adds.
const std::vector<UpgradeIndex>& upgradeIndexes() {
  static const std::vector<UpgradeIndex> kIndexes = {
      {"IL_INVOICEID_LINENO_IDX",
       "DRV_InvoiceLine",
       {"InvoiceID", "line_No", "InvoiceLineID"},
       {"amount", "gWeight", "nWeight", "quantity"}},
      {"JL_INVGUID_LINENO_D_IDX",
       "DRV_JobOrderLine",
       {"invGUID", "line_No", "deleted"},
       {"JobOrderLineID", "JobOrderID"}},
      {"RGS_COMPLEX_IDX",
       "DRV_jolRegimeSpecific",
       {"JobOrderLineID", "deleted"},
       {"jolRegimeSpecificID", "registrationType", "refInvoiceNo", "refInvoiceLineNo", "refRegistrationNo",
        "refRegistrationLineNo", "quantity", "quantitiyUoM", "bwhCode", "addInfo", "fromCustomer"}},
  };
  return kIndexes;
}

// Indexes on columns that the upgrade adds: created after the column additions.
const std::vector<UpgradeIndex>& addedColumnIndexes() {
  static const std::vector<UpgradeIndex> kIndexes = {
      {"IX_DRV_Message_LogToken", "DRV_Message", {"LogToken"}, {}},
  };
  return kIndexes;
}

// The message monitor's reads (newest first by time, filtered by one of these), after the release's
// statements.
const std::vector<UpgradeIndex>& monitorIndexes() {
  // MSG_STATUS_IDX and its like put the filter column first and MessageTime next: rows with one
  // Status then lie together in time order, and reading them backwards gives the newest first
  // without a sort.
  static const std::vector<UpgradeIndex> kIndexes = {
      {"MSG_TIME_IDX", "DRV_Message", {"MessageTime", "MessageID"}, {"ActionCode", "Status"}},
      {"MSG_REQID_IDX", "DRV_Message", {"webServiceReqId", "MessageTime", "MessageID"}, {}},
      {"MSG_ACTION_IDX", "DRV_Message", {"ActionCode", "MessageTime", "MessageID"}, {"Status"}},
      {"MSG_STATUS_IDX", "DRV_Message", {"Status", "MessageTime", "MessageID"}, {"ActionCode"}},
      {"MSGRET_CODE_IDX", "DRV_MessageReturn", {"errorCode", "MessageID"}, {}},
      {"MSGREL_RECORD_IDX", "DRV_MessageRelation", {"RelationType", "RelationRecordId", "MessageID"}, {}},
      {"INV_NO_IDX", "DRV_Invoice", {"InvoiceNo"}, {}},
  };
  return kIndexes;
}

// Index names are unique only per table in SQL Server, so the guard tests name and table together;
// type > 0 leaves out the heap entry.
std::string sqlServerIndex(const UpgradeIndex& ix) {
  std::string q = "if not exists (select 1 from sys.indexes where type > 0 and name = '" + ix.name +
                  "' and object_name(object_id) = '" + ix.table + "') ";
  q += "CREATE NONCLUSTERED INDEX [" + ix.name + "] ON [dbo].[" + ix.table + "] ";
  for (size_t i = 0; i < ix.columns.size(); ++i)
    q += (i == 0 ? "([" : "[") + ix.columns[i] + (i + 1 < ix.columns.size() ? "] ASC," : "] ASC) ");
  if (!ix.include.empty()) {
    q += "INCLUDE ( \t";
    for (size_t i = 0; i < ix.include.size(); ++i)
      q += "[" + ix.include[i] + (i + 1 < ix.include.size() ? "]," : "])");
    q += " ";
  }
  q += "WITH (SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF) ON [PRIMARY]";
  return q;
}

// MSG_TIME_IDX ends in (MessageTime, MessageID) INCLUDE (ActionCode, Status) on PostgreSQL and in
// (MessageTime, MessageID, ActionCode, Status) on SQLite.
std::string otherIndex(db::Dialect d, const UpgradeIndex& ix) {
  std::string cols;
  for (const auto& c : ix.columns) cols += (cols.empty() ? "" : ", ") + c;
  std::string inc;
  for (const auto& c : ix.include) inc += (inc.empty() ? "" : ", ") + c;
  const std::string head = "CREATE INDEX IF NOT EXISTS " + ix.name + " ON " + ix.table + " (" + cols;
  if (inc.empty()) return head + ")";
  if (d == db::Dialect::PostgreSQL) return head + ") INCLUDE (" + inc + ")";
  // SQLite has no INCLUDE: the covering columns trail the key.
  return head + ", " + inc + ")";
}

// The query of a dbo table's object id (no row when the table does not exist).
std::string sqlServerTableId(const std::string& table) {
  return "SELECT id FROM sysobjects WHERE name = '" + table + "' AND type = 'U' AND uid = SCHEMA_ID('dbo')";
}

// Ignores case because addColumn writes names unquoted here and PostgreSQL folds those to lower
// case: LogToken comes back from the catalogue as logtoken, and an exact comparison would try to
// add it again.
bool hasColumn(const std::vector<std::string>& cols, const std::string& name) {
  for (const auto& c : cols)
    if (strcasecmp(c.c_str(), name.c_str()) == 0) return true;
  return false;
}

void addColumn(UpgradeTarget& t, const std::string& table, const std::string& column, const std::string& type,
               const std::string* defaultValue, const std::string& nullability) {
  if (t.dialect() == db::Dialect::SqlServer) {
    // The catalogue's names as SQL Server defines them (lower case): a case-sensitive database
    // collation has no SYSOBJECTS.
    auto id = t.queryFirst(sqlServerTableId(table));
    if (!id) return;
    std::string q = "if not exists (select 1 from syscolumns where name = '" + column + "' AND id = " + *id +
                    ")" + " ALTER TABLE [dbo].[" + table + "] ADD [" + column + "] " + type + " " +
                    nullability;
    // SQL Server leaves a new nullable column NULL in existing rows unless WITH VALUES is given,
    // so without it the default would reach only later inserts.
    if (defaultValue) q += " DEFAULT " + *defaultValue + " WITH VALUES";
    t.execute(q);
    return;
  }
  std::vector<std::string> cols = t.columnsOf(table);
  if (cols.empty() || hasColumn(cols, column)) return;
  // The type arrives as SQL Server text and is parsed first: "numeric(13,4)" becomes precision 13
  // and scale 4, which sqlType can then write for the dialect at hand.
  ColumnDef def = columnOfSqlServerType(column, type);
  std::string q = "ALTER TABLE " + table + " ADD COLUMN " + column + " " + sqlType(t.dialect(), def) +
                  lengthCheck(t.dialect(), def);
  if (defaultValue) q += " DEFAULT " + *defaultValue;
  t.execute(q);
}

class ConnectionTarget : public UpgradeTarget {
 public:
  explicit ConnectionTarget(db::Connection& c) : c_(c) {}
  db::Dialect dialect() const override { return c_.dialect(); }
  void execute(const std::string& sql) override { c_.execute(sql); }
  std::optional<std::string> queryFirst(const std::string& sql) override {
    auto f = c_.scalar(sql);
    if (!f) return std::nullopt;
    return f->asText();
  }
  std::vector<std::string> columnsOf(const std::string& table) override {
    // Earlier steps of the same run may have added columns, so the cached catalogue is dropped
    // before each look; otherwise hasColumn could judge by an old list.
    db::Connection::clearCatalogCache();
    if (!c_.tableExists(table)) return {};
    return c_.tableInfo(table).columns;
  }

 private:
  // Not owned: the connection must outlive this object.
  db::Connection& c_;
};

}  // namespace

const std::vector<UpgradeColumn>& upgradeColumns() {
  static const std::vector<UpgradeColumn> kColumns = [] {
    std::vector<std::pair<int, UpgradeColumn>> found;
    for (const TableDef& t : allTables())
      for (const ColumnDef& c : t.columns)
        if (c.upgrade) found.push_back({c.upgradeOrder, {t.name, c.name, c.sqlType, c.defaultValue}});
    // Compares upgradeOrder alone, as UpgradeColumn has no ordering of its own. std::sort does not
    // keep equal elements in sequence, so two columns sharing an upgradeOrder have no guaranteed
    // order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<UpgradeColumn> out;
    for (auto& [order, col] : found) out.push_back(std::move(col));
    return out;
  }();
  return kColumns;
}

std::vector<std::string> sqlServerFixedStatements() {
  std::vector<std::string> out;
  out.push_back(
      "if not exists (select 1 from  sysobjects where  id = object_id('DRV_DBTEST') and   type = 'U')"
      "create table DRV_DBTEST (ID        int         identity,"
      "TESTDATA  varchar(10) null,"
      "constraint PK_DRV_DBTEST primary key (ID))");
  for (const UpgradeIndex& ix : upgradeIndexes()) out.push_back(sqlServerIndex(ix));
  return out;
}

std::string sqlServerAddColumn(const UpgradeColumn& c, const std::string& objectId) {
  std::string q = "if not exists (select 1 from syscolumns where name = '" + c.column +
                  "' AND id = " + objectId + ")" + " ALTER TABLE [dbo].[" + c.table + "] ADD [" + c.column +
                  "] " + c.type + " null";
  if (!c.defaultValue.empty()) q += " DEFAULT " + c.defaultValue + " WITH VALUES";
  return q;
}

void TabloKolonEkle(UpgradeTarget& t, const std::string& table, const std::string& column,
                    const std::string& type, const std::string& nullability) {
  addColumn(t, table, column, type, nullptr, nullability);
}

// An empty defaultValue would leave DEFAULT without a literal, which is why runUpgrade sends such
// columns to TabloKolonEkle.
void TabloKolonEkleWithValues(UpgradeTarget& t, const std::string& table, const std::string& column,
                              const std::string& type, const std::string& defaultValue,
                              const std::string& nullability) {
  addColumn(t, table, column, type, &defaultValue, nullability);
}

UpgradeResult runUpgrade(UpgradeTarget& t) {
  try {
    if (t.dialect() == db::Dialect::SqlServer) {
      for (const std::string& q : sqlServerFixedStatements()) t.execute(q);
    } else {
      // Columns are taken by position, so the definition has to keep ID at 0 and TESTDATA at 1. A
      // missing definition throws std::out_of_range, which ends up in the result like a database
      // error.
      const TableDef& test = table("DRV_DBTEST");
      std::string q = "CREATE TABLE IF NOT EXISTS DRV_DBTEST (ID " + sqlType(t.dialect(), test.columns[0]) +
                      ", TESTDATA " + sqlType(t.dialect(), test.columns[1]);
      q += t.dialect() == db::Dialect::SQLite ? ")" : ", CONSTRAINT PK_DRV_DBTEST PRIMARY KEY (ID))";
      t.execute(q);
      for (const UpgradeIndex& ix : upgradeIndexes()) t.execute(otherIndex(t.dialect(), ix));
    }
    for (const UpgradeColumn& c : upgradeColumns()) {
      if (c.defaultValue.empty())
        TabloKolonEkle(t, c.table, c.column, c.type, "null");
      else
        TabloKolonEkleWithValues(t, c.table, c.column, c.type, c.defaultValue, "null");
    }
    for (const auto* indexes : {&addedColumnIndexes(), &monitorIndexes()})
      for (const UpgradeIndex& ix : *indexes) {
        // As the column additions, an index skips a table that the database does not have.
        if (t.dialect() == db::Dialect::SqlServer) {
          // The statement's own guard looks only for the index and would go on to CREATE INDEX on
          // a missing table, so the table is looked up first.
          if (t.queryFirst(sqlServerTableId(ix.table))) t.execute(sqlServerIndex(ix));
        } else if (!t.columnsOf(ix.table).empty()) {
          t.execute(otherIndex(t.dialect(), ix));
        }
      }
    for (const std::string& q : upgradeTables(t.dialect())) t.execute(q);
  } catch (const std::exception& e) {
    // Nothing here undoes the steps already done; their existence checks let a later run pass over
    // them.
    return {false, e.what()};
  }
  return {};
}

UpgradeResult runUpgrade(db::Connection& c) {
  ConnectionTarget t(c);
  UpgradeResult r = runUpgrade(t);
  // Also reached after a failed upgrade, since that comes back as a result. Columns added after
  // the last catalogue read could otherwise stay unknown to later users of the cache.
  db::Connection::clearCatalogCache();
  return r;
}

}  // namespace drv::schema
