#include "invoice/cancel_invoice.h"

#include <vector>

#include "alarm/alarm.h"
#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "service/operation_frame.h"

namespace drv::invoice {
namespace {

using service::Call;
using service::Outcome;

struct State {
  bool HataVar = false;
};

// Marks one stored invoice and its lines deleted; raises the alarm when pre-declarations use them.
void cancel(Call& call, const std::string& G) {
  db::Connection& c = call.TavroDB();
  db::RowSet header = db::openLiveFirst(c, "DRV_Invoice", "InvoiceID", "invGUID = ?", {db::Value(G)});
  header.first();
  const int32_t InvoiceID = header.field("InvoiceID").asInt();
  const std::string InvoiceNo = header.field("InvoiceNo").asText();
  const std::string invGUID = header.field("invGUID").asText();
  call.RelationRecordIDs.push_back(InvoiceID);
  // Read before the marks: the header's and every line's are then written together, with the
  // next statement or the commit. The pre-declarations are found by each line's identity, which
  // the marks do not change.
  db::RowSet lines = db::RowSet::open(c, "DRV_InvoiceLine", "InvoiceID = ?", {db::Value(InvoiceID)});
  const declaration::InvoicePreDeclarations used = declaration::FaturaKalemleriIcinOnBeyannameler(c, invGUID);
  header.deferPosts();
  header.edit();
  header.set("deleted", db::Value::boolean(true));
  header.post();
  lines.deferPosts();
  std::vector<alarm::AlarmLine> alarmLines;
  bool EtkilenenVar = false;
  for (lines.first(); !lines.eof(); lines.next()) {
    lines.edit();
    lines.set("deleted", db::Value::boolean(true));
    lines.post();
    const alarm::AlarmLine l{lines.field("line_No").asInt(), lines.field("InvoiceLineID").asInt()};
    if (used.forLine(l.lineNo, l.InvoiceLineID).Count > 0) EtkilenenVar = true;
    alarmLines.push_back(l);
  }
  if (!EtkilenenVar) return;
  int32_t AlarmID =
      alarm::AlarmTetikle(c, alarm::kIlgiFatura, InvoiceID,
                          InvoiceNo + " nolu fatura silindi. Etkilenen ön beyanname ve beyannameler mevcut!");
  alarm::AlarmEtkilenenEkle(c, AlarmID, alarm::kAciklamaFaturaGuncelleme, InvoiceNo, invGUID, alarmLines);
}

}  // namespace

service::Operation CancelInvoice() {
  service::OperationSteps<State> steps;
  steps.relationType = service::kRelationInvoice;
  steps.keys = [](const msg::ImpExpInterface& r, db::Connection&) {
    std::vector<service::CallKey> keys;
    for (const msg::invoice& inv : r.invoice)
      if (!inv.invGUID.empty()) keys.push_back({std::string(service::kKeyInvoice), inv.invGUID});
    return keys;
  };
  steps.write = [](Call& call, State& s) {
    db::Connection& c = call.TavroDB();
    for (const msg::invoice& inv : call.request.invoice) {
      const std::string& G = inv.invGUID;
      if (G.empty()) {
        s.HataVar = true;
        call.notice("999", "Fatura invGUID alanı boş olamaz");
        continue;
      }
      bool FaturaVar = declaration::FaturaMevcut(c, G);
      declaration::IsEmriDurumlariType IsEmriDurumu = declaration::FaturaIsEmriDurumu(c, G);
      declaration::TescilDurumlariType TescilDurumu = declaration::FaturaTescilDurumu(c, G);
      bool Silinebilir = !(IsEmriDurumu.IsEmriVar || TescilDurumu.AntrepoVar || TescilDurumu.TrimVar ||
                           TescilDurumu.IthalatVar || TescilDurumu.IhracatVar);
      if (!Silinebilir) {
        s.HataVar = true;
        call.notice("154", "İptal edilmek fatura iş emrine bağlı yada beyanname mevcut (" + G + ")");
      }
      if (!FaturaVar) {
        s.HataVar = true;
        call.notice("153", "İptal edilmek istenen fatura mevcut değil (" + G + ")");
      }
      if (Silinebilir && FaturaVar) cancel(call, G);
    }
    if (!s.HataVar) return Outcome::Commit;
    // The refusals are the answer: no closing entry, only the console line.
    call.Sonuc.set_result("ER");
    call.console("ER-Transaction geri sarıldı.");
    return Outcome::Rollback;
  };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::invoice
