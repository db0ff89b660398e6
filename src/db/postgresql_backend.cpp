// PostgreSQL through SOCI, and through libpq itself wherever several statements can travel in one
// round trip (pipeline mode): writes, the statements sent with the COMMIT, executeAtomically.
#include <dlfcn.h>
#include <poll.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "db/session_backend.h"
#include "db/sql_dialect.h"

// The PostgreSQL client of SOCI 4.0 leaks the libpq connection when the first statement after
// connecting fails ("Cannot set extra_float_digits", e.g. a backend terminated right after its
// start-up): its constructor throws before anything owns the connection. Every connection made on
// a thread is noted here, so that the backend's constructor can finish that orphan. This definition
// takes precedence over libpq's for SOCI's calls (the executable is searched first).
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

using detail::EncodedParams;
using detail::Param;

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// Parameters in their text form: libpq's text protocol.
class PgParams {
 public:
  explicit PgParams(const Params& params) : encoded_(params) {
    values_.reserve(encoded_.items().size());
    for (const Param& p : encoded_.items()) {
      switch (p.kind) {
        case Param::Kind::Null:
          values_.push_back(nullptr);
          break;
        case Param::Kind::Text:
          values_.push_back(p.text->c_str());  // not copied: a request's XML can be megabytes
          break;
        case Param::Kind::Int:
          own(std::to_string(p.integer));
          break;
        case Param::Kind::DateTime:
          own(detail::dateTimeText(p));
          break;
      }
    }
  }
  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return values_.empty() ? nullptr : values_.data(); }
  std::size_t bytes() const { return encoded_.bytes(); }

 private:
  void own(std::string s) {
    owned_.push_back(std::move(s));
    values_.push_back(owned_.back().c_str());
  }
  EncodedParams encoded_;
  std::deque<std::string> owned_;
  std::vector<const char*> values_;
};

// One statement as libpq takes it: "$n" placeholders, parameters as text.
struct PgStatement {
  std::shared_ptr<const std::string> sql;  // shared by the statements of one shape
  PgParams params;
};

// The server's error, with its SQLSTATE.
DbError pgError(PGconn* pg, const PGresult* r) {
  const char* m = r ? PQresultErrorMessage(r) : nullptr;
  if (!m || !*m) m = PQerrorMessage(pg);
  std::string text = m && *m ? m : "statement failed";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  DbError::Context context;
  if (const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr) context.sqlState = state;
  // 57014: statement_timeout or a cancel; 55P03: lock_timeout
  context.timedOut = context.sqlState == "57014" || context.sqlState == "55P03";
  return DbError(text, std::move(context));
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
std::vector<PgResult> pgPipeline(PGconn* pg, bool begin, std::size_t count,
                                 const std::function<PgStatement(std::size_t)>& statement, bool commit,
                                 const std::vector<PgStatement>& afterCommit = {}) {
  if (PQenterPipelineMode(pg) != 1) throw pgError(pg, nullptr);
  std::size_t sent = 0;
  std::optional<DbError> sendError;
  auto send = [&](const char* sql, const PgParams* p) {
    if (sendError) return;
    if (PQsendQueryParams(pg, sql, p ? p->count() : 0, nullptr, p ? p->values() : nullptr, nullptr, nullptr,
                          0) == 1)
      ++sent;
    else
      sendError = pgError(pg, nullptr);
  };
  if (begin) send("BEGIN", nullptr);
  for (std::size_t i = 0; i < count && !sendError; ++i) {
    const PgStatement s = statement(i);  // its parameters are copied out as it is sent
    send(s.sql->c_str(), &s.params);
  }
  if (commit) send("COMMIT", nullptr);
  for (const PgStatement& s : afterCommit) send(s.sql->c_str(), &s.params);
  if (PQpipelineSync(pg) != 1) throw pgError(pg, nullptr);  // the connection is lost

  std::vector<PgResult> results;
  results.reserve(sent);
  std::optional<DbError> error = sendError;
  for (std::size_t i = 0; i < sent; ++i) {
    PgResult first;
    while (PGresult* r = PQgetResult(pg)) {  // one statement's results end with a null
      if (!first)
        first.reset(r);
      else
        PQclear(r);
    }
    if (!first) throw pgError(pg, nullptr);  // the connection is lost
    if (!error && !pgSucceeded(first.get()) && PQresultStatus(first.get()) != PGRES_PIPELINE_ABORTED)
      error = pgError(pg, first.get());
    results.push_back(std::move(first));
  }
  PgResult sync(PQgetResult(pg));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(pg) != 1)
    throw error ? *error : pgError(pg, sync.get());
  if (error) throw *error;
  if (begin) results.erase(results.begin());
  if (commit) results.erase(results.end() - static_cast<std::ptrdiff_t>(afterCommit.size()) - 1);
  return results;
}

