#include "app/action_codes.h"

namespace drv::app {

const service::OperationRegistry& actionCodes() {
  // One line per action code; an operation taking an argument is bound to it here.
  static const service::OperationRegistry table = [] {
    service::OperationRegistry r;
    return r;
  }();
  return table;
}

}  // namespace drv::app
