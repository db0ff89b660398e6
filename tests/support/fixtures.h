// Fixture builder for business tests: a few lines set up invoices, job orders, pre-declarations
// and declaration files the way the desktop product leaves them, on any backend.
//
//   test::Fixture f(conn());
//   auto inv = f.invoice("G1");
//   inv.line(1).preDeclaration().inFile(f.file().registered("IM"));
//   inv.line(2).deleted();
//   f.jobOrder("JO1").line(1).uses(inv.line(2)).redressed();
//
// Every call writes at once on the given connection (inside whatever transaction it has open), so
// the database holds exactly what the test sentence says. The handles are small values; copying
// one refers to the same row. line(n) returns the line numbered n that this fixture made for that
// header, creating it on first use. Rows are written through the database layer with neutral SQL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "db/db.h"
#include "support/test_database.h"

namespace drv::test {

class Fixture;

// A local date-time without offset.
inline DateTime date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  DateTime d;
  d.year = year, d.month = month, d.day = day, d.hour = hour, d.minute = minute, d.second = second;
  return d;
}

// A declaration file of the desktop product (DOSYALAR), with its customs messages (WSMESAJ).
class FileRef {
 public:
  int32_t id() const { return id_; }
  FileRef& number(int32_t year, int32_t no);    // DOSYAYIL, DOSYANO
  FileRef& kind(std::string_view beyanTuru);    // BEYANTURU, exactly as given
  FileRef& regime(std::string_view rejimKodu);  // REJIMKODU
  // Registered: BEYANTURU and a registration number and date.
  FileRef& registered(std::string_view beyanTuru, std::string_view tescilNo = "19341100IM000042",
                      DateTime tescilTarihi = date(2019, 3, 14));
  // In registration: BEYANTURU, no registration number, a registration message (WSTIPI 1).
  FileRef& inRegistration(std::string_view beyanTuru);
  FileRef& message(int32_t wsTipi);  // one more WSMESAJ row of that type
  FileRef& cancelled();              // BEYANNAMEIPTAL 1

 private:
  friend class Fixture;
  FileRef(Fixture* f, int32_t id) : f_(f), id_(id) {}
  Fixture* f_;
  int32_t id_;
};

// A pre-declaration (DRV_PreDeclaration). Lines are added from the invoice or job-order line side.
class PreDeclarationRef {
 public:
  int32_t id() const { return id_; }
  int32_t lineId() const { return lineId_; }                   // the line added with this handle, 0 when none
  PreDeclarationRef& inFile(const FileRef& file);              // TavroDosyaID
  PreDeclarationRef& inMissingFile(int32_t dosyaId = 987654);  // a TavroDosyaID that names no file
  PreDeclarationRef& number(int32_t year, int32_t no);         // PreDeclarationYear, PreDeclarationNo
  PreDeclarationRef& redressed();  // the line added with this handle is taken out by redress

 private:
  friend class Fixture;
  friend class InvoiceLineRef;
  friend class JobOrderLineRef;
  PreDeclarationRef(Fixture* f, int32_t id, int32_t lineId) : f_(f), id_(id), lineId_(lineId) {}
  Fixture* f_;
  int32_t id_;
  int32_t lineId_;
};

class InvoiceLineRef {
 public:
  int32_t id() const { return id_; }
  int32_t lineNo() const { return lineNo_; }
  const std::string& invGUID() const { return guid_; }
  InvoiceLineRef& deleted(bool yes = true);  // deleted 1 (or 0)
  InvoiceLineRef& deletedNull();             // deleted NULL
  // A new pre-declaration with one line on this invoice line.
  PreDeclarationRef preDeclaration();
  // One more line of `p` on this invoice line.
  InvoiceLineRef& in(PreDeclarationRef& p);

 private:
  friend class Fixture;
  friend class InvoiceRef;
  InvoiceLineRef(Fixture* f, int32_t id, std::string guid, int32_t lineNo)
      : f_(f), id_(id), guid_(std::move(guid)), lineNo_(lineNo) {}
  Fixture* f_;
  int32_t id_;
  std::string guid_;
  int32_t lineNo_;
};

class InvoiceRef {
 public:
  int32_t id() const { return id_; }
  const std::string& invGUID() const { return guid_; }
  InvoiceRef& deleted(bool yes = true);
  InvoiceRef& no(std::string_view invoiceNo);  // InvoiceNo
  InvoiceLineRef line(int32_t lineNo);