Field pgField(PGresult* r, int row, int column) {
  const bool null = PQgetisnull(r, row, column);
  return Field(null, null ? std::string()
                          : std::string(PQgetvalue(r, row, column),
                                        static_cast<std::size_t>(PQgetlength(r, row, column))));
}

Field firstValue(PGresult* r, int row) {
  return pgField(r, row, 0);
}

}  // namespace

namespace {

class PostgreSqlBackend final : public detail::SessionBackend {
 public:
  explicit PostgreSqlBackend(Connection& owner);

  Dialect dialect() const override { return Dialect::PostgreSQL; }
  bool isOpen() const override { return session_ && session_->get_backend() != nullptr; }

  // Statements that return no rows (or one value) run through libpq itself, so that several can
  // travel in one round trip; the rest through SOCI.
  detail::Result run(const detail::Command& command) override {
    if (command.read == detail::Read::Count || command.read == detail::Read::FirstValue)
      return runDirect(command.sql, command.params);
    detail::EncodedParams params(command.params);
    owner_.noteBound(params.bytes());
    sendPendingBegin();
    return detail::runSoci(*session_, Dialect::PostgreSQL, command, params);
  }

  // BEGIN is not sent on its own: it travels with the transaction's first statement.
  void begin() override { beginPending_ = true; }
  void commit() override {
    if (beginPending_) {  // nothing ran: nothing to end
      beginPending_ = false;
      return;
    }
    requireOpen();
    session_->commit();
  }
  void rollback() override {
    if (beginPending_) {  // nothing ran: nothing to undo
      beginPending_ = false;
      return;
    }
    requireOpen();
    session_->rollback();
  }

  // The statements and the COMMIT (with a BEGIN not sent yet) in one round trip.
  bool commitsWithStatements() const override { return true; }
  bool commitsAfterCommit() const override { return true; }
  std::optional<Field> commitAfter(const std::vector<Statement>& statements, bool readValue,
                                   const std::vector<Statement>& afterCommit) override;
  bool transactionOpen() const override { return PQtransactionStatus(connection()) != PQTRANS_IDLE; }
  // BEGIN, the statements and COMMIT in one round trip.
  bool batchesAtomically() const override { return true; }
  std::vector<long long> executeAtomically(const std::vector<Statement>& statements) override;

  std::vector<detail::Result> write(std::vector<detail::QueuedWrite>& batch) override;
  // In one pipeline, with a BEGIN not sent yet; values in libpq's text form.
  // Every value arrives in the server's character form: rows and row sets read alike.
  std::vector<detail::Result> queryAll(const std::vector<Statement>& reads,
                                       const std::vector<std::size_t>& textColumns) override;

