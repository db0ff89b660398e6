#include "service/program_status.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "service/draveltows.h"

namespace drv::service {
namespace {

// The row of one database, as this process sees it.
struct RowState {
  int inProgress = 0;
  int written = -1;      // the value last written, -1 when unknown (never written, or a write failed)
  bool writing = false;  // a thread is writing the row now
  int wanted() const { return inProgress > 0 ? 1 : 0; }
};

std::mutex gMutex;
std::condition_variable gWritten;
std::map<std::string, RowState, std::less<>> gRows;  // by Connection::identity()

RowState& rowOf(const db::Connection& c) {
  return gRows[c.identity()];
}

// Writes the wanted value until the row holds it; the lock is released while a write runs. A
// failed write leaves the row unknown, wakes the waiters and throws.
void writeWanted(std::unique_lock<std::mutex>& lock, RowState& row, db::Connection& c) {
  row.writing = true;
  while (row.written != row.wanted()) {
    const int value = row.wanted();
    lock.unlock();
    try {
      SetAppInUse(c, kProgramName, value);
    } catch (...) {
      lock.lock();
      row.written = -1;
      row.writing = false;
      gWritten.notify_all();
      throw;
    }
    lock.lock();
    row.written = value;
  }
  row.writing = false;
  gWritten.notify_all();
}

}  // namespace

AppInUse::AppInUse(db::Connection& c) : c_(&c) {
  std::unique_lock lock(gMutex);
  RowState& row = rowOf(c);
  ++row.inProgress;
  try {
    // Another thread writing the row writes 1 for this call too (it loops until the row holds the
    // wanted value); else this thread writes it.
    while (row.written != 1) {
      if (row.writing)
        gWritten.wait(lock);
      else
        writeWanted(lock, row, c);
    }
  } catch (...) {
    --row.inProgress;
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
  std::unique_lock lock(gMutex);
  RowState& row = rowOf(c);
  --row.inProgress;
  if (!row.writing && row.written != row.wanted()) writeWanted(lock, row, c);
}

void AppInUse::resetIfIdle(db::Connection& c) {
  std::unique_lock lock(gMutex);
  RowState& row = rowOf(c);
  if (row.inProgress == 0 && !row.writing && row.written != 0) writeWanted(lock, row, c);
}

int AppInUse::inProgress() {
  std::lock_guard lock(gMutex);
  int n = 0;
  for (const auto& [_, row] : gRows) n += row.inProgress;
  return n;
}

}  // namespace drv::service
