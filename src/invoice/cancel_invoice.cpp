#include "invoice/cancel_invoice.h"

#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "alarm/alarm.h"
#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "service/child_rows.h"
#include "service/operation_frame.h"

namespace drv::invoice {
namespace {

using service::Call;
using service::Outcome;

struct State {
  bool HataVar = false;
};

// Marks one stored invoice and its lines deleted; raises the alarm when pre-declarations use them.
// `d`: the invoice as read before, under the call's key on its GUID.
void cancel(Call& call, const std::string& G, declaration::FaturaDurumlariType d) {
  db::Connection& c = call.TavroDB();
  // The header (the first row of the GUID, deleted rows included) with the lines of the row that
  // was found before. Read before the marks: the header's and every line's are then written
  // together, with the next statement or the commit.
  std::vector<db::RowSet> read = db::RowSet::openAll(
      c, {{"DRV_Invoice", "invGUID = ?", {db::Value(G)}, db::Lock::NoLock, db::liveFirstOrderBy("InvoiceID")},
          {"DRV_InvoiceLine", "InvoiceID = ?", {db::Value(d.InvoiceID)}, db::Lock::NoLock, ""}});
  db::RowSet& header = read[0];
  db::RowSet& lines = read[1];
  header.first();
  const int32_t InvoiceID = header.field("InvoiceID").asInt();
  const std::string InvoiceNo = header.field("InvoiceNo").asText();
  const std::string invGUID = header.field("invGUID").asText();
  call.RelationRecordIDs.push_back(InvoiceID);
  if (InvoiceID != d.InvoiceID) {  // another row than the one found before: its own lines and uses
    lines = db::RowSet::open(c, "DRV_InvoiceLine", "InvoiceID = ?", {db::Value(InvoiceID)});
    d = declaration::faturaDurumu(G, c.queryAll(declaration::faturaDurumuReads(G)));
  }
  header.deferPosts();
  header.edit();
  header.set("deleted", db::Value::boolean(true));
  header.post();
  lines.deferPosts();
  std::vector<alarm::AlarmLine> alarmLines;
  for (lines.first(); !lines.eof(); lines.next()) {
    lines.edit();
    lines.set("deleted", db::Value::boolean(true));
    lines.post();
    alarmLines.push_back({lines.field("line_No").asInt(), lines.field("InvoiceLineID").asInt()});
  }
  // The lines numbered above 0 that pre-declarations use: the marks change neither.
  if (d.OnBeyannameliKalemler.empty()) return;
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
    const std::vector<msg::invoice>& invoices = call.request.invoice;
    // The state of every invoice asked for, read together.
    std::vector<db::Statement> reads;
    for (const msg::invoice& inv : invoices) {
      if (inv.invGUID.empty()) continue;
      std::vector<db::Statement> of = declaration::faturaDurumuReads(inv.invGUID);
      reads.insert(reads.end(), std::make_move_iterator(of.begin()), std::make_move_iterator(of.end()));
    }
    const std::vector<db::Rows> answers = c.queryAll(reads);
    // GUIDs this call has cancelled, as the database compares them: asked again, they are read again.
    const service::KeyComparison cmp = service::KeyComparison::of(c);
    std::set<std::string> cancelled;
    size_t next = 0;
    for (const msg::invoice& inv : invoices) {
      const std::string& G = inv.invGUID;
      if (G.empty()) {
        s.HataVar = true;
        call.notice("999", "Fatura invGUID alanı boş olamaz");
        continue;
      }
      declaration::FaturaDurumlariType d = declaration::faturaDurumu(
          G, std::span<const db::Rows>(answers).subspan(next, declaration::kFaturaDurumuReads));
      next += declaration::kFaturaDurumuReads;
      if (cancelled.contains(cmp.key(G)))
        d = declaration::faturaDurumu(G, c.queryAll(declaration::faturaDurumuReads(G)));
      const bool FaturaVar = d.FaturaVar;
      const declaration::IsEmriDurumlariType& IsEmriDurumu = d.IsEmriDurumu;
      const declaration::TescilDurumlariType& TescilDurumu = d.TescilDurumu;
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
      if (Silinebilir && FaturaVar) {
        cancel(call, G, std::move(d));
        cancelled.insert(cmp.key(G));
      }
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
