#include <dlfcn.h>
#include <poll.h>
#include <strings.h>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>

#include <soci/odbc/soci-odbc.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "db/db.h"
#include "db/odbc_read.h"
#include "db/sql_dialect.h"

// The PostgreSQL client of SOCI 4.0 leaks the libpq connection when the first statement after
// connecting fails ("Cannot set extra_float_digits", e.g. a backend terminated right after its
// start-up): its constructor throws before anything owns the connection. Every connection made on
// a thread is noted here, so that Connection::open can finish that orphan. This definition takes
// precedence over libpq's for SOCI's calls (the executable is searched first).
namespace {
thread_local PGconn* t_lastPgConnection = nullptr;
}  // namespace

extern "C" PGconn* PQconnectdb(const char* conninfo) {
  using Connect = PGconn* (*)(const char*);
  static const Connect real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "PQconnectdb"));
  PGconn* c = real(conninfo);
  t_lastPgConnection = c;
  return c;
}

namespace drv::db {
namespace {

// Every statement runs once: PostgreSQL then sends it with its parameters in one round trip instead of
// prepare, execute and deallocate.
constexpr soci::details::statement_type kOneTime = soci::details::st_one_time_query;

// Keeps bound values alive for the lifetime of one statement. SOCI binds by reference.
class Binder {
 public:
  void bind(soci::statement& st, const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
        strings_.emplace_back();
        inds_.push_back(soci::i_null);
        st.exchange(soci::use(strings_.back(), inds_.back()));
        break;
      case Value::Kind::Text:
        // By reference: the caller's parameters outlive the statement, and a request's XML can be
        // megabytes.
        bytes_ += v.text().size();
        inds_.push_back(soci::i_ok);
        st.exchange(soci::use(v.text(), inds_.back()));
        break;
      case Value::Kind::Int:
        ints_.push_back(v.integer());
        inds_.push_back(soci::i_ok);
        st.exchange(soci::use(ints_.back(), inds_.back()));
        break;
      case Value::Kind::Bool:
        ints_.push_back(v.boolean() ? 1 : 0);
        inds_.push_back(soci::i_ok);
        st.exchange(soci::use(ints_.back(), inds_.back()));
        break;
      case Value::Kind::Decimal:
        strings_.push_back(v.decimal().text());
        inds_.push_back(soci::i_ok);
        st.exchange(soci::use(strings_.back(), inds_.back()));
        break;
      case Value::Kind::Double: {
        // As text: the client library would format a double under the process's LC_NUMERIC.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v.number());
        strings_.emplace_back(buf, r.ptr);
        inds_.push_back(soci::i_ok);
        st.exchange(soci::use(strings_.back(), inds_.back()));
        break;
      }
      case Value::Kind::DateTime:
        tms_.push_back(v.dateTime().toTm());
        inds_.push_back(soci::i_ok);
        st.exchange(soci::use(tms_.back(), inds_.back()));
        break;
    }
  }

  // Text bytes bound so far.
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
  std::deque<std::string> strings_;
  std::deque<int> ints_;
  std::deque<std::tm> tms_;
  std::deque<soci::indicator> inds_;
};

// A statement whose result columns are all read as text with NULL indicators.
struct TextRow {
  std::vector<std::string> values;
  std::vector<soci::indicator> inds;
  explicit TextRow(size_t n) : values(n), inds(n, soci::i_ok) {}
  void bindInto(soci::statement& st) {
    for (size_t i = 0; i < values.size(); ++i) st.exchange(soci::into(values[i], inds[i]));
  }
  std::vector<Field> fields() const {
    std::vector<Field> out;
    out.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) out.emplace_back(inds[i] == soci::i_null, values[i]);
    return out;
  }
};

