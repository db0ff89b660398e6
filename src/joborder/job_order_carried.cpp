#include "joborder/job_order_carried.h"

#include <algorithm>
#include <set>
#include <string>

#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "invoice/address_book.h"
#include "joborder/job_order_carried_mapping.h"
#include "joborder/job_order_lines.h"
#include "service/child_rows.h"

namespace drv::joborder {
namespace {

// The partner type a job order replaces on the invoice: stored rows of it not sent again end
// deleted. Partners of other types are only added or updated.
constexpr std::string_view kReplacedPartnerType = "NK";

// Stored regime-specific rows of a line that may take an element: same reference, marked deleted.
constexpr std::string_view kDeletedRegimeSpecificByKey =
    "JobOrderLineID = ? AND refRegistrationNo = ? AND refRegistrationLineNo = ? AND refInvoiceNo = ? "
    "AND deleted = 1";

service::UpdateGate gate(const SaveContext& s) {
  return {s.status, s.level};
}

// A job order never creates an invoice or an invoice line: data for one that is not stored is
// dropped. "Stored" is the live row of the key before a deleted duplicate, so that job-order data
// lands on the row the line check found.
db::RowSet* storedInvoice(SaveContext& s, InvoiceContext& i) {
  if (!i.stored) {
    i.stored =
        db::openLiveFirst(s.c(), "DRV_Invoice", "InvoiceID", "invGUID = ?", {db::Value(i.invoice.invGUID)});
    i.stored->first();
  }
  return i.stored->empty() ? nullptr : &*i.stored;
}

// The stored lines are read once per invoice of the request, over the span of line numbers its
// lines name.
db::RowSet* storedLine(SaveContext& s, LineContext& l) {
  db::RowSet* inv = storedInvoice(s, l.inv);
  if (!inv) return nullptr;
  if (!l.inv.storedLines) {
    auto [lo, hi] = std::minmax_element(
        l.invoice.invoiceLine.begin(), l.invoice.invoiceLine.end(),
        [](const msg::invoiceLine& a, const msg::invoiceLine& b) { return a.lineNo < b.lineNo; });
    l.inv.storedLines.emplace(
        s.c(), "DRV_InvoiceLine", "InvoiceLineID", "InvoiceID = ? AND line_No BETWEEN ? AND ?",
        db::Params{db::Value(inv->identity()), db::Value(lo->lineNo), db::Value(hi->lineNo)},
        std::vector<service::ChildRows::KeyColumn>{{"line_No", true}});
  }
  service::ChildRows& lines = *l.inv.storedLines;
  return lines.seek(lines.key({std::to_string(l.line.lineNo)})) ? &lines.row() : nullptr;
}

template <class Source>
void writeStored(db::RowSet& row, const Source& source, const service::MappingTable<Source>& table,
                 const SaveContext& s) {
  row.edit();
  service::applyMapping(row, source, table, gate(s));
  row.post();
}

// The row of `table` found by `where` (live first), or a new one linked by `link` = `id`; left in
// edit or append state.
db::RowSet openChild(db::Connection& c, std::string_view table, std::string_view identity,
                     std::string_view where, const db::Params& params, std::string_view link, int32_t id) {
  db::RowSet row = db::openLiveFirst(c, table, identity, where, params);
  if (row.empty()) {
    row.append();
    row.set(link, db::Value(id));
  } else {
    row.first();
    row.edit();
  }
  return row;
}

// Marks the current row deleted (a row already marked is left as it is).
void markDeleted(db::RowSet& rows) {
  if (rows.field("deleted").asBool()) return;
  rows.edit();
  rows.set("deleted", db::Value::boolean(true));
  rows.post();
}

}  // namespace

// ---- the stored invoice and its lines ----

void CarryInvoiceData(SaveContext& s, InvoiceContext& i) {
  if (i.carried) return;
  i.carried = true;
  if (!s.allows(kNotRegistered)) return;
  const msg::invoice& invoice = i.invoice;
  db::Connection& c = s.c();
  const bool header = !invoice.invGUID.empty();
  const bool bills = invoice.billOfLading_Specified || invoice.houseBillofLading_Specified;
  if (header || bills || !invoice.partners.empty()) {
    db::RowSet* inv = storedInvoice(s, i);
    if (!inv) return;
    inv->edit();
    if (header) service::applyMapping(*inv, invoice, carriedInvoiceColumns(), gate(s));
    if (bills) service::applyMapping(*inv, invoice, carriedBillOfLadingColumns(), gate(s));
    inv->post();
  }
  if (invoice.partners.empty()) return;
  const int32_t InvoiceID = i.stored->identity();
  db::RowSet replaced =
      db::RowSet::open(c, "DRV_Partners", "InvoiceID = ? AND partnerType = ?",
                       {db::Value(InvoiceID), db::Value(kReplacedPartnerType)}, db::Lock::NoLock, "ID");
  for (replaced.first(); !replaced.eof(); replaced.next()) markDeleted(replaced);
  for (const msg::partners2& p : invoice.partners) {
    db::RowSet row =
        openChild(c, "DRV_Partners", "ID", "InvoiceID = ? AND partnerType = ? AND addrNo = ?",
                  {db::Value(InvoiceID), db::Value(p.partnerType), db::Value(invoice::addressOf(p).addrNo)},
                  "InvoiceID", InvoiceID);
    service::applyMapping(row, p, carriedPartnerColumns(), gate(s));
    row.set("deleted", db::Value::boolean(false));
    row.post();
    invoice::AdresKontrolEtVeEkle(c, s.request().processType, p);
  }
}

void CarryPermissionInformation(SaveContext& s, LineContext& l) {
  if (!s.allows(kNotRegistered) || l.line.permissionInformation.empty()) return;
  db::RowSet* stored = storedLine(s, l);
  if (!stored) return;
  const int32_t InvoiceLineID = stored->identity();
  for (const msg::permissionInformation& p : l.line.permissionInformation) {
    db::RowSet row =
        openChild(s.c(), "DRV_PermissionInformation", "ID", "InvoiceLineID = ? AND applicationCode = ?",
                  {db::Value(InvoiceLineID), db::Value(p.applicationCode)}, "InvoiceLineID", InvoiceLineID);
    service::applyMapping(row, PermissionSource{p, DateTime::now()}, permissionColumns(), gate(s));
    row.post();
  }
}

void CarryCountryOfOrigin(SaveContext& s, LineContext& l) {
  if (!s.allows(kNotRegistered) || s.request().processType != "EX") return;
  if (!l.line.item || !l.line.item->coo_Specified) return;
  if (db::RowSet* stored = storedLine(s, l))
    writeStored(*stored, CountryOfOriginSource{l.line, s.request().processType, s.c()},
                countryOfOriginColumns(), s);
}

bool CarryInvoiceLineAdditionalField(SaveContext& s, LineContext& l, const msg::additionalFields& f) {
  if (!s.allows(kNotRegistered) || !carriedLineFieldType(f.type_)) return false;
  // Handled whether or not the line is stored: such a type never becomes a generic row.
  if (db::RowSet* stored = storedLine(s, l)) {
    stored->edit();
    SetCarriedLineField(*stored, f, s.status, s.level);
    stored->post();
  }
  return true;
}

// ---- child rows of the job-order line ----

void DropAdditionalFieldRowsNoLongerSent(SaveContext& s, LineContext& l) {
  if (!s.allows(kFull)) return;
  const service::KeyComparison cmp = service::KeyComparison::of(s.c());
  std::set<std::string> sent;
  for (const msg::additionalFields& f : l.line.additionalFields) sent.insert(cmp.key(f.type_));
  db::RowSet rows = db::RowSet::open(s.c(), "DRV_jolAdditionalFields", "JobOrderLineID = ?",
                                     {db::Value(l.row.identity())}, db::Lock::NoLock, "ID");
  for (rows.first(); !rows.eof(); rows.next())
    if (!sent.contains(cmp.key(rows.field("type").asText()))) markDeleted(rows);
}

void GenericAdditionalField(SaveContext& s, LineContext& l, const msg::additionalFields& f) {
  if (!s.allows(kFull)) return;
  const int32_t JobOrderLineID = l.row.identity();
  db::RowSet row =
      openChild(s.c(), "DRV_jolAdditionalFields", "ID", "JobOrderLineID = ? AND type = ?",
                {db::Value(JobOrderLineID), db::Value(f.type_)}, "JobOrderLineID", JobOrderLineID);
  service::applyMapping(row, f, jolAdditionalFieldColumns(), gate(s));
  row.post();
}

void RegimeSpecificRows(SaveContext& s, LineContext& l) {
  const declaration::TescilDurumlariType t = s.declarations.of(l.n());
  if (t.IthalatVar || t.IhracatVar) {
    if (!l.line.regimeSpecific.empty())
      s.warn(
          "Güncellenmek istenen job order line tescil aşamasında. Regimespecific bilgileri güncellenemedi. "
          "İş Emri No: " +
          s.jobOrderNumber() + " İş Emri Satır: " + std::to_string(l.n()));
    return;
  }
  db::Connection& c = s.c();
  const int32_t JobOrderLineID = l.row.identity();
  db::RowSet stored = db::RowSet::open(c, "DRV_jolRegimeSpecific", "JobOrderLineID = ?",
                                       {db::Value(JobOrderLineID)}, db::Lock::NoLock, "jolRegimeSpecificID");
  for (stored.first(); !stored.eof(); stored.next()) markDeleted(stored);
  // Only rows still marked deleted are candidates, so each element takes a row of its own: two
  // equal elements keep two rows.
  for (const msg::regimeSpecific& r : l.line.regimeSpecific) {
    db::RowSet row = db::RowSet::open(c, "DRV_jolRegimeSpecific", kDeletedRegimeSpecificByKey,
                                      {db::Value(JobOrderLineID), db::Value(r.refRegistrationNo),
                                       db::Value(r.refRegistrationLineNo), db::Value(r.refInvoiceNo)},
                                      db::Lock::NoLock, "jolRegimeSpecificID");
    if (row.empty()) {
      row.append();
      row.set("JobOrderLineID", db::Value(JobOrderLineID));
    } else {
      row.first();
      row.edit();
    }
    SetjolRegimeSpecificValues(row, r, s.status, s.level);
    row.set("deleted", db::Value::boolean(false));
    row.post();
  }
}

void OneToOneStockRows(SaveContext& s, LineContext& l) {
  db::Connection& c = s.c();
  const int32_t JobOrderLineID = l.row.identity();
  const service::KeyComparison cmp = service::KeyComparison::of(c);
  std::set<std::string> sent;
  for (const msg::oneToOneStock& o : l.line.oneToOneStock) sent.insert(cmp.key(o.stockKey));
  db::RowSet rows = db::RowSet::open(c, "DRV_jolOneToOneStock", "JobOrderLineID = ?",
                                     {db::Value(JobOrderLineID)}, db::Lock::NoLock, "ID");
  for (rows.first(); !rows.eof(); rows.next())
    if (!sent.contains(cmp.key(rows.field("stockKey").asText()))) markDeleted(rows);
  for (const msg::oneToOneStock& o : l.line.oneToOneStock) {
    db::RowSet row =
        openChild(c, "DRV_jolOneToOneStock", "ID", "JobOrderLineID = ? AND stockKey = ?",
                  {db::Value(JobOrderLineID), db::Value(o.stockKey)}, "JobOrderLineID", JobOrderLineID);
    service::applyMapping(row, o, jolOneToOneStockColumns(), gate(s));
    row.post();
  }
}

}  // namespace drv::joborder
