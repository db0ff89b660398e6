#include "app/service_interface.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "service/draveltows.h"
#include "service/operation_frame.h"

namespace drv::app {

soap::TypedDraveltoWS serviceInterface(const db::ConnectionSettings& settings,
                                       const service::OperationRegistry& actionCodes) {
  // One pool for every call of this interface; it lives as long as the interface does.
  return serviceInterface(std::make_shared<db::ConnectionPool>(settings), actionCodes);
}

soap::TypedDraveltoWS serviceInterface(std::shared_ptr<db::ConnectionPool> pool,
                                       const service::OperationRegistry& actionCodes) {
  return soap::TypedDraveltoWS(
      [pool, &actionCodes](const msg::ImpExpInterface& request) {
        service::TDraveltoWS ws(*pool);
        return service::osImpExpInterface(ws, request, actionCodes);
      },
      [pool] {
        service::TDraveltoWS ws(*pool);
        return ws.ServiceTest();
      });
}

std::function<bool()> databaseProbe(const db::ConnectionSettings& settings) {
  struct State {
    std::mutex mutex;
    std::chrono::steady_clock::time_point askedAt;
    bool asked = false;
    bool answer = false;
  };
  return [&settings, state = std::make_shared<State>()] {
    std::lock_guard lock(state->mutex);  // one probe at a time; the others then take its answer
    auto now = std::chrono::steady_clock::now();
    if (!state->asked || now - state->askedAt >= std::chrono::seconds(1)) {
      state->answer = service::DatabaseAnswers(settings);
      state->askedAt = std::chrono::steady_clock::now();
      state->asked = true;
    }
    return state->answer;
  };
}

}  // namespace drv::app
