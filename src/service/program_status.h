// The program status that the desktop product reads (PROGRAMSTATUS row "DraveltoWS", APPINUSE),
// kept as a count of the calls in progress in this process: APPINUSE is written 1 when the count
// rises from 0 and 0 when it falls back to 0, so one of several overlapping calls never reports the
// program idle while another still works. Thread-safe.
#pragma once

#include "db/db.h"

namespace drv::service {

// One call in progress, from construction to leave() or destruction.
class AppInUse {
 public:
  // Counts the call in; the first writes APPINUSE 1 on `c` (outside any transaction). Throws what
  // SetAppInUse throws, and then the call is not counted. `c` must outlive this object.
  explicit AppInUse(db::Connection& c);
  // Counts the call out if leave() has not; the last writes 0, errors swallowed (for unwinding).
  ~AppInUse();
  AppInUse(const AppInUse&) = delete;
  AppInUse& operator=(const AppInUse&) = delete;

  // Counts the call out; the last writes APPINUSE 0 on the connection. Throws what SetAppInUse
  // throws; the call is counted out in any case.
  void leave();

  // Writes APPINUSE 0 on `c` when no call is in progress (a reset that cannot hide a running call).
  // Throws what SetAppInUse throws.
  static void resetIfIdle(db::Connection& c);
  // Calls in progress now.
  static int inProgress();

 private:
  db::Connection* c_;
};

}  // namespace drv::service
