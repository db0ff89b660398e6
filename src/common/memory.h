// Allocator settings for a process that parses multi-megabyte requests.
#pragma once

#include <cstddef>

namespace drv {

// Keeps large blocks in the heap instead of mapping and unmapping them for every request (each fresh
// page costs a page fault, which is slow on virtual machines), returns freed memory to the system
// only past a large reserve, and keeps one heap for all threads, whose free memory LargeRequest can
// give back whole (a per-thread heap keeps its free top up to the reserve). Measured on an 8 MB invoice: ~5
// times faster reading, no page faults per request (bench/messages). Returns false where the C library offers
// no such settings.
bool tuneAllocatorForLargeRequests();

// Requests of at least this many bytes are large (see LargeRequest).
inline constexpr std::size_t kLargeRequestBytes = 1024 * 1024;

// One request of `bytes` in progress, from construction to destruction. When the last large request
// in progress ends, the free memory the allocator keeps is given back to the system, so that a burst
// of large requests does not leave the process at its peak size. Thread-safe.
class LargeRequest {
 public:
  explicit LargeRequest(std::size_t bytes);
  ~LargeRequest();
  LargeRequest(const LargeRequest&) = delete;
  LargeRequest& operator=(const LargeRequest&) = delete;

 private:
  bool large_;
};

}  // namespace drv
