#include "db/pool.h"

#include <algorithm>

#include "db/connection_events.h"

namespace drv::db {

using Clock = std::chrono::steady_clock;

ConnectionPool::ConnectionPool(ConnectionSettings settings, PoolOptions options)
    : settings_(std::move(settings)), options_(options) {}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : warmers_) t.join();  // each ends after the connection it is opening
  if (reaper_.joinable()) reaper_.join();
  idle_.clear();
}

std::size_t ConnectionPool::warm(std::size_t count, unsigned parallel, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  warmTarget_ = std::max(warmTarget_, count);
  for (unsigned i = warming_; i < parallel && open_ + warming_ < warmTarget_ && !stopping_; ++i) {
    ++warming_;
    warmers_.emplace_back([this] { openAhead(); });
  }
  warmed_.wait_for(lock, wait, [&] { return warming_ == 0; });
  return open_;
}

void ConnectionPool::openAhead() {
  std::unique_lock lock(mutex_);
  while (!stopping_ && open_ < warmTarget_) {
    ++open_;
    lock.unlock();
    std::unique_ptr<Connection> c;
    try {
      c = Connection::open(settings_);
    } catch (...) {
    }
    lock.lock();
    if (!c) {
      --open_;
      warmTarget_ = 0;  // the server refuses: callers will see why
      break;
    }
    if (!keepIdle(std::move(c), lock)) break;
  }
  --warming_;
  warmed_.notify_all();
}

bool ConnectionPool::keepIdle(std::unique_ptr<Connection> c, std::unique_lock<std::mutex>& lock) {
  if (stopping_ || idle_.size() >= options_.maxIdle) {
    --open_;
    lock.unlock();
    c.reset();  // closes, outside the lock
    lock.lock();
    return false;
  }
  const bool wasEmpty = idle_.empty();
  idle_.push_back({std::move(c), Clock::now()});
  if (!reaper_.joinable())
    reaper_ = std::thread([this] { reap(); });
  else if (wasEmpty)
    wake_.notify_all();
  return true;
}

ConnectionPool::Lease ConnectionPool::acquire() {
  for (;;) {
    std::unique_ptr<Connection> c;
    Clock::time_point since;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      c = std::move(idle_.back().conn);
      since = idle_.back().since;
      idle_.pop_back();
    }
    bool usable = c->alive();
    // ODBC drivers learn of a session the server ended only by using it.
    if (usable && settings_.backend == Backend::ODBC && Clock::now() - since >= options_.validateAfterIdle)
      usable = c->ping();
    if (usable) return Lease(this, std::move(c));
    events::connectionBroken();
    c.reset();
    std::lock_guard lock(mutex_);
    --open_;
  }
  {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  try {
    return Lease(this, Connection::open(settings_));
  } catch (...) {
    std::lock_guard lock(mutex_);
    --open_;
    throw;
  }
}

void ConnectionPool::release(std::unique_ptr<Connection> c) {
  if (c->timedOut()) events::connectionBroken();
  if (c->onReadOnlyServer()) events::connectionBroken();
  bool keep = options_.maxIdle > 0 && c->isOpen() && !c->heavy() && !c->timedOut() && !c->onReadOnlyServer();
  if (keep && c->inTransaction()) {
    try {
      c->rollback();
    } catch (...) {
      keep = false;
    }
  }
  if (keep && c->suspect()) {
    keep = c->alive() && c->ping();
    c->clearSuspect();
    if (!keep) events::connectionBroken();
  }
  if (keep) {
    std::unique_lock lock(mutex_);
    keepIdle(std::move(c), lock);
    return;
  }
  c.reset();  // closes, outside the lock
  std::lock_guard lock(mutex_);
  --open_;
}

void ConnectionPool::closeIdle(std::chrono::milliseconds age) {
  std::vector<Idle> expired;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // Returned connections are appended, so the longest resting come first.
    auto end = idle_.begin();
    while (end != idle_.end() && now - end->since >= age) ++end;
    expired.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(end));
    idle_.erase(idle_.begin(), end);
    open_ -= expired.size();
  }
}

void ConnectionPool::reap() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (idle_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = idle_.front().since + options_.idleTimeout;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    lock.unlock();
    closeIdle(options_.idleTimeout);
    lock.lock();
  }
}

std::size_t ConnectionPool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t ConnectionPool::openCount() const {
  std::lock_guard lock(mutex_);
  return open_;
}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = o.pool_;
    conn_ = std::move(o.conn_);
    o.pool_ = nullptr;
  }
  return *this;
}

void ConnectionPool::Lease::release() noexcept {
  if (!conn_) return;
  ConnectionPool* pool = pool_;
  pool_ = nullptr;
  try {
    pool->release(std::move(conn_));
  } catch (...) {
    conn_.reset();
  }
}

}  // namespace drv::db
