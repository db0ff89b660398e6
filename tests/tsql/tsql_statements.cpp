// Prints, NUL-terminated, the statements only a SQL Server connection sends (DDL, the start-up
// upgrade, the catalogue and the collation, session settings, application locks, a transaction's
// BEGIN in front of its first batch and its end, independent reads as one batch) and every table's
// row-set read, insert and update as SQL Server gets them, one by one and as a batch of queued
// posts. The T-SQL grammar test parses them beside the statements traced from the operation suites.
#include <iostream>
#include <string>
#include <vector>

#include "db/detail.h"
#include "db/sql_dialect.h"
#include "service/key_locks.h"
#include "service/schema/tables.h"
#include "service/schema/upgrade.h"

namespace {

using namespace drv;

class RecordingSqlServer : public schema::UpgradeTarget {
 public:
  db::Dialect dialect() const override { return db::Dialect::SqlServer; }
  void execute(const std::string& sql) override { out.push_back(sql); }
  std::optional<std::string> queryFirst(const std::string& sql) override {
    out.push_back(sql);
    return "1234";
  }
  std::vector<std::string> columnsOf(const std::string&) override { return {}; }
  std::vector<std::string> out;
};

db::Value::Kind valueKind(schema::ColKind k) {
  switch (k) {
    case schema::ColKind::Text:
      return db::Value::Kind::Text;
    case schema::ColKind::Int:
      return db::Value::Kind::Int;
    case schema::ColKind::Decimal:
      return db::Value::Kind::Decimal;
    case schema::ColKind::Double:
      return db::Value::Kind::Double;
    case schema::ColKind::DateTime:
      return db::Value::Kind::DateTime;
    case schema::ColKind::Bool:
      return db::Value::Kind::Bool;
  }
  return db::Value::Kind::Text;
}

}  // namespace

int main() {
  constexpr auto d = db::Dialect::SqlServer;
  std::vector<std::string> out = schema::baseDdl(d);
  RecordingSqlServer upgrade;
  if (!schema::runUpgrade(upgrade).ok) return 1;
  out.insert(out.end(), upgrade.out.begin(), upgrade.out.end());
  out.emplace_back(db::sql::kSqlServerColumns);
  out.emplace_back(db::sql::kSqlServerPrimaryKey);
  out.emplace_back(db::sql::kSqlServerCollation);
  out.push_back(db::sql::sqlServerSessionSettings(60));
  for (std::string_view s : service::sqlServerLockStatements()) out.emplace_back(s);

  for (const schema::TableDef& t : schema::allTables()) {
    db::TableInfo info;
    info.name = t.name;
    std::vector<std::string> written;
    std::vector<db::Value::Kind> kinds;
    for (const schema::ColumnDef& c : t.columns) {
      info.columns.push_back(c.name);
      info.decimal.push_back(c.kind == schema::ColKind::Decimal);
      if (c.identity) {
        info.identity = c.name;
        continue;
      }
      written.push_back(c.name);
      kinds.push_back(valueKind(c.kind));
    }
    info.primaryKey = t.primaryKey.empty() ? t.naturalKey : t.primaryKey;
    const std::vector<bool> keyIsNull(info.primaryKey.size(), false);
    out.push_back(db::sql::selectRows(info, "1 = 0", db::Lock::NoLock, "", d, true));
    out.push_back(db::sql::selectRows(info, info.primaryKey.empty() ? "1 = 1" : info.primaryKey[0] + " = ?",
                                      db::Lock::Default, info.columns[0], d, true));
    out.push_back(db::sql::insertRow(d, t.name, written, kinds, info.identity));
    if (!info.primaryKey.empty()) {
      out.push_back(
          db::sql::counted(d, db::sql::updateRow(d, t.name, written, kinds, info.primaryKey, keyIsNull)));
      out.push_back(db::sql::counted(d, db::sql::deleteRow(t.name, info.primaryKey, keyIsNull)));
    }
    // Queued posts as one batch: appends, an edit, an append again.
    auto insert = std::make_shared<db::detail::WriteShape>();
    insert->table = t.name;
    insert->columns = written;
    insert->kinds = kinds;
    insert->identity = info.identity;
    std::vector<db::detail::QueuedWrite> batch(2, db::detail::QueuedWrite{insert, {}, nullptr, 0});
    if (!info.primaryKey.empty()) {
      auto update = std::make_shared<db::detail::WriteShape>(*insert);
      update->kind = db::detail::WriteShape::Kind::Update;
      update->keys = info.primaryKey;
      update->keyIsNull = keyIsNull;
      batch.push_back({update, {}, nullptr, 0});
      batch.push_back({insert, {}, nullptr, 0});
    }
    out.push_back(db::detail::sqlServerBatch(batch, 0, batch.size()));
    // The same batch as the first of a transaction, which carries its BEGIN.
    out.push_back(std::string(db::sql::kSqlServerBegin) + out.back());
  }
  // Independent reads as one batch of result sets: two tables' row-set reads.
  {
    std::vector<db::Statement> reads;
    for (const schema::TableDef& t : schema::allTables()) {
      if (reads.size() == 2) break;
      db::TableInfo info;
      info.name = t.name;
      for (const schema::ColumnDef& c : t.columns) {
        info.columns.push_back(c.name);
        info.decimal.push_back(c.kind == schema::ColKind::Decimal);
      }
      reads.push_back(
          {db::sql::selectRows(info, info.columns[0] + " = ?", db::Lock::NoLock, "", d, true), {}});
    }
    out.push_back(db::sql::readBatch(d, reads));
  }
  // A transaction's end, and the guard after a failed executeAtomically batch.
  out.emplace_back(db::sql::kSqlServerCommit);
  out.emplace_back(db::sql::kSqlServerRollback);
  out.push_back(std::string(db::sql::kSqlServerRollback) + "; SET XACT_ABORT OFF");
  for (const std::string& s : out) std::cout << s << '\0';
  return 0;
}
