#include "app/service_interface.h"

#include "service/dispatcher.h"
#include "service/draveltows.h"

namespace drv::app {

soap::TypedDraveltoWS serviceInterface(const db::ConnectionSettings& settings,
                                       const service::OperationRegistry& actionCodes) {
  return soap::TypedDraveltoWS(
      [&settings, &actionCodes](const msg::ImpExpInterface& request) {
        service::TDraveltoWS ws(settings);
        return service::osImpExpInterface(ws, request, actionCodes);
      },
      [&settings] {
        service::TDraveltoWS ws(settings);
        return ws.ServiceTest();
      });
}

}  // namespace drv::app