std::string tmText(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string doubleText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

Field rowField(const soci::row& r, std::size_t i) {
  if (r.get_indicator(i) == soci::i_null) return Field(true, {});
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_string:
      return Field(false, r.get<std::string>(i));
    case soci::dt_double:
      return Field(false, doubleText(r.get<double>(i)));
    case soci::dt_integer:
      return Field(false, std::to_string(r.get<int>(i)));
    case soci::dt_long_long:
      return Field(false, std::to_string(r.get<long long>(i)));
    case soci::dt_unsigned_long_long:
      return Field(false, std::to_string(r.get<unsigned long long>(i)));
    case soci::dt_date:
      return Field(false, tmText(r.get<std::tm>(i)));
    default:
      return Field(false, r.get<std::string>(i));
  }
}

// How the database returns a value just written, for reading a posted row back without a query.
Field fieldOf(Value&& v) {
  if (v.isNull()) return Field(true, {});
  switch (v.kind()) {
    case Value::Kind::Text:
      return Field(false, v.takeText());
    case Value::Kind::Bool:
      return Field(false, v.boolean() ? "1" : "0");
    default:
      return Field(false, v.debugString());
  }
}

// ---------------------------------------------------------------------------------------------
// PostgreSQL through libpq itself: several statements in one round trip (pipeline mode).

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// Parameters in the text form the SOCI binder above sends (a DateTime to the second, a Bool as 1/0).
class PgParams {
 public:
  explicit PgParams(const Params& params) {
    values_.reserve(params.size());
    for (const Value& v : params) {
      switch (v.kind()) {
        case Value::Kind::Null:
          values_.push_back(nullptr);
          break;
        case Value::Kind::Text:
          bytes_ += v.text().size();
          values_.push_back(v.text().c_str());  // not copied: a request's XML can be megabytes
          break;
        case Value::Kind::Int:
          own(std::to_string(v.integer()));
          break;
        case Value::Kind::Bool:
          own(v.boolean() ? "1" : "0");
          break;
        case Value::Kind::Decimal:
          own(v.decimal().text());
          break;
        case Value::Kind::Double:
          own(doubleText(v.number()));
          break;
        case Value::Kind::DateTime:
          own(tmText(v.dateTime().toTm()));
          break;
      }
    }
  }
  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return values_.empty() ? nullptr : values_.data(); }
  std::size_t bytes() const { return bytes_; }

 private:
  void own(std::string s) {
    owned_.push_back(std::move(s));
    values_.push_back(owned_.back().c_str());
  }
  std::deque<std::string> owned_;  // a deque: the texts do not move while more are added
  std::vector<const char*> values_;
  std::size_t bytes_ = 0;
};

// One statement as libpq takes it: "$n" placeholders, parameters as text.
struct PgStatement {
  std::string sql;
  PgParams params;
};

