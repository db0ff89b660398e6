// Database layer: one interface over SQLite (embedded default), PostgreSQL (native) and ODBC
// (SQL Server in production; PostgreSQL through psqlODBC in tests).
//
// Contracts every caller can rely on:
//  - SQL is written once, in a neutral form: parameters are '?', the no-lock table hint is written
//    "WITH (NOLOCK)" after the table name and is dropped on backends that have no such hint.
//    Every value from outside is a parameter; identifiers in SQL text are constants of the program.
//  - Values are typed (Value); NULL is distinct from the empty text. Exact decimals travel as text.
//  - A Connection belongs to one thread at a time. Closing it rolls back an open transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/datetime.h"
#include "common/decimal.h"

namespace soci {
class session;
}

namespace drv::db {
namespace detail {
class SessionBackend;
struct Command;
struct Result;
struct QueuedWrite;
struct WriteShape;
struct Landing;
}  // namespace detail

enum class Backend { SQLite, PostgreSQL, ODBC };
// The SQL the server speaks; an ODBC connection learns it from the driver at connect time.
enum class Dialect { SQLite, PostgreSQL, SqlServer };

std::string_view toString(Backend b);
std::optional<Backend> parseBackend(std::string_view name);  // "sqlite", "postgresql", "odbc" (any case)

// The database's own error text (what()), and what a reader of a log needs beside it. Thrown by
// every operation that fails.
class DbError : public std::runtime_error {
 public:
  struct Context {
    std::optional<Backend> backend;
    std::string sqlState;   // five characters, when the client library reports one
    long nativeCode = 0;    // the server's own error number, 0 when none
    std::string statement;  // the statement's neutral SQL: its shape, never a value
    bool timedOut = false;  // a query, login or lock wait ran out of time
  };
  explicit DbError(const std::string& message) : std::runtime_error(message) {}
  explicit DbError(const char* message) : std::runtime_error(message) {}
  DbError(const std::string& message, Context context)
      : std::runtime_error(message), context_(std::move(context)) {}
  const Context& context() const { return context_; }
  bool timedOut() const { return context_.timedOut; }

 private:
  Context context_;
};

// ---------------------------------------------------------------------------------------------
// Values

class Value {
 public:
  enum class Kind { Null, Text, Int, Bool, Decimal, Double, DateTime };

