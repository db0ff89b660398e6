// Reads of a job order by its number that the follow-up operations share.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "followup/keyed_rows.h"
#include "messages/DraveltoWSIntf.h"
#include "service/key_locks.h"

namespace drv::followup {

// The request's jobOrderId; empty when it has no job order.
std::string jobOrderNumber(const msg::ImpExpInterface& r);
// The frame key of the request's job order (none without a number).
std::vector<service::CallKey> jobOrderKey(const msg::ImpExpInterface& r, db::Connection&);
// The DRV_JobOrder rows with this HVKJobOrderID, deleted ones included, the live-first row first:
// a live job order exists exactly when that row is there and not marked deleted.
db::RowSet openJobOrder(db::Connection& c, const std::string& HVKJobOrderID);
// Whether the current row of a row set from openJobOrder is a live job order.
bool isLiveJobOrder(const db::RowSet& header);

// Every line row of the job order, read once, found by its number (jobOrderLine) live first.
KeyedRows openJobOrderLines(db::Connection& c, int32_t JobOrderID);
// openJobOrder and openJobOrderLines of the row it makes current (no lines without one), read
// together: in one round trip where the database layer makes one.
std::pair<db::RowSet, KeyedRows> openJobOrderWithLines(db::Connection& c, const std::string& HVKJobOrderID);

}  // namespace drv::followup
