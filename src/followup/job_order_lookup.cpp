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

std::pair<db::RowSet, KeyedRows> openJobOrderWithLines(db::Connection& c, const std::string& HVKJobOrderID) {
  std::vector<db::RowSet> rows = db::RowSet::openAll(
      c, {{"DRV_JobOrder",
           "HVKJobOrderID = ?",
           {db::Value(HVKJobOrderID)},
           db::Lock::NoLock,
           db::liveFirstOrderBy("JobOrderID")},
          {"DRV_JobOrderLine",
           "JobOrderID = " + db::liveFirstIdentity("DRV_JobOrder", "JobOrderID", "HVKJobOrderID"),
           {db::Value(HVKJobOrderID), db::Value(HVKJobOrderID)},
           db::Lock::NoLock,
           db::liveFirstOrderBy("JobOrderLineID")}});
  rows[0].first();
  return {std::move(rows[0]), KeyedRows(std::move(rows[1]), {"jobOrderLine"})};
}

}  // namespace drv::followup
