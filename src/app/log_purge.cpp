/*
 * Deletes old message-log entries and reports the run in lines through a callback. One function
 * does a single purge on its own connection and turns a database exception into an error text in
 * the result. The daily class calls it from a background thread that sleeps on a condition
 * variable between runs, and a stop flag under the mutex ends both the sleep and a running purge.
 */
#include "app/log_purge.h"

#include "common/console.h"

namespace drv::app {
namespace {

constexpr std::int64_t kProgressEvery = 10'000;
// Between two batches of the daily purge: the calls of the service come first.
constexpr std::chrono::milliseconds kDailyPause{20};

}  // namespace

service::PurgeResult runLogPurge(const db::ConnectionSettings& database, int days,
                                 const std::function<void(const std::string&)>& say,
                                 const std::function<bool()>& stopRequested,
                                 std::chrono::milliseconds pauseBetweenBatches) {
  DateTime limit = service::purgeLimit(days);
  say("Mesaj kaydı temizliği başladı: " + limit.toDbText() + " öncesi kayıtlar siliniyor.");
  service::PurgeResult r;
  try {
    auto c = db::Connection::open(database);
    service::PurgeOptions options;
    options.pause = pauseBetweenBatches;
    options.stopRequested = stopRequested;
    std::int64_t reported = 0;
    options.progress = [&](std::int64_t entries) {
      // Counts from the last reported total, not from multiples: with batches of 4,000, lines
      // appear at 12,000 and 24,000.
      if (entries - reported < kProgressEvery) return;
      reported = entries;
      say("Mesaj kaydı temizliği: " + std::to_string(entries) + " kayıt silindi.");
    };
    r = service::purgeMessageLog(*c, limit, options);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  if (!r.error.empty())
    say("HATA: Mesaj kaydı temizliği yarıda kaldı (" + std::to_string(r.entries) +
        " kayıt silindi); bir sonraki çalışmada yeniden denenecek: " + r.error);
  else if (!r.complete)
    say("Mesaj kaydı temizliği durduruldu: " + std::to_string(r.entries) + " kayıt silindi.");
  else
    say("Mesaj kaydı temizliği bitti: " + std::to_string(r.entries) + " kayıt silindi.");
  return r;
}

// The thread starts in the initializer list, so thread_ must stay the last member: run() uses the
// mutex, the condition variable and the flag at once.
DailyLogPurge::DailyLogPurge(db::ConnectionSettings database, int keepDays,
                             std::chrono::milliseconds firstRunAfter)
    : database_(std::move(database)),
      keepDays_(keepDays),
      thread_([this, firstRunAfter] { run(firstRunAfter); }) {}

DailyLogPurge::~DailyLogPurge() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's test of
    // the flag and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DailyLogPurge::run(std::chrono::milliseconds firstRunAfter) {
  auto next = std::chrono::steady_clock::now() + firstRunAfter;
  auto stopRequested = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  for (;;) {
    {
      // The lock ends with this block because stopRequested takes the same non-recursive mutex
      // during the purge.
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    runLogPurge(
        database_, keepDays_, [](const std::string& line) { WriteConsol(line); }, stopRequested, kDailyPause);
    // Counted from the planned time, so a long purge does not shift the daily schedule.
    next += kLogPurgeInterval;
  }
}

}  // namespace drv::app
