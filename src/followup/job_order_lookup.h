// Reads of a job order by its number that the follow-up operations share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "messages/DraveltoWSIntf.h"
#include "service/key_locks.h"

namespace drv::followup {

// The request's jobOrderId; empty when it has no job order.
std::string jobOrderNumber(const msg::ImpExpInterface& r);
// The frame key of the request's job order (none without a number).
std::vector<service::CallKey> jobOrderKey(const msg::ImpExpInterface& r, db::Connection&);
// Whether a DRV_JobOrder row with this HVKJobOrderID is live (deleted NULL or not 1).
bool liveJobOrderExists(db::Connection& c, const std::string& HVKJobOrderID);

struct JobOrderLineKey {
  int32_t JobOrderLineID = 0;
  std::string invGUID;
  int32_t line_No = 0;
};
// The first DRV_JobOrderLine row of the job order numbered jobOrderLine (live rows first), or none.
std::optional<JobOrderLineKey> jobOrderLine(db::Connection& c, int32_t JobOrderID, int32_t jobOrderLine);

}  // namespace drv::followup
