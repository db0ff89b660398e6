// A connection: opening, transactions, and the one place every statement runs.
#include <dlfcn.h>
#include <poll.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "db/db.h"
#include "db/detail.h"
#include "db/odbc_session.h"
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
        c->session_ = std::make_unique<soci::session>();
        c->session_->open(soci::sqlite3, backendConnectString(settings));
        c->dialect_ = Dialect::SQLite;
        // WAL lets readers run beside the one writer; the busy timeout makes writers queue.
        c->session_->once << "PRAGMA journal_mode=WAL";
        c->session_->once << "PRAGMA synchronous=NORMAL";
        break;
      case Backend::PostgreSQL:
        c->session_ = std::make_unique<soci::session>();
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
      case Backend::ODBC:
        c->odbc_ = std::make_unique<detail::OdbcSession>(backendConnectString(settings),
                                                         settings.connectTimeoutSeconds);
        c->dialect_ = c->odbc_->dialect();
        if (c->dialect_ == Dialect::SqlServer) {
          // Row counts come from the statements that need them (sql::counted), never from the
          // driver, which would report a trigger's too; a lock is waited for as long as a statement.
          c->execute(sql::sqlServerSessionSettings(settings.commandTimeoutSeconds));
        }
        break;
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
  return odbc_ || (session_ && session_->get_backend() != nullptr);
}

soci::session& Connection::session() {
  if (!session_ || !isOpen()) throw DbError("connection is not open");
  flushWrites();
  sendPendingBegin();
  return *session_;
}

void Connection::sendPendingBegin() {
  if (!beginPending_) return;
  beginPending_ = false;  // whatever happens, the server has been asked to begin
  session_->begin();
}