std::string pgErrorText(PGconn* pg, const PGresult* r) {
  const char* m = r ? PQresultErrorMessage(r) : nullptr;
  if (!m || !*m) m = PQerrorMessage(pg);
  std::string text = m && *m ? m : "statement failed";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool pgSucceeded(const PGresult* r) {
  const ExecStatusType s = PQresultStatus(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Sends BEGIN (when `begin`), the statements and COMMIT (when `commit`) together and reads their
// results: one round trip. The server's answers are read once everything is sent, so each statement
// must return little (a command tag, a row of values). Returns the statements' results (not BEGIN's
// or COMMIT's); throws DbError with the first failure's text. After a failure the server skipped
// the rest; an open transaction stays open (failed) until rolled back.
std::vector<PgResult> pgPipeline(PGconn* pg, bool begin, const std::vector<PgStatement>& statements,
                                 bool commit) {
  if (PQenterPipelineMode(pg) != 1) throw DbError(pgErrorText(pg, nullptr));
  std::size_t sent = 0;
  std::string sendError;
  auto send = [&](const char* sql, const PgParams* p) {
    if (!sendError.empty()) return;
    if (PQsendQueryParams(pg, sql, p ? p->count() : 0, nullptr, p ? p->values() : nullptr, nullptr, nullptr,
                          0) == 1)
      ++sent;
    else
      sendError = pgErrorText(pg, nullptr);
  };
  if (begin) send("BEGIN", nullptr);
  for (const PgStatement& s : statements) send(s.sql.c_str(), &s.params);
  if (commit) send("COMMIT", nullptr);
  if (PQpipelineSync(pg) != 1) throw DbError(pgErrorText(pg, nullptr));  // the connection is lost

  std::vector<PgResult> results;
  results.reserve(sent);
  std::string error = sendError;
  for (std::size_t i = 0; i < sent; ++i) {
    PgResult first;
    while (PGresult* r = PQgetResult(pg)) {  // one statement's results end with a null
      if (!first)
        first.reset(r);
      else
        PQclear(r);
    }
    if (!first) throw DbError(pgErrorText(pg, nullptr));  // the connection is lost
    if (error.empty() && !pgSucceeded(first.get()) && PQresultStatus(first.get()) != PGRES_PIPELINE_ABORTED)
      error = pgErrorText(pg, first.get());
    results.push_back(std::move(first));
  }
  PgResult sync(PQgetResult(pg));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(pg) != 1)
    throw DbError(error.empty() ? pgErrorText(pg, sync.get()) : error);
  if (!error.empty()) throw DbError(error);
  if (begin) results.erase(results.begin());
  if (commit) results.pop_back();
  return results;
}

PGconn* pgConnection(soci::session& s) {
  return static_cast<soci::postgresql_session_backend*>(s.get_backend())->conn_;
}

[[noreturn]] void rethrow(std::string_view what) {
  try {
    throw;
  } catch (const soci::soci_error& e) {
    std::string msg = e.get_error_message();
    if (msg.empty()) msg = e.what();
    throw DbError(msg);
  } catch (const DbError&) {
    throw;
  } catch (const std::exception& e) {
    throw DbError(std::string(what) + ": " + e.what());
  }
}

struct CatalogCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<TableInfo>> tables;     // key: identity + "|" + lower(table)
  std::map<std::string, std::vector<std::string>> naturalKeys;  // key: lower(table)
};

CatalogCache& catalog() {
  static CatalogCache c;
  return c;
}

// The PostgreSQL ODBC driver sets and reads the process locale (setlocale, which is not
// thread-safe) while it connects: two connects at once read a freed locale name. Connects
// through ODBC therefore take turns; statements on open connections do not.
std::mutex& odbcConnectMutex() {
  static std::mutex m;
  return m;
}

std::string lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

}  // namespace

void registerNaturalKey(std::string table, std::vector<std::string> columns) {
  std::lock_guard lock(catalog().mutex);
  catalog().naturalKeys[lower(table)] = std::move(columns);
}

std::unique_ptr<Connection> Connection::open(const ConnectionSettings& settings) {
  std::unique_ptr<Connection> c(new Connection());
  c->settings_ = settings;
  c->identity_ = describe(settings);
  try {
    c->session_ = std::make_unique<soci::session>();
    switch (settings.backend) {
      case Backend::SQLite:
        c->session_->open(soci::sqlite3, backendConnectString(settings));
        c->dialect_ = Dialect::SQLite;
        // WAL lets readers run beside the one writer; the busy timeout makes writers queue.
        c->session_->once << "PRAGMA journal_mode=WAL";
        c->session_->once << "PRAGMA synchronous=NORMAL";
        break;
      case Backend::PostgreSQL:
        t_lastPgConnection = nullptr;
        try {
          c->session_->open(soci::postgresql, backendConnectString(settings));
        } catch (const soci::soci_error& e) {
          // Only this failure leaves the connection behind; the others have finished it already.
          if (t_lastPgConnection &&
              std::string_view(e.what()).find("extra_float_digits") != std::string_view::npos)
            PQfinish(t_lastPgConnection);
          t_lastPgConnection = nullptr;
          throw;
        }
        t_lastPgConnection = nullptr;
        c->dialect_ = Dialect::PostgreSQL;  // session settings: see backendConnectString
        break;
      case Backend::ODBC: {
        {
          std::lock_guard turn(odbcConnectMutex());
          c->session_->open(soci::odbc, backendConnectString(settings));
        }
        auto* b = static_cast<soci::odbc_session_backend*>(c->session_->get_backend());
        switch (b->get_database_product()) {
          case soci::odbc_session_backend::prod_postgresql:
            c->dialect_ = Dialect::PostgreSQL;
            break;
          case soci::odbc_session_backend::prod_sqlite:
            c->dialect_ = Dialect::SQLite;
            break;
          default:
            c->dialect_ = Dialect::SqlServer;
            break;
        }
        break;
      }
    }
  } catch (...) {
    rethrow("connect");
  }
  return c;
}

