// A pool of open connections to one database, so that a call pays for a connection (and, on
// PostgreSQL, a server process with its catalogue caches; on SQLite, the schema parse) only when no
// idle one is at hand.
//
//  - Connections open lazily: acquire() takes the most recently returned idle connection, or opens
//    a new one. So there are never more connections than callers holding one at once, except after
//    warm(), which opens up to a given number ahead of the callers (at a start, so that the first
//    burst of calls does not open them all at once, each call waiting for its own).
//  - Session settings are made when a connection opens (Connection::open), never again.
//  - A connection goes back idle only with no transaction open: release() rolls back what is left
//    and drops the connection if that fails.
//  - A broken connection is dropped, not reused: on return when a statement failed on it (checked by
//    alive(), then a ping), on taking when alive() says so, or (ODBC, whose driver cannot tell
//    without asking) when a ping after validateAfterIdle of rest fails. A dropped connection is
//    replaced by the next acquire().
//  - Idle connections are closed after idleTimeout, by a thread of the pool started with the first
//    idle connection; at most maxIdle are kept.
//  - A connection on which a wait ran out of time is closed on return: the server may still be
//    working for it.
//  - A connection whose write was refused because the server takes no writes (a standby, or a
//    primary demoted after a failover) is closed on return: the next one opens on the server that
//    does (with several PostgreSQL hosts, the one that accepts writes).
//  - A connection that carried a statement of more than Connection::kLargeStatementBytes is closed
//    on return (its client library keeps buffers of that size).
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "db/db.h"

namespace drv::db {

struct PoolOptions {
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  std::size_t maxIdle = 64;  // 0: every connection is closed on return (no pooling)
  std::chrono::milliseconds validateAfterIdle{500};
};

class ConnectionPool {
 public:
  class Lease;

  explicit ConnectionPool(ConnectionSettings settings, PoolOptions options = {});
  // Closes the idle connections. REQUIRES: every lease has ended.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection for the caller alone until the lease ends. Throws DbError when a new connection
  // cannot be opened.
  Lease acquire();

  // Opens connections, at most `parallel` at a time, until `count` are open (idle or leased), and
  // returns once they are or `wait` has passed; the rest keep opening in the background after that.
  // The first connection that cannot be opened ends the warm-up (acquire() reports such errors).
  // Returns the number of connections open on return.
  std::size_t warm(std::size_t count, unsigned parallel, std::chrono::milliseconds wait);

  const ConnectionSettings& settings() const { return settings_; }
  std::size_t idleCount() const;
  // Connections open now, idle or leased.
  std::size_t openCount() const;
  // Closes idle connections that have rested at least `age`.
  void closeIdle(std::chrono::milliseconds age = std::chrono::milliseconds(0));

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  void release(std::unique_ptr<Connection> c);
  // Puts `c` among the idle connections, or closes it when the pool keeps no more; true when kept.
  bool keepIdle(std::unique_ptr<Connection> c, std::unique_lock<std::mutex>& lock);
  void reap();
  void openAhead();

  const ConnectionSettings settings_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Idle> idle_;  // the most recently returned last
  std::size_t open_ = 0;
  bool stopping_ = false;
  std::thread reaper_;
  std::size_t warmTarget_ = 0;  // open connections warm() asks for
  unsigned warming_ = 0;        // warm-up threads running
  std::condition_variable warmed_;
  std::vector<std::thread> warmers_;
};

// One connection taken from a pool; returns it when it ends (or on release()).
class ConnectionPool::Lease {
 public:
  Lease() = default;
  Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) { o.pool_ = nullptr; }
  Lease& operator=(Lease&& o) noexcept;
  ~Lease() { release(); }

  explicit operator bool() const { return conn_ != nullptr; }
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  // Gives the connection back to the pool now (rolling back an open transaction). Never throws.
  void release() noexcept;

 private:
  friend class ConnectionPool;
  Lease(ConnectionPool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  ConnectionPool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

}  // namespace drv::db
