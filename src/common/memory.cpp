#include "common/memory.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>  // defines __GLIBC__ on glibc systems
#include <mutex>
#include <optional>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace drv {
namespace {

// Gives the allocator's free memory back once large requests have stopped for a while.
class Trimmer {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++inProgress_;
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      if (--inProgress_ > 0) return;
      due_ = Clock::now() + delay_;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
  }
  std::chrono::milliseconds delay() {
    std::lock_guard lock(mutex_);
    return delay_;
  }
  void setDelay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    delay_ = d;
  }
  long trims() const { return trims_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return due_.has_value(); });
      // A large request that begins meanwhile clears nothing: its end sets a later time.
      if (inProgress_ > 0 || Clock::now() < *due_) {
        if (inProgress_ > 0)
          changed_.wait(lock, [&] { return inProgress_ == 0; });
        else
          changed_.wait_until(lock, *due_);
        continue;
      }
      due_.reset();
      lock.unlock();
#if defined(__GLIBC__)
      malloc_trim(0);
#endif
      trims_.fetch_add(1);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int inProgress_ = 0;
  std::optional<Clock::time_point> due_;  // when to give memory back, if nothing large runs then
  std::chrono::milliseconds delay_{2000};
  std::atomic<long> trims_{0};
  std::thread thread_;  // started at the first end; runs for the life of the process
};

// Never destroyed: requests may still end while the process exits.
Trimmer& trimmer() {
  static Trimmer* t = new Trimmer;
  return *t;
}

}  // namespace

bool tuneAllocatorForLargeRequests() {
#if defined(__GLIBC__)
  // 32 MiB is the largest mmap threshold glibc accepts on 64-bit systems.
  bool ok = mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1;
  ok = mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024) == 1 && ok;
  // One heap: malloc_trim gives back the free top of the main heap only, so the top of any other
  // heap would stay resident (up to the trim threshold each) after a burst.
  ok = mallopt(M_ARENA_MAX, 1) == 1 && ok;
  return ok;
#else
  return false;
#endif
}

LargeRequest::LargeRequest(std::size_t bytes) : large_(bytes >= kLargeRequestBytes) {
  if (large_) trimmer().begin();
}

LargeRequest::~LargeRequest() {
  if (large_) trimmer().end();
}

std::chrono::milliseconds LargeRequest::trimDelay() {
  return trimmer().delay();
}

void LargeRequest::setTrimDelay(std::chrono::milliseconds delay) {
  trimmer().setDelay(delay);
}

long LargeRequest::trims() {
  return trimmer().trims();
}

}  // namespace drv