Connection::~Connection() {
  close();
}

bool Connection::isOpen() const {
  return session_ && session_->get_backend() != nullptr;
}

soci::session& Connection::session() {
  if (!isOpen()) throw DbError("connection is not open");
  sendPendingBegin();
  return *session_;
}

void Connection::sendPendingBegin() {
  if (!beginPending_) return;
  beginPending_ = false;  // whatever happens, the server has been asked to begin
  session_->begin();
}

Connection::PgOutcome Connection::pgRun(std::string_view sql, const Params& params) {
  if (!isOpen()) throw DbError("connection is not open");
  PGconn* pg = pgConnection(*session_);
  PgParams bound(params);
  noteBound(bound.bytes());
  const std::string text = sql::adapt(dialect_, sql, "$");
  PgResult r;
  if (beginPending_ && !params.empty()) {
    std::vector<PgStatement> one;
    one.push_back(PgStatement{text, std::move(bound)});
    beginPending_ = false;  // whatever happens, the server has been asked to begin
    r = std::move(pgPipeline(pg, true, one, false).front());
  } else if (params.empty()) {
    // As the SOCI client runs it: a text without parameters may hold several statements, which
    // the pipeline's protocol does not allow.
    sendPendingBegin();
    r.reset(PQexec(pg, text.c_str()));
  } else {
    r.reset(PQexecParams(pg, text.c_str(), bound.count(), nullptr, bound.values(), nullptr, nullptr, 0));
  }
  if (!r || !pgSucceeded(r.get())) throw DbError(pgErrorText(pg, r.get()));
  PgOutcome out;
  const char* tuples = PQcmdTuples(r.get());
  out.affected = tuples && *tuples ? std::atoll(tuples) : 0;
  if (PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0 && !PQgetisnull(r.get(), 0, 0))
    out.value = std::string(PQgetvalue(r.get(), 0, 0), static_cast<std::size_t>(PQgetlength(r.get(), 0, 0)));
  return out;
}

long long Connection::execute(std::string_view sql, const Params& params) {
  try {
    if (pgDirect()) return pgRun(sql, params).affected;
    soci::statement st(session());
    Binder b;
    for (const auto& p : params) b.bind(st, p);
    noteBound(b.bytes());
    st.alloc();
    st.prepare(sql::adapt(dialect_, sql), kOneTime);
    st.define_and_bind();
    st.execute(true);
    return st.get_affected_rows();
  } catch (...) {
    fail("execute");
  }
}

Rows Connection::query(std::string_view sql, const Params& params) {
  try {
    const bool odbc = backend() == Backend::ODBC;
    soci::row r;
    soci::statement st(session());
    Binder b;
    for (const auto& p : params) b.bind(st, p);
    if (!odbc) st.exchange(soci::into(r));
    st.alloc();
    st.prepare(sql::adapt(dialect_, sql), kOneTime);
    st.define_and_bind();
    if (odbc) {  // every value read whole (see odbc_read.h)
      st.execute(false);
      detail::OdbcResult whole = detail::readWhole(st, detail::OdbcText::Typed);
      return Rows(std::move(whole.columns), std::move(whole.rows));
    }
    bool got = st.execute(true);
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < r.size(); ++i) columns.push_back(r.get_properties(i).get_name());
    std::vector<std::vector<Field>> rows;
    while (got) {
      std::vector<Field> row;
      row.reserve(r.size());
      for (std::size_t i = 0; i < r.size(); ++i) row.push_back(rowField(r, i));
      rows.push_back(std::move(row));
      got = st.fetch();
    }
    return Rows(std::move(columns), std::move(rows));
  } catch (...) {
    fail("query");
  }
}

