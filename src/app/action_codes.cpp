#include "app/action_codes.h"

#include "invoice/payment_information.h"

namespace drv::app {

const service::OperationRegistry& actionCodes() {
  // One line per action code; an operation taking an argument is bound to it here.
  static const service::OperationRegistry table = [] {
    service::OperationRegistry r;
    r.add("GPI", invoice::PaymentInformationUpdate());
    return r;
  }();
  return table;
}

}  // namespace drv::app
