// What a Connection asks of the client library behind it: one class per backend (SQLite through
// SOCI and its C API, PostgreSQL through SOCI and libpq's pipeline, ODBC through the ODBC API).
// Internal to the database layer.
//
// A backend runs statements and ends transactions; the Connection keeps everything they share:
// the transaction flag, the queue of deferred posts and the checks of their results, the statement
// trace, and what a failure says of the session (suspect, timed out, read-only server). A backend
// throws whatever its client library throws; the Connection adds the context.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "db/detail.h"

namespace drv::db::detail {

class SessionBackend {
 public:
  virtual ~SessionBackend() = default;

  virtual Dialect dialect() const = 0;
  virtual bool isOpen() const = 0;
  // Runs one statement (REQUIRES: isOpen(); the queue written already).
  virtual Result run(const Command& command) = 0;

  // Each checks isOpen() itself: a transaction with nothing sent yet begins and ends without the
  // server.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;

  // Whether commitAfter() sends the statements with the COMMIT (one round trip); when not, the
  // Connection runs them one by one and commits.
  virtual bool commitsWithStatements() const { return false; }
  // REQUIRES: commitsWithStatements(), an open transaction. Returns when committed; throws when a
  // statement or the COMMIT failed, and transactionOpen() then tells whether the transaction is
  // still open (failed, to be rolled back).
  // `firstValue`: returns the first value the statements select (an identity read back), if any.
  // `afterCommit`: statements sent once the COMMIT is, in the same round trip where
  // commitsAfterCommit(); run only when the commit succeeded.
  virtual bool commitsAfterCommit() const { return false; }
  virtual std::optional<Field> commitAfter(const std::vector<Statement>&, bool /*firstValue*/,
                                           const std::vector<Statement>& /*afterCommit*/) {
    throw DbError("commitAfter is not batched here");
  }
  virtual bool transactionOpen() const { return true; }
  // Whether executeAtomically() sends the statements in one round trip; when not, the Connection
  // runs them one by one in a transaction.
  virtual bool batchesAtomically() const { return false; }
  // REQUIRES: batchesAtomically(), isOpen(), no transaction open. Each statement's affected count;
  // throws with nothing of the statements left in effect (unless the COMMIT's answer was lost).
  virtual std::vector<long long> executeAtomically(const std::vector<Statement>&) {
    throw DbError("executeAtomically is not batched here");
  }

  // Reads that do not depend on each other (each one query, one result set), in order; in one round
  // trip where the backend can. `textColumns` empty: rows as Read::Rows reads them; else, per read,
  // the number of columns read as Read::RowsAsText does. REQUIRES: isOpen(). By default one by one.
  virtual std::vector<Result> queryAll(const std::vector<Statement>& reads,
                                       const std::vector<std::size_t>& textColumns) {
    std::vector<Result> out;
    out.reserve(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i)
      out.push_back(textColumns.empty()
                        ? run({reads[i].sql, reads[i].params, Read::Rows})
                        : run({reads[i].sql, reads[i].params, Read::RowsAsText, textColumns[i]}));
    return out;
  }

  // The queued posts, in order: one result per post (the affected count, or the identity as the
  // first value). REQUIRES: isOpen().
  virtual std::vector<Result> write(std::vector<QueuedWrite>& batch) = 0;

  // See Connection::alive (REQUIRES: isOpen()).
  virtual bool alive() const = 0;
  // Closes the session, rolling back first when `inTransaction`. Never throws.
  virtual void close(bool inTransaction) noexcept = 0;
  // SQLite, PostgreSQL: the SOCI session (REQUIRES: isOpen()); nullptr where there is none.
  virtual soci::session* sociSession() { return nullptr; }
  // Sends on its own a BEGIN that waits for the transaction's first statement, where one waits.
  virtual void sendPendingBegin() {}
};

// Opened through the owner's settings; `owner` is told the bytes each statement binds (noteBound)
// and outlives the backend. Throw what the client library throws.
std::unique_ptr<SessionBackend> openSqlite(Connection& owner);
std::unique_ptr<SessionBackend> openPostgreSql(Connection& owner);
std::unique_ptr<SessionBackend> openOdbc(Connection& owner);

}  // namespace drv::db::detail