  bool alive() const override {
    PGconn* pg = connection();
    if (!pg || PQstatus(pg) != CONNECTION_OK || PQtransactionStatus(pg) == PQTRANS_UNKNOWN) return false;
    // Between statements the server sends nothing; anything readable is the notice of a session it
    // ended (or the end of the stream).
    pollfd p{PQsocket(pg), POLLIN, 0};
    return p.fd >= 0 && ::poll(&p, 1, 0) == 0;
  }
  void close(bool inTransaction) noexcept override {
    const bool sent = inTransaction && !beginPending_;
    beginPending_ = false;
    if (!session_) return;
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
  soci::session* sociSession() override { return session_.get(); }
  void sendPendingBegin() override {
    if (!beginPending_) return;
    beginPending_ = false;  // whatever happens, the server has been asked to begin
    session_->begin();
  }

 private:
  void requireOpen() const {
    if (!isOpen()) throw DbError("connection is not open");
  }
  PGconn* connection() const {
    return static_cast<soci::postgresql_session_backend*>(session_->get_backend())->conn_;
  }
  // One statement (neutral SQL), with a BEGIN not sent yet.
  detail::Result runDirect(std::string_view sql, const Params& params);
  // The statements as libpq takes them, their bound bytes noted.
  std::vector<PgStatement> statementsOf(const std::vector<Statement>& statements);

  Connection& owner_;
  std::unique_ptr<soci::session> session_;  // null once closed
  bool beginPending_ = false;               // in a transaction whose BEGIN has not been sent yet
};

PostgreSqlBackend::PostgreSqlBackend(Connection& owner) : owner_(owner) {
  session_ = std::make_unique<soci::session>();
  t_lastPgConnection = nullptr;
  try {
    session_->open(soci::postgresql, backendConnectString(owner.settings()));
  } catch (const soci::soci_error& e) {
    // Only this failure leaves the connection behind; the others have finished it already.
    if (t_lastPgConnection && std::string_view(e.what()).find("extra_float_digits") != std::string_view::npos)
      PQfinish(t_lastPgConnection);
    t_lastPgConnection = nullptr;
    throw;
  }
  t_lastPgConnection = nullptr;  // session settings: see backendConnectString
}

}  // namespace

detail::Result PostgreSqlBackend::runDirect(std::string_view sql, const Params& params) {
  PGconn* pg = connection();
  PgParams bound(params);
  owner_.noteBound(bound.bytes());
  const std::string text = sql::adapt(Dialect::PostgreSQL, sql, "$");
  PgResult r;
  if (beginPending_ && !params.empty()) {
    std::vector<PgStatement> one;
    one.push_back(PgStatement{std::make_shared<const std::string>(text), std::move(bound)});
    beginPending_ = false;  // whatever happens, the server has been asked to begin
    r = std::move(pgPipeline(
                      pg, true, 1, [&](std::size_t i) { return std::move(one[i]); }, false)
                      .front());
  } else if (params.empty()) {
    // As the SOCI client runs it: a text without parameters may hold several statements, which
    // the pipeline's protocol does not allow.
    sendPendingBegin();
    r.reset(PQexec(pg, text.c_str()));
  } else {
    r.reset(PQexecParams(pg, text.c_str(), bound.count(), nullptr, bound.values(), nullptr, nullptr, 0));
  }
  if (!r || !pgSucceeded(r.get())) throw pgError(pg, r.get());
  detail::Result out;
  const char* tuples = PQcmdTuples(r.get());
  out.affected = tuples && *tuples ? std::atoll(tuples) : 0;
  if (PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0) out.rows.push_back({firstValue(r.get(), 0)});
  return out;
}

namespace {

// ---- queued writes of one shape as one statement ----------------------------------------------
//
// A run of queued inserts (or updates) of one table and one column list goes as one statement
// whose rows arrive as one text array parameter per column (unnest): the statement text is the
// same whatever the number of rows, and the server parses and plans it once per run instead of
// once per row. Untyped values are cast from text to the column's own type, without its length or
// scale, and take the rest on assignment: exactly what a single-row statement's untyped parameter
// gets (its input conversion, then the column's length check or rounding); decimal, date-time and
// floating values keep the single-row statement's cast. Inserts are made in the order of the
// arrays (ORDER BY their ordinality) and their identities, drawn in that order, are matched to the
// rows by value; updates return the ordinal of every row they changed.

// Unset: only NULLs seen so far in the column.
enum class PgCast { Unset, None, Numeric, Timestamp, Double };

PgCast castOf(Value::Kind k) {
  switch (k) {
    case Value::Kind::Decimal:
      return PgCast::Numeric;
    case Value::Kind::DateTime:
      return PgCast::Timestamp;
    case Value::Kind::Double:
      return PgCast::Double;
    case Value::Kind::Null:
      return PgCast::Unset;
    default:
      return PgCast::None;
  }
}

// The cast that gives a text the conversion an untyped parameter of a column of catalogue type
// `dataType` gets: "" for text itself, nullopt for a type not known here.
std::optional<std::string> untypedCast(const std::string& dataType) {
  static const std::map<std::string, std::string, std::less<>> kCasts = {
      {"text", ""},
      {"character varying", "VARCHAR"},  // no length: the column's check comes on assignment
      {"character", "BPCHAR"},           // no length: "character" alone would cut to one
      {"smallint", "SMALLINT"},
      {"integer", "INTEGER"},
      {"bigint", "BIGINT"},
      {"numeric", "NUMERIC"},  // no scale: the column's rounding comes on assignment
      {"real", "REAL"},
      {"double precision", "DOUBLE PRECISION"},
      {"boolean", "BOOLEAN"},
      {"date", "DATE"},
      {"timestamp without time zone", "TIMESTAMP"},
      {"timestamp with time zone", "TIMESTAMPTZ"},
      {"bytea", "BYTEA"},
      {"uuid", "UUID"},
  };
  auto it = kCasts.find(dataType);
  if (it == kCasts.end()) return std::nullopt;
  return it->second;
}

// Whether posts of `shape` may go several to a statement.
bool groupable(const detail::WriteShape& shape) {
  if (shape.columns.empty()) return false;
  auto plain = [](const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& n) { return sql::isPlainIdentifier(n); });
  };
  if (!sql::isPlainIdentifier(shape.table) || !plain(shape.columns)) return false;
  if (shape.kind == detail::WriteShape::Kind::Insert)
    return shape.identity.empty() || sql::isPlainIdentifier(shape.identity);
  if (!plain(shape.keys)) return false;
  bool someKey = false;
  for (std::size_t k = 0; k < shape.keys.size(); ++k) {
    if (shape.keyIsNull[k]) continue;
    someKey = true;
    for (const std::string& c : shape.columns)
      if (detail::lowerAscii(c) == detail::lowerAscii(shape.keys[k]))
        return false;  // written and compared in one statement: kept one by one
  }
  return someKey;
}

