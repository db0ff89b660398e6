#include "followup/cancel_job_order.h"

#include "alarm/alarm.h"
#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "followup/job_order_lookup.h"
#include "service/operation_frame.h"

namespace drv::followup {
namespace {

using service::Next;
using service::OperationCall;
using service::Outcome;

constexpr std::string_view kAllLinesOfJobOrder =
    "SELECT invGUID, line_No FROM DRV_JobOrderLine WITH (NOLOCK) WHERE JobOrderID = ?";

}  // namespace

service::Operation CancelJobOrder() {
  service::OperationSteps<int> steps;
  steps.relationType = service::kRelationJobOrder;
  steps.keys = jobOrderKey;
  steps.check = [](OperationCall& call, int&) {
    const std::string no = jobOrderNumber(call.request);
    if (no.empty()) {
      call.refuse("999", "JobOrderId boş olamaz");
      return Next::Answer;
    }
    db::Connection& c = call.TavroDB;
    const bool live = liveJobOrderExists(c, no);
    declaration::TescilDurumlariType tescil = declaration::IsEmriTescilDurumu(c, no);
    if (tescil.IthalatVar || tescil.IhracatVar)
      call.refuse("174", "İptal edilmek istenen job order tescil aşamasında");
    if (declaration::IsEmriOnBeyannameVar(c, no))
      call.refuse("174", "İptal edilmek istenen job order ön beyannameye bağlanmış");
    if (!live) call.refuse("173", "İptal edilmek istenen job order mevcut değil");
    return call.Sonuc.result == "ER" ? Next::Answer : Next::Write;
  };
  steps.write = [](OperationCall& call, int&) {
    db::Connection& c = call.TavroDB;
    const std::string no = jobOrderNumber(call.request);
    db::RowSet header =
        db::openLiveFirst(c, "DRV_JobOrder", "JobOrderID",
                          "HVKJobOrderID = ? AND (deleted <> 1 OR deleted IS NULL)", {db::Value(no)});
    header.first();
    if (header.eof()) {
      call.refuse("173", "İptal edilmek istenen job order mevcut değil");
      return Outcome::Rollback;
    }
    const int32_t JobOrderID = header.field("JobOrderID").asInt();
    const std::string HVKJobOrderID = header.field("HVKJobOrderID").asText();
    call.RelationRecordIDs = {JobOrderID};
    header.edit();
    header.set("deleted", db::Value::boolean(true));
    header.set("deletedComments", db::Value(call.request.jobOrder->jobOrderComments));
    header.post();

    // Only the lines the request names; unknown line numbers are passed over.
    bool affected = false;
    for (const msg::invoice& inv : call.request.invoice)
      for (const msg::invoiceLine& line : inv.invoiceLine) {
        std::optional<JobOrderLineKey> jl = jobOrderLine(c, JobOrderID, line.jobOrderLine);
        if (!jl) continue;
        db::RowSet row =
            db::RowSet::open(c, "DRV_JobOrderLine", "JobOrderLineID = ?", {db::Value(jl->JobOrderLineID)});
        row.first();
        row.edit();
        row.set("removedLine", db::Value::boolean(true));
        row.set("deleted", db::Value::boolean(true));
        row.post();
        if (declaration::FaturaKalemiIcinOnBeyannameler(c, jl->invGUID, jl->line_No, 0).Count > 0)
          affected = true;
      }
    if (affected) {
      int32_t AlarmID = alarm::AlarmTetikle(
          c, alarm::kIlgiIsEmri, JobOrderID,
          HVKJobOrderID + " İş emri silindi. Etkilenen ön beyanname ve beyannameler mevcut!");
      db::Rows all = c.query(kAllLinesOfJobOrder, {db::Value(JobOrderID)});
      for (size_t i = 0; i < all.size(); ++i)
        alarm::AlarmEtkilenenEkle(c, AlarmID, alarm::kAciklamaIsEmriGuncelleme, HVKJobOrderID,
                                  all.at(i, "invGUID").asText(), all.at(i, "line_No").asInt(), 0);
    }
    return Outcome::Commit;
  };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::followup
