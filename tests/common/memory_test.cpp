#include "common/memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace drv {
namespace {

// Large requests one after another keep the allocator's free memory between them; it goes back to
// the system once, when none has begun for the delay.
TEST(LargeRequest, ABurstKeepsItsMemoryUntilItIsOver) {
  const auto delay = LargeRequest::trimDelay();
  LargeRequest::setTrimDelay(std::chrono::seconds(5));
  const long before = LargeRequest::trims();
  { LargeRequest small(kLargeRequestBytes - 1); }
  { LargeRequest first(kLargeRequestBytes); }
  {
    LargeRequest second(kLargeRequestBytes);
    LargeRequest third(8 * kLargeRequestBytes);
  }
  EXPECT_EQ(LargeRequest::trims(), before) << "given back in the middle of the burst";
  LargeRequest::setTrimDelay(std::chrono::milliseconds(50));
  { LargeRequest last(kLargeRequestBytes); }  // ends the burst with the short delay
  for (int i = 0; i < 200 && LargeRequest::trims() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(LargeRequest::trims(), before + 1);
  LargeRequest::setTrimDelay(delay);
}

}  // namespace
}  // namespace drv
