// "IC": cancels the invoices of a request, all or nothing. An invoice is cancelled (its header and
// every line marked deleted; partners, additional fields and costs untouched) only when it is
// stored and no job order or live declaration uses it; otherwise "154" / "153" (and "999" for an
// empty invGUID) and the whole request is rolled back. Pre-declarations still using a cancelled
// invoice's lines are reported by an alarm.
#pragma once

#include "service/operation_registry.h"

namespace drv::invoice {

service::Operation CancelInvoice();

}  // namespace drv::invoice