std::optional<Field> Connection::scalar(std::string_view sql, const Params& params) {
  Rows r = query(sql, params);
  if (r.empty() || r.columns().empty()) return std::nullopt;
  return r.at(0, size_t{0});
}

void Connection::begin() {
  try {
    // A deferred BEGIN that reads and then writes fails at once with "database is locked" when
    // another writer got there first (the lock upgrade could deadlock, so the busy timeout is not
    // applied). Taking the write lock up front makes writers queue behind the busy timeout.
    if (pgDirect())
      beginPending_ = true;
    else if (dialect_ == Dialect::SQLite)
      session().once << "BEGIN IMMEDIATE";
    else
      session().begin();
    inTransaction_ = true;
  } catch (...) {
    fail("begin");
  }
}

void Connection::commit() {
  try {
    if (beginPending_) {  // nothing ran: nothing to end
      beginPending_ = false;
      inTransaction_ = false;
      return;
    }
    if (!isOpen()) throw DbError("connection is not open");
    session_->commit();
    inTransaction_ = false;
  } catch (...) {
    inTransaction_ = false;
    fail("commit");
  }
}

void Connection::commitAfter(const std::vector<Statement>& statements) {
  if (statements.empty()) return commit();
  if (!pgDirect()) {
    for (const Statement& s : statements) execute(s.sql, s.params);
    commit();
    return;
  }
  try {
    if (!isOpen()) throw DbError("connection is not open");
    if (!inTransaction_) throw DbError("no transaction to commit");
    PGconn* pg = pgConnection(*session_);
    std::vector<PgStatement> batch;
    batch.reserve(statements.size());
    for (const Statement& s : statements) {
      batch.push_back(PgStatement{sql::adapt(dialect_, s.sql, "$"), PgParams(s.params)});
      noteBound(batch.back().params.bytes());
    }
    const bool begin = beginPending_;
    beginPending_ = false;
    try {
      pgPipeline(pg, begin, batch, true);
    } catch (...) {
      // A failed statement leaves the transaction open (failed) until rolled back; a failed COMMIT
      // has ended it.
      inTransaction_ = PQtransactionStatus(pg) != PQTRANS_IDLE;
      throw;
    }
    inTransaction_ = false;
  } catch (...) {
    fail("commit");
  }
}

void Connection::rollback() {
  try {
    inTransaction_ = false;
    if (beginPending_) {  // nothing ran: nothing to undo
      beginPending_ = false;
      return;
    }
    if (!isOpen()) throw DbError("connection is not open");
    session_->rollback();
  } catch (...) {
    fail("rollback");
  }
}

void Connection::close() {
  if (!session_) return;
  const bool sent = inTransaction_ && !beginPending_;
  inTransaction_ = beginPending_ = false;
  if (sent) {
    try {
      session_->rollback();
    } catch (...) {
    }
  }
  try {
    session_->close();
  } catch (...) {
  }
  session_.reset();
}

void Connection::fail(std::string_view what) {
  suspect_ = true;
  rethrow(what);
}

