#include "followup/job_order_lookup.h"

#include <tuple>

#include "db/live_first.h"

namespace drv::followup {
namespace {

// A line without a number is found by none.
constexpr std::string_view kNumberedLinesOfJobOrder =
    "SELECT JobOrderLineID, jobOrderLine, invGUID, line_No, deleted FROM DRV_JobOrderLine WITH (NOLOCK) "
    "WHERE JobOrderID = ? AND jobOrderLine IS NOT NULL";

}  // namespace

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

JobOrderLines::JobOrderLines(db::Connection& c, int32_t JobOrderID) {
  db::Rows r = c.query(kNumberedLinesOfJobOrder, {db::Value(JobOrderID)});
  std::map<int32_t, std::tuple<bool, int32_t>> rank;  // per number: the row's (deleted, identity)
  for (size_t i = 0; i < r.size(); ++i) {
    const int32_t no = r.at(i, "jobOrderLine").asInt();
    const std::tuple<bool, int32_t> candidate{db::markedDeleted(r.at(i, "deleted")),
                                              r.at(i, "JobOrderLineID").asInt()};
    auto [at, added] = rank.try_emplace(no, candidate);
    if (!added && !(candidate < at->second)) continue;
    at->second = candidate;
    first_[no] =
        JobOrderLineKey{std::get<1>(candidate), r.at(i, "invGUID").asText(), r.at(i, "line_No").asInt()};
  }
}

std::optional<JobOrderLineKey> JobOrderLines::find(int32_t jobOrderLine) const {
  auto it = first_.find(jobOrderLine);
  if (it == first_.end()) return std::nullopt;
  return it->second;
}

}  // namespace drv::followup
