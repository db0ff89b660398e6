// Retention of the message log: entries of DRV_Message older than a limit go, with their answer
// rows (DRV_MessageReturn) and relation rows (DRV_MessageRelation), a small batch per transaction so
// that calls logging meanwhile never wait long for a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/datetime.h"
#include "db/db.h"

namespace drv::service {

inline constexpr int kPurgeBatchEntries = 200;

struct PurgeResult {
  std::int64_t entries = 0;  // DRV_Message rows deleted (their child rows went with them)
  bool complete = false;     // every entry older than the limit is gone
  std::string error;         // why it stopped early; the batch that failed left no change
};

struct PurgeOptions {
  int batchEntries = kPurgeBatchEntries;
  // Rest between batches, so that a long purge leaves the database to the calls.
  std::chrono::milliseconds pause{0};
  // Called after each committed batch with the entries deleted so far.
  std::function<void(std::int64_t entries)> progress;
  // Asked before each batch; true stops the purge (complete stays false, no error).
  std::function<bool()> stopRequested;
};

// The local date and time `days` days before now: entries logged before it are purged.
DateTime purgeLimit(int days);

// Deletes every log entry whose MessageTime is before `olderThan`, oldest identities first, each
// batch with its child rows in one transaction. Entries logged meanwhile are newer and stay. A
// failed batch is rolled back and ends the purge (result.error); never throws.
// REQUIRES: no transaction open on `c`.
PurgeResult purgeMessageLog(db::Connection& c, const DateTime& olderThan, const PurgeOptions& options = {});

}  // namespace drv::service
