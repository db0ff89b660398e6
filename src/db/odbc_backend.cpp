// ODBC through the ODBC API itself (SQL Server in production, PostgreSQL through its driver in
// tests); on SQL Server, transactions and several statements in one batch.
#include <utility>

#include "db/odbc_session.h"
#include "db/session_backend.h"
#include "db/sql_dialect.h"

namespace drv::db::detail {
namespace {

// On SQL Server a transaction costs no round trip of its own (see sql::kSqlServerBegin): BEGIN
// goes in front of the transaction's first batch, COMMIT after commitAfter's statements, and
// ROLLBACK is sent only when something was. A batch that fails inside a transaction may have ended
// it (XACT_ABORT, a deadlock) or never begun it (an error before its BEGIN ran): nothing more runs
// in it until it is rolled back, so that no later statement runs outside a transaction, and the
// rollback ends whatever the session holds. Through other drivers (PostgreSQL in tests) the
// driver's own transactions: autocommit off, the driver's commit or rollback, autocommit on.
class OdbcBackend final : public SessionBackend {
 public:
  explicit OdbcBackend(Connection& owner)
      : owner_(owner),
        session_(std::make_unique<OdbcSession>(backendConnectString(owner.settings()),
                                               owner.settings().connectTimeoutSeconds)),
        dialect_(session_->dialect()),
        timeout_(owner.settings().commandTimeoutSeconds) {}

  Dialect dialect() const override { return dialect_; }
  bool isOpen() const override { return session_ != nullptr; }

  Result run(const Command& command) override {
    std::string text = sql::adapt(dialect_, command.sql, "");
    Read read = command.read;
    if (read == Read::Count) {
      std::string withCount = sql::counted(dialect_, text);
      if (withCount.size() != text.size()) {
        text = std::move(withCount);
        read = Read::CountRow;
      }
    }
    EncodedParams params(command.params);
    owner_.noteBound(params.bytes());
    return send(std::move(text), params, read);
  }

  void begin() override {
    requireOpen();
    if (dialect_ == Dialect::SqlServer)
      tx_ = Tx::Unsent;
    else
      session_->setAutocommit(false);
  }
  void commit() override {
    if (dialect_ != Dialect::SqlServer) {
      requireOpen();
      session_->endTransaction(true);
      session_->setAutocommit(true);
      return;
    }
    const Tx was = std::exchange(tx_, Tx::None);
    if (was == Tx::None || was == Tx::Unsent) return;  // nothing ran: nothing to end
    requireOpen();
    try {
      if (was == Tx::Failed) throw DbError("a statement of the transaction failed: it was rolled back");
      session_->run(std::string(sql::kSqlServerCommit), EncodedParams({}), Read::Count, timeout_);
    } catch (...) {
      // The caller takes the transaction for ended: it must be.
      rollbackQuietly();
      throw;
    }
  }
  void rollback() override {
    if (dialect_ != Dialect::SqlServer) {
      requireOpen();
      session_->endTransaction(false);
      session_->setAutocommit(true);
      return;
    }
    const Tx was = std::exchange(tx_, Tx::None);
    if (was == Tx::None || was == Tx::Unsent) return;  // nothing ran: nothing to undo
    requireOpen();
    session_->run(std::string(sql::kSqlServerRollback), EncodedParams({}), Read::Count, timeout_);
  }

  bool commitsWithStatements() const override { return dialect_ == Dialect::SqlServer; }
  std::optional<Field> commitAfter(const std::vector<Statement>& statements, bool firstValue,
                                   const std::vector<Statement>& afterCommit) override;
  bool transactionOpen() const override { return tx_ != Tx::None; }
  bool batchesAtomically() const override { return session_ && dialect_ == Dialect::SqlServer; }
  std::vector<long long> executeAtomically(const std::vector<Statement>& statements) override;

  std::vector<Result> write(std::vector<QueuedWrite>& batch) override;
  std::vector<Result> queryAll(const std::vector<Statement>& reads,
                               const std::vector<std::size_t>& textColumns) override;

  bool alive() const override { return !session_->dead(); }
  void close(bool inTransaction) noexcept override {
    if (!session_) return;
    if (dialect_ == Dialect::SqlServer) {
      if (tx_ != Tx::None && tx_ != Tx::Unsent) rollbackQuietly();
      tx_ = Tx::None;
    } else if (inTransaction) {
      try {
        session_->endTransaction(false);
      } catch (...) {
      }
    }
    session_.reset();
  }

 private:
  // SQL Server: where the session's transaction stands.
  enum class Tx {
    None,    // none open
    Unsent,  // begun, nothing sent yet: its BEGIN goes with the first batch
    Sent,    // the server was asked to begin it
    Failed,  // a batch failed in it: nothing more runs until it is rolled back
  };

  void requireOpen() const {
    if (!isOpen()) throw DbError("connection is not open");
  }
  // Runs one batch, in the transaction when one is open (with its BEGIN when the first).
  Result send(std::string text, const EncodedParams& params, Read read) {
    if (tx_ == Tx::None) return session_->run(text, params, read, timeout_);
    if (tx_ == Tx::Failed) throw DbError("a statement of the transaction failed: roll it back first");
    const bool first = tx_ == Tx::Unsent;
    if (first) text.insert(0, sql::kSqlServerBegin);
    tx_ = Tx::Sent;  // whatever happens, the server has been asked to begin
    try {
      return session_->run(text, params, read, timeout_, first);
    } catch (...) {
      tx_ = Tx::Failed;
      throw;
    }
  }
  void rollbackQuietly() noexcept {
    try {
      session_->run(std::string(sql::kSqlServerRollback), EncodedParams({}), Read::Count, timeout_);
    } catch (...) {
    }
  }