// A run of the batch [begin, end) sent as one statement; `casts` per column when several.
struct PgRun {
  std::size_t begin = 0, end = 0;
  std::vector<PgCast> casts;
  Params params;  // several: one text array per parameter of a post
  std::shared_ptr<const std::string> sql;
  bool several() const { return end - begin > 1; }
};

// Whether the post `w` may join `run` (same statement but for NULLs in place of typed values).
bool joins(const PgRun& run, const detail::QueuedWrite& first, const detail::QueuedWrite& w,
           std::set<std::string>& keysSeen) {
  const detail::WriteShape& a = *first.shape;
  const detail::WriteShape& b = *w.shape;
  if (&a != &b && (a.kind != b.kind || a.table != b.table || a.columns != b.columns ||
                   a.identity != b.identity || a.keys != b.keys || a.keyIsNull != b.keyIsNull))
    return false;
  for (std::size_t c = 0; c < b.columns.size(); ++c)
    if (b.kinds[c] != Value::Kind::Null && run.casts[c] != PgCast::Unset &&
        run.casts[c] != castOf(b.kinds[c]))
      return false;
  if (b.kind == detail::WriteShape::Kind::Update) {
    // Two updates of one row in one statement would change it once: the second starts a new run.
    std::string key;
    for (std::size_t k = b.columns.size(); k < w.params.size(); ++k)
      key += w.params[k].debugString() + '\x1f';
    if (!keysSeen.insert(std::move(key)).second) return false;
  }
  return true;
}

// One element of a text array literal: NULL, or the text quoted.
void appendArrayText(std::string& out, std::string_view s) {
  out += '"';
  std::size_t plain = 0;  // start of the characters not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '"' && s[i] != '\\') continue;
    out.append(s, plain, i - plain);
    out += '\\';
    plain = i;
  }
  out.append(s, plain);
  out += '"';
}

// A post's value as an element of its parameter's array: the text a single-row statement binds.
void appendArrayValue(std::string& out, const Value& v) {
  char digits[24];
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "NULL";
      break;
    case Value::Kind::Text:
      appendArrayText(out, v.text());
      break;
    case Value::Kind::Int: {
      const auto r = std::to_chars(digits, digits + sizeof digits, v.integer());
      out.append(digits, r.ptr);
      break;
    }
    case Value::Kind::Bool:
      out += v.boolean() ? '1' : '0';
      break;
    case Value::Kind::Decimal:
      appendArrayText(out, v.decimal().text());
      break;
    case Value::Kind::Double:
      appendArrayText(out, detail::doubleText(v.number()));
      break;
    case Value::Kind::DateTime:
      appendArrayText(out, detail::tmText(v.dateTime().toTm(), v.dateTime().millis));
      break;
  }
}

