#include "followup/job_order_lookup.h"

#include "db/live_first.h"

namespace drv::followup {
namespace {

constexpr std::string_view kLiveJobOrderExists =
    "SELECT CASE WHEN EXISTS (SELECT 1 FROM DRV_JobOrder WITH (NOLOCK) WHERE HVKJobOrderID = ? "
    "AND (deleted <> 1 OR deleted IS NULL)) THEN 1 ELSE 0 END";

const std::string kJobOrderLineByNumber =
    "SELECT JobOrderLineID, invGUID, line_No FROM DRV_JobOrderLine WITH (NOLOCK) "
    "WHERE JobOrderID = ? AND jobOrderLine = ? ORDER BY " +
    db::liveFirstOrderBy("JobOrderLineID");

}  // namespace

std::string jobOrderNumber(const msg::ImpExpInterface& r) {
  return r.jobOrder ? r.jobOrder->jobOrderId : std::string();
}

std::vector<service::CallKey> jobOrderKey(const msg::ImpExpInterface& r, db::Connection&) {
  std::string no = jobOrderNumber(r);
  if (no.empty()) return {};
  return {{std::string(service::kKeyJobOrder), no}};
}

bool liveJobOrderExists(db::Connection& c, const std::string& HVKJobOrderID) {
  return c.scalar(kLiveJobOrderExists, {db::Value(HVKJobOrderID)})->asInt() == 1;
}

std::optional<JobOrderLineKey> jobOrderLine(db::Connection& c, int32_t JobOrderID, int32_t jobOrderLine) {
  db::Rows r = c.query(kJobOrderLineByNumber, {db::Value(JobOrderID), db::Value(jobOrderLine)});
  if (r.empty()) return std::nullopt;
  return JobOrderLineKey{r.at(0, "JobOrderLineID").asInt(), r.at(0, "invGUID").asText(),
                         r.at(0, "line_No").asInt()};
}

}  // namespace drv::followup