  Connection& owner_;
  std::unique_ptr<OdbcSession> session_;  // null once closed
  Dialect dialect_;
  int timeout_;
  Tx tx_ = Tx::None;
};

std::optional<Field> OdbcBackend::commitAfter(const std::vector<Statement>& statements, bool firstValue,
                                              const std::vector<Statement>&) {
  if (tx_ == Tx::Failed) throw DbError("a statement of the transaction failed: roll it back first");
  Params params;
  for (const Statement& s : statements) params.insert(params.end(), s.params.begin(), s.params.end());
  EncodedParams encoded(params);
  owner_.noteBound(encoded.bytes());
  const bool first = tx_ == Tx::Unsent;
  const std::string batch = sql::commitBatch(dialect_, statements, first);
  tx_ = Tx::Sent;
  Result r;
  try {
    // Begun here, the transaction ends in the batch; begun before, it ends in it.
    r = session_->run(batch, encoded, firstValue ? Read::FirstValue : Read::Count, timeout_, !first);
  } catch (...) {
    // XACT_ABORT has rolled it back, unless the batch failed before running (then it is still open).
    tx_ = Tx::Failed;
    throw;
  }
  tx_ = Tx::None;
  if (!firstValue || r.rows.empty() || r.rows[0].empty()) return std::nullopt;
  return r.rows[0][0];
}

std::vector<long long> OdbcBackend::executeAtomically(const std::vector<Statement>& statements) {
  Params params;
  for (const Statement& s : statements) params.insert(params.end(), s.params.begin(), s.params.end());
  std::vector<bool> counted;  // per statement: whether it selects its row count
  const std::string batch = sql::atomicBatch(dialect_, statements, &counted);
  EncodedParams encoded(params);
  owner_.noteBound(encoded.bytes());
  Result r;
  try {
    r = session_->run(batch, encoded, Read::EachFirstValue, timeout_);
  } catch (...) {
    // The batch ended at the error: the session gets its usual setting back (the transaction is
    // rolled back already; the guard covers a batch given up by the client).
    try {
      session_->run(std::string(sql::kSqlServerRollback) + "; SET XACT_ABORT OFF", EncodedParams({}),
                    Read::Count, timeout_);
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

std::vector<Result> OdbcBackend::queryAll(const std::vector<Statement>& reads,
                                          const std::vector<std::size_t>& textColumns) {
  if (dialect_ != Dialect::SqlServer) return SessionBackend::queryAll(reads, textColumns);
  // One batch per request's worth of parameters; each read returns its one result set, in order.
  std::vector<Result> out;
  out.reserve(reads.size());
  std::size_t begin = 0;
  while (begin < reads.size()) {
    std::size_t end = begin, values = 0;
    while (end < reads.size() && (end == begin || values + reads[end].params.size() <= kSqlServerBatchValues))
      values += reads[end++].params.size();
    const std::vector<Statement> part(reads.begin() + static_cast<std::ptrdiff_t>(begin),
                                      reads.begin() + static_cast<std::ptrdiff_t>(end));
    Params params;
    for (const Statement& s : part) params.insert(params.end(), s.params.begin(), s.params.end());
    EncodedParams encoded(params);
    owner_.noteBound(encoded.bytes());
    Result r = send(sql::readBatch(dialect_, part), encoded,
                    textColumns.empty() ? Read::EachRows : Read::EachRowsAsText);
    if (r.sets.size() != part.size())
      throw DbError("a batch of " + std::to_string(part.size()) + " reads returned " +
                    std::to_string(r.sets.size()) + " results");
    for (Result& set : r.sets) out.push_back(std::move(set));
    begin = end;
  }
  return out;
}

std::vector<Result> OdbcBackend::write(std::vector<QueuedWrite>& batch) {
  std::vector<Result> out;
  out.reserve(batch.size());
  const int timeout = timeout_;
  if (dialect_ != Dialect::SqlServer) {
    for (QueuedWrite& w : batch) {
      EncodedParams params(w.params);
      owner_.noteBound(params.bytes());
      const std::string text = sql::adapt(dialect_, w.shape->sql, "");
      out.push_back(
          session_->run(text, params, w.shape->returnsIdentity() ? Read::FirstValue : Read::Count, timeout));
    }
    return out;
  }
  // Every post selects its one result (an identity or its own row count): the batch's result sets
  // come back in the order of its statements.
  std::size_t begin = 0;
  for (std::size_t end : batchEnds(batch, kSqlServerBatchValues)) {
    Params params;
    for (std::size_t i = begin; i < end; ++i)
      for (Value& v : batch[i].params) params.push_back(std::move(v));
    EncodedParams encoded(params);
    owner_.noteBound(encoded.bytes());
    const std::string text = sql::adapt(dialect_, sqlServerBatch(batch, begin, end), "");
    Result r = send(text, encoded, Read::EachFirstValue);
    if (r.rows.size() != end - begin)
      throw DbError("a batch of " + std::to_string(end - begin) + " writes returned " +
                    std::to_string(r.rows.size()) + " results");
    for (std::size_t i = begin; i < end; ++i) {
      Result one;
      if (batch[i].shape->returnsIdentity())
        one.rows.push_back(std::move(r.rows[i - begin]));
      else
        one.affected = r.rows[i - begin].empty() ? 0 : r.rows[i - begin][0].asInt64();
      out.push_back(std::move(one));
    }
    begin = end;
  }
  return out;
}

}  // namespace

std::unique_ptr<SessionBackend> openOdbc(Connection& owner) {
  return std::make_unique<OdbcBackend>(owner);
}

}  // namespace drv::db::detail