// The posts [begin, end) as one text array literal per parameter.
Params arrayParams(const std::vector<detail::QueuedWrite>& batch, std::size_t begin, std::size_t end) {
  const std::size_t width = batch[begin].params.size();
  std::vector<std::string> arrays(width, "{");
  for (std::size_t w = begin; w < end; ++w) {
    const Params& params = batch[w].params;
    if (params.size() != width) throw DbError("a queued post does not match its statement");
    for (std::size_t i = 0; i < width; ++i) {
      if (w > begin) arrays[i] += ',';
      appendArrayValue(arrays[i], params[i]);
    }
  }
  Params out;
  out.reserve(width);
  for (std::string& a : arrays) {
    a += '}';
    out.emplace_back(std::move(a));
  }
  return out;
}

// `untyped`: per parameter (columns, then the keys compared), the cast of an untyped value.
std::string pgRunStatement(const detail::WriteShape& shape, const std::vector<PgCast>& casts,
                           const std::vector<std::string>& untyped) {
  auto value = [&](std::size_t i) {
    const std::string element = "u.p" + std::to_string(i);
    auto cast = [&](const std::string& type) { return "CAST(" + element + " AS " + type + ")"; };
    switch (i < casts.size() ? casts[i] : PgCast::None) {
      case PgCast::Unset:
      case PgCast::None:
        return untyped[i].empty() ? element : cast(untyped[i]);
      case PgCast::Numeric:
        return cast("NUMERIC");
      case PgCast::Timestamp:
        return cast("TIMESTAMP");
      case PgCast::Double:
        return cast("DOUBLE PRECISION");
    }
    return std::string();
  };
  std::string rows = " FROM unnest(";
  for (std::size_t i = 0; i < untyped.size(); ++i)
    rows += (i ? ", CAST($" : "CAST($") + std::to_string(i + 1) + " AS TEXT[])";
  rows += ") WITH ORDINALITY AS u(";
  for (std::size_t i = 0; i < untyped.size(); ++i) rows += "p" + std::to_string(i) + ", ";
  rows += "n)";
  std::string q;
  if (shape.kind == detail::WriteShape::Kind::Insert) {
    q = "INSERT INTO " + shape.table + " (";
    for (std::size_t c = 0; c < shape.columns.size(); ++c) q += (c ? ", " : "") + shape.columns[c];
    q += ") SELECT ";
    for (std::size_t c = 0; c < shape.columns.size(); ++c) q += (c ? ", " : "") + value(c);
    q += rows + " ORDER BY u.n";
    if (!shape.identity.empty()) q += " RETURNING " + shape.identity;
    return q;
  }
  q = "UPDATE " + shape.table + " AS w SET ";
  for (std::size_t c = 0; c < shape.columns.size(); ++c)
    q += (c ? ", " : "") + shape.columns[c] + " = " + value(c);
  q += rows + " WHERE ";
  std::size_t param = shape.columns.size();
  for (std::size_t k = 0; k < shape.keys.size(); ++k) {
    if (k) q += " AND ";
    q += "w." + shape.keys[k] + (shape.keyIsNull[k] ? " IS NULL" : " = " + value(param++));
  }
  return q + " RETURNING u.n";
}

// Per parameter of a post of `shape` (columns, then the keys compared), the cast of an untyped
// value; nullopt when a column's type is not known (the posts then go one by one).
std::optional<std::vector<std::string>> untypedCasts(const detail::WriteShape& shape,
                                                     const std::string& identity) {
  const std::map<std::string, std::string> types = detail::pgColumnTypes(identity, shape.table);
  std::vector<std::string> out;
  auto add = [&](const std::string& column) {
    auto t = types.find(detail::lowerAscii(column));
    std::optional<std::string> cast = t == types.end() ? std::nullopt : untypedCast(t->second);
    if (cast) out.push_back(std::move(*cast));
    return cast.has_value();
  };
  for (const std::string& c : shape.columns)
    if (!add(c)) return std::nullopt;
  for (std::size_t k = 0; k < shape.keys.size(); ++k)
    if (!shape.keyIsNull[k] && !add(shape.keys[k])) return std::nullopt;
  return out;
}

