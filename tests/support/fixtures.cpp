/*
 * Builds test rows directly in the database, without going through the service. Fixture creates
 * the header rows and returns small handles holding a row id and a pointer back to the fixture, so
 * a handle must not outlive it. Handle methods write at once, through Fixture::insert for new rows
 * or Fixture::set for one column, and return the handle so calls can be chained. The fixture also
 * remembers which lines it has made and which invoice line a job order line uses, as handles are
 * copied freely. The dump functions at the end turn rows into text.
 */
#include "support/fixtures.h"

namespace drv::test {

// ---- declaration files -------------------------------------------------------------------------

FileRef& FileRef::number(int32_t year, int32_t no) {
  f_->set("DOSYALAR", "DOSYAID", id_, "DOSYAYIL", db::Value(year));
  f_->set("DOSYALAR", "DOSYAID", id_, "DOSYANO", db::Value(no));
  return *this;
}

FileRef& FileRef::kind(std::string_view beyanTuru) {
  f_->set("DOSYALAR", "DOSYAID", id_, "BEYANTURU", db::Value(beyanTuru));
  return *this;
}

FileRef& FileRef::regime(std::string_view rejimKodu) {
  f_->set("DOSYALAR", "DOSYAID", id_, "REJIMKODU", db::Value(rejimKodu));
  return *this;
}

// Sets the registration columns on the file row alone; no WSMESAJ row is added, unlike
// inRegistration().
FileRef& FileRef::registered(std::string_view beyanTuru, std::string_view tescilNo, DateTime tescilTarihi) {
  kind(beyanTuru);
  f_->set("DOSYALAR", "DOSYAID", id_, "TESCILNO", db::Value(tescilNo));
  f_->set("DOSYALAR", "DOSYAID", id_, "TESCILTARIHI", db::Value(tescilTarihi));
  return *this;
}

// Leaves TESCILNO and TESCILTARIHI untouched: the state consists of the declaration kind plus one
// message row of WSTIPI 1.
FileRef& FileRef::inRegistration(std::string_view beyanTuru) {
  kind(beyanTuru);
  return message(1);
}

// Inserts a row on each call, so calling it twice leaves two messages for the file.
FileRef& FileRef::message(int32_t wsTipi) {
  f_->insert("WSMESAJ", {{"DOSYAID", db::Value(id_)},
                         {"WSTIPI", db::Value(wsTipi)},
                         {"WSSTATU", db::Value(0)},
                         {"WSSTATUSTR", db::Value("GONDERILDI")}});
  return *this;
}

FileRef& FileRef::cancelled() {
  f_->set("DOSYALAR", "DOSYAID", id_, "BEYANNAMEIPTAL", db::Value::boolean(true));
  return *this;
}

// ---- pre-declarations --------------------------------------------------------------------------

PreDeclarationRef& PreDeclarationRef::inFile(const FileRef& file) {
  f_->set("DRV_PreDeclaration", "PreDeclarationID", id_, "TavroDosyaID", db::Value(file.id()));
  return *this;
}

// Stores the id without looking for a DOSYALAR row. The caller must pick one that no file has, for
// example a number far above those the test creates.
PreDeclarationRef& PreDeclarationRef::inMissingFile(int32_t dosyaId) {
  f_->set("DRV_PreDeclaration", "PreDeclarationID", id_, "TavroDosyaID", db::Value(dosyaId));
  return *this;
}

PreDeclarationRef& PreDeclarationRef::number(int32_t year, int32_t no) {
  f_->set("DRV_PreDeclaration", "PreDeclarationID", id_, "PreDeclarationYear", db::Value(year));
  f_->set("DRV_PreDeclaration", "PreDeclarationID", id_, "PreDeclarationNo", db::Value(no));
  return *this;
}

// Marks the line that lineId_ names, so a line must have been attached first. After in() has added
// further lines, that is the latest one and the earlier lines keep their flag.
PreDeclarationRef& PreDeclarationRef::redressed() {
  f_->set("DRV_PreDeclarationLine", "PreDeclarationLineID", lineId_, "RedreseIleCikarildi",
          db::Value::boolean(true));
  return *this;
}

// ---- invoices ----------------------------------------------------------------------------------

InvoiceRef& InvoiceRef::deleted(bool yes) {
  f_->set("DRV_Invoice", "InvoiceID", id_, "deleted", db::Value::boolean(yes));
  return *this;
}

InvoiceRef& InvoiceRef::no(std::string_view invoiceNo) {
  f_->set("DRV_Invoice", "InvoiceID", id_, "InvoiceNo", db::Value(invoiceNo));
  return *this;
}

// Finds or creates: the key is the invoice id with the line number, so calling line(1) twice on
// one invoice inserts one row and returns handles to the same id. Tests can therefore name a line
// again without keeping its handle.
InvoiceLineRef InvoiceRef::line(int32_t lineNo) {
  auto key = std::make_pair(id_, lineNo);
  auto it = f_->invoiceLines_.find(key);
  if (it != f_->invoiceLines_.end()) return it->second;
  int32_t id = f_->insert("DRV_InvoiceLine", {{"InvoiceID", db::Value(id_)},
                                              {"line_No", db::Value(lineNo)},
                                              {"deleted", db::Value::boolean(false)},
                                              {"hsCode", db::Value("847130000000")},
                                              {"unit", db::Value("C62")}});
  return f_->invoiceLines_.emplace(key, InvoiceLineRef(f_, id, guid_, lineNo)).first->second;
}

InvoiceLineRef& InvoiceLineRef::deleted(bool yes) {
  f_->set("DRV_InvoiceLine", "InvoiceLineID", id_, "deleted", db::Value::boolean(yes));
  return *this;
}

// NULL is a third state besides true and false, and a condition such as deleted = 0 does not match
// it.
InvoiceLineRef& InvoiceLineRef::deletedNull() {
  f_->set("DRV_InvoiceLine", "InvoiceLineID", id_, "deleted", db::Value::null());
  return *this;
}

// Creates a new pre-declaration with one line for this invoice line. The 0 stands for no job order
// line and is stored as NULL.
PreDeclarationRef InvoiceLineRef::preDeclaration() {
  PreDeclarationRef p = f_->preDeclaration();
  p.lineId_ = f_->preDeclarationLine(p, id_, 0);
  return p;
}

// Adds this invoice line to an existing pre-declaration, giving one header with several lines. The
// handle is taken by reference because its lineId_ moves on to the new line.
InvoiceLineRef& InvoiceLineRef::in(PreDeclarationRef& p) {
  p.lineId_ = f_->preDeclarationLine(p, id_, 0);
  return *this;
}

// ---- job orders --------------------------------------------------------------------------------

JobOrderRef& JobOrderRef::deleted(bool yes) {
  f_->set("DRV_JobOrder", "JobOrderID", id_, "deleted", db::Value::boolean(yes));
  return *this;
}

JobOrderRef& JobOrderRef::date(DateTime d) {
  f_->set("DRV_JobOrder", "JobOrderID", id_, "JobOrderDate", db::Value(d));
  return *this;
}

// Finds or creates in the same way as InvoiceRef::line(), keyed by job order id and line number.
JobOrderLineRef JobOrderRef::line(int32_t jobOrderLine) {
  auto key = std::make_pair(id_, jobOrderLine);
  auto it = f_->jobOrderLines_.find(key);
  if (it != f_->jobOrderLines_.end()) return it->second;
  int32_t id = f_->insert("DRV_JobOrderLine", {{"JobOrderID", db::Value(id_)},
                                               {"jobOrderLine", db::Value(jobOrderLine)},
                                               {"deleted", db::Value::boolean(false)},
                                               {"RedreseIleCikarildi", db::Value::boolean(false)}});
  return f_->jobOrderLines_.emplace(key, JobOrderLineRef(f_, id, jobOrderLine)).first->second;
}

JobOrderLineRef& JobOrderLineRef::uses(const InvoiceLineRef& line) {
  uses(line.invGUID(), line.lineNo());
  // Must come after the call above, because that overload erases the entry for this job order
  // line.
  f_->jobLineInvoiceLine_[id_] = line.id();
  return *this;
}

// Takes the GUID and number as plain values, so they may name an invoice line that does not exist.
// No invoice line id is known here.
JobOrderLineRef& JobOrderLineRef::uses(std::string_view invGUID, int32_t lineNo) {
  f_->set("DRV_JobOrderLine", "JobOrderLineID", id_, "invGUID", db::Value(invGUID));
  f_->set("DRV_JobOrderLine", "JobOrderLineID", id_, "line_No", db::Value(lineNo));
  // Forgets a link from an earlier uses(); otherwise preDeclaration() would still store the old
  // invoice line's id.
  f_->jobLineInvoiceLine_.erase(id_);
  return *this;
}

JobOrderLineRef& JobOrderLineRef::deleted(bool yes) {
  f_->set("DRV_JobOrderLine", "JobOrderLineID", id_, "deleted", db::Value::boolean(yes));
  return *this;
}

JobOrderLineRef& JobOrderLineRef::redressed(bool yes) {
  f_->set("DRV_JobOrderLine", "JobOrderLineID", id_, "RedreseIleCikarildi", db::Value::boolean(yes));
  return *this;
}

// The new line always carries this job order line's id. It carries an invoice line id too only if
// the last uses() was given an invoice line handle; with no uses() or the plain-value form,
// InvoiceLineID is NULL.
PreDeclarationRef JobOrderLineRef::preDeclaration() {
  auto it = f_->jobLineInvoiceLine_.find(id_);
  PreDeclarationRef p = f_->preDeclaration();
  p.lineId_ = f_->preDeclarationLine(p, it == f_->jobLineInvoiceLine_.end() ? 0 : it->second, id_);
  return p;
}

// ---- the builder -------------------------------------------------------------------------------

Fixture::Fixture(db::Connection& c) : c_(c) {}
Fixture::~Fixture() = default;

// Inserts on each call, even for a GUID used before; unlike line(), it does not look for an
// earlier row.
InvoiceRef Fixture::invoice(std::string_view invGUID) {
  int32_t id =
      insert("DRV_Invoice", {{"invGUID", db::Value(invGUID)}, {"deleted", db::Value::boolean(false)}});
  return InvoiceRef(this, id, std::string(invGUID));
}

JobOrderRef Fixture::jobOrder(std::string_view HVKJobOrderID, std::string_view processType) {
  int32_t id = insert("DRV_JobOrder", {{"HVKJobOrderID", db::Value(HVKJobOrderID)},
                                       {"processType", db::Value(processType)},
                                       {"deleted", db::Value::boolean(false)}});
  return JobOrderRef(this, id, std::string(HVKJobOrderID));
}

// The running number keeps files of one fixture apart within the fixed year; number() overrides
// both.
FileRef Fixture::file() {
  int32_t id = insert("DOSYALAR", {{"DOSYAYIL", db::Value(2019)},
                                   {"DOSYANO", db::Value(nextFileNo_++)},
                                   {"BEYANNAMEIPTAL", db::Value::boolean(false)}});
  return FileRef(this, id);
}

// Starts with TavroDosyaID 0 and no lines; inFile() or inMissingFile() sets the file, and the line
// handles add the lines.
PreDeclarationRef Fixture::preDeclaration() {
  int32_t id = insert("DRV_PreDeclaration", {{"PreDeclarationType", db::Value("IM")},
                                             {"PreDeclarationYear", db::Value(2019)},
                                             {"PreDeclarationNo", db::Value(nextPreDeclarationNo_++)},
                                             {"cpcCode", db::Value("4000")},
                                             {"TavroDosyaID", db::Value(0)}});
  return PreDeclarationRef(this, id, 0);
}

// An id of 0 means no link and becomes NULL: invoiceLineId 12 with jobOrderLineId 0 stores
// InvoiceLineID 12 and jobOrderLineID NULL.
int32_t Fixture::preDeclarationLine(const PreDeclarationRef& p, int32_t invoiceLineId,
                                    int32_t jobOrderLineId) {
  return insert("DRV_PreDeclarationLine",
                {{"PreDeclarationID", db::Value(p.id())},
                 {"InvoiceLineID", invoiceLineId ? db::Value(invoiceLineId) : db::Value::null()},
                 {"jobOrderLineID", jobOrderLineId ? db::Value(jobOrderLineId) : db::Value::null()},
                 {"hsCode", db::Value("847130000000")},
                 {"quantity", db::Value(2.5)},
                 {"unit", db::Value("C62")},
                 {"RedreseIleCikarildi", db::Value::boolean(false)}});
}

// Appends one row and returns its identity, which is read after post() because the database
// assigns it on insertion.
int32_t Fixture::insert(std::string_view table,
                        const std::vector<std::pair<std::string, db::Value>>& columns) {
  auto it = appenders_.find(std::string(table));
  if (it == appenders_.end()) {
    // The condition is never true, so the row set opens without loading rows. It is kept per table
    // and reused by later inserts.
    auto rs = std::make_unique<db::RowSet>(db::RowSet::open(c_, table, "1 = 0"));
    it = appenders_.emplace(std::string(table), std::move(rs)).first;
  }
  db::RowSet& rs = *it->second;
  rs.append();
  for (const auto& [column, value] : columns) rs.set(column, value);
  rs.post();
  return rs.identity();
}

void Fixture::set(std::string_view table, std::string_view keyColumn, int32_t key, std::string_view column,
                  const db::Value& value) {
  // Identifiers come from this file only; both values are bound.
  const std::string sql = "UPDATE " + std::string(table) + " SET " + std::string(column) + " = ? WHERE " +
                          std::string(keyColumn) + " = ?";
  // The key must match exactly one row. A wrong or missing id stops the test here, not later as a
  // puzzling result.
  if (c_.execute(sql, {value, db::Value(key)}) != 1)
    throw db::DbError("fixture: no " + std::string(table) + " row " + std::to_string(key));
}

// ---- dumps -------------------------------------------------------------------------------------

std::string dumpRows(const db::Rows& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t col = 0; col < rows.columns().size(); ++col) {
      const db::Field& f = rows.at(r, col);
      out += (col ? " " : "") + rows.columns()[col] + "=" + (f.isNull() ? "NULL" : "'" + f.raw() + "'");
    }
    out += "\n";
  }
  return out;
}

// The table name and condition are pasted into the SQL, so values belong in params as ? markers.
// An empty condition dumps the whole table.
std::string dumpTable(db::Connection& c, std::string_view table, std::string_view where,
                      const db::Params& params) {
  std::string sql = "SELECT * FROM " + std::string(table);
  if (!where.empty()) sql += " WHERE " + std::string(where);
  // Sorts by the first column, so that two dumps of the same rows can be compared as text as long
  // as that column is unique.
  sql += " ORDER BY 1";
  db::Rows rows = c.query(sql, params);
  return std::string(table) + ": " + std::to_string(rows.size()) + " row(s)\n" + dumpRows(rows);
}

}  // namespace drv::test
