#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace drv::app {
namespace {

TEST(SingleInstance, SecondClaimFailsAndRequestsReachTheHolder) {
  const std::string name = "drv-single-instance-test-" + std::to_string(::getpid());
  {
    auto first = SingleInstance::acquire(name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SingleInstance::acquire(name)) << "the name is held";
    EXPECT_FALSE(SingleInstance::notify(name, kShowRequest)) << "the holder takes no requests yet";

    std::mutex m;
    std::vector<std::string> got;
    first->serveRequests([&](const std::string& r) {
      std::lock_guard lock(m);
      got.push_back(r);
    });
    EXPECT_TRUE(SingleInstance::notify(name, kShowRequest));
    EXPECT_TRUE(SingleInstance::notify(name, kShowRequest));
    std::lock_guard lock(m);
    EXPECT_EQ(got, (std::vector<std::string>{"show", "show"}));
  }
  EXPECT_FALSE(SingleInstance::notify(name, kShowRequest)) << "nobody holds the name";
  EXPECT_TRUE(SingleInstance::acquire(name)) << "released with its holder";
}

}  // namespace
}  // namespace drv::app
