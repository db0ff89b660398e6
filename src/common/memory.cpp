#include "common/memory.h"

#include <atomic>
#include <cstdlib>  // defines __GLIBC__ on glibc systems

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
  // One heap: malloc_trim gives back the free top of the main heap only, so the top of any other
  // heap would stay resident (up to the trim threshold each) after a burst.
  ok = mallopt(M_ARENA_MAX, 1) == 1 && ok;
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
