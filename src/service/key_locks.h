// Keys that two calls must never work on at once: an invoice GUID, a job-order number, a new
// address-book entry. A call takes all its keys before its first check and gives them back after
// its commit or rollback, so the check-then-write of one call cannot interleave with another's.
//
// Two levels: in this process always (a table of held keys), and on PostgreSQL and SQL Server also
// in the database (a session-level advisory / application lock per key), so that several service
// machines on one database serialise too. A database lock dies with its connection, so a broken
// connection never leaves a key held.
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace drv::service {

struct CallKey {
  std::string kind;   // what the value names: kKeyInvoice, kKeyJobOrder, kKeyAddress
  std::string value;  // the business key as sent
  auto operator<=>(const CallKey&) const = default;
};

inline constexpr std::string_view kKeyInvoice = "INV";    // invGUID
inline constexpr std::string_view kKeyJobOrder = "JO";    // HVKJobOrderID
inline constexpr std::string_view kKeyAddress = "ADRES";  // ADRES number of an entry to be added

// The keys held in one process. Thread-safe.
class KeyLockTable {
 public:
  // Takes every key of `keys` (in sorted order, duplicates once), waiting while another call holds
  // one. Returns false, holding nothing, when `deadline` passes first.
  bool lock(const std::vector<CallKey>& keys, std::chrono::steady_clock::time_point deadline);
  void unlock(const std::vector<CallKey>& keys);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<CallKey> held_;
};

// Sorted, without duplicates: the order every call takes its keys in (no two calls can then wait
// for each other in a cycle).
std::vector<CallKey> normalizedKeys(std::vector<CallKey> keys);

// The 64-bit number under which a key is locked in the database (FNV-1a of kind and value). Two
// keys sharing a number only serialise more than needed.
std::int64_t databaseLockId(const CallKey& key);
// SQL Server application-lock resource name of a key (at most 255 characters).
std::string applicationLockResource(const CallKey& key);

// The statements that take and give back a key's lock on SQL Server (neutral SQL), for checking
// them against the server's grammar.
std::vector<std::string_view> sqlServerLockStatements();

class KeyLockTimeout : public db::DbError {
 public:
  using db::DbError::DbError;
};

// Holds a call's keys for its lifetime: in `table`, and in the database on `c` where the dialect
// has such locks. Waiting longer than `timeout` throws KeyLockTimeout; a database failure throws
// db::DbError. Either way nothing stays held.
//
// `readsAfter`: reads the holder makes first once the keys are held. Where the database locks are
// taken in one round trip with reads (PostgreSQL), they travel with it and their rows are kept
// (reads()); elsewhere the holder runs them itself.
class HeldKeys {
 public:
  HeldKeys(KeyLockTable& table, db::Connection& c, std::vector<CallKey> keys,
           std::chrono::milliseconds timeout, const std::vector<db::Statement>& readsAfter = {});
  ~HeldKeys() { release(); }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  // Gives every key back (database locks first). Never throws; safe to call twice.
  void release() noexcept;
  // The statements that give the database locks back, for the holder to send once its own commit has
  // succeeded, in the same round trip (PostgreSQL; elsewhere none: release() gives them back). The
  // keys then count as given back in the database, unless handBackFailed() says the statements may
  // not have run.
  std::vector<db::Statement> handBack();
  void handBackFailed() noexcept;
  // The rows of readsAfter, in order, when they travelled with the locks; else nullptr.
  const std::vector<db::Rows>* reads() const { return readsDone_ ? &reads_ : nullptr; }

 private:
  // PostgreSQL: gives back every key in one round trip; `unsure`: some may not be held.
  void pgUnlock(bool unsure) noexcept;

  KeyLockTable& table_;
  db::Connection& c_;
  std::vector<CallKey> keys_;
  bool inTable_ = false;
  size_t inDatabase_ = 0;  // keys_[0..inDatabase_) are locked in the database
  std::vector<db::Rows> reads_;
  bool readsDone_ = false;
  bool handedBack_ = false;
};

}  // namespace drv::service
