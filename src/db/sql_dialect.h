// SQL text generation per dialect. Pure functions: no connection, fully unit-testable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace drv::db::sql {

// Neutral SQL -> the dialect's: '?' outside quotes becomes ":p1", ":p2", ... (the binding syntax
// of the client library; with marker "$", PostgreSQL's own "$1", "$2", ...; with an empty marker
// it stays '?', as ODBC takes it), and "WITH (NOLOCK)"
// (any case and spacing) is removed except on SQL Server.
std::string adapt(Dialect d, std::string_view neutralSql, std::string_view marker = ":p");

// The placeholder for one parameter of the given kind, in neutral SQL ("?" or a typed cast where
// the server cannot infer the type of a text-bound value).
std::string placeholder(Dialect d, Value::Kind kind);

// "SELECT c1, c2 FROM t WITH (NOLOCK) WHERE ... ORDER BY ..." in neutral SQL. With castDecimals,
// DECIMAL columns are read as "<text cast> AS c": ODBC sizes a text buffer by the column's precision,
// which leaves no room for the sign and the point and cuts the last digit.
std::string selectRows(const TableInfo& t, std::string_view where, Lock lock, std::string_view orderBy,
                       Dialect d = Dialect::SQLite, bool castDecimals = false);

// INSERT of the given columns; the identity column, when not empty, is returned as a result row
// (a SELECT of SCOPE_IDENTITY() in the same batch on SQL Server, RETURNING elsewhere). Neutral SQL.
std::string insertRow(Dialect d, std::string_view table, const std::vector<std::string>& columns,
                      const std::vector<Value::Kind>& kinds, std::string_view identity);

// UPDATE of the given columns of the one row whose key columns equal the bound values.
// keyIsNull[i] true writes "k IS NULL" (no parameter) for that key column. Neutral SQL.
std::string updateRow(Dialect d, std::string_view table, const std::vector<std::string>& columns,
                      const std::vector<Value::Kind>& kinds, const std::vector<std::string>& keys,
                      const std::vector<bool>& keyIsNull);

// DELETE of the one row whose key columns equal the bound values (as in updateRow). Neutral SQL.
std::string deleteRow(std::string_view table, const std::vector<std::string>& keys,
                      const std::vector<bool>& keyIsNull);

// On SQL Server, an INSERT, UPDATE or DELETE followed by a SELECT of its own row count: the count
// the driver reports can be a trigger's. Sessions run with NOCOUNT on, so the batch returns that
// one row only. Other statements and dialects unchanged.
std::string counted(Dialect d, std::string_view neutralSql);

// An expression that reads a DECIMAL/NUMERIC column as exact text in a plain query.
std::string decimalAsText(Dialect d, std::string_view column);

// SQL Server's catalogue, by the table's name as defined in schema dbo (one parameter): its
// columns (name, is_identity, type_name) in order, and its primary key's columns in key order.
inline constexpr std::string_view kSqlServerColumns =
    "SELECT c.name, c.is_identity, TYPE_NAME(c.system_type_id) AS type_name FROM sys.columns c "
    "WHERE c.object_id = OBJECT_ID('dbo.' + ?, 'U') ORDER BY c.column_id";
inline constexpr std::string_view kSqlServerPrimaryKey =
    "SELECT c.name FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND "
    "ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = "
    "ic.column_id WHERE i.is_primary_key = 1 AND i.object_id = OBJECT_ID('dbo.' + ?, 'U') ORDER BY "
    "ic.key_ordinal";

// The default collation of the current database: SQL Server compares a column under the column's
// collation, which the desktop product's tables and ours take from the database.
inline constexpr std::string_view kSqlServerCollation =
    "SELECT CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS VARCHAR(128))";

// What every SQL Server session sets once: row counts only where a statement selects them (see
// counted), and lock waits bounded like a statement.
std::string sqlServerSessionSettings(int lockTimeoutSeconds);

// A SQL Server transaction costs no round trip of its own: its BEGIN goes in front of its first
// batch, its COMMIT after the statements sent with it (commitBatch), and a rollback, sent only when
// something was, ends whatever the session holds (a failed batch may have ended it already).
inline constexpr std::string_view kSqlServerBegin = "BEGIN TRANSACTION; ";
inline constexpr std::string_view kSqlServerCommit = "COMMIT TRANSACTION";
inline constexpr std::string_view kSqlServerRollback = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";

// The statements (neutral SQL, '?' kept) and the COMMIT as one batch, with the transaction's BEGIN
// in front when `begin`. On SQL Server with XACT_ABORT, so that a statement's error rolls the whole
// transaction back and ends the batch before its COMMIT.
std::string commitBatch(Dialect d, const std::vector<Statement>& statements, bool begin = false);
// The statements in a transaction of their own as one batch: BEGIN, each statement selecting its
// row count (counted), COMMIT; on SQL Server with XACT_ABORT for the batch only. `counted`, when
// given, receives per statement whether it selects its count.
std::string atomicBatch(Dialect d, const std::vector<Statement>& statements,
                        std::vector<bool>* counted = nullptr);

// The reads (neutral SQL, '?' kept) as one batch of several result sets.
std::string readBatch(Dialect d, const std::vector<Statement>& reads);

// True when `name` is a plain identifier ([A-Za-z_][A-Za-z0-9_]*), the only kind this layer
// writes into SQL text.
bool isPlainIdentifier(std::string_view name);

}  // namespace drv::db::sql