detail::Result Connection::run(const detail::Command& command) {
  using detail::Read;
  flushWrites();  // nothing runs before or past the posts queued ahead of it
  if (detail::tracing()) {
    detail::trace([&](Dialect d) {
      std::string s = command.render ? (*command.render)(d) : std::string(command.sql);
      return command.read == Read::Count ? sql::counted(d, s) : s;
    });
  }
  try {
    if (!isOpen()) throw DbError("connection is not open");
    switch (settings_.backend) {
      case Backend::ODBC: {
        std::string text = sql::adapt(dialect_, command.sql, "");
        Read read = command.read;
        if (read == Read::Count) {
          std::string withCount = sql::counted(dialect_, text);
          if (withCount.size() != text.size()) {
            text = std::move(withCount);
            read = Read::CountRow;
          }
        }
        detail::EncodedParams params(command.params);
        noteBound(params.bytes());
        return odbc_->run(text, params, read, settings_.commandTimeoutSeconds);
      }
      case Backend::PostgreSQL:
        if (command.read == Read::Count || command.read == Read::FirstValue)
          return pgRun(command.sql, command.params);
        [[fallthrough]];
      case Backend::SQLite: {
        detail::EncodedParams params(command.params);
        noteBound(params.bytes());
        return detail::runSoci(session(), dialect_, command, params);
      }
    }
    throw DbError("unknown backend");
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

std::optional<Field> Connection::scalar(std::string_view sql, const Params& params) {
  Rows r = query(sql, params);
  if (r.empty() || r.columns().empty()) return std::nullopt;
  return r.at(0, size_t{0});
}

void Connection::begin() {
  if (detail::tracing()) detail::trace([](Dialect) { return std::string("BEGIN TRANSACTION"); });
  try {
    // A deferred BEGIN that reads and then writes fails at once with "database is locked" when
    // another writer got there first (the lock upgrade could deadlock, so the busy timeout is not
    // applied). Taking the write lock up front makes writers queue behind the busy timeout.
    if (pgDirect())
      beginPending_ = true;
    else if (odbc_)
      odbc_->setAutocommit(false);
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
  flushWrites();
  if (detail::tracing()) detail::trace([](Dialect) { return std::string("COMMIT TRANSACTION"); });
  try {
    if (beginPending_) {  // nothing ran: nothing to end
      beginPending_ = false;
      inTransaction_ = false;
      return;
    }
    if (!isOpen()) throw DbError("connection is not open");
    if (odbc_) {
      odbc_->endTransaction(true);
      inTransaction_ = false;
      odbc_->setAutocommit(true);
    } else {
      session_->commit();
    }
    inTransaction_ = false;
  } catch (...) {
    inTransaction_ = false;
    fail("commit");
  }
}

void Connection::commitAfter(const std::vector<Statement>& statements) {
  if (statements.empty()) return commit();
  flushWrites();
  if (!pgDirect()) {
    for (const Statement& s : statements) execute(s.sql, s.params);
    commit();
    return;
  }
  try {
    pgCommitAfter(statements);
  } catch (...) {
    fail("commit");
  }
}

std::vector<long long> Connection::executeAtomically(const std::vector<Statement>& statements) {
  if (inTransaction_) throw DbError("executeAtomically needs a connection without an open transaction");
  if (statements.empty()) return {};
  if (pgDirect() || (odbc_ && dialect_ == Dialect::SqlServer)) {
    if (!isOpen()) throw DbError("connection is not open");
    try {
      return pgDirect() ? pgExecuteAtomically(statements) : sqlServerExecuteAtomically(statements);
    } catch (...) {
      failed(statements.front().sql, "statement");
    }
  }
  std::vector<long long> counts;
  Transaction t(*this);
  for (const Statement& s : statements) counts.push_back(execute(s.sql, s.params));
  t.commit();
  return counts;
}

std::vector<long long> Connection::sqlServerExecuteAtomically(const std::vector<Statement>& statements) {
  // XACT_ABORT: any error rolls the whole transaction back and ends the batch.
  std::string batch = "SET XACT_ABORT ON; BEGIN TRANSACTION; ";
  Params params;
  std::vector<bool> counted;  // per statement: whether it selects its row count
  if (detail::tracing()) detail::trace([](Dialect) { return std::string("BEGIN TRANSACTION"); });
  for (const Statement& s : statements) {
    if (detail::tracing()) detail::trace([&](Dialect d) { return sql::counted(d, s.sql); });
    const std::string text = sql::adapt(dialect_, s.sql, "");
    const std::string withCount = sql::counted(dialect_, text);
    counted.push_back(withCount.size() != text.size());
    batch += withCount + "; ";
    params.insert(params.end(), s.params.begin(), s.params.end());
  }
  if (detail::tracing()) detail::trace([](Dialect) { return std::string("COMMIT TRANSACTION"); });
  batch += "COMMIT TRANSACTION; SET XACT_ABORT OFF";
  detail::EncodedParams encoded(params);
  noteBound(encoded.bytes());
  detail::Result r;
  try {
    r = odbc_->run(batch, encoded, detail::Read::EachFirstValue, settings_.commandTimeoutSeconds);
  } catch (...) {
    // The batch ended at the error: the session gets its usual setting back (the transaction is
    // rolled back already; the guard covers a batch given up by the client).
    try {
      odbc_->run("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; SET XACT_ABORT OFF", detail::EncodedParams({}),
                 detail::Read::Count, settings_.commandTimeoutSeconds);
    } catch (...) {
    }
    throw;
  }
  std::vector<long long> counts;
  std::size_t next = 0;
  for (bool c : counted) {
    long long n = 0;
    if (c && next < r.rows.size()) {
      if (!r.rows[next].empty()) n = r.rows[next][0].asInt64();
      ++next;
    }
    counts.push_back(n);
  }
  return counts;
}

void Connection::rollback() {
  if (detail::tracing()) detail::trace([](Dialect) { return std::string("ROLLBACK TRANSACTION"); });
  dropQueuedWrites();
  try {
    inTransaction_ = false;
    if (beginPending_) {  // nothing ran: nothing to undo
      beginPending_ = false;
      return;
    }
    if (!isOpen()) throw DbError("connection is not open");
    if (odbc_) {
      odbc_->endTransaction(false);
      odbc_->setAutocommit(true);
    } else {
      session_->rollback();
    }
  } catch (...) {
    fail("rollback");
  }
}

void Connection::close() {
  dropQueuedWrites();
  const bool sent = inTransaction_ && !beginPending_;
  inTransaction_ = beginPending_ = false;
  if (odbc_) {
    if (sent) {
      try {
        odbc_->endTransaction(false);
      } catch (...) {
      }
    }
    odbc_.reset();
  }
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
    case Backend::ODBC:
      return !odbc_->dead();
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

}  // namespace drv::db