 private:
  friend class Fixture;
  InvoiceRef(Fixture* f, int32_t id, std::string guid) : f_(f), id_(id), guid_(std::move(guid)) {}
  Fixture* f_;
  int32_t id_;
  std::string guid_;
};

class JobOrderLineRef {
 public:
  int32_t id() const { return id_; }
  int32_t jobOrderLine() const { return line_; }
  // Names the invoice line it declares (invGUID, line_No); later pre-declarations of this line
  // use that invoice line too.
  JobOrderLineRef& uses(const InvoiceLineRef& line);
  JobOrderLineRef& uses(std::string_view invGUID, int32_t lineNo);  // by key only
  JobOrderLineRef& deleted(bool yes = true);
  JobOrderLineRef& redressed(bool yes = true);  // RedreseIleCikarildi
  // A new pre-declaration with one line from this job-order line (and its invoice line, if known).
  PreDeclarationRef preDeclaration();

 private:
  friend class Fixture;
  friend class JobOrderRef;
  JobOrderLineRef(Fixture* f, int32_t id, int32_t line) : f_(f), id_(id), line_(line) {}
  Fixture* f_;
  int32_t id_;
  int32_t line_;
};

class JobOrderRef {
 public:
  int32_t id() const { return id_; }
  const std::string& HVKJobOrderID() const { return hvk_; }
  JobOrderRef& deleted(bool yes = true);
  JobOrderRef& date(DateTime d);  // JobOrderDate
  JobOrderLineRef line(int32_t jobOrderLine);

 private:
  friend class Fixture;
  JobOrderRef(Fixture* f, int32_t id, std::string hvk) : f_(f), id_(id), hvk_(std::move(hvk)) {}
  Fixture* f_;
  int32_t id_;
  std::string hvk_;
};

class Fixture {
 public:
  explicit Fixture(db::Connection& c);
  ~Fixture();
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // A new invoice row (another row even when the invGUID exists already).
  InvoiceRef invoice(std::string_view invGUID);
  // A new job-order row; processType "IM" or "EX", JobOrderDate NULL until date() is called.
  JobOrderRef jobOrder(std::string_view HVKJobOrderID, std::string_view processType = "IM");
  // A new declaration file: numbered, with no kind, not registered, no messages.
  FileRef file();
  // A new pre-declaration without lines (numbered 2019/1, 2019/2, ... in creation order).
  PreDeclarationRef preDeclaration();
  // A new line of pre-declaration `p`; either key may be 0 (column left NULL).
  int32_t preDeclarationLine(const PreDeclarationRef& p, int32_t invoiceLineId, int32_t jobOrderLineId);

  // Low level: inserts one row and returns its identity (0 when the table has none).
  int32_t insert(std::string_view table, const std::vector<std::pair<std::string, db::Value>>& columns);
  // Low level: sets one column of the row whose key column `keyColumn` is `key`.
  void set(std::string_view table, std::string_view keyColumn, int32_t key, std::string_view column,
           const db::Value& value);

  db::Connection& conn() { return c_; }

 private:
  friend class InvoiceRef;
  friend class JobOrderRef;
  friend class JobOrderLineRef;
  db::Connection& c_;
  std::map<std::string, std::unique_ptr<db::RowSet>> appenders_;          // one open empty row set per table
  std::map<std::pair<int32_t, int32_t>, InvoiceLineRef> invoiceLines_;    // (InvoiceID, line_No)
  std::map<std::pair<int32_t, int32_t>, JobOrderLineRef> jobOrderLines_;  // (JobOrderID, jobOrderLine)
  std::map<int32_t, int32_t> jobLineInvoiceLine_;  // JobOrderLineID -> InvoiceLineID it uses
  int32_t nextPreDeclarationNo_ = 1;
  int32_t nextFileNo_ = 1;
};

// The rows of one table (optionally filtered; neutral SQL, bound parameters) as text, one row a
// line with "column=value" pairs, ordered by the first column: for clear failure messages.
std::string dumpTable(db::Connection& c, std::string_view table, std::string_view where = {},
                      const db::Params& params = {});
// Any result as such text.
std::string dumpRows(const db::Rows& rows);

}  // namespace drv::test