// The batch cut into runs: consecutive posts that can share a statement share one.
std::vector<PgRun> pgRuns(std::vector<detail::QueuedWrite>& batch, Dialect dialect,
                          const std::string& identity) {
  std::vector<PgRun> runs;
  std::map<const detail::WriteShape*, std::shared_ptr<const std::string>> single;
  std::map<const detail::WriteShape*, std::optional<std::vector<std::string>>> untyped;
  std::size_t i = 0;
  while (i < batch.size()) {
    PgRun run;
    run.begin = i;
    const detail::QueuedWrite& first = batch[i];
    run.end = i + 1;
    auto [known, added] = untyped.try_emplace(first.shape.get());
    if (added && groupable(*first.shape)) known->second = untypedCasts(*first.shape, identity);
    if (known->second) {
      for (Value::Kind k : first.shape->kinds) run.casts.push_back(castOf(k));
      std::set<std::string> keys;
      joins(run, first, first, keys);
      while (run.end < batch.size() && joins(run, first, batch[run.end], keys)) {
        const detail::WriteShape& b = *batch[run.end].shape;
        for (std::size_t c = 0; c < b.columns.size(); ++c)
          if (run.casts[c] == PgCast::Unset) run.casts[c] = castOf(b.kinds[c]);
        ++run.end;
      }
    }
    if (run.several()) {
      run.params = arrayParams(batch, run.begin, run.end);
      run.sql = std::make_shared<const std::string>(pgRunStatement(*first.shape, run.casts, *known->second));
    } else {
      std::shared_ptr<const std::string>& text = single[first.shape.get()];
      if (!text) text = std::make_shared<const std::string>(sql::adapt(dialect, first.shape->sql, "$"));
      run.sql = text;
    }
    i = run.end;
    runs.push_back(std::move(run));
  }
  return runs;
}

// The results of a run's statement, one per post.
void pgRunResults(const PgRun& run, const std::vector<detail::QueuedWrite>& batch, PGresult* r,
                  std::vector<detail::Result>& out) {
  const char* tuples = PQcmdTuples(r);
  const long long affected = tuples && *tuples ? std::atoll(tuples) : 0;
  if (!run.several()) {
    detail::Result one;
    one.affected = affected;
    if (PQntuples(r) > 0 && PQnfields(r) > 0) one.rows.push_back({firstValue(r, 0)});
    out.push_back(std::move(one));
    return;
  }
  const std::size_t n = run.end - run.begin;
  const detail::WriteShape& shape = *batch[run.begin].shape;
  const std::size_t at = out.size();
  out.resize(at + n);
  if (shape.kind == detail::WriteShape::Kind::Update) {
    for (int t = 0; t < PQntuples(r); ++t) {
      const long long ordinal = std::atoll(PQgetvalue(r, t, 0));
      if (ordinal < 1 || static_cast<std::size_t>(ordinal) > n)
        throw DbError("update returned a row it was not given");
      ++out[at + static_cast<std::size_t>(ordinal) - 1].affected;
    }
    return;
  }
  if (static_cast<std::size_t>(affected) != n)
    throw DbError("insert of " + std::to_string(n) + " rows into " + shape.table + " added " +
                  std::to_string(affected));
  for (std::size_t k = 0; k < n; ++k) out[at + k].affected = 1;
  if (shape.identity.empty()) return;
  if (static_cast<std::size_t>(PQntuples(r)) != n || PQnfields(r) < 1)
    throw DbError("insert of " + std::to_string(n) + " rows into " + shape.table + " returned " +
                  std::to_string(PQntuples(r)) + " identities");
  // Identities are drawn as the rows are inserted, in the array's order: the ascending values
  // belong to the rows in order, whatever order the server returns them in.
  std::vector<std::pair<long long, int>> ids;
  ids.reserve(n);
  for (int t = 0; t < PQntuples(r); ++t) {
    if (PQgetisnull(r, t, 0)) throw DbError("no identity returned for " + shape.table);
    const char* text = PQgetvalue(r, t, 0);
    char* end = nullptr;
    const long long id = std::strtoll(text, &end, 10);
    if (!*text || *end)
      throw DbError("identity " + std::string(text) + " of " + shape.table + " is not a number");
    ids.emplace_back(id, t);
  }
  std::sort(ids.begin(), ids.end());
  for (std::size_t k = 0; k < n; ++k) out[at + k].rows.push_back({firstValue(r, ids[k].second)});
}

}  // namespace

