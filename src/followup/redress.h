// "R" (redress) and "DC" (declaration cancellation) of a stored job order: the request is recorded
// in DRV_Redrese for the desktop product's users, the job order's comments get the prefix
// "[REDRESE] " / "[BEYANNAME İPTAL] ", and an alarm lists the pre-declarations and declarations of
// the job-order lines the request names. The job order's own data is not changed.
#pragma once

#include "service/operation_registry.h"

namespace drv::followup {

service::Operation JobOrderRedrese();

}  // namespace drv::followup
