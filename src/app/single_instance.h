// One running copy per machine.
#pragma once

#include <memory>
#include <string>

namespace drv::app {

class SingleInstance {
 public:
  // Claims the machine-wide name. Returns null when another process holds it. When the claim
  // cannot be checked at all, start-up goes on as for the first copy (a non-null instance).
  static std::unique_ptr<SingleInstance> acquire(const std::string& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  long handle_ = -1;
};

}  // namespace drv::app