  Value() = default;  // NULL
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(int32_t i) : v_(i) {}
  Value(drv::Decimal d) : v_(std::move(d)) {}
  Value(double d) : v_(d) {}
  Value(drv::DateTime t) : v_(std::move(t)) {}
  Value(bool) = delete;  // use Value::boolean: a stray bool is almost always a bug
  static Value null() { return Value(); }
  static Value boolean(bool b) {
    Value v;
    v.v_ = b;
    return v;
  }
  // NULL when the optional is empty.
  template <class T>
  static Value orNull(const std::optional<T>& o) {
    return o ? Value(*o) : Value();
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  const std::string& text() const { return std::get<std::string>(v_); }
  // Moves the text out (REQUIRES: kind() is Text); the value keeps an empty text.
  std::string takeText() { return std::move(std::get<std::string>(v_)); }
  int32_t integer() const { return std::get<int32_t>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const drv::Decimal& decimal() const { return std::get<drv::Decimal>(v_); }
  double number() const { return std::get<double>(v_); }
  const drv::DateTime& dateTime() const { return std::get<drv::DateTime>(v_); }
  // Human-readable form for test messages and dumps (never used to build SQL).
  std::string debugString() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, std::string, int32_t, bool, drv::Decimal, double, drv::DateTime> v_;
};

using Params = std::vector<Value>;

// A statement that returns no rows, with its parameters (neutral SQL).
struct Statement {
  std::string sql;
  Params params;
};

// One column of a row read from the database: the server's text form of the value, or NULL.
// The reader chooses the kind; a NULL reads as 0, empty text, false or the zero date-time.
class Field {
 public:
  Field() = default;
  Field(bool isNull, std::string raw) : null_(isNull), raw_(std::move(raw)) {}
  bool isNull() const { return null_; }
  const std::string& raw() const { return raw_; }
  std::string asText() const { return null_ ? std::string() : raw_; }
  int32_t asInt() const;  // also accepts "12.0000" and booleans
  int64_t asInt64() const;
  bool asBool() const;                            // 1 / t / true (any case) are true
  std::optional<drv::Decimal> asDecimal() const;  // nullopt when NULL
  double asDouble() const;
  drv::DateTime asDateTime() const;  // the zero date-time when NULL or unreadable
  std::optional<drv::DateTime> asOptionalDateTime() const;

 private:
  bool null_ = true;
  std::string raw_;
};

// Rows of a plain query. Column names are matched without regard to case.
class Rows {
 public:
  Rows() = default;
  Rows(std::vector<std::string> columns, std::vector<std::vector<Field>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const std::vector<std::string>& columns() const { return columns_; }
  // REQUIRES: row < size(); throws DbError for an unknown column.
  const Field& at(size_t row, std::string_view column) const;
  const Field& at(size_t row, size_t column) const { return rows_.at(row).at(column); }

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<Field>> rows_;
};

// ---------------------------------------------------------------------------------------------
// Connection settings

struct ConnectionSettings {
  Backend backend = Backend::SQLite;
  // SQLite: the database file; PostgreSQL: host or socket folder, or several comma-separated (the
  // one that accepts writes is taken; Port then lists their ports likewise, or one for all); ODBC: server
  std::string server;
  std::string database;  // database (catalogue) name; unused by SQLite
  std::string user;      // "windowsdomainuser" (exact case) = integrated security
  std::string password;  // never logged, shown or written to a file by the service
  std::string port;      // optional
  std::string
      driver;  // ODBC driver name, e.g. "FreeTDS", "ODBC Driver 18 for SQL Server", "PostgreSQL Unicode"
  std::string odbcOptions;  // extra "key=value;..." appended to the ODBC string (operator's own setting)
  int connectTimeoutSeconds = 15;
  int commandTimeoutSeconds = 60;
};

inline constexpr std::string_view kIntegratedSecurityUser = "windowsdomainuser";

// "{value}" with every "}" doubled, as ODBC connection strings require for values that hold
// ';', '{', '}', '=', blanks or quotes; plain values are returned unchanged.
std::string odbcQuote(std::string_view value);
// The ODBC connection string for the settings (contains the password: never log it).
std::string odbcConnectionString(const ConnectionSettings& s);
// The connect string given to the backend (contains the password: never log it).
std::string backendConnectString(const ConnectionSettings& s);
// A description of where the settings point, without any secret.
std::string describe(const ConnectionSettings& s);

// ---------------------------------------------------------------------------------------------
// Connections

// Table metadata learned from the database's catalogue. Names as the database spells them.
struct TableInfo {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> primaryKey;  // declared primary key, else the registered natural key
  std::string identity;                 // identity column, empty when none
  std::vector<bool> decimal;            // per column: DECIMAL/NUMERIC (read through a text cast on ODBC)
  // Index into columns, or -1. Case-insensitive.
  int columnIndex(std::string_view column) const;
};

// Natural keys of tables that may lack a declared primary key in a production database. Used
// only when the catalogue declares none. Call before connections are opened.
void registerNaturalKey(std::string table, std::vector<std::string> columns);

class RowSet;

class Connection {
 public:
  // Opens a connection. Throws DbError with the database's message on failure.
  static std::unique_ptr<Connection> open(const ConnectionSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Dialect dialect() const { return dialect_; }
  Backend backend() const { return settings_.backend; }
  // How long one statement, or one wait on another call's key, may take.
  int commandTimeoutSeconds() const { return settings_.commandTimeoutSeconds; }
  const ConnectionSettings& settings() const { return settings_; }
  // Where the connection points (describe() of its settings: no secret).
  const std::string& identity() const { return identity_; }
  bool isOpen() const;

  // Runs a statement that returns no rows. Returns the affected row count when the backend knows it.
  long long execute(std::string_view sql, const Params& params = {});
  // Runs a query; every column is read in the server's text form (see Field).
  // Decimal columns in a plain query must be read through a text cast (dialect's decimalAsText)
  // or through a RowSet to stay exact.
  Rows query(std::string_view sql, const Params& params = {});
  // Runs reads that do not depend on each other (each one query) and returns their rows in order:
  // in one round trip on PostgreSQL (the pipeline) and on SQL Server (one batch of several result
  // sets, within kSqlServerBatchParameters per request), one by one elsewhere. For reads of a few
  // rows each: the answers are read once all are sent. Throws DbError when one fails.
  std::vector<Rows> queryAll(const std::vector<Statement>& reads);
  // Runs a query whose first column of the first row is returned, or nullopt when no row.
  std::optional<Field> scalar(std::string_view sql, const Params& params = {});

  // On PostgreSQL and SQL Server, BEGIN is not sent on its own: it travels with the transaction's
  // first statement (a transaction in which no statement ran costs no round trip at all), and a
  // rollback is sent only when something was. On SQL Server a statement that failed in a
  // transaction fails every later one until it is rolled back, as PostgreSQL does.
  void begin();
  void commit();
  // Runs the statements, then commits. On PostgreSQL and SQL Server they travel together with the
  // COMMIT (and a BEGIN not sent yet) in one round trip; elsewhere they run one by one. Throws
  // DbError when one fails: the transaction is then still open (roll it back), unless the COMMIT
  // itself failed.
  // `afterCommit`: as commitAfterInsert's.
  void commitAfter(const std::vector<Statement>& statements, const std::vector<Statement>& afterCommit = {});
  // As commitAfter(rest) with an insert run first: a row's insert that reads its identity back (as
  // sql::insertRow with an identity column writes it), given by dialect. Returns that identity.
  // `afterCommit`: statements run once the commit has succeeded (outside the transaction), in the
  // same round trip on PostgreSQL; a failure of one throws as a failure of the commit would.
  Field commitAfterInsert(const std::function<std::string(Dialect)>& insert, const Params& params,
                          const std::vector<Statement>& rest, const std::vector<Statement>& afterCommit = {});
  void rollback();
  bool inTransaction() const { return inTransaction_; }
  // Runs statements that return no rows (INSERT, UPDATE, DELETE) in a transaction of their own and
  // commits it; returns each one's affected row count. One round trip on PostgreSQL (BEGIN, the
  // statements and COMMIT travel together) and on SQL Server (one batch that rolls back on any
  // error); one by one elsewhere. REQUIRES: no transaction open. Throws DbError; none of the
  // statements has taken effect then, unless the COMMIT's answer was lost.
  std::vector<long long> executeAtomically(const std::vector<Statement>& statements);

  // Writes the posts queued by row sets that defer them (RowSet::deferPosts), together and in the
  // order they were posted: on PostgreSQL in one round trip, on SQL Server in batches within its
  // kSqlServerBatchParameters per request, on SQLite through one prepared statement per shape.
  // Runs by itself before any other statement, before commit, when a queued row's identity is
  // read and when the queue holds kQueuedBytes of values; a rollback drops the queue. Throws DbError when one
  // post fails (an edit that finds no row included); that failure then stays: every later statement, flush
  // and commit throw it until the transaction is rolled back.
  void flushWrites();
  // Posts queued and not written yet.
  std::size_t queuedWrites() const;
  static constexpr std::size_t kSqlServerBatchParameters = 2100;
  // The values a queue may hold before it is written: a call of many thousand lines writes them a
  // few hundred at a time instead of keeping a second copy of all of them.
  static constexpr std::size_t kQueuedBytes = std::size_t{1} << 20;
  // Rolls back an open transaction and closes the connection. Never throws.
  void close();

  // Whether the connection can still be used, judged without a round trip where the client library
  // allows it (PostgreSQL: the connection state and an unexpected message or end of stream waiting
  // on the socket, as the server sends when it ends a session; ODBC: the driver's dead-connection
  // flag). A round trip settles the rest: ping().
  bool alive() const;
  // Runs a trivial statement; false when it fails. Never throws.
  bool ping();
  // True when a statement failed since the last clearSuspect(): the session may be broken.
  bool suspect() const { return suspect_; }
  void clearSuspect() { suspect_ = false; }
  // True when a statement, a login or a lock wait ran out of time on this connection: the server may
  // still be working for it, so it is closed rather than reused.
  bool timedOut() const { return timedOut_; }
  // True when a write failed because the server takes no writes (PostgreSQL's read_only_sql_transaction,
  // 25006: a standby, or a primary since demoted; SQL Server's read-only database, 3906): the
  // connection points at the wrong server and is closed rather than reused.
  bool onReadOnlyServer() const { return readOnlyServer_; }
  // True when a statement bound more than kLargeStatementBytes: client libraries keep buffers of
  // that size for the life of the session, so such a connection is not worth keeping.
  bool heavy() const { return heavy_; }
  static constexpr std::size_t kLargeStatementBytes = 1024 * 1024;

  // Catalogue data of a table, cached for the process. Throws DbError when the table does not exist.
  const TableInfo& tableInfo(std::string_view table);
  bool tableExists(std::string_view table);
  // Forgets cached catalogue data (after DDL changed a table).
  static void clearCatalogCache();

  // The client library's session, for statements it runs; a BEGIN not sent yet is sent first.
  // SQLite and PostgreSQL only: ODBC statements run through the ODBC API (throws DbError there).
  soci::session& session();

  // Test hook: sees every statement any connection runs, as a function that renders it in neutral
  // SQL for a dialect (for SQL Server: the text a SQL Server connection sends, '?' markers kept);
  // begin, commit and rollback are seen as "BEGIN TRANSACTION", "COMMIT TRANSACTION" and
  // "ROLLBACK TRANSACTION"; commitAfter, executeAtomically and queryAll as the one batch SQL Server
  // is sent (sql::commitBatch, sql::atomicBatch, sql::readBatch). Set it before connections are used; an
  // empty function removes it.
  using StatementRender = std::function<std::string(Dialect)>;
  static void setStatementTrace(std::function<void(const StatementRender&)> trace);
  // A query whose text differs by dialect, given as its renderer (neutral SQL): it runs as rendered
  // for this connection, and the statement trace sees it as any dialect would send it.
  Rows query(const StatementRender& render, const Params& params = {});

  // Marks the connection suspect and throws DbError with the database's text (call in a catch).
  [[noreturn]] void fail(std::string_view what);
  // Notes the bytes bound to one statement (see heavy()).
  void noteBound(std::size_t bytes) {
    if (bytes > kLargeStatementBytes) heavy_ = true;
  }

 private:
  friend class RowSet;
  Connection();

  // Every statement runs here: on the backend's client library, with the error's context added.
  detail::Result run(const detail::Command& command);
  // commitAfter's work; `readValue`: returns the first value the statements select; `first`: the
  // first statement's text by dialect (the statement trace), when it differs by more than adapt().
  std::optional<Field> commitWith(const std::vector<Statement>& statements, bool readValue,
                                  const StatementRender* first = nullptr,
                                  const std::vector<Statement>& afterCommit = {});
  // commitWith's batch; `afterCommit` (REQUIRES: the backend sends such statements) travels with it.
  std::optional<Field> commitBatched(const std::vector<Statement>& statements, bool readValue,
                                     const StatementRender* first, const std::vector<Statement>* afterCommit);
  // queryAll's work: `textColumns` as SessionBackend::queryAll takes it; `render` gives the whole
  // batch as a dialect sends it (the statement trace).
  std::vector<detail::Result> readAll(const std::vector<Statement>& reads,
                                      const std::vector<std::size_t>& textColumns,
                                      const StatementRender& render);
  // Whether the statement trace sees what runs now: not the statements of a batch it has seen whole
  // (commitAfter, executeAtomically) where a backend runs them one by one.
  bool traces() const;
  struct Untraced {
    explicit Untraced(Connection& c) : c_(c), was_(c.untraced_) { c_.untraced_ = true; }
    ~Untraced() { c_.untraced_ = was_; }
    Untraced(const Untraced&) = delete;
    Untraced& operator=(const Untraced&) = delete;
    Connection& c_;
    bool was_;
  };
  void queueWrite(detail::QueuedWrite&& write);
  // fail() with the statement's shape: notes what the error says of the session (timed out, on a
  // read-only server) and throws it as DbError (call in a catch).
  [[noreturn]] void failed(std::string_view statement, std::string_view what);
  // Drops the queue and a kept failure (the transaction ended).
  void dropQueuedWrites();

  ConnectionSettings settings_;
  Dialect dialect_ = Dialect::SQLite;
  std::unique_ptr<detail::SessionBackend> backend_;  // kept after close(), closed
  bool inTransaction_ = false;
  bool untraced_ = false;  // see traces()
  bool suspect_ = false;
  bool heavy_ = false;
  bool timedOut_ = false;
  bool readOnlyServer_ = false;
  std::string identity_;  // where this connection points, for the catalogue cache
  std::vector<detail::QueuedWrite> queued_;
  std::size_t queuedBytes_ = 0;        // of the values in queued_, roughly
  std::optional<DbError> writeError_;  // a failed flush, thrown again until rollback
};

// Begins on construction; rolls back on destruction unless commit() ran. Above this layer, the
// only way a transaction is rolled back.
class Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c) { c_.begin(); }
  // Begins nothing: takes over whatever transaction is open on `c` when it ends. rollback() and the
  // destructor roll back only if one is open then (the destructor quietly), so a guard made before
  // code that may leave a transaction open undoes it however that code is left.
  static Transaction adopt(Connection& c) { return Transaction(c, Adopted{}); }
  ~Transaction() {
    if (mustRollBack()) try {
        c_.rollback();
      } catch (...) {
      }
  }
  void commit() {
    c_.commit();
    done_ = true;
  }
  void commitAfter(const std::vector<Statement>& statements, const std::vector<Statement>& afterCommit = {}) {
    c_.commitAfter(statements, afterCommit);
    done_ = true;
  }
  Field commitAfterInsert(const Connection::StatementRender& insert, const Params& params,
                          const std::vector<Statement>& rest,
                          const std::vector<Statement>& afterCommit = {}) {
    Field id = c_.commitAfterInsert(insert, params, rest, afterCommit);
    done_ = true;
    return id;
  }
  void rollback() {
    const bool roll = mustRollBack();
    done_ = true;
    if (roll) c_.rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  struct Adopted {};
  Transaction(Connection& c, Adopted) : c_(c), adopted_(true) {}
  bool mustRollBack() const { return !done_ && (!adopted_ || c_.inTransaction()); }

  Connection& c_;
  bool done_ = false;
  bool adopted_ = false;
};

// ---------------------------------------------------------------------------------------------
// Updatable row sets

enum class Lock { NoLock, Default };

// Rows of one table selected by a condition, read whole (every column, decimals exact), with a
// cursor; rows can be edited or appended and posted one at a time.
//  - edit(): post() updates exactly the current row, keyed by the table's primary key.
//  - append(): post() inserts a row with the columns that were set; the identity column, if the
//    table has one, is read back into the row.
//  - deferPosts(): in a transaction, post() queues the write on the connection instead (see
//    Connection::flushWrites); the row set shows the posted row at once, and reading the identity
//    of a row not written yet writes the queue first. A failed queued post fails a later
//    statement, flush or commit of the connection instead of post().
class RowSet {
 public:
  // SELECT <all columns> FROM table [WITH (NOLOCK)] [WHERE where] [ORDER BY orderBy].
  // Throws DbError when the query fails.
  static RowSet open(Connection& c, std::string_view table, std::string_view where = {},
                     const Params& params = {}, Lock lock = Lock::NoLock, std::string_view orderBy = {});
  // As open(), but a failure is kept instead of thrown: isOpen() is false and every later use of
  // the row set throws DbError with the original message.
  static RowSet tryOpen(Connection& c, std::string_view table, std::string_view where = {},
                        const Params& params = {}, Lock lock = Lock::NoLock, std::string_view orderBy = {});
  // What open() takes, for openAll().
  struct Query {
    std::string_view table;
    std::string where;
    Params params;
    Lock lock = Lock::NoLock;
    std::string orderBy;
  };
  // Opens row sets that do not depend on each other as open() does, in one round trip where
  // Connection::queryAll reads in one; in the order given. Throws DbError when one fails.
  static std::vector<RowSet> openAll(Connection& c, const std::vector<Query>& queries);
  // An open, empty row set of `table` for appending rows, as open() with a condition that selects
  // no row gives, without asking the database. Throws DbError when the table does not exist.
  static RowSet forAppend(Connection& c, std::string_view table);

  bool isOpen() const { return info_ != nullptr; }
  const std::string& openError() const { return error_; }
  size_t size() const;
  bool empty() const { return size() == 0; }
  bool eof() const;
  void first() { pos_ = 0; }
  void next() { ++pos_; }
  size_t position() const { return pos_; }
  void seek(size_t row) { pos_ = row; }

  // Value of a column in the current row (or in the row being appended). Throws DbError for an
  // unknown column or when there is no current row.
  const Field& field(std::string_view column) const;

  void append();                               // starts a new row; all columns NULL
  void edit();                                 // REQUIRES: a current row
  void set(std::string_view column, Value v);  // REQUIRES: append() or edit() first
  // Writes the pending row. Throws DbError on failure or when an edit finds no row to change.
  void post();
  void cancel();  // drops pending changes
  // Posts made inside a transaction from now on are queued (see the class comment).
  void deferPosts();
  // Deletes the current row from the table (by its key); the next row becomes current.
  void remove();
  bool editing() const { return mode_ != Mode::Browse; }
  // Identity of the current row (after post() of an append, the new identity).
  int32_t identity() const;

  const TableInfo& info() const;

 private:
  enum class Mode { Browse, Edit, Append };
  void requireOpen() const;
  // Appends the current row's key values to params; returns, per key column, whether it is NULL.
  std::vector<bool> keyValues(Params& params) const;
  // Queues the pending row's write (post() of a deferring row set).
  void queuePost(const std::vector<size_t>& changed, Params& params);
  // Takes in the identities of queued rows written since; with `row` awaiting its identity, writes
  // the connection's queue first.
  void settle() const;
  void settle(size_t row) const;
  Connection* conn_ = nullptr;
  const TableInfo* info_ = nullptr;
  std::string error_;
  mutable std::vector<std::vector<Field>> rows_;  // identities of queued rows arrive on reading
  size_t pos_ = 0;
  Mode mode_ = Mode::Browse;
  mutable std::vector<Field> pending_;         // the row being written; changed columns filled on reading
  std::vector<std::optional<Value>> changes_;  // per column; set by set()
  std::shared_ptr<detail::Landing> landing_;   // set by deferPosts(): identities of queued rows
  std::shared_ptr<const detail::WriteShape> shape_;  // the last queued post's statement
};

}  // namespace drv::db
