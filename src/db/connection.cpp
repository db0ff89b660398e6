// A connection: opening, transactions, and the one place every statement runs.
#include "db/db.h"
#include "db/detail.h"
#include "db/session_backend.h"
#include "db/sql_dialect.h"

namespace drv::db {
namespace {

std::function<void(const Connection::StatementRender&)>& statementTrace() {
  static std::function<void(const Connection::StatementRender&)> t;
  return t;
}

}  // namespace

namespace detail {

bool tracing() {
  return static_cast<bool>(statementTrace());
}

void trace(const Connection::StatementRender& render) {
  statementTrace()(render);
}

}  // namespace detail

bool Connection::traces() const {
  return !untraced_ && detail::tracing();
}

void Connection::setStatementTrace(std::function<void(const StatementRender&)> trace) {
  statementTrace() = std::move(trace);
}

Connection::Connection() = default;

std::unique_ptr<Connection> Connection::open(const ConnectionSettings& settings) {
  std::unique_ptr<Connection> c(new Connection());
  c->settings_ = settings;
  c->identity_ = describe(settings);
  try {
    switch (settings.backend) {
      case Backend::SQLite:
        c->backend_ = detail::openSqlite(*c);
        break;
      case Backend::PostgreSQL:
        c->backend_ = detail::openPostgreSql(*c);
        break;
      case Backend::ODBC:
        c->backend_ = detail::openOdbc(*c);
        break;
    }
    if (!c->backend_) throw DbError("unknown backend");
    c->dialect_ = c->backend_->dialect();
    if (c->dialect_ == Dialect::SqlServer) {
      // Row counts come from the statements that need them (sql::counted), never from the
      // driver, which would report a trigger's too; a lock is waited for as long as a statement.
      c->execute(sql::sqlServerSessionSettings(settings.commandTimeoutSeconds));
    }
  } catch (...) {
    detail::rethrow(settings.backend, {}, "connect");
  }
  return c;
}

Connection::~Connection() {
  close();
}

bool Connection::isOpen() const {
  return backend_ && backend_->isOpen();
}

soci::session& Connection::session() {
  soci::session* s = isOpen() ? backend_->sociSession() : nullptr;
  if (!s) throw DbError("connection is not open");
  flushWrites();
  backend_->sendPendingBegin();
  return *s;
}

detail::Result Connection::run(const detail::Command& command) {
  flushWrites();  // nothing runs before or past the posts queued ahead of it
  if (traces()) {
    detail::trace([&](Dialect d) {
      std::string s = command.render ? (*command.render)(d) : std::string(command.sql);
      return command.read == detail::Read::Count ? sql::counted(d, s) : s;
    });
  }
  try {
    if (!isOpen()) throw DbError("connection is not open");
    return backend_->run(command);
  } catch (...) {
    failed(command.sql, "statement");
  }
}

long long Connection::execute(std::string_view sql, const Params& params) {
  return run({sql, params, detail::Read::Count}).affected;
}

Rows Connection::query(std::string_view sql, const Params& params) {
  detail::Result r = run({sql, params, detail::Read::Rows});
  return Rows(std::move(r.columns), std::move(r.rows));
}

Rows Connection::query(const StatementRender& render, const Params& params) {
  const std::string sql = render(dialect_);
  detail::Result r = run({sql, params, detail::Read::Rows, 0, &render});
  return Rows(std::move(r.columns), std::move(r.rows));
}

std::vector<detail::Result> Connection::readAll(const std::vector<Statement>& reads,
                                                const std::vector<std::size_t>& textColumns,
                                                const StatementRender& render) {
  if (reads.empty()) return {};
  flushWrites();
  if (traces()) detail::trace(render);
  std::vector<detail::Result> results;
  try {
    if (!isOpen()) throw DbError("connection is not open");
    results = backend_->queryAll(reads, textColumns);
    if (results.size() != reads.size())
      throw DbError(std::to_string(reads.size()) + " reads returned " + std::to_string(results.size()) +
                    " results");
  } catch (...) {
    failed(reads.front().sql, "statement");
  }
  return results;
}

std::vector<Rows> Connection::queryAll(const std::vector<Statement>& reads) {
  std::vector<detail::Result> results =
      readAll(reads, {}, [&](Dialect d) { return sql::readBatch(d, reads); });
  std::vector<Rows> out;
  out.reserve(results.size());
  for (detail::Result& r : results) out.emplace_back(std::move(r.columns), std::move(r.rows));
  return out;
}

std::optional<Field> Connection::scalar(std::string_view sql, const Params& params) {
  Rows r = query(sql, params);
  if (r.empty() || r.columns().empty()) return std::nullopt;
  return r.at(0, size_t{0});
}

void Connection::begin() {
  if (traces()) detail::trace([](Dialect) { return std::string("BEGIN TRANSACTION"); });
  try {
    backend_->begin();
    inTransaction_ = true;
  } catch (...) {
    fail("begin");
  }
}

void Connection::commit() {
  flushWrites();
  if (traces()) detail::trace([](Dialect) { return std::string("COMMIT TRANSACTION"); });
  try {
    backend_->commit();
    inTransaction_ = false;
  } catch (...) {
    inTransaction_ = false;
    fail("commit");
  }
}

void Connection::commitAfter(const std::vector<Statement>& statements,
                             const std::vector<Statement>& afterCommit) {
  if (statements.empty() && afterCommit.empty()) return commit();
  commitWith(statements, false, nullptr, afterCommit);
}

Field Connection::commitAfterInsert(const StatementRender& insert, const Params& params,
                                    const std::vector<Statement>& rest,
                                    const std::vector<Statement>& afterCommit) {
  std::vector<Statement> all;
  all.reserve(rest.size() + 1);
  all.push_back({insert(dialect_), params});
  all.insert(all.end(), rest.begin(), rest.end());
  std::optional<Field> id = commitWith(all, true, &insert, afterCommit);
  if (!id) throw DbError("the insert read no identity back");
  return *id;
}

std::optional<Field> Connection::commitWith(const std::vector<Statement>& statements, bool readValue,
                                            const StatementRender* first,
                                            const std::vector<Statement>& afterCommit) {
  const bool after =
      !afterCommit.empty() && backend_->commitsWithStatements() && backend_->commitsAfterCommit();
  std::optional<Field> value = commitBatched(statements, readValue, first, after ? &afterCommit : nullptr);
  if (!after) {
    for (const Statement& s : afterCommit) execute(s.sql, s.params);
  }
  return value;
}

std::optional<Field> Connection::commitBatched(const std::vector<Statement>& statements, bool readValue,
                                               const StatementRender* first,
                                               const std::vector<Statement>* afterCommit) {
  flushWrites();
  // Seen as the one batch SQL Server is sent.
  if (traces()) {
    detail::trace([&](Dialect d) {
      if (!first) return sql::commitBatch(d, statements);
      std::vector<Statement> as = statements;
      as.front().sql = (*first)(d);
      return sql::commitBatch(d, as);
    });
  }
  if (!backend_->commitsWithStatements()) {
    Untraced quiet(*this);
    std::optional<Field> value;
    for (const Statement& s : statements) {
      if (readValue && !value) {
        detail::Result r = run({s.sql, s.params, detail::Read::FirstValue});
        if (!r.rows.empty() && !r.rows[0].empty()) value = r.rows[0][0];
      } else {
        execute(s.sql, s.params);
      }
    }
    commit();
    return value;
  }
  std::optional<Field> value;
  try {
    if (!isOpen()) throw DbError("connection is not open");
    if (!inTransaction_) throw DbError("no transaction to commit");
    try {
      value =
          backend_->commitAfter(statements, readValue, afterCommit ? *afterCommit : std::vector<Statement>{});
    } catch (...) {
      // A failed statement leaves the transaction open (failed) until rolled back; a failed COMMIT
      // has ended it.
      inTransaction_ = backend_->transactionOpen();
      throw;
    }
    inTransaction_ = false;
  } catch (...) {
    fail("commit");
  }
  return value;
}

std::vector<long long> Connection::executeAtomically(const std::vector<Statement>& statements) {
  if (inTransaction_) throw DbError("executeAtomically needs a connection without an open transaction");
  if (statements.empty()) return {};
  // Seen as the one batch SQL Server is sent.
  if (traces()) detail::trace([&](Dialect d) { return sql::atomicBatch(d, statements); });
  if (backend_->batchesAtomically()) {
    if (!isOpen()) throw DbError("connection is not open");
    try {
      return backend_->executeAtomically(statements);
    } catch (...) {
      failed(statements.front().sql, "statement");
    }
  }
  Untraced quiet(*this);
  std::vector<long long> counts;
  Transaction t(*this);
  for (const Statement& s : statements) counts.push_back(execute(s.sql, s.params));
  t.commit();
  return counts;
}

void Connection::rollback() {
  if (traces()) detail::trace([](Dialect) { return std::string("ROLLBACK TRANSACTION"); });
  dropQueuedWrites();
  try {
    inTransaction_ = false;
    backend_->rollback();
  } catch (...) {
    fail("rollback");
  }
}

void Connection::close() {
  dropQueuedWrites();
  const bool open = inTransaction_;
  inTransaction_ = false;
  if (backend_) backend_->close(open);
}

void Connection::fail(std::string_view what) {
  failed({}, what);
}

void Connection::failed(std::string_view statement, std::string_view what) {
  suspect_ = true;
  try {
    detail::rethrow(backend(), statement, what);
  } catch (const DbError& e) {
    if (e.timedOut()) timedOut_ = true;
    // The server no longer takes writes (a primary demoted to a standby; a read-only database):
    // every later write on this session would fail the same way.
    const DbError::Context& x = e.context();
    if (x.sqlState == "25006" || (dialect_ == Dialect::SqlServer && x.nativeCode == 3906))
      readOnlyServer_ = true;
    throw;
  }
}

bool Connection::alive() const {
  return isOpen() && backend_->alive();
}

bool Connection::ping() {
  try {
    query("SELECT 1");
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace drv::db
