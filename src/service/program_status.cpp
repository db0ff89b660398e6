#include "service/program_status.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>

#include "service/draveltows.h"

namespace drv::service {
namespace {

using Clock = std::chrono::steady_clock;

// Each change takes the row's lock with its first statement, which also tells whether the row
// exists. A share is entered with APPINUSE 1 at once; a share removed leaves APPINUSE to the shares
// that stand (expired ones are removed first).
constexpr const char* kEnterFlag = "UPDATE PROGRAMSTATUS SET APPINUSE = 1 WHERE NAME = ?";
constexpr const char* kLockFlag = "UPDATE PROGRAMSTATUS SET APPINUSE = APPINUSE WHERE NAME = ?";
constexpr const char* kRemoveShares = "DELETE FROM DRV_AppInUse WHERE Machine = ? OR Heartbeat < ?";
constexpr const char* kAddShare = "INSERT INTO DRV_AppInUse (Machine, Heartbeat) VALUES (?, ?)";
constexpr const char* kDeriveFlag =
    "UPDATE PROGRAMSTATUS SET APPINUSE = CASE WHEN EXISTS (SELECT 1 FROM DRV_AppInUse) THEN 1 ELSE 0 END "
    "WHERE NAME = ?";
constexpr const char* kRenewShare = "UPDATE DRV_AppInUse SET Heartbeat = ? WHERE Machine = ?";
constexpr const char* kCreateRow = "INSERT INTO PROGRAMSTATUS (NAME, APPINUSE) VALUES (?, 0)";

// Heartbeats are UTC, so that machines in different time zones compare them alike.
DateTime utc(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm u{};
  gmtime_r(&s, &u);
  return DateTime::fromTm(u);
}

// Enters (1) or removes (0) the share of `machine` and writes APPINUSE, in one transaction. False
// when there is no row to write (nothing else is changed then that matters: the share is written again).
bool change(db::Connection& c, const std::string& machine, int entered) {
  const auto now = std::chrono::system_clock::now();
  std::vector<db::Statement> s;
  s.push_back({entered ? kEnterFlag : kLockFlag, {db::Value(kProgramName)}});
  s.push_back({kRemoveShares, {db::Value(machine), db::Value(utc(now - ProgramInstance::kShareExpiry))}});
  if (entered)
    s.push_back({kAddShare, {db::Value(machine), db::Value(utc(now))}});
  else
    s.push_back({kDeriveFlag, {db::Value(kProgramName)}});
  return c.executeAtomically(s).front() > 0;
}

void write(db::Connection& c, const std::string& machine, int entered) {
  if (change(c, machine, entered)) return;
  // No row yet. When another machine creates it at the same moment, this insert fails on the row's
  // key: the row is there all the same, and the change is made on it.
  std::optional<db::DbError> creating;
  try {
    c.execute(kCreateRow, {db::Value(kProgramName)});
  } catch (const db::DbError& e) {
    creating = e;
  }
  if (change(c, machine, entered)) return;
  if (creating) throw *creating;
  throw db::DbError("PROGRAMSTATUS row " + std::string(kProgramName) + " was created and is gone");
}

std::string localMachine() {
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) != 0 || !host[0])
    std::snprintf(host.data(), host.size(), "host");
  std::string name(host.data());
  if (name.size() > 64) name.resize(64);
  char tail[48];
  std::snprintf(tail, sizeof tail, "/%ld/%08x", static_cast<long>(getpid()),
                static_cast<unsigned>(std::random_device{}()));
  return name + tail;
}

}  // namespace

ProgramInstance::ProgramInstance(std::string machine) : machine_(std::move(machine)) {}

ProgramInstance& ProgramInstance::local() {
  static ProgramInstance instance(localMachine());
  return instance;
}

int ProgramInstance::inProgress() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [_, share] : shares_) n += share.inProgress;
  return n;
}

ProgramInstance::Share& ProgramInstance::shareOf(const db::Connection& c) {
  return shares_[c.identity()];
}

void ProgramInstance::settle(std::unique_lock<std::mutex>& lock, Share& share, db::Connection& c) {
  share.writing = true;
  while (share.entered != share.wanted()) {
    const int value = share.wanted();
    lock.unlock();
    try {
      write(c, machine_, value);
    } catch (...) {
      lock.lock();
      share.entered = -1;
      share.writing = false;
      changed_.notify_all();
      throw;
    }
    lock.lock();
    share.entered = value;
    if (value) share.beat = Clock::now();
  }
  share.writing = false;
  changed_.notify_all();
}

void ProgramInstance::renew(std::unique_lock<std::mutex>& lock, Share& share, db::Connection& c) {
  const auto now = Clock::now();
  if (share.writing || share.entered != 1 || now - share.beat < kHeartbeat) return;
  share.beat = now;
  share.writing = true;
  lock.unlock();
  long long renewed = -1;
  try {
    renewed = c.execute(kRenewShare, {db::Value(utc(std::chrono::system_clock::now())), db::Value(machine_)});
  } catch (const std::exception&) {
    // Tried again by a later call; the call itself goes on.
  }
  lock.lock();
  share.writing = false;
  if (renewed < 0) share.beat = {};
  if (renewed == 0) share.entered = -1;  // removed as expired by another machine: entered again
  changed_.notify_all();
  if (share.entered != share.wanted()) settle(lock, share, c);
}

AppInUse::AppInUse(db::Connection& c, ProgramInstance& instance) : c_(&c), instance_(&instance) {
  std::unique_lock lock(instance.mutex_);
  ProgramInstance::Share& share = instance.shareOf(c);
  ++share.inProgress;
  try {
    // Another thread changing the share makes it stand for this call too (it changes it until it is
    // as wanted); else this thread does.
    while (share.entered != 1) {
      if (share.writing)
        instance.changed_.wait(lock);
      else
        instance.settle(lock, share, c);
    }
    instance.renew(lock, share, c);
  } catch (...) {
    --share.inProgress;
    c_ = nullptr;
    throw;
  }
}

AppInUse::~AppInUse() {
  if (!c_) return;
  try {
    leave();
  } catch (...) {
  }
}

void AppInUse::leave() {
  if (!c_) return;
  db::Connection& c = *c_;
  c_ = nullptr;
  std::unique_lock lock(instance_->mutex_);
  ProgramInstance::Share& share = instance_->shareOf(c);
  --share.inProgress;
  if (!share.writing && share.entered != share.wanted()) instance_->settle(lock, share, c);
}

void AppInUse::resetIfIdle(db::Connection& c, ProgramInstance& instance) {
  std::unique_lock lock(instance.mutex_);
  ProgramInstance::Share& share = instance.shareOf(c);
  if (share.inProgress == 0 && !share.writing && share.entered != 0) instance.settle(lock, share, c);
}

}  // namespace drv::service
