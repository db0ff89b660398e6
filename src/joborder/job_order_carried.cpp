#include "joborder/job_order_carried.h"

#include <algorithm>
#include <set>
#include <string>

#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "invoice/address_book.h"
#include "joborder/job_order_carried_mapping.h"
#include "joborder/job_order_lines.h"
#include "joborder/stored_rows.h"
#include "service/child_rows.h"

namespace drv::joborder {
namespace {

// The partner type a job order replaces on the invoice: stored rows of it not sent again end
// deleted. Partners of other types are only added or updated.
constexpr std::string_view kReplacedPartnerType = "NK";

// The child rows of every line of a job order.
constexpr std::string_view kChildrenOfJobOrderLines =
    "JobOrderLineID IN (SELECT JobOrderLineID FROM DRV_JobOrderLine WITH (NOLOCK) WHERE JobOrderID = ?)";

// A table of child rows of the job order's lines: its identity, the key of a line's rows, and where
// the save keeps them.
struct ChildTable {
  std::string_view table;
  std::string_view identity;
  std::vector<service::ChildRows::KeyColumn> key;
  std::optional<service::ChildRows> LineChildRows::*rows;
};
const ChildTable kAdditionalFields{
    "DRV_jolAdditionalFields", "ID", {{"JobOrderLineID", true}, {"type"}}, &LineChildRows::additionalFields};
const ChildTable kRegimeSpecific{"DRV_jolRegimeSpecific",
                                 "jolRegimeSpecificID",
                                 {{"JobOrderLineID", true}},
                                 &LineChildRows::regimeSpecific};
const ChildTable kOneToOneStock{
    "DRV_jolOneToOneStock", "ID", {{"JobOrderLineID", true}, {"stockKey"}}, &LineChildRows::oneToOneStock};

service::UpdateGate gate(const SaveContext& s) {
  return {s.status, s.level};
}

// The stored rows of an invGUID are keyed as the database compares it: two invoices of the request
// that it finds equal share them, as a read of the second after the first's writes would find them.
std::string invoiceKey(db::Connection& c, std::string_view invGUID) {
  return service::KeyComparison::of(c).key(invGUID);
}

db::RowSet::Query storedInvoiceRead(const std::string& invGUID) {
  return {"DRV_Invoice",
          "invGUID = ?",
          {db::Value(invGUID)},
          db::Lock::NoLock,
          db::liveFirstOrderBy("InvoiceID")};
}
// The partners of every invoice row of the invGUID: which row is the stored invoice is known only
// once the rows are read.
db::RowSet::Query storedPartnersRead(const std::string& invGUID) {
  return {"DRV_Partners",
          "InvoiceID IN (SELECT InvoiceID FROM DRV_Invoice WITH (NOLOCK) WHERE invGUID = ?)",
          {db::Value(invGUID)},
          db::Lock::NoLock,
          "ID"};
}

// Posts of rows read ahead are queued, as the lines' are.
void queuePosts(StoredInvoice& stored) {
  stored.rows.deferPosts();
  stored.partners.deferPosts();
}

// The invoice's stored rows, read ahead or now.
StoredInvoice& storedRows(SaveContext& s, InvoiceContext& i) {
  if (!i.stored) {
    const std::string key = invoiceKey(s.c(), i.invoice.invGUID);
    auto it = s.invoices.find(key);
    if (it == s.invoices.end()) {
      std::vector<db::RowSet> rows = db::RowSet::openAll(
          s.c(), {storedInvoiceRead(i.invoice.invGUID), storedPartnersRead(i.invoice.invGUID)});
      it = s.invoices.emplace(key, StoredInvoice{std::move(rows[0]), std::move(rows[1])}).first;
      queuePosts(it->second);
    }
    i.stored = &it->second;
  }
  return *i.stored;
}

// A job order never creates an invoice or an invoice line: data for one that is not stored is
// dropped. "Stored" is the live row of the key before a deleted duplicate, so that job-order data
// lands on the row the line check found.
db::RowSet* storedInvoice(SaveContext& s, InvoiceContext& i) {
  db::RowSet& rows = storedRows(s, i).rows;
  rows.first();
  return rows.empty() ? nullptr : &rows;
}

// The stored lines of the invoice over the span of line numbers its lines name: of the invoice row
// given, or of the one a read by its invGUID finds first.
db::RowSet::Query storedLinesRead(const msg::invoice& invoice, std::optional<int32_t> InvoiceID = {}) {
  auto [lo, hi] = std::minmax_element(
      invoice.invoiceLine.begin(), invoice.invoiceLine.end(),
      [](const msg::invoiceLine& a, const msg::invoiceLine& b) { return a.lineNo < b.lineNo; });
  db::RowSet::Query q{"DRV_InvoiceLine", "", {}, db::Lock::NoLock, db::liveFirstOrderBy("InvoiceLineID")};
  if (InvoiceID) {
    q.where = "InvoiceID = ?";
    q.params.emplace_back(*InvoiceID);
  } else {
    q.where = "InvoiceID = " + db::liveFirstIdentity("DRV_Invoice", "InvoiceID", "invGUID");
    q.params = {db::Value(invoice.invGUID), db::Value(invoice.invGUID)};
  }
  q.where += " AND line_No BETWEEN ? AND ?";
  q.params.emplace_back(lo->lineNo);
  q.params.emplace_back(hi->lineNo);
  return q;
}

const std::vector<service::ChildRows::KeyColumn> kStoredLineKey{{"line_No", true}};

// The stored lines are read once per invoice of the request, over the span of line numbers its
// lines name.
db::RowSet* storedLine(SaveContext& s, LineContext& l) {
  db::RowSet* inv = storedInvoice(s, l.inv);
  if (!inv) return nullptr;
  if (!l.inv.storedLines) {
    const db::RowSet::Query q = storedLinesRead(l.invoice, inv->identity());
    l.inv.storedLines.emplace(s.c(), db::RowSet::open(s.c(), q.table, q.where, q.params, q.lock, q.orderBy),
                              kStoredLineKey);
    l.inv.storedLines->deferPosts();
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

// ---- reads ahead ----

namespace {

// Whether the lines' steps may edit the invoice's stored lines (storedLine).
bool carriesToStoredLines(const msg::invoice& inv, std::string_view processType) {
  return std::any_of(inv.invoiceLine.begin(), inv.invoiceLine.end(), [&](const msg::invoiceLine& l) {
    return !l.permissionInformation.empty() || (processType == "EX" && l.item && l.item->coo_Specified) ||
           std::any_of(l.additionalFields.begin(), l.additionalFields.end(),
                       [](const msg::additionalFields& f) { return carriedLineFieldType(f.type_); });
  });
}

}  // namespace

void ReadAheadForSave(db::Connection& c, const msg::ImpExpInterface& r, const std::string& HVKJobOrderID,
                      SaveReads& into, ReadBatch& batch) {
  for (size_t k = 0; k < r.invoice.size(); ++k) {
    const msg::invoice& inv = r.invoice[k];
    if (inv.invoiceLine.empty() || inv.invGUID.empty()) continue;
    // Once per invGUID: a later invoice of it reads its stored lines after the first's writes.
    const std::string key = invoiceKey(c, inv.invGUID);
    if (!into.invoices.try_emplace(key).second) continue;
    batch.add(storedInvoiceRead(inv.invGUID), [&into, key](db::RowSet rows) {
      into.invoices.at(key).rows = std::move(rows);
      into.invoices.at(key).rows.first();
    });
    batch.add(storedPartnersRead(inv.invGUID),
              [&into, key](db::RowSet rows) { into.invoices.at(key).partners = std::move(rows); });
    if (carriesToStoredLines(inv, r.processType))
      batch.add(storedLinesRead(inv), [&c, &into, k](db::RowSet rows) {
        into.storedLines.emplace(k, service::ChildRows(c, std::move(rows), kStoredLineKey));
      });
  }
  const std::string ofJobOrder =
      "JobOrderID = " + db::liveFirstIdentity("DRV_JobOrder", "JobOrderID", "HVKJobOrderID");
  const db::Params byNumber{db::Value(HVKJobOrderID), db::Value(HVKJobOrderID)};
  batch.add({"DRV_joPartners", ofJobOrder, byNumber, db::Lock::NoLock, "ID"},
            [&into](db::RowSet rows) { into.partners = std::move(rows); });
  const std::string ofLines =
      "JobOrderLineID IN (SELECT JobOrderLineID FROM DRV_JobOrderLine WITH (NOLOCK) WHERE " + ofJobOrder +
      ")";
  for (const ChildTable* t : {&kAdditionalFields, &kRegimeSpecific, &kOneToOneStock})
    batch.add({t->table, ofLines, byNumber, db::Lock::NoLock, db::liveFirstOrderBy(t->identity)},
              [&c, &into, t](db::RowSet rows) {
                (into.children.*(t->rows)).emplace(c, std::move(rows), t->key, "JobOrderLineID");
              });
}

void TakeReads(SaveContext& s, SaveReads& read) {
  s.partners = std::move(read.partners);
  if (s.partners) s.partners->deferPosts();
  s.children = std::move(read.children);
  for (std::optional<service::ChildRows>* rows :
       {&s.children.additionalFields, &s.children.regimeSpecific, &s.children.oneToOneStock})
    if (*rows) (*rows)->deferPosts();
  s.invoices = std::move(read.invoices);
  for (auto& [key, stored] : s.invoices) queuePosts(stored);
}

void TakeStoredLines(SaveReads& read, size_t position, InvoiceContext& i) {
  auto it = read.storedLines.find(position);
  if (it == read.storedLines.end()) return;
  i.storedLines.emplace(std::move(it->second));
  i.storedLines->deferPosts();
}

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
  const int32_t InvoiceID = i.stored->rows.identity();
  // The invoice's partners, read once; each sent partner then finds its row among them as a read by
  // its type and number would, after the marks below.
  db::RowSet& row = i.stored->partners;
  const auto ofInvoice = [&](const db::RowSet& r) { return r.field("InvoiceID").asInt() == InvoiceID; };
  const service::KeyComparison cmp = service::KeyComparison::of(c);
  for (row.first(); !row.eof(); row.next())
    if (ofInvoice(row) && keyEquals(row, "partnerType", kReplacedPartnerType, cmp)) markDeleted(row);
  for (const msg::partners2& p : invoice.partners) {
    const std::string& addrNo = invoice::addressOf(p).addrNo;
    if (db::seekLiveFirst(row, [&](const db::RowSet& r) {
          return ofInvoice(r) && keyEquals(r, "partnerType", p.partnerType, cmp) &&
                 keyEquals(r, "addrNo", addrNo, cmp);
        })) {
      row.edit();
    } else {
      row.append();
      row.set("InvoiceID", db::Value(InvoiceID));
    }
    service::applyMapping(row, p, carriedPartnerColumns(), gate(s));
    row.set("deleted", db::Value::boolean(false));
    row.post();
  }
}

void AddressBookEntries(SaveContext& s, invoice::AddressBookCheck& book) {
  const msg::ImpExpInterface& r = s.request();
  if (s.allows(kFull))
    for (const msg::partners& p : r.jobOrder->partners)
      book.AdresKontrolEtVeEkle(r.processType, invoicePartnerOf(p));
  // The invoice's partners as CarryInvoiceData carries them: once per invoice with lines.
  if (!s.allows(kNotRegistered)) return;
  for (const msg::invoice& invoice : r.invoice) {
    if (invoice.invoiceLine.empty() || invoice.partners.empty()) continue;
    InvoiceContext i{invoice};
    if (!storedInvoice(s, i)) continue;
    for (const msg::partners2& p : invoice.partners) book.AdresKontrolEtVeEkle(r.processType, p);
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

namespace {

// The rows of `t` of every line of the job order, read once, ahead or at first need. A line added
// by this call has none: its identity is new.
service::ChildRows& childRows(SaveContext& s, const ChildTable& t) {
  std::optional<service::ChildRows>& rows = s.children.*(t.rows);
  if (!rows) {
    rows.emplace(s.c(), t.table, t.identity, kChildrenOfJobOrderLines, db::Params{db::Value(s.JobOrderID)},
                 t.key, "JobOrderLineID");
    rows->deferPosts();
  }
  return *rows;
}

service::ChildRows& additionalFields(SaveContext& s) {
  return childRows(s, kAdditionalFields);
}
service::ChildRows& regimeSpecific(SaveContext& s) {
  return childRows(s, kRegimeSpecific);
}
service::ChildRows& oneToOneStock(SaveContext& s) {
  return childRows(s, kOneToOneStock);
}

// Starts a new row of the line in `rows` when `appended`.
void linkNew(service::ChildRows& rows, bool appended, int32_t JobOrderLineID) {
  if (appended) rows.row().set("JobOrderLineID", db::Value(JobOrderLineID));
}

// Whether the stored regime-specific row at the current position carries the element's reference,
// as the database compares it (a NULL column equals nothing).
bool sameReference(const db::RowSet& row, const msg::regimeSpecific& r, const service::KeyComparison& cmp) {
  const db::Field& line = row.field("refRegistrationLineNo");
  return keyEquals(row, "refRegistrationNo", r.refRegistrationNo, cmp) && !line.isNull() &&
         line.asInt() == r.refRegistrationLineNo && keyEquals(row, "refInvoiceNo", r.refInvoiceNo, cmp);
}

}  // namespace

void ReadAheadForLines(SaveContext& s) {
  // Every line posts its invoice line's GUID where it writes it; its declarations are then asked.
  if (s.allows(kFull))
    for (const msg::invoice& inv : s.request().invoice)
      if (std::any_of(inv.invoiceLine.begin(), inv.invoiceLine.end(),
                      [](const msg::invoiceLine& l) { return l.lineNo_Specified; }))
        s.declarations.preDeclarations().of(inv.invGUID);
  // A stored line written again reads the child rows of each table (the regime-specific ones unless
  // a declaration blocks them, as at level 3 it well may).
  bool stored = false;
  for (const msg::invoice& inv : s.request().invoice)
    for (const msg::invoiceLine& l : inv.invoiceLine)
      stored = stored || s.lines.seek(s.lines.key({std::to_string(l.jobOrderLine)}));
  if (!stored) return;
  if (s.allows(kFull)) additionalFields(s);
  if (s.level != 3) regimeSpecific(s);
  oneToOneStock(s);
}

void DropAdditionalFieldRowsNoLongerSent(SaveContext& s, LineContext& l) {
  if (!s.allows(kFull) || l.appended) return;
  service::ChildRows& rows = additionalFields(s);
  const int32_t JobOrderLineID = l.row.identity();
  const std::string id = std::to_string(JobOrderLineID);
  std::set<std::string> sent;
  for (const msg::additionalFields& f : l.line.additionalFields) sent.insert(rows.key({id, f.type_}));
  rows.markMissingOf(JobOrderLineID, sent);
}

void GenericAdditionalField(SaveContext& s, LineContext& l, const msg::additionalFields& f) {
  if (!s.allows(kFull)) return;
  service::ChildRows& rows = additionalFields(s);
  const int32_t JobOrderLineID = l.row.identity();
  linkNew(rows, rows.editOrAppend(rows.key({std::to_string(JobOrderLineID), f.type_})), JobOrderLineID);
  service::applyMapping(rows.row(), f, jolAdditionalFieldColumns(), gate(s));
  rows.post();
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
  if (l.appended && l.line.regimeSpecific.empty()) return;
  service::ChildRows& rows = regimeSpecific(s);
  const int32_t JobOrderLineID = l.row.identity();
  rows.markMissingOf(JobOrderLineID, {});
  // Only rows still marked deleted are candidates, the lowest identity first, so each element
  // takes a row of its own: two equal elements keep two rows.
  db::RowSet& row = rows.row();
  std::vector<std::pair<int32_t, size_t>> stored;
  for (size_t i : rows.rowsOf(JobOrderLineID)) {
    row.seek(i);
    stored.emplace_back(row.identity(), i);
  }
  std::sort(stored.begin(), stored.end());
  const service::KeyComparison cmp = service::KeyComparison::of(s.c());
  for (const msg::regimeSpecific& r : l.line.regimeSpecific) {
    auto candidate = std::find_if(stored.begin(), stored.end(), [&](const std::pair<int32_t, size_t>& e) {
      row.seek(e.second);
      return row.field("deleted").asBool() && sameReference(row, r, cmp);
    });
    if (candidate == stored.end()) {
      rows.append();
      row.set("JobOrderLineID", db::Value(JobOrderLineID));
    } else {
      row.seek(candidate->second);
      row.edit();
    }
    SetjolRegimeSpecificValues(row, r, s.status, s.level);
    row.set("deleted", db::Value::boolean(false));
    rows.post();
  }
}

void OneToOneStockRows(SaveContext& s, LineContext& l) {
  if (l.appended && l.line.oneToOneStock.empty()) return;
  service::ChildRows& rows = oneToOneStock(s);
  const int32_t JobOrderLineID = l.row.identity();
  const std::string id = std::to_string(JobOrderLineID);
  std::set<std::string> sent;
  for (const msg::oneToOneStock& o : l.line.oneToOneStock) sent.insert(rows.key({id, o.stockKey}));
  rows.markMissingOf(JobOrderLineID, sent);
  for (const msg::oneToOneStock& o : l.line.oneToOneStock) {
    linkNew(rows, rows.editOrAppend(rows.key({id, o.stockKey})), JobOrderLineID);
    service::applyMapping(rows.row(), o, jolOneToOneStockColumns(), gate(s));
    rows.post();
  }
}

}  // namespace drv::joborder
