#include "service/program_status.h"

#include <mutex>

#include "service/draveltows.h"

namespace drv::service {
namespace {

// The count and every write of APPINUSE are under one lock, so the row's writes happen in the order
// in which the count crosses 0: a late 0 can never overwrite the 1 of a call that began after it.
std::mutex gMutex;
int gInProgress = 0;

}  // namespace

AppInUse::AppInUse(db::Connection& c) : c_(&c) {
  std::lock_guard lock(gMutex);
  if (gInProgress == 0) SetAppInUse(c, kProgramName, 1);
  ++gInProgress;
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
  std::lock_guard lock(gMutex);
  if (--gInProgress == 0) SetAppInUse(c, kProgramName, 0);
}

void AppInUse::resetIfIdle(db::Connection& c) {
  std::lock_guard lock(gMutex);
  if (gInProgress == 0) SetAppInUse(c, kProgramName, 0);
}

int AppInUse::inProgress() {
  std::lock_guard lock(gMutex);
  return gInProgress;
}

}  // namespace drv::service
