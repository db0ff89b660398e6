// "J" (JOBORDER_STATUS 0, a new job order) and "JU" (1, an update): the job order of a request with
// its partners and lines, and what it carries onto the stored invoices, written in one transaction.
//
// Refusals ("ER"): "999" no job-order number, "170" "J" for a job order that is stored and present,
// "171" "JU" for one that is not, "176" no invoice, "999" with the list of invoice lines that are
// not stored. Warnings (result untouched): "178" update at level 1 (bonded-warehouse or TRIM
// declaration), "172" update at level 3 (import or export declaration), and the "172" of single
// lines whose change a declaration forbids. An update that touches lines used by pre-declarations
// raises a job-order alarm. The log relates the job order (0 when no header was written).
#pragma once

#include "service/operation_registry.h"

namespace drv::joborder {

service::Operation SaveJobOrder(int JOBORDER_STATUS);

}  // namespace drv::joborder
