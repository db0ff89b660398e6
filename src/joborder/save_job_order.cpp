#include "joborder/save_job_order.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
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
  // The lines of that row (none without one) and the declarations made from them.
  std::optional<service::ChildRows> lines;
  std::optional<LineDeclarations> declarations;
  SaveReads read;                                      // the rest the write goes on with, read with the check
  std::optional<invoice::AddressBookCheck> addresses;  // of every partner of the request
};

bool hasNumber(const msg::ImpExpInterface& r) {
  return r.jobOrder && !r.jobOrder->jobOrderId.empty();
}

// Every partner of the request in the invoice-partner shape: the job order's, then the invoices'.
std::vector<msg::partners2> partnersOf(const msg::ImpExpInterface& r) {
  std::vector<msg::partners2> partners;
  if (r.jobOrder)
    for (const msg::partners& p : r.jobOrder->partners) partners.push_back(invoicePartnerOf(p));
  for (const msg::invoice& inv : r.invoice)
    partners.insert(partners.end(), inv.partners.begin(), inv.partners.end());
  return partners;
}

std::vector<service::CallKey> keysOf(const msg::ImpExpInterface& r, db::Connection& c) {
  std::vector<service::CallKey> keys;
  if (hasNumber(r)) keys.push_back({std::string(service::kKeyJobOrder), r.jobOrder->jobOrderId});
  for (const msg::invoice& inv : r.invoice) keys.push_back({std::string(service::kKeyInvoice), inv.invGUID});
  std::vector<service::CallKey> addresses = invoice::newAddressKeys(c, partnersOf(r));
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
  // The reads go together as far as their answers allow: the header with its rows and the stored
  // invoices, then the declarations of the lines with the line check.
  ReadBatch batch;
  batch.add({"DRV_JobOrder",
             "HVKJobOrderID = ?",
             {db::Value(number)},
             db::Lock::NoLock,
             db::liveFirstOrderBy("JobOrderID")},
            [&s](db::RowSet rows) { s.header.emplace(std::move(rows)); });
  batch.add(JobOrderLinesRead(number),
            [&](db::RowSet rows) { s.lines.emplace(JobOrderLines(c, std::move(rows))); });
  ReadAheadForSave(c, r, number, s.read, batch);
  batch.open(c);
  db::RowSet& header = *s.header;
  header.first();
  // The first row is live when any row of the number is.
  s.exists = !header.empty() && !db::markedDeleted(header);
  const bool invoices = !r.invoice.empty();
  if (status == kNewJobOrder && s.exists) call.refuse("170", "Eklenmek istenen job order mevcut");
  if (status == kUpdateJobOrder && !s.exists)
    call.refuse("171", "Güncellenmek istenen job order mevcut değil");
  if (!invoices) call.refuse("176", "Job order gönderilen fatura satırı mevcut değil");

  const bool statusFits = (status == kNewJobOrder && !s.exists) || (status == kUpdateJobOrder && s.exists);
  const bool registration = status == kUpdateJobOrder && s.exists;
  const bool writes = invoices && statusFits;

  const std::vector<db::Statement> lineChecks =
      invoices ? InvoiceLineValidationReads(r) : std::vector<db::Statement>{};
  // The registration status reads the invoices of the stored lines; the lines' steps those of the
  // request.
  std::vector<std::string> guids;
  db::RowSet& lines = s.lines->row();
  if (registration)
    for (lines.first(); !lines.eof(); lines.next()) guids.push_back(lines.field("invGUID").asText());
  if (writes)
    for (const msg::invoice& inv : r.invoice) guids.push_back(inv.invGUID);
  std::vector<db::Statement> alongside = lineChecks;
  if (writes) {
    const std::vector<msg::partners2> partners = partnersOf(r);
    s.addresses.emplace(c, partners);
    alongside.insert(alongside.end(), s.addresses->reads().begin(), s.addresses->reads().end());
  }
  const std::vector<db::Rows> answers =
      s.declarations.emplace(c, lines).preDeclarations().prefetch(guids, alongside);
  const std::vector<db::Rows> present(answers.begin(), answers.begin() + lineChecks.size());
  if (s.addresses) s.addresses->take(std::span(answers).subspan(lineChecks.size()));

  if (registration) {
    // The job order's registration status: the declarations over every line of its first row.
    const declaration::TescilDurumlariType t = s.declarations->ofEveryLine(s.lines->row());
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
    InvoiceLineValidationType v = ImpExpInterfaceInvoiceLineValidation(r, present);
    if (v.notFoundLinesExists) {
      linesMissing = true;
      // The console line names the list differently from the answer.
      call.Sonuc.set_result("ER");
      call.Sonuc.AppendError("999", v.notFoundLines);
      call.console("999-Bulunamayan Satırlar:" + v.notFoundLines);
    }
  }
  return writes && !linesMissing ? Next::Write : Next::Answer;
}

// Stored partners no longer sent are marked deleted; sent ones are found by (type, number) or
// added, written and revived (AddressBookEntries puts them into the address book).
void SavePartners(SaveContext& s) {
  const msg::jobOrder& jo = *s.request().jobOrder;
  db::Connection& c = s.c();
  // A header just added has no partners yet.
  if (!s.partners)
    s.partners.emplace(s.headerAdded ? db::RowSet::forAppend(c, "DRV_joPartners")
                                     : db::RowSet::open(c, "DRV_joPartners", "JobOrderID = ?",
                                                        {db::Value(s.JobOrderID)}, db::Lock::NoLock, "ID"));
  db::RowSet& stored = *s.partners;
  stored.deferPosts();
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
  SaveContext s{call, status, st.level, 0, header, *st.lines, *st.declarations};
  s.headerAdded = added;
  TakeReads(s, st.read);
  // Before the first post: what they read would first write what is queued.
  AddressBookEntries(s, *st.addresses);
  header.deferPosts();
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
  s.JobOrderID = header.identity();  // a new header is written here: its lines carry its identity
  call.RelationRecordIDs = {s.JobOrderID};

  // The lines' writes go together, as far as the steps between them need no answer of the database.
  s.lines.deferPosts();
  if (s.allows(kFull)) SavePartners(s);
  ReadAheadForLines(s);
  DeleteLinesNoLongerSent(s);
  for (size_t k = 0; k < r.invoice.size(); ++k) {
    InvoiceContext inv{r.invoice[k]};
    TakeStoredLines(st.read, k, inv);
    for (const msg::invoiceLine& line : inv.invoice.invoiceLine) SaveLine(s, inv, line);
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
