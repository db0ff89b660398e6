#include "service/operation_registry.h"

namespace drv::service {

const OperationRegistry& standardOperations() {
  // One add() per action code; an operation taking an argument is registered once per code with it
  // bound, e.g. add("IU", [](CallContext& c) { return SaveInvoice(c, 1); }).
  static const OperationRegistry operations = [] {
    OperationRegistry r;
    return r;
  }();
  return operations;
}

}  // namespace drv::service
