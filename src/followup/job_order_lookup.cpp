#include "followup/job_order_lookup.h"

#include "db/live_first.h"

namespace drv::followup {

std::string jobOrderNumber(const msg::ImpExpInterface& r) {
  return r.jobOrder ? r.jobOrder->jobOrderId : std::string();
}

std::vector<service::CallKey> jobOrderKey(const msg::ImpExpInterface& r, db::Connection&) {
  std::string no = jobOrderNumber(r);
  if (no.empty()) return {};
  return {{std::string(service::kKeyJobOrder), no}};
}

db::RowSet openJobOrder(db::Connection& c, const std::string& HVKJobOrderID) {
  db::RowSet header =
      db::openLiveFirst(c, "DRV_JobOrder", "JobOrderID", "HVKJobOrderID = ?", {db::Value(HVKJobOrderID)});
  header.first();
  return header;
}

bool isLiveJobOrder(const db::RowSet& header) {
  return !header.eof() && !db::markedDeleted(header);
}

KeyedRows openJobOrderLines(db::Connection& c, int32_t JobOrderID) {
  return KeyedRows(
      db::openLiveFirst(c, "DRV_JobOrderLine", "JobOrderLineID", "JobOrderID = ?", {db::Value(JobOrderID)}),
      {"jobOrderLine"});
}

}  // namespace drv::followup
