// The program status that the desktop product reads (PROGRAMSTATUS row "DraveltoWS", APPINUSE): 1
// while any machine serving the database processes a call, 0 once the last one has ended.
//
//  - Each machine (a ProgramInstance: one per process) counts its calls in progress per database.
//    When its count rises from 0 it enters its share, a row of DRV_AppInUse, and writes APPINUSE 1;
//    when the count falls back to 0 it removes its share and writes APPINUSE as the remaining
//    shares say. Calls that overlap within a machine cost no statement.
//  - Every change of a share and of the flag runs in one transaction that first takes the
//    PROGRAMSTATUS row's lock: machines entering and leaving at once are serialised there, so the
//    last to leave writes 0 and no one writes 0 while another machine's share stands. One round trip
//    each on PostgreSQL and SQL Server (Connection::executeAtomically).
//  - A share carries a heartbeat, renewed by the calls that enter while it stands (at most once per
//    kHeartbeat); a share whose heartbeat is older than kShareExpiry (a machine that died in a call,
//    or one call running that long) no longer counts and is removed by the next change.
//  - A database without the row: the first change creates it; when another machine creates it at
//    the same moment (the insert then fails on the row's key), the change is made again on that row.
//
// Writes of one database's row by one machine are made one at a time, by the thread whose call
// crossed 0 (or that finds a change behind); no lock is held while a write runs. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "db/db.h"

namespace drv::service {

class ProgramInstance {
 public:
  static constexpr std::chrono::minutes kShareExpiry{5};
  static constexpr std::chrono::minutes kHeartbeat{1};

  // `machine`: this instance's name among the machines of a database (unique, at most 100 characters).
  explicit ProgramInstance(std::string machine);
  ProgramInstance(const ProgramInstance&) = delete;
  ProgramInstance& operator=(const ProgramInstance&) = delete;

  // This process: its host name, process id and a random part.
  static ProgramInstance& local();
  const std::string& machine() const { return machine_; }
  // Calls in progress now, over every database.
  int inProgress() const;

 private:
  friend class AppInUse;
  // This machine's share of one database, as this process sees it.
  struct Share {
    int inProgress = 0;
    int entered = -1;      // 1: the share stands, 0: it does not, -1: unknown (never written, or failed)
    bool writing = false;  // a thread is changing the share now
    std::chrono::steady_clock::time_point beat{};  // when the heartbeat was last renewed
    int wanted() const { return inProgress > 0 ? 1 : 0; }
  };
  Share& shareOf(const db::Connection& c);
  // Changes the share until it is as wanted; the lock is released while a change runs. A failed
  // change leaves the share unknown, wakes the waiters and throws.
  void settle(std::unique_lock<std::mutex>& lock, Share& share, db::Connection& c);
  // Renews the heartbeat when due (share entered); a share found gone is entered again.
  void renew(std::unique_lock<std::mutex>& lock, Share& share, db::Connection& c);

  const std::string machine_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Share, std::less<>> shares_;  // by Connection::identity()
};

// One call in progress, from construction to leave() or destruction.
class AppInUse {
 public:
  // Counts the call in and returns once the machine's share stands and APPINUSE reads 1 (written on
  // `c`, outside any transaction, unless they already do). Throws DbError when they cannot be
  // written, and then the call is not counted. `c` and `instance` must outlive this object.
  explicit AppInUse(db::Connection& c, ProgramInstance& instance = ProgramInstance::local());
  // Counts the call out if leave() has not; errors swallowed (for unwinding).
  ~AppInUse();
  AppInUse(const AppInUse&) = delete;
  AppInUse& operator=(const AppInUse&) = delete;

  // Counts the call out; the last of the machine removes its share and writes APPINUSE on the
  // connection (unless another thread is changing the share at that moment: it then makes this change
  // after its own). Throws DbError; the call is counted out in any case.
  void leave();

  // Removes the machine's share and writes APPINUSE on `c` when the machine has no call in progress
  // and its share is not known to be removed (a reset that cannot hide a running call). Throws DbError.
  static void resetIfIdle(db::Connection& c, ProgramInstance& instance = ProgramInstance::local());
  // Calls in progress now in this process's instance, over every database.
  static int inProgress() { return ProgramInstance::local().inProgress(); }

 private:
  db::Connection* c_;
  ProgramInstance* instance_;
};

}  // namespace drv::service
