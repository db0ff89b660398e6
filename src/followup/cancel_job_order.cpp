#include "followup/cancel_job_order.h"

#include "alarm/alarm.h"
#include "declaration/declaration_status.h"
#include "followup/job_order_lookup.h"
#include "service/operation_frame.h"

namespace drv::followup {
namespace {

using service::Call;
using service::Next;
using service::Outcome;

// What the check reads and the write goes on with: the keys are held from before the check, and
// nothing of the call writes in between.
struct State {
  std::optional<db::RowSet> header;  // the job order, live-first
  std::optional<KeyedRows> lines;    // every line row of that first row, deleted ones included
  std::optional<declaration::PreDeclarationsByInvoice> preDeclarations;  // of the lines' invoices
};

// The declaration kinds over every line of the job order (IsEmriTescilDurumu of its number).
declaration::TescilDurumlariType registrationOf(State& s) {
  declaration::TescilDurumlariType out;
  db::RowSet& row = s.lines->rows();
  for (row.first(); !row.eof(); row.next())
    declaration::addKinds(
        out, s.preDeclarations->of(row.field("invGUID").asText()).forLine(row.field("line_No").asInt(), 0));
  return out;
}

}  // namespace

service::Operation CancelJobOrder() {
  service::OperationSteps<State> steps;
  steps.relationType = service::kRelationJobOrder;
  steps.keys = jobOrderKey;
  steps.check = [](Call& call, State& s) {
    const std::string no = jobOrderNumber(call.request);
    if (no.empty()) {
      call.refuse("999", "JobOrderId boş olamaz");
      return Next::Answer;
    }
    db::Connection& c = call.TavroDB();
    // The keys are held: the row the check finds is the row the write marks.
    auto [header, lines] = openJobOrderWithLines(c, no);
    s.header.emplace(std::move(header));
    s.lines.emplace(std::move(lines));
    const bool live = isLiveJobOrder(*s.header);
    declaration::TescilDurumlariType tescil;
    bool preDeclared = false;
    s.preDeclarations.emplace(c);
    if (!s.header->eof()) {
      const int32_t JobOrderID = s.header->field("JobOrderID").asInt();
      std::vector<std::string> guids;
      db::RowSet& row = s.lines->rows();
      for (row.first(); !row.eof(); row.next()) guids.push_back(row.field("invGUID").asText());
      const std::vector<db::Rows> exists =
          s.preDeclarations->prefetch(guids, {declaration::jobOrderPreDeclarationRead(JobOrderID)});
      preDeclared = !exists.front().empty() && exists.front().at(0, size_t{0}).asBool();
      tescil = registrationOf(s);
    }
    if (tescil.IthalatVar || tescil.IhracatVar)
      call.refuse("174", "İptal edilmek istenen job order tescil aşamasında");
    if (preDeclared) call.refuse("174", "İptal edilmek istenen job order ön beyannameye bağlanmış");
    if (!live) call.refuse("173", "İptal edilmek istenen job order mevcut değil");
    return call.Sonuc.result == "ER" ? Next::Answer : Next::Write;
  };
  steps.write = [](Call& call, State& s) {
    db::Connection& c = call.TavroDB();
    db::RowSet& header = *s.header;
    const int32_t JobOrderID = header.field("JobOrderID").asInt();
    const std::string HVKJobOrderID = header.field("HVKJobOrderID").asText();
    call.RelationRecordIDs = {JobOrderID};
    // Queued, as the lines' marks: they travel together.
    header.deferPosts();
    header.edit();
    header.set("deleted", db::Value::boolean(true));
    header.set("deletedComments", db::Value(call.request.jobOrder->jobOrderComments));
    header.post();
    // Only the lines the request names are marked, unknown line numbers are passed over.
    KeyedRows& lines = *s.lines;
    db::RowSet& row = lines.rows();
    row.deferPosts();
    // The check read the pre-declarations of every line's invoice.
    declaration::PreDeclarationsByInvoice& preDeclarations = *s.preDeclarations;

    bool affected = false;
    for (const msg::invoice& inv : call.request.invoice)
      for (const msg::invoiceLine& line : inv.invoiceLine) {
        if (!lines.seek({line.jobOrderLine})) continue;
        // Read before the post, so that the marks queued so far are not written for it (an
        // invoice not read yet: a line found anew once an earlier mark changed the choice).
        const declaration::PreDeclarationsType& used =
            preDeclarations.of(row.field("invGUID").asText()).forLine(row.field("line_No").asInt(), 0);
        if (used.Count > 0) affected = true;
        row.edit();
        row.set("removedLine", db::Value::boolean(true));
        row.set("deleted", db::Value::boolean(true));
        lines.post();
      }
    if (affected) {
      int32_t AlarmID = alarm::AlarmTetikle(
          c, alarm::kIlgiIsEmri, JobOrderID,
          HVKJobOrderID + " İş emri silindi. Etkilenen ön beyanname ve beyannameler mevcut!");
      std::vector<alarm::AlarmInvoiceLine> all;
      all.reserve(row.size());
      for (row.first(); !row.eof(); row.next())
        all.push_back({row.field("invGUID").asText(), row.field("line_No").asInt(), 0});
      alarm::AlarmEtkilenenEkle(c, AlarmID, alarm::kAciklamaIsEmriGuncelleme, HVKJobOrderID, preDeclarations,
                                all);
    }
    return Outcome::Commit;
  };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::followup
