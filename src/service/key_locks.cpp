#include "service/key_locks.h"

#include <algorithm>

namespace drv::service {
namespace {

// PostgreSQL: session-level advisory locks, all of a call's taken in one transaction and given
// back in another (one round trip each). lock_timeout bounds the wait (SQLSTATE 55P03); until the
// keys are given back it bounds the call's own row-lock waits at nine tenths of the statement
// timeout, so that such a wait is told as a lock wait, never raced by the statement timeout. The
// session outlives the call (connections are pooled), so it goes back to none then. A session lock stays held
// when its transaction commits or fails, so a failed attempt gives back every key it may have got.
constexpr std::string_view kPgSetLockTimeout = "SELECT set_config('lock_timeout', ?, false)";
constexpr std::string_view kPgLock = "SELECT pg_advisory_lock(CAST(? AS BIGINT))";
constexpr std::string_view kPgUnlock = "SELECT pg_advisory_unlock(CAST(? AS BIGINT))";
constexpr std::string_view kPgResetLockTimeout = "SELECT set_config('lock_timeout', '0', false)";
// Giving back a key that was not got is only a warning; after a failed attempt it is expected.
constexpr std::string_view kPgQuiet = "SELECT set_config('client_min_messages', 'error', true)";

// SQL Server: session-owned application locks; a negative result (timeout, deadlock victim) is
// raised as an error so that it reaches the caller like any database failure.
constexpr std::string_view kMsLock =
    "SET NOCOUNT ON; DECLARE @r int; "
    "EXEC @r = sp_getapplock @Resource = ?, @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = "
    "?; "
    "IF @r < 0 RAISERROR('application lock not granted', 16, 1)";
constexpr std::string_view kMsUnlock = "EXEC sp_releaseapplock @Resource = ?, @LockOwner = 'Session'";

db::Value pgLockId(const CallKey& key) {
  return db::Value(std::to_string(databaseLockId(key)));
}

bool databaseLocks(const db::Connection& c) {
  return c.dialect() == db::Dialect::PostgreSQL || c.dialect() == db::Dialect::SqlServer;
}

}  // namespace

std::vector<std::string_view> sqlServerLockStatements() {
  return {kMsLock, kMsUnlock};
}

std::vector<CallKey> normalizedKeys(std::vector<CallKey> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

bool KeyLockTable::lock(const std::vector<CallKey>& keys, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // All at once or none: a call never holds some keys while it waits for others.
  auto anyHeld = [&] {
    return std::any_of(keys.begin(), keys.end(), [&](const CallKey& k) { return held_.count(k) != 0; });
  };
  if (!released_.wait_until(lock, deadline, [&] { return !anyHeld(); })) return false;
  held_.insert(keys.begin(), keys.end());
  return true;
}

void KeyLockTable::unlock(const std::vector<CallKey>& keys) {
  {
    std::lock_guard lock(mutex_);
    for (const CallKey& k : keys) held_.erase(k);
  }
  released_.notify_all();
}

std::int64_t databaseLockId(const CallKey& key) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::string_view s) {
    for (unsigned char ch : s) {
      h ^= ch;
      h *= 1099511628211ull;
    }
  };
  mix(key.kind);
  mix(std::string_view("\x1f", 1));
  mix(key.value);
  return static_cast<std::int64_t>(h);
}

std::string applicationLockResource(const CallKey& key) {
  // Long values are named by their hash so the resource stays within the server's limit.
  std::string r = "DraveltoWS:" + key.kind + ":" + key.value;
  if (r.size() <= 255) return r;
  return "DraveltoWS:" + key.kind + ":#" + std::to_string(databaseLockId(key));
}

HeldKeys::HeldKeys(KeyLockTable& table, db::Connection& c, std::vector<CallKey> keys,
                   std::chrono::milliseconds timeout, const std::vector<db::Statement>& readsAfter)
    : table_(table), c_(c), keys_(normalizedKeys(std::move(keys))) {
  if (keys_.empty()) return;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!table_.lock(keys_, deadline))
    throw KeyLockTimeout("timed out waiting for another call on the same key");
  inTable_ = true;
  if (!databaseLocks(c_)) return;
  try {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    long long ms = std::max<long long>(1, left.count());
    if (c_.dialect() == db::Dialect::PostgreSQL) {
      std::vector<db::Statement> lock{{std::string(kPgSetLockTimeout), {db::Value(std::to_string(ms))}}};
      for (const CallKey& k : keys_) lock.push_back({std::string(kPgLock), {pgLockId(k)}});
      const long long rowWait = std::max(1, c_.commandTimeoutSeconds()) * 900LL;
      lock.push_back({std::string(kPgSetLockTimeout), {db::Value(std::to_string(rowWait))}});
      try {
        if (readsAfter.empty()) {
          c_.executeAtomically(lock);
        } else {
          // Every lock statement is a query too: one pipeline, the reads run once the keys are held.
          const std::size_t locking = lock.size();
          lock.insert(lock.end(), readsAfter.begin(), readsAfter.end());
          std::vector<db::Rows> rows = c_.queryAll(lock);
          reads_.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(locking)),
                        std::make_move_iterator(rows.end()));
          readsDone_ = true;
        }
      } catch (...) {
        pgUnlock(true);
        throw;
      }
      inDatabase_ = keys_.size();
    } else {
      for (const CallKey& k : keys_) {
        c_.execute(kMsLock, {db::Value(applicationLockResource(k)), db::Value(static_cast<int32_t>(ms))});
        ++inDatabase_;
      }
    }
  } catch (...) {
    release();
    throw;
  }
}

void HeldKeys::pgUnlock(bool unsure) noexcept {
  std::vector<db::Statement> unlock;
  if (unsure) unlock.push_back({std::string(kPgQuiet), {}});
  for (const CallKey& k : keys_) unlock.push_back({std::string(kPgUnlock), {pgLockId(k)}});
  unlock.push_back({std::string(kPgResetLockTimeout), {}});
  try {
    if (c_.isOpen()) c_.executeAtomically(unlock);
  } catch (...) {
    // As in release().
    c_.close();
  }
}

std::vector<db::Statement> HeldKeys::handBack() {
  std::vector<db::Statement> unlock;
  if (inDatabase_ == 0 || c_.dialect() != db::Dialect::PostgreSQL) return unlock;
  for (const CallKey& k : keys_) unlock.push_back({std::string(kPgUnlock), {pgLockId(k)}});
  unlock.push_back({std::string(kPgResetLockTimeout), {}});
  inDatabase_ = 0;
  handedBack_ = true;
  return unlock;
}

void HeldKeys::handBackFailed() noexcept {
  if (!handedBack_) return;
  handedBack_ = false;
  pgUnlock(true);
}

void HeldKeys::release() noexcept {
  if (inDatabase_ > 0 && c_.dialect() == db::Dialect::PostgreSQL) {
    pgUnlock(false);
    inDatabase_ = 0;
  }
  for (size_t i = inDatabase_; i-- > 0;) {
    try {
      c_.execute(kMsUnlock, {db::Value(applicationLockResource(keys_[i]))});
    } catch (...) {
      // The connection is broken (its session, and with it the lock, is gone), or the lock stays
      // with the session: either way the session must not serve another call.
      c_.close();
    }
  }
  inDatabase_ = 0;
  if (inTable_) table_.unlock(keys_);
  inTable_ = false;
}

}  // namespace drv::service
