// The catalogue: what a table looks like, learned once per process and database.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "db/db.h"
#include "db/detail.h"
#include "db/sql_dialect.h"

namespace drv::db {
namespace {

// Shared by all connections of the process. The mutex guards every map and the learning set; it is
// held for map work only and not while a catalogue query runs, so a slow server does not block
// lookups of tables already known.
struct CatalogCache {
  std::mutex mutex;
  std::condition_variable learned;
  std::set<std::string> learning;                               // keys being asked of the server now
  std::map<std::string, std::unique_ptr<TableInfo>> tables;     // key: identity + "|" + lowerAscii(table)
  std::map<std::string, std::vector<std::string>> naturalKeys;  // key: lowerAscii(table)
  std::map<std::string, std::map<std::string, std::string>> pgTypes;  // key as tables'
};

// A static inside the function is built on first use, and C++ makes that safe between threads.
// Natural keys can therefore be registered even during static initialisation.
CatalogCache& catalog() {
  static CatalogCache c;
  return c;
}

using detail::lowerAscii;

}  // namespace

// Replaces an earlier registration for the same table and holds for every database, since the key
// has no identity part. Register before the table's first lookup: a description already cached is
// not worked out again.
void registerNaturalKey(std::string table, std::vector<std::string> columns) {
  std::lock_guard lock(catalog().mutex);
  catalog().naturalKeys[lowerAscii(table)] = std::move(columns);
}

// Destroys the cached descriptions, so references obtained from tableInfo must not be used
// afterwards. Registered natural keys stay, because they come from the program and not from a
// server.
void Connection::clearCatalogCache() {
  std::lock_guard lock(catalog().mutex);
  catalog().tables.clear();
  catalog().pgTypes.clear();
}

// Returns a copy, so the caller needs no lock. It does not ask the server: a table not yet
// learned, or one of another dialect, gives an empty map.
std::map<std::string, std::string> detail::pgColumnTypes(std::string_view identity, std::string_view table) {
  std::lock_guard lock(catalog().mutex);
  auto it = catalog().pgTypes.find(std::string(identity) + "|" + lowerAscii(table));
  return it == catalog().pgTypes.end() ? std::map<std::string, std::string>{} : it->second;
}

// Any DbError counts as no, including an invalid name. A yes leaves the description cached; a no
// is not remembered, so the next call asks again.
bool Connection::tableExists(std::string_view table) {
  try {
    tableInfo(table);
    return true;
  } catch (const DbError&) {
    return false;
  }
}

const TableInfo& Connection::tableInfo(std::string_view table) {
  if (!sql::isPlainIdentifier(table)) throw DbError("invalid table name");
  // Lower case lets "ADRES" and "adres" share one entry, while the identity keeps databases apart.
  const std::string key = identity_ + "|" + lowerAscii(table);
  {
    // One connection asks the server; the others wanting the same table (a burst of first calls
    // after a start) wait for its answer instead of each running the catalogue queries.
    std::unique_lock lock(catalog().mutex);
    // Each wake-up starts over, because it may concern another table or a lookup that failed. The
    // thread then finds the description, takes over the asking, or waits again.
    for (;;) {
      auto it = catalog().tables.find(key);
      if (it != catalog().tables.end()) return *it->second;
      if (catalog().learning.insert(key).second) break;
      catalog().learned.wait(lock);
    }
  }
  struct Learned {  // on every way out: a failed lookup lets a waiting connection try its own
    const std::string& key;
    ~Learned() {
      {
        std::lock_guard lock(catalog().mutex);
        catalog().learning.erase(key);
      }
      // All waiters share one condition variable whatever table they want, so waking only one
      // could pick the wrong thread.
      catalog().learned.notify_all();
    }
  } learned{key};
  // The table's columns, as each dialect asks its own catalogue for them.
  const StatementRender columnsQuery = [](Dialect d) -> std::string {
    // PostgreSQL folds unquoted names to lower case, hence lower(?) in its query. SQL Server
    // leaves the switch and takes its text from the return below.
    switch (d) {
      case Dialect::SQLite:
        return "SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid";
      case Dialect::PostgreSQL:
        return "SELECT column_name, is_identity, column_default, data_type FROM information_schema.columns "
               "WHERE table_schema = current_schema() AND table_name = lower(?) ORDER BY ordinal_position";
      case Dialect::SqlServer:
        break;
    }
    return std::string(sql::kSqlServerColumns);
  };
  auto info = std::make_unique<TableInfo>();
  info->name = std::string(table);
  std::map<std::string, std::string> pgTypes;
  switch (dialect_) {
    case Dialect::SQLite: {
      Rows cols = query(columnsQuery, {Value(table)});
      std::vector<std::pair<int, std::string>> pk;
      for (size_t i = 0; i < cols.size(); ++i) {
        info->columns.push_back(cols.at(i, "name").asText());
        info->decimal.push_back(false);  // exact decimals are stored as text here
        // SQLite reports pk as 0 for ordinary columns and otherwise as the position within the
        // key, starting at 1. Sorting the pairs yields key order, which may differ from column
        // order.
        if (int k = cols.at(i, "pk").asInt(); k > 0) pk.emplace_back(k, info->columns.back());
      }
      std::sort(pk.begin(), pk.end());
      for (auto& [k, name] : pk) info->primaryKey.push_back(name);
      // In SQLite a single key column declared INTEGER is an alias of the rowid and gets its value
      // by itself, so it serves as the identity. A composite key or a type such as "INT" does not
      // qualify.
      if (pk.size() == 1) {
        int idx = info->columnIndex(pk[0].second);
        if (lowerAscii(cols.at(static_cast<size_t>(idx), "type").asText()) == "integer")
          info->identity = pk[0].second;
      }
      break;
    }
    case Dialect::PostgreSQL: {
      Rows cols = query(columnsQuery, {Value(table)});
      for (size_t i = 0; i < cols.size(); ++i) {
        info->columns.push_back(cols.at(i, "column_name").asText());
        info->decimal.push_back(cols.at(i, "data_type").asText() == "numeric");
        pgTypes[lowerAscii(info->columns.back())] = cols.at(i, "data_type").asText();
        std::string def = cols.at(i, "column_default").asText();
        // Covers both ways PostgreSQL numbers rows: identity columns, and serial columns, whose
        // default begins with nextval(.
        if (cols.at(i, "is_identity").asText() == "YES" || def.rfind("nextval(", 0) == 0)
          info->identity = info->columns.back();
      }
      Rows pk = query(
          "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
          "AND a.attnum = ANY(i.indkey) WHERE i.indisprimary AND i.indrelid = to_regclass(lower(?))",
          {Value(table)});
      for (size_t i = 0; i < pk.size(); ++i) info->primaryKey.push_back(pk.at(i, size_t{0}).asText());
      break;
    }
    case Dialect::SqlServer: {
      Rows cols = query(columnsQuery, {Value(table)});
      for (size_t i = 0; i < cols.size(); ++i) {
        info->columns.push_back(cols.at(i, "name").asText());
        const std::string type = lowerAscii(cols.at(i, "type_name").asText());
        info->decimal.push_back(type == "decimal" || type == "numeric" || type == "money" ||
                                type == "smallmoney");
        if (cols.at(i, "is_identity").asBool()) info->identity = info->columns.back();
      }
      Rows pk = query(sql::kSqlServerPrimaryKey, {Value(table)});
      for (size_t i = 0; i < pk.size(); ++i) info->primaryKey.push_back(pk.at(i, size_t{0}).asText());
      break;
    }
  }
  // The column queries return no rows for an unknown table instead of failing, so emptiness is the
  // sign. The exception also runs ~Learned, which releases the waiting connections.
  if (info->columns.empty()) throw DbError("table " + std::string(table) + " does not exist");
  // No declared primary key: an identity column is unique in practice; else the natural key.
  if (info->primaryKey.empty() && !info->identity.empty()) info->primaryKey.push_back(info->identity);
  if (info->primaryKey.empty()) {
    std::lock_guard lock(catalog().mutex);
    auto nk = catalog().naturalKeys.find(lowerAscii(table));
    if (nk != catalog().naturalKeys.end()) {
      for (const auto& col : nk->second) {
        int idx = info->columnIndex(col);
        // Takes the spelling of the table itself, not of the registration; registered columns the
        // table lacks are left out.
        if (idx >= 0) info->primaryKey.push_back(info->columns[static_cast<size_t>(idx)]);
      }
    }
  }
  // Declared after learned, so it is destroyed first: the mutex is free again when ~Learned locks
  // it. The entry is also in place before the key leaves the learning set, so woken threads find
  // it.
  std::lock_guard lock(catalog().mutex);
  // emplace keeps an entry that is already there, and the column types are stored only along with
  // a new one.
  auto [it, inserted] = catalog().tables.emplace(key, std::move(info));
  if (inserted && !pgTypes.empty()) catalog().pgTypes[key] = std::move(pgTypes);
  return *it->second;
}

}  // namespace drv::db