std::vector<detail::Result> PostgreSqlBackend::write(std::vector<detail::QueuedWrite>& batch) {
  PGconn* pg = connection();
  std::vector<PgRun> runs = pgRuns(batch, Dialect::PostgreSQL, owner_.identity());
  const bool begin = beginPending_;
  beginPending_ = false;  // whatever happens, the server has been asked to begin
  std::vector<PgResult> results = pgPipeline(
      pg, begin, runs.size(),
      [&](std::size_t i) {
        const PgRun& run = runs[i];
        PgStatement s{run.sql, PgParams(run.several() ? run.params : batch[run.begin].params)};
        owner_.noteBound(s.params.bytes());
        return s;
      },
      false);
  std::vector<detail::Result> out;
  out.reserve(batch.size());
  for (std::size_t i = 0; i < results.size(); ++i) pgRunResults(runs[i], batch, results[i].get(), out);
  return out;
}

std::vector<PgStatement> PostgreSqlBackend::statementsOf(const std::vector<Statement>& statements) {
  std::vector<PgStatement> batch;
  batch.reserve(statements.size());
  for (const Statement& s : statements) {
    batch.push_back(
        PgStatement{std::make_shared<const std::string>(sql::adapt(Dialect::PostgreSQL, s.sql, "$")),
                    PgParams(s.params)});
    owner_.noteBound(batch.back().params.bytes());
  }
  return batch;
}

std::vector<detail::Result> PostgreSqlBackend::queryAll(const std::vector<Statement>& reads,
                                                        const std::vector<std::size_t>&) {
  std::vector<PgStatement> batch = statementsOf(reads);
  const bool begin = beginPending_;
  beginPending_ = false;  // whatever happens, the server has been asked to begin
  std::vector<PgResult> results = pgPipeline(
      connection(), begin, batch.size(), [&](std::size_t i) { return std::move(batch[i]); }, false);
  std::vector<detail::Result> out(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    PGresult* r = results[i].get();
    const int columns = PQnfields(r);
    for (int c = 0; c < columns; ++c) out[i].columns.emplace_back(PQfname(r, c));
    for (int t = 0; t < PQntuples(r); ++t) {
      std::vector<Field> row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) row.push_back(pgField(r, t, c));
      out[i].rows.push_back(std::move(row));
    }
  }
  return out;
}

std::optional<Field> PostgreSqlBackend::commitAfter(const std::vector<Statement>& statements, bool readValue,
                                                    const std::vector<Statement>& afterCommit) {
  PGconn* pg = connection();
  std::vector<PgStatement> batch = statementsOf(statements);
  const bool begin = beginPending_;
  beginPending_ = false;
  const std::vector<PgResult> results = pgPipeline(
      pg, begin, batch.size(), [&](std::size_t i) { return std::move(batch[i]); }, true,
      statementsOf(afterCommit));
  if (readValue)
    for (const PgResult& r : results)
      if (PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0) return firstValue(r.get(), 0);
  return std::nullopt;
}

std::vector<long long> PostgreSqlBackend::executeAtomically(const std::vector<Statement>& statements) {
  PGconn* pg = connection();
  std::vector<PgStatement> batch = statementsOf(statements);
  std::vector<PgResult> results;
  try {
    results = pgPipeline(
        pg, true, batch.size(), [&](std::size_t i) { return std::move(batch[i]); }, true);
  } catch (...) {
    // A failed statement leaves the transaction open (failed): end it, so that nothing of it stays.
    if (PQtransactionStatus(pg) == PQTRANS_INERROR || PQtransactionStatus(pg) == PQTRANS_INTRANS)
      PgResult(PQexec(pg, "ROLLBACK"));
    throw;
  }
  std::vector<long long> counts;
  counts.reserve(results.size());
  for (const PgResult& r : results) {
    const char* tuples = PQcmdTuples(r.get());
    counts.push_back(tuples && *tuples ? std::atoll(tuples) : 0);
  }
  return counts;
}

namespace detail {

std::unique_ptr<SessionBackend> openPostgreSql(Connection& owner) {
  return std::make_unique<PostgreSqlBackend>(owner);
}

}  // namespace detail
}  // namespace drv::db
