// Allocator settings for a process that parses multi-megabyte requests.
#pragma once

#include <chrono>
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

// One request of `bytes` in progress, from construction to destruction. Once the last large request
// in progress has ended and no other has begun for trimDelay(), the free memory the allocator keeps
// is given back to the system (by a thread of its own), so that a burst of large requests does not
// leave the process at its peak size, while the calls of a burst, one after another, reuse the
// memory of the one before instead of faulting every page in again. Thread-safe.
class LargeRequest {
 public:
  explicit LargeRequest(std::size_t bytes);
  ~LargeRequest();
  LargeRequest(const LargeRequest&) = delete;
  LargeRequest& operator=(const LargeRequest&) = delete;

  static std::chrono::milliseconds trimDelay();
  static void setTrimDelay(std::chrono::milliseconds delay);  // tests
  // How many times the free memory has been given back so far (tests).
  static long trims();

 private:
  bool large_;
};

}  // namespace drv
