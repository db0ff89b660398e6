#include "soap/service_operations.h"

namespace drv::soap {

const service::OperationRegistry& standardOperations() {
  // One add() per action code; an operation taking an argument is registered once per code with it
  // bound, e.g. add("IU", [](service::CallContext& c) { return SaveInvoice(c, 1); }).
  static const service::OperationRegistry operations = [] {
    service::OperationRegistry r;
    return r;
  }();
  return operations;
}

}  // namespace drv::soap
