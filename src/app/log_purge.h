// Message-log retention as the programs run it: the daily purge inside the service and the one-off
// run of `draveltows purge-log`, both reporting their progress in lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "db/db.h"
#include "service/log_retention.h"

namespace drv::app {

inline constexpr std::chrono::hours kLogPurgeInterval{24};
inline constexpr std::chrono::minutes kFirstLogPurgeAfter{1};

// Purges entries older than `days` days on a connection of its own, writing a line through `say`
// when it starts, every 10,000 entries, and when it ends or fails. Never throws.
service::PurgeResult runLogPurge(
    const db::ConnectionSettings& database, int days, const std::function<void(const std::string&)>& say,
    const std::function<bool()>& stopRequested = {},
    std::chrono::milliseconds pauseBetweenBatches = std::chrono::milliseconds(0));

// Runs runLogPurge on a thread of its own `firstRunAfter` from construction and then every
// kLogPurgeInterval, writing its lines to the console. A run that failed is tried again at the next
// interval. Destruction stops the thread after the batch in progress.
class DailyLogPurge {
 public:
  DailyLogPurge(db::ConnectionSettings database, int keepDays,
                std::chrono::milliseconds firstRunAfter = kFirstLogPurgeAfter);
  ~DailyLogPurge();
  DailyLogPurge(const DailyLogPurge&) = delete;
  DailyLogPurge& operator=(const DailyLogPurge&) = delete;

 private:
  void run(std::chrono::milliseconds firstRunAfter);

  db::ConnectionSettings database_;
  int keepDays_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace drv::app
