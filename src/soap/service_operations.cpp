/*
 * Binds the endpoint's two operations to fresh service objects: each call constructs its own
 * TDraveltoWS on its own stack, so the two lambdas hold nothing but references to the settings and
 * the table.
 */
#include "soap/service_operations.h"

#include "service/dispatcher.h"
#include "service/draveltows.h"

namespace drv::soap {

MessageOperations serviceOperations(const db::ConnectionSettings& settings,
                                    const service::OperationRegistry& operations) {
  return MessageOperations(
      [&settings, &operations](const msg::ImpExpInterface& request) {
        service::TDraveltoWS ws(settings);
        return service::osImpExpInterface(ws, request, operations);
      },
      [&settings] {
        service::TDraveltoWS ws(settings);
        return ws.ServiceTest();
      });
}

}  // namespace drv::soap
