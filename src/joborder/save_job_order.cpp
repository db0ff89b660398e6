#include "joborder/save_job_order.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alarm/alarm.h"
#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "invoice/address_book.h"
#include "joborder/job_order_carried.h"
#include "joborder/job_order_lines.h"
#include "joborder/job_order_mapping.h"
#include "joborder/stored_rows.h"
#include "service/child_rows.h"
#include "service/operation_frame.h"

namespace drv::joborder {
namespace {

using service::Call;
using service::Next;
using service::Outcome;

constexpr std::string_view kUpdateAlarmText =
    " İş emri için güncelleme geldi. Etkilenen ön beyanname ve beyannameler mevcut!";

struct State {
  bool exists = false;
  int level = 2;  // GuncellemeSeviye
  // What the check reads and the write goes on with: the call holds the job order's key from
  // before the check, and nothing of the call writes in between.
  std::optional<db::RowSet> header;  // the rows of the job-order number, the live-first row first
  // For an update: the lines of that row and the declarations made from them.
  std::optional<service::ChildRows> lines;
  std::optional<LineDeclarations> declarations;
};

bool hasNumber(const msg::ImpExpInterface& r) {
  return r.jobOrder && !r.jobOrder->jobOrderId.empty();
}

std::vector<service::CallKey> keysOf(const msg::ImpExpInterface& r, db::Connection& c) {
  std::vector<service::CallKey> keys;
  if (hasNumber(r)) keys.push_back({std::string(service::kKeyJobOrder), r.jobOrder->jobOrderId});
  std::vector<msg::partners2> partners;
  if (r.jobOrder)
    for (const msg::partners& p : r.jobOrder->partners) partners.push_back(invoicePartnerOf(p));
  for (const msg::invoice& inv : r.invoice) {
    keys.push_back({std::string(service::kKeyInvoice), inv.invGUID});
    partners.insert(partners.end(), inv.partners.begin(), inv.partners.end());
  }
  std::vector<service::CallKey> addresses = invoice::newAddressKeys(c, partners);
  keys.insert(keys.end(), addresses.begin(), addresses.end());
  return keys;
}

Next check(Call& call, State& s, int status) {
  const msg::ImpExpInterface& r = call.request;
  call.RelationRecordIDs = {0};
  if (!hasNumber(r)) {
    call.refuse("999", "Gönderilen pakette JobOrderID bilgisi yok");
    return Next::Answer;
  }
  const std::string& number = r.jobOrder->jobOrderId;
  db::Connection& c = call.TavroDB();
  db::RowSet& header = s.header.emplace(
      db::openLiveFirst(c, "DRV_JobOrder", "JobOrderID", "HVKJobOrderID = ?", {db::Value(number)}));
  header.first();
  // The first row is live when any row of the number is.
  s.exists = !header.empty() && !db::markedDeleted(header);
  const bool invoices = !r.invoice.empty();
  if (status == kNewJobOrder && s.exists) call.refuse("170", "Eklenmek istenen job order mevcut");
  if (status == kUpdateJobOrder && !s.exists)
    call.refuse("171", "Güncellenmek istenen job order mevcut değil");
  if (!invoices) call.refuse("176", "Job order gönderilen fatura satırı mevcut değil");

  if (status == kUpdateJobOrder && s.exists) {
    // The job order's registration status: the declarations over every line of its first row.
    service::ChildRows& lines = s.lines.emplace(ReadJobOrderLines(c, header.identity()));
    const declaration::TescilDurumlariType t =
        s.declarations.emplace(c, lines.row()).ofEveryLine(lines.row());
    if (t.IthalatVar || t.IhracatVar) {
      s.level = 3;
      call.notice("172", "Güncellenmek istenen job order tescil aşamasında (Seviye 3-Kısıtlı güncelleme)");
    } else if (t.AntrepoVar || t.TrimVar) {
      s.level = 1;
      call.notice("178",
                  "Güncellenmek istenen iş emri için ANTREPO yada TRIM beyannamesi mevcut(Seviye 1-Kısıtlı "
                  "güncelleme)");
    }
  }

  bool linesMissing = false;
  if (invoices) {
    InvoiceLineValidationType v = ImpExpInterfaceInvoiceLineValidation(call.TavroDB(), r);
    if (v.notFoundLinesExists) {
      linesMissing = true;
      // The console line names the list differently from the answer.
      call.Sonuc.set_result("ER");
      call.Sonuc.AppendError("999", v.notFoundLines);
      call.console("999-Bulunamayan Satırlar:" + v.notFoundLines);
    }
  }
  const bool statusFits = (status == kNewJobOrder && !s.exists) || (status == kUpdateJobOrder && s.exists);
  return invoices && !linesMissing && statusFits ? Next::Write : Next::Answer;
}

// Stored partners no longer sent are marked deleted; sent ones are found by (type, number) or
// added, written, revived and put into the address book.
void SavePartners(SaveContext& s) {
  const msg::jobOrder& jo = *s.request().jobOrder;
  db::Connection& c = s.c();
  // A header just added has no partners yet.
  db::RowSet stored = s.headerAdded ? db::RowSet::forAppend(c, "DRV_joPartners")
                                    : db::RowSet::open(c, "DRV_joPartners", "JobOrderID = ?",
                                                       {db::Value(s.JobOrderID)}, db::Lock::NoLock, "ID");
  // Keys compared as the database compares them, as the reads by key below do.
  const service::KeyComparison cmp = service::KeyComparison::of(c);
  for (stored.first(); !stored.eof(); stored.next()) {
    const std::string type = cmp.key(stored.field("partnerType").asText());
    const std::string no = cmp.key(stored.field("addrNo").asText());
    bool sent = false;
    for (const msg::partners& p : jo.partners)
      sent = sent || (cmp.key(p.partnerType) == type && cmp.key(JobOrderPartner(p, c).address.addrNo) == no);
    if (sent) continue;
    stored.edit();
    stored.set("deleted", db::Value::boolean(true));
    stored.post();
  }
  // Each sent partner finds its row among those read, as a read by its type and number would now.
  for (const msg::partners& p : jo.partners) {
    JobOrderPartner partner(p, c);
    if (db::seekLiveFirst(stored, [&](const db::RowSet& r) {
          return keyEquals(r, "partnerType", p.partnerType, cmp) &&
                 keyEquals(r, "addrNo", partner.address.addrNo, cmp);
        })) {
      stored.edit();
    } else {
      stored.append();
      stored.set("JobOrderID", db::Value(s.JobOrderID));
    }
    SetjoPartnerValues(stored, partner);
    stored.set("deleted", db::Value::boolean(false));
    stored.post();
    joAdresKontrolEtVeEkle(c, s.request().processType, p);
  }
}

void SaveLine(SaveContext& s, InvoiceContext& inv, const msg::invoiceLine& line) {
  const LineRow state = OpenJobOrderLine(s, inv.invoice, line);
  LineContext l{inv, inv.invoice, line, s.lines.row(), state == LineRow::New};
  CarryInvoiceData(s, inv);
  CarryPermissionInformation(s, l);
  RemoveLine(s, l);
  MarkQuantityDifference(s, l);
  SurveillanceCertificate(s, l);
  PostJobOrderLine(s, l);
  CarryCountryOfOrigin(s, l);
  DropAdditionalFieldRowsNoLongerSent(s, l);
  ResetInwardProcessing(s, l);
  for (const msg::additionalFields& f : line.additionalFields) {
    bool handled = JobOrderLineAdditionalField(s, l, f);
    if (s.allows(kNotRegistered)) handled = CarryInvoiceLineAdditionalField(s, l, f) || handled;
    if (!handled && s.allows(kFull)) GenericAdditionalField(s, l, f);
  }
  RegimeSpecificRows(s, l);
  OneToOneStockRows(s, l);
}

// An update of a job order whose lines are used by pre-declarations tells the desktop product's
// users: one alarm listing every line of the job order.
// Every line of the job order, deleted ones included, is in s.lines as this call left it.
void RaiseUpdateAlarm(SaveContext& s) {
  db::Connection& c = s.c();
  db::RowSet& rows = s.lines.row();
  bool used = false;
  for (rows.first(); !rows.eof() && !used; rows.next())
    used = s.declarations.preDeclarations()
               .of(rows.field("invGUID").asText())
               .forLine(rows.field("line_No").asInt(), 0)
               .Count > 0;
  if (!used) return;
  struct Line {
    int32_t id;
    std::string invGUID;
    int32_t line_No;
  };
  std::vector<Line> lines;  // in the order of their identities
  for (rows.first(); !rows.eof(); rows.next())
    lines.push_back({rows.identity(), rows.field("invGUID").asText(), rows.field("line_No").asInt()});
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.id < b.id; });
  const std::string hvk = s.header.field("HVKJobOrderID").asText();
  const int32_t alarmId =
      alarm::AlarmTetikle(c, alarm::kIlgiIsEmri, s.JobOrderID, hvk + std::string(kUpdateAlarmText));
  // Consecutive lines of one invoice go in one call; the rows come out in the order of the lines.
  for (size_t i = 0; i < lines.size();) {
    const std::string G = lines[i].invGUID;
    std::vector<alarm::AlarmLine> run;
    for (; i < lines.size() && lines[i].invGUID == G; ++i) run.push_back({lines[i].line_No, 0});
    alarm::AlarmEtkilenenEkle(c, alarmId, alarm::kAciklamaIsEmriGuncelleme, hvk, G, run);
  }
}

