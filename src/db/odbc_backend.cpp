// ODBC through the ODBC API itself (SQL Server in production, PostgreSQL through its driver in
// tests): the driver's transactions, and on SQL Server batches of several statements.
#include "db/odbc_session.h"
#include "db/session_backend.h"
#include "db/sql_dialect.h"

namespace drv::db::detail {
namespace {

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
    return session_->run(text, params, read, timeout_);
  }

  void begin() override {
    requireOpen();
    session_->setAutocommit(false);
  }
  void commit() override {
    requireOpen();
    session_->endTransaction(true);
    session_->setAutocommit(true);
  }
  void rollback() override {
    requireOpen();
    session_->endTransaction(false);
    session_->setAutocommit(true);
  }

  bool batchesAtomically() const override { return session_ && dialect_ == Dialect::SqlServer; }
  std::vector<long long> executeAtomically(const std::vector<Statement>& statements) override;

  std::vector<Result> write(std::vector<QueuedWrite>& batch) override;

  bool alive() const override { return !session_->dead(); }
  void close(bool inTransaction) noexcept override {
    if (!session_) return;
    if (inTransaction) {
      try {
        session_->endTransaction(false);
      } catch (...) {
      }
    }
    session_.reset();
  }

 private:
  void requireOpen() const {
    if (!isOpen()) throw DbError("connection is not open");
  }

  Connection& owner_;
  std::unique_ptr<OdbcSession> session_;  // null once closed
  Dialect dialect_;
  int timeout_;
};

std::vector<long long> OdbcBackend::executeAtomically(const std::vector<Statement>& statements) {
  // XACT_ABORT: any error rolls the whole transaction back and ends the batch.
  std::string batch = "SET XACT_ABORT ON; BEGIN TRANSACTION; ";
  Params params;
  std::vector<bool> counted;  // per statement: whether it selects its row count
  for (const Statement& s : statements) {
    const std::string text = sql::adapt(dialect_, s.sql, "");
    const std::string withCount = sql::counted(dialect_, text);
    counted.push_back(withCount.size() != text.size());
    batch += withCount + "; ";
    params.insert(params.end(), s.params.begin(), s.params.end());
  }
  batch += "COMMIT TRANSACTION; SET XACT_ABORT OFF";
  EncodedParams encoded(params);
  owner_.noteBound(encoded.bytes());
  Result r;
  try {
    r = session_->run(batch, encoded, Read::EachFirstValue, timeout_);
  } catch (...) {
    // The batch ended at the error: the session gets its usual setting back (the transaction is
    // rolled back already; the guard covers a batch given up by the client).
    try {
      session_->run("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; SET XACT_ABORT OFF", EncodedParams({}),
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
    Result r = session_->run(text, encoded, Read::EachFirstValue, timeout);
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
