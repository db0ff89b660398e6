// The program status that the desktop product reads (PROGRAMSTATUS row "DraveltoWS", APPINUSE),
// kept as a count of the calls in progress in this process: APPINUSE is written 1 when the count
// rises from 0 and 0 when it falls back to 0, so one of several overlapping calls never reports the
// program idle while another still works. A value this process knows to be in the row is not written
// again.
//
// Writes of one database's row are made one at a time, in the order in which the count crosses 0,
// by the thread whose call crossed it (or that finds the row behind); no lock is held while a write
// runs. Thread-safe.
#pragma once

#include "db/db.h"

namespace drv::service {

// One call in progress, from construction to leave() or destruction.
class AppInUse {
 public:
  // Counts the call in and returns once the row reads 1 (written on `c`, outside any transaction,
  // unless it already does). Throws what SetAppInUse throws, and then the call is not counted.
  // `c` must outlive this object.
  explicit AppInUse(db::Connection& c);
  // Counts the call out if leave() has not; errors swallowed (for unwinding).
  ~AppInUse();
  AppInUse(const AppInUse&) = delete;
  AppInUse& operator=(const AppInUse&) = delete;

  // Counts the call out; the last writes APPINUSE 0 on the connection (unless another thread is
  // writing the row at that moment: it then writes the 0 after its own value). Throws what
  // SetAppInUse throws; the call is counted out in any case.
  void leave();

  // Writes APPINUSE 0 on `c` when no call is in progress and the row is not known to read 0 (a reset
  // that cannot hide a running call). Throws what SetAppInUse throws.
  static void resetIfIdle(db::Connection& c);
  // Calls in progress now, over every database.
  static int inProgress();

 private:
  db::Connection* c_;
};

}  // namespace drv::service