Outcome write(Call& call, State& st, int status) {
  const msg::ImpExpInterface& r = call.request;
  const msg::jobOrder& jo = *r.jobOrder;
  db::Connection& c = call.TavroDB();

  db::RowSet& header = *st.header;
  const bool added = header.empty();
  if (added) {
    header.append();
  } else {
    header.first();
    header.edit();
  }
  header.set("processType", db::Value(r.processType));
  SetJobOrderValues(header, jo, status, st.level);
  header.set("deleted", db::Value::boolean(false));
  header.set("deletedComments", db::Value());
  header.set("fromCustomer", db::Value::boolean(true));
  if (JFCU(status, st.level, kNotRegistered) && r.processType == "EX" && jo.processBasedFields &&
      jo.processBasedFields->officeExport_Specified)
    header.set("pBFofficeExport", db::Value(jo.processBasedFields->officeExport));
  header.post();
  const int32_t JobOrderID = header.identity();
  call.RelationRecordIDs = {JobOrderID};

  service::ChildRows& lines =
      st.lines ? *st.lines : st.lines.emplace(added ? NoJobOrderLines(c) : ReadJobOrderLines(c, JobOrderID));
  LineDeclarations& declarations =
      st.declarations ? *st.declarations : st.declarations.emplace(c, lines.row());
  // The lines' writes go together, as far as the steps between them need no answer of the database.
  lines.deferPosts();
  SaveContext s{call, status, st.level, JobOrderID, header, lines, declarations};
  s.headerAdded = added;
  if (s.allows(kFull)) SavePartners(s);
  ReadAheadForLines(s);
  DeleteLinesNoLongerSent(s);
  for (const msg::invoice& invoice : r.invoice) {
    InvoiceContext inv{invoice};
    for (const msg::invoiceLine& line : invoice.invoiceLine) SaveLine(s, inv, line);
  }
  if (status == kUpdateJobOrder) RaiseUpdateAlarm(s);
  c.flushWrites();  // a failed write fails here, as a failed post does
  return Outcome::Commit;
}

}  // namespace

service::Operation SaveJobOrder(int JOBORDER_STATUS) {
  service::OperationSteps<State> steps;
  steps.relationType = service::kRelationJobOrder;
  steps.keys = keysOf;
  steps.check = [JOBORDER_STATUS](Call& call, State& s) { return check(call, s, JOBORDER_STATUS); };
  steps.write = [JOBORDER_STATUS](Call& call, State& s) { return write(call, s, JOBORDER_STATUS); };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::joborder
