// "JC": withdraws a job order that no declaration or pre-declaration uses yet: the header and the
// job-order lines the request names are marked deleted; an alarm reports pre-declarations that
// still use those lines. Refusals: "999" no number, "174" (registered declaration; pre-declaration),
// "173" no live job order.
#pragma once

#include "service/operation_registry.h"

namespace drv::followup {

service::Operation CancelJobOrder();

}  // namespace drv::followup