bool Connection::alive() const {
  if (!isOpen()) return false;
  switch (settings_.backend) {
    case Backend::SQLite:
      return true;
    case Backend::PostgreSQL: {
      PGconn* pg = static_cast<soci::postgresql_session_backend*>(session_->get_backend())->conn_;
      if (!pg || PQstatus(pg) != CONNECTION_OK || PQtransactionStatus(pg) == PQTRANS_UNKNOWN) return false;
      // Between statements the server sends nothing; anything readable is the notice of a session it
      // ended (or the end of the stream).
      pollfd p{PQsocket(pg), POLLIN, 0};
      return p.fd >= 0 && ::poll(&p, 1, 0) == 0;
    }
    case Backend::ODBC: {
      auto* b = static_cast<soci::odbc_session_backend*>(session_->get_backend());
      SQLUINTEGER dead = SQL_CD_FALSE;
      SQLRETURN rc = SQLGetConnectAttr(b->hdbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
      return !SQL_SUCCEEDED(rc) || dead != SQL_CD_TRUE;
    }
  }
  return false;
}

bool Connection::ping() {
  try {
    query("SELECT 1");
    return true;
  } catch (...) {
    return false;
  }
}

void Connection::clearCatalogCache() {
  std::lock_guard lock(catalog().mutex);
  catalog().tables.clear();
}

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
  const std::string key = identity_ + "|" + lower(table);
  {
    std::lock_guard lock(catalog().mutex);
    auto it = catalog().tables.find(key);
    if (it != catalog().tables.end()) return *it->second;
  }
  auto info = std::make_unique<TableInfo>();
  info->name = std::string(table);
  switch (dialect_) {
    case Dialect::SQLite: {
      Rows cols = query("SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid", {Value(table)});
      std::vector<std::pair<int, std::string>> pk;
      for (size_t i = 0; i < cols.size(); ++i) {
        info->columns.push_back(cols.at(i, "name").asText());
        info->decimal.push_back(false);  // exact decimals are stored as text here
        if (int k = cols.at(i, "pk").asInt(); k > 0) pk.emplace_back(k, info->columns.back());
      }
      std::sort(pk.begin(), pk.end());
      for (auto& [k, name] : pk) info->primaryKey.push_back(name);
      if (pk.size() == 1) {
        int idx = info->columnIndex(pk[0].second);
        if (lower(cols.at(static_cast<size_t>(idx), "type").asText()) == "integer")
          info->identity = pk[0].second;
      }
      break;
    }
    case Dialect::PostgreSQL: {
      Rows cols = query(
          "SELECT column_name, is_identity, column_default, data_type FROM information_schema.columns "
          "WHERE table_schema = current_schema() AND table_name = lower(?) ORDER BY ordinal_position",
          {Value(table)});
      for (size_t i = 0; i < cols.size(); ++i) {
        info->columns.push_back(cols.at(i, "column_name").asText());
        info->decimal.push_back(cols.at(i, "data_type").asText() == "numeric");
        std::string def = cols.at(i, "column_default").asText();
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
      Rows cols = query(
          "SELECT c.name, c.is_identity, TYPE_NAME(c.system_type_id) AS type_name FROM sys.columns c "
          "WHERE c.object_id = OBJECT_ID(?) ORDER BY c.column_id",
          {Value(table)});
      for (size_t i = 0; i < cols.size(); ++i) {
        info->columns.push_back(cols.at(i, "name").asText());
        const std::string type = lower(cols.at(i, "type_name").asText());
        info->decimal.push_back(type == "decimal" || type == "numeric" || type == "money" ||
                                type == "smallmoney");
        if (cols.at(i, "is_identity").asBool()) info->identity = info->columns.back();
      }
      Rows pk = query(
          "SELECT c.name FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND "
          "ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = "
          "ic.column_id WHERE i.is_primary_key = 1 AND i.object_id = OBJECT_ID(?) ORDER BY ic.key_ordinal",
          {Value(table)});
      for (size_t i = 0; i < pk.size(); ++i) info->primaryKey.push_back(pk.at(i, size_t{0}).asText());
      break;
    }
  }
  if (info->columns.empty()) throw DbError("table " + std::string(table) + " does not exist");
  // No declared primary key: an identity column is unique in practice; else the natural key.
  if (info->primaryKey.empty() && !info->identity.empty()) info->primaryKey.push_back(info->identity);
  if (info->primaryKey.empty()) {
    std::lock_guard lock(catalog().mutex);
    auto nk = catalog().naturalKeys.find(lower(table));
    if (nk != catalog().naturalKeys.end()) {
      for (const auto& col : nk->second) {
        int idx = info->columnIndex(col);
        if (idx >= 0) info->primaryKey.push_back(info->columns[static_cast<size_t>(idx)]);
      }
    }
  }
  std::lock_guard lock(catalog().mutex);
  auto [it, inserted] = catalog().tables.emplace(key, std::move(info));
  return *it->second;
}

// ---------------------------------------------------------------------------------------------

RowSet RowSet::open(Connection& c, std::string_view table, std::string_view where, const Params& params,
                    Lock lock, std::string_view orderBy) {
  RowSet rs;
  rs.conn_ = &c;
  rs.info_ = &c.tableInfo(table);
  try {
    soci::statement st(c.session());
    Binder b;
    for (const auto& p : params) b.bind(st, p);
    const bool odbc = c.backend() == Backend::ODBC;
    TextRow row(rs.info_->columns.size());
    if (!odbc) row.bindInto(st);
    st.alloc();
    st.prepare(sql::adapt(c.dialect(), sql::selectRows(*rs.info_, where, lock, orderBy, c.dialect(), odbc)),
               kOneTime);
    st.define_and_bind();
    if (odbc) {
      st.execute(false);
      rs.rows_ = detail::readWhole(st, detail::OdbcText::AsSent).rows;
      return rs;
    }
    bool got = st.execute(true);
    while (got) {
      rs.rows_.push_back(row.fields());
      got = st.fetch();
    }
  } catch (...) {
    c.fail("open " + std::string(table));
  }
  return rs;
}

RowSet RowSet::tryOpen(Connection& c, std::string_view table, std::string_view where, const Params& params,
                       Lock lock, std::string_view orderBy) {
  try {
    return open(c, table, where, params, lock, orderBy);
  } catch (const std::exception& e) {
    RowSet rs;
    rs.conn_ = &c;
    rs.error_ = e.what();
    return rs;
  }
}

RowSet RowSet::forAppend(Connection& c, std::string_view table) {
  RowSet rs;
  rs.conn_ = &c;
  rs.info_ = &c.tableInfo(table);
  return rs;
}

void RowSet::requireOpen() const {
  if (!info_) throw DbError(error_.empty() ? "result set is not open" : error_);
}

const TableInfo& RowSet::info() const {
  requireOpen();
  return *info_;
}

size_t RowSet::size() const {
  requireOpen();
  return rows_.size();
}

bool RowSet::eof() const {
  requireOpen();
  return pos_ >= rows_.size();
}

std::vector<bool> RowSet::keyValues(Params& params) const {
  if (info_->primaryKey.empty()) throw DbError("table " + info_->name + " has no key to identify a row by");
  std::vector<bool> isNull;
  for (const auto& k : info_->primaryKey) {
    const Field& f = rows_[pos_][static_cast<size_t>(info_->columnIndex(k))];
    isNull.push_back(f.isNull());
    if (f.isNull()) continue;
    // An identity key is bound as an integer: some drivers will not compare int to text.
    if (k == info_->identity)
      params.push_back(Value(f.asInt()));
    else
      params.push_back(Value(f.raw()));
  }
  return isNull;
}

void RowSet::remove() {
  if (eof()) throw DbError("no current row to delete in " + info_->name);
  cancel();
  Params params;
  std::vector<bool> isNull = keyValues(params);
  long long n = conn_->execute(sql::deleteRow(info_->name, info_->primaryKey, isNull), params);
  if (n == 0) throw DbError("row cannot be located for deleting in " + info_->name);
  rows_.erase(rows_.begin() + static_cast<long>(pos_));
}

const Field& RowSet::field(std::string_view column) const {
  requireOpen();
  int idx = info_->columnIndex(column);
  if (idx < 0) throw DbError("unknown column " + std::string(column) + " in " + info_->name);
  if (mode_ != Mode::Browse) {
    const auto i = static_cast<size_t>(idx);
    if (changes_[i]) pending_[i] = fieldOf(Value(*changes_[i]));
    return pending_[i];
  }
  if (eof()) throw DbError("no current row in " + info_->name);
  return rows_[pos_][static_cast<size_t>(idx)];
}

void RowSet::append() {
  requireOpen();
  mode_ = Mode::Append;
  pending_.assign(info_->columns.size(), Field());
  changes_.assign(info_->columns.size(), std::nullopt);
}

void RowSet::edit() {
  if (eof()) throw DbError("no current row to edit in " + info_->name);
  mode_ = Mode::Edit;
  pending_ = rows_[pos_];
  changes_.assign(info_->columns.size(), std::nullopt);
}

void RowSet::set(std::string_view column, Value v) {
  requireOpen();
  if (mode_ == Mode::Browse) edit();
  int idx = info_->columnIndex(column);
  if (idx < 0) throw DbError("unknown column " + std::string(column) + " in " + info_->name);
  if (info_->columns[static_cast<size_t>(idx)] == info_->identity && !info_->identity.empty())
    throw DbError("identity column " + info_->identity + " cannot be written");
  // Kept once, as the value; read through field() it is copied into the pending row.
  changes_[static_cast<size_t>(idx)] = std::move(v);
}

void RowSet::cancel() {
  mode_ = Mode::Browse;
  changes_.clear();
  pending_.clear();
}

void RowSet::post() {
  requireOpen();
  if (mode_ == Mode::Browse) return;
  std::vector<std::string> cols;
  std::vector<Value::Kind> kinds;
  // The values move into the statement and from there into the row: a large text is never copied.
  Params params;
  std::vector<size_t> changed;
  for (size_t i = 0; i < changes_.size(); ++i) {
    if (!changes_[i]) continue;
    cols.push_back(info_->columns[i]);
    kinds.push_back(changes_[i]->kind());
    params.push_back(std::move(*changes_[i]));
    changed.push_back(i);
  }
  auto intoRow = [&] {
    for (size_t k = 0; k < changed.size(); ++k) pending_[changed[k]] = fieldOf(std::move(params[k]));
  };
  const Dialect d = conn_->dialect();
  try {
    if (mode_ == Mode::Append) {
      const std::string q = sql::insertRow(d, info_->name, cols, kinds, info_->identity);
      std::optional<std::string> id;  // the identity's text, when the table has one
      if (conn_->pgDirect()) {
        id = conn_->pgRun(q, params).value;
      } else {
        soci::statement st(conn_->session());
        Binder b;
        std::string read;
        soci::indicator readInd = soci::i_null;
        if (!info_->identity.empty()) st.exchange(soci::into(read, readInd));
        for (const auto& p : params) b.bind(st, p);
        conn_->noteBound(b.bytes());
        st.alloc();
        st.prepare(sql::adapt(d, q), kOneTime);
        st.define_and_bind();
        st.execute(true);
        if (readInd != soci::i_null) id = std::move(read);
      }
      if (!info_->identity.empty()) {
        if (!id || id->empty()) throw DbError("no identity returned for " + info_->name);
        pending_[static_cast<size_t>(info_->columnIndex(info_->identity))] = Field(false, std::move(*id));
      }
      intoRow();
      rows_.push_back(std::move(pending_));
      pos_ = rows_.size() - 1;
    } else {
      if (cols.empty()) {
        cancel();
        return;
      }
      std::vector<bool> keyIsNull = keyValues(params);
      const std::string q = sql::updateRow(d, info_->name, cols, kinds, info_->primaryKey, keyIsNull);
      long long n = 0;
      if (conn_->pgDirect()) {
        n = conn_->pgRun(q, params).affected;
      } else {
        soci::statement st(conn_->session());
        Binder b;
        for (const auto& p : params) b.bind(st, p);
        conn_->noteBound(b.bytes());
        st.alloc();
        st.prepare(sql::adapt(d, q), kOneTime);
        st.define_and_bind();
        st.execute(true);
        n = st.get_affected_rows();
      }
      if (n == 0) throw DbError("row cannot be located for updating in " + info_->name);
      if (n > 1)
        throw DbError("update of one row in " + info_->name + " changed " + std::to_string(n) + " rows");
      intoRow();
      rows_[pos_] = std::move(pending_);
    }
  } catch (...) {
    for (size_t k = 0; k < changed.size(); ++k) changes_[changed[k]] = std::move(params[k]);  // as before
    conn_->fail("post " + info_->name);
  }
  mode_ = Mode::Browse;
  changes_.clear();
  pending_.clear();
}

int32_t RowSet::identity() const {
  requireOpen();
  if (info_->identity.empty() || eof()) return 0;
  return rows_[pos_][static_cast<size_t>(info_->columnIndex(info_->identity))].asInt();
}

}  // namespace drv::db
