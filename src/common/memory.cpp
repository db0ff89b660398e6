#include "common/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>  // defines __GLIBC__ on glibc systems
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace drv {
namespace {

std::atomic<int> gLargeInProgress{0};

}  // namespace

bool tuneAllocatorForLargeRequests() {
#if defined(__GLIBC__)
  // 32 MiB is the largest mmap threshold glibc accepts on 64-bit systems.
  bool ok = mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1;
  ok = mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024) == 1 && ok;
  // glibc's default of eight heaps per core, each keeping up to the trim threshold, would hold
  // gigabytes after a burst; two per core keep threads from queueing on one heap.
  const int arenas = static_cast<int>(std::clamp(2 * std::thread::hardware_concurrency(), 2u, 16u));
  ok = mallopt(M_ARENA_MAX, arenas) == 1 && ok;
  return ok;
#else
  return false;
#endif
}

LargeRequest::LargeRequest(std::size_t bytes) : large_(bytes >= kLargeRequestBytes) {
  if (large_) gLargeInProgress.fetch_add(1);
}

LargeRequest::~LargeRequest() {
  if (!large_) return;
  if (gLargeInProgress.fetch_sub(1) == 1) {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }
}

}  // namespace drv
