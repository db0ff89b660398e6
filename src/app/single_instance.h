// One running copy per machine, shared by the window and the headless program: whichever starts
// first holds the name, and the other ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace drv::app {

inline constexpr const char* kInstanceName = "DRAVELTOWS";
inline constexpr const char* kShowRequest = "show";
inline constexpr const char* kAlreadyRunningText = "DraveltoWS bu bilgisayarda zaten çalışıyor.";

class SingleInstance {
 public:
  // Claims the machine-wide name. Returns null when another process holds it. When the claim
  // cannot be checked at all, start-up goes on as for the first copy (a non-null instance).
  static std::unique_ptr<SingleInstance> acquire(const std::string& name);

  // Sends `request` (one word) to the process holding `name`. Returns true iff that process takes
  // requests (see serveRequests) and received it. Waits at most about a second.
  static bool notify(const std::string& name, const std::string& request);

  // From now on, passes each request of another process of the same user to `onRequest`, on a
  // thread of its own. Without this call, notify() to this process fails. At most one call.
  void serveRequests(std::function<void(const std::string&)> onRequest);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  long handle_ = -1;
  std::thread server_;
};

}  // namespace drv::app
