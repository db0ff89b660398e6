// PostgreSQL through libpq itself: several statements in one round trip (pipeline mode).
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <functional>
#include <map>

#include "db/detail.h"
#include "db/sql_dialect.h"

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
          own(detail::tmText(p.tm));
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
                                 const std::function<PgStatement(std::size_t)>& statement, bool commit) {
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
  if (commit) results.pop_back();
  return results;
}

PGconn* pgConnection(soci::session& s) {
  return static_cast<soci::postgresql_session_backend*>(s.get_backend())->conn_;
}

}  // namespace

detail::Result Connection::pgRun(std::string_view sql, const Params& params) {
  if (!isOpen()) throw DbError("connection is not open");
  PGconn* pg = pgConnection(*session_);
  PgParams bound(params);
  noteBound(bound.bytes());
  const std::string text = sql::adapt(dialect_, sql, "$");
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
  if (PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0) {
    const bool null = PQgetisnull(r.get(), 0, 0);
    out.rows.push_back(
        {Field(null, null ? std::string()
                          : std::string(PQgetvalue(r.get(), 0, 0),
                                        static_cast<std::size_t>(PQgetlength(r.get(), 0, 0))))});
  }
  return out;
}

std::vector<detail::Result> Connection::pgWrite(std::vector<detail::QueuedWrite>& batch) {
  PGconn* pg = pgConnection(*session_);
  std::map<const detail::WriteShape*, std::shared_ptr<const std::string>> texts;
  const bool begin = beginPending_;
  beginPending_ = false;  // whatever happens, the server has been asked to begin
  std::vector<PgResult> results = pgPipeline(
      pg, begin, batch.size(),
      [&](std::size_t i) {
        const detail::QueuedWrite& w = batch[i];
        std::shared_ptr<const std::string>& text = texts[w.shape.get()];
        if (!text) text = std::make_shared<const std::string>(sql::adapt(dialect_, w.shape->sql, "$"));
        PgStatement s{text, PgParams(w.params)};
        noteBound(s.params.bytes());
        return s;
      },
      false);
  std::vector<detail::Result> out(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    PGresult* r = results[i].get();
    const char* tuples = PQcmdTuples(r);
    out[i].affected = tuples && *tuples ? std::atoll(tuples) : 0;
    if (PQntuples(r) > 0 && PQnfields(r) > 0) {
      const bool null = PQgetisnull(r, 0, 0);
      out[i].rows.push_back({Field(
          null, null ? std::string()
                     : std::string(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0))))});
    }
  }
  return out;
}

void Connection::pgCommitAfter(const std::vector<Statement>& statements) {
  if (!isOpen()) throw DbError("connection is not open");
  if (!inTransaction_) throw DbError("no transaction to commit");
  PGconn* pg = pgConnection(*session_);
  std::vector<PgStatement> batch;
  batch.reserve(statements.size());
  for (const Statement& s : statements) {
    if (detail::tracing()) detail::trace([&](Dialect) { return s.sql; });
    batch.push_back(PgStatement{std::make_shared<const std::string>(sql::adapt(dialect_, s.sql, "$")),
                                PgParams(s.params)});
    noteBound(batch.back().params.bytes());
  }
  if (detail::tracing()) detail::trace([](Dialect) { return std::string("COMMIT TRANSACTION"); });
  const bool begin = beginPending_;
  beginPending_ = false;
  try {
    pgPipeline(
        pg, begin, batch.size(), [&](std::size_t i) { return std::move(batch[i]); }, true);
  } catch (...) {
    // A failed statement leaves the transaction open (failed) until rolled back; a failed COMMIT
    // has ended it.
    inTransaction_ = PQtransactionStatus(pg) != PQTRANS_IDLE;
    throw;
  }
  inTransaction_ = false;
}

}  // namespace drv::db
