// The one description of every table and column the service reads or writes, the desktop
// product's six tables included. DDL for every dialect and the start-up upgrade derive from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace drv::schema {

enum class ColKind { Text, Int, Decimal, Double, DateTime, Bool };

struct ColumnDef {
  std::string name;
  ColKind kind = ColKind::Text;
  int length = 0;     // Text: maximum characters; 0 = the default length; -1 = unbounded
  int precision = 0;  // Decimal: precision and scale; 0 = the default NUMERIC(18,4)
  int scale = 0;
  std::string sqlType;       // exact SQL Server type where the upgrade creates the column ("varchar(1)")
  std::string defaultValue;  // SQL literal ("'0'", "0"); empty = none
  bool identity = false;     // assigned by the database on insert
  bool upgrade = false;      // added by the start-up upgrade, not part of the base table
  int upgradeOrder = 0;      // position among the upgrade's column additions
};

// A column described by its SQL Server type text ("varchar(50)", "int", "datetime",
// "numeric(13,4)"): kind, length, precision and scale; sqlType keeps the text.
ColumnDef columnOfSqlServerType(std::string name, const std::string& type);

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> include;  // covering columns (INCLUDE where the dialect has it)
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<std::string> primaryKey;  // as this service's own DDL declares it
  std::vector<std::string> naturalKey;  // how rows are found when a production table declares no key
  std::vector<IndexDef> indexes;        // lookup indexes of the base DDL
  bool desktopTable = false;            // belongs to the desktop product
  bool upgradeCreates = false;          // created by the upgrade, not by the base DDL

  const ColumnDef* column(std::string_view name) const;  // case-insensitive; null when unknown
};

// Every table, in creation order (parents before children).
const std::vector<TableDef>& allTables();
// REQUIRES: the table exists in allTables() (case-insensitive). Throws std::out_of_range otherwise.
const TableDef& table(std::string_view name);

// Registers the natural keys with the database layer. Call once at start-up, before connections.
void registerNaturalKeys();

// The SQL type of a column in a dialect.
std::string sqlType(db::Dialect d, const ColumnDef& c);
// The constraint that makes the database refuse a text longer than the column, where the type
// alone does not (SQLite): " CHECK (...)", or empty.
std::string lengthCheck(db::Dialect d, const ColumnDef& c);

// CREATE TABLE / CREATE INDEX statements of the base schema (without the upgrade's columns,
// indexes and test table), in order.
std::vector<std::string> baseDdl(db::Dialect d);

// CREATE TABLE statements, each run only where the table is missing, of the service's own tables
// that the upgrade creates besides the test table, in order.
std::vector<std::string> upgradeTables(db::Dialect d);

// Creates a whole fresh database: the base schema, then the start-up upgrade. Throws db::DbError.
void createDatabase(db::Connection& c);

}  // namespace drv::schema
