// Declaration-status queries: how far the desktop customs product has gone with an invoice or a
// job order (job orders that use an invoice line, pre-declarations built from it, declarations
// registered or in registration).
//
// Contracts shared by every function here:
//  - Read only, no state between calls; they run on the caller's connection inside whatever
//    transaction it has open, so they see the caller's uncommitted writes.
//  - Every table is read with the no-lock hint; outside values are bound parameters.
//  - A header or line found by its business key is the live row first (deleted NULL or not 1),
//    then the lowest identity; a deleted row only when no live one exists (db/live_first.h).
//  - Present means `deleted` is not 1 (NULL counts as present); the same test for
//    `RedreseIleCikarildi` ("not taken out by redress"). A NULL column reads as 0, empty, false or
//    the zero date-time.
//  - Nothing found gives an empty or all-false result. Database errors (db::DbError) propagate.
//  - An empty invGUID or HVKJobOrderID, or an invoice line number of 0 or less, returns the empty
//    result at once without touching the database.
//
// This library sits below the alarms, which read pre-declarations through it, and below the
// invoice and job-order operations, which raise those alarms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"

namespace drv::db {
class Connection;
class Rows;
struct Statement;
}  // namespace drv::db

namespace drv::declaration {

// One job-order line that uses an invoice line.
struct jobOrderType {
  int32_t JobOrderID = 0;
  int32_t jobOrderLine = 0;
  std::string HVKJobOrderID;
  std::string processType;  // "IM" or "EX"
  DateTime JobOrderDate;    // the zero date-time when NULL
};

struct JobOrdersType {
  int32_t Count = 0;
  std::vector<jobOrderType> JobOrder;  // exactly Count entries
};

// One pre-declaration line that uses an invoice line, with the state of its declaration file.
// A declaration is live when it is registered or in registration and not cancelled; the four kind
// flags are set only for a live declaration, by the exact (case-sensitive) `BEYANTURU`.
struct PreDeclarationType {
  int32_t PreDeclarationID = 0;
  int32_t PreDeclarationLineID = 0;
  std::string PreDeclarationType;
  int32_t PreDeclarationYear = 0;
  int32_t PreDeclarationNo = 0;
  std::string cpcCode;
  int32_t JobOrderLineID = 0;
  std::string hsCode;
  double quantity = 0;
  std::string unit_;
  int32_t TavroDosyaID = 0;  // 0 when there is no file or it was not found
  int32_t TavroDosyaYil = 0;
  int32_t TavroDosyaNo = 0;
  std::string TavroTescilNo;  // empty while not registered
  DateTime TavroTescilTarihi;
  std::string TavroBeyanTuru;  // "AN", "TR", "IM", "EX"; anything else is none of these
  std::string TavroRejimKodu;
  bool AntrepoVar = false;
  bool TrimVar = false;
  bool IthalatVar = false;
  bool IhracatVar = false;
  bool TescilEdilmis = false;     // the file has a registration number
  bool TescilAsamasinda = false;  // not registered, but a registration message (WSTIPI 1) exists
  bool BeyannameIptal = false;
};

struct PreDeclarationsType {
  int32_t Count = 0;
  std::vector<PreDeclarationType> PreDeclaration;  // exactly Count entries
};

// Each flag is true when at least one pre-declaration line looked at has a live declaration of
// that kind.
struct TescilDurumlariType {
  bool AntrepoVar = false;
  bool TrimVar = false;
  bool IthalatVar = false;
  bool IhracatVar = false;
  friend bool operator==(const TescilDurumlariType&, const TescilDurumlariType&) = default;
};

struct IsEmriDurumlariType {
  bool IsEmriVar = false;  // a job order uses the invoice
};

// Whether a live (deleted NULL or not 1) DRV_Invoice row carries this invGUID.
bool FaturaMevcut(db::Connection& c, std::string_view invGUID);

// What the invoice operations know of a stored invoice before they write: FaturaMevcut,
// FaturaIsEmriDurumu and FaturaTescilDurumu of its invGUID, the key of its first row and the lines
// of that row that pre-declarations use, read in one round trip together with whatever else the
// caller reads (faturaDurumuReads, Connection::queryAll).
struct FaturaDurumlariType {
  bool FaturaVar = false;
  int32_t InvoiceID = 0;  // the first row with the invGUID, deleted rows included; 0: none
  IsEmriDurumlariType IsEmriDurumu;
  TescilDurumlariType TescilDurumu;
  // InvoiceLineID -> line_No of the lines of that row numbered above 0, deleted ones included, that
  // a pre-declaration line uses.
  std::map<int32_t, int32_t> OnBeyannameliKalemler;
};

// The independent reads behind FaturaDurumlariType of one invGUID, kFaturaDurumuReads of them.
inline constexpr std::size_t kFaturaDurumuReads = 3;
std::vector<db::Statement> faturaDurumuReads(std::string_view invGUID);
// From the answers to faturaDurumuReads(invGUID), in their order; given the first answer alone,
// FaturaVar and InvoiceID only.
FaturaDurumlariType faturaDurumu(std::string_view invGUID, std::span<const db::Rows> answers);

// The present, not redressed job-order lines of present job orders (or of no job-order row at all)
// that name invoice line (invGUID, line_No), in the order returned.
JobOrdersType FaturaKalemiIcinIsEmirleri(db::Connection& c, std::string_view invGUID, int32_t line_No);

// Whether FaturaKalemiIcinIsEmirleri finds a job-order line for any present line of the first
// invoice row with this invGUID (deleted invoice rows included). Stops at the first such line.
IsEmriDurumlariType FaturaIsEmriDurumu(db::Connection& c, std::string_view invGUID);

// The pre-declaration lines of one invoice line, whatever their deletion or redress state, each
// with its declaration file's state. InvoiceLineID 0 means: look it up by invGUID and line_No
// (deleted rows included; the first row returned). Each file is read once per call.
PreDeclarationsType FaturaKalemiIcinOnBeyannameler(db::Connection& c, std::string_view invGUID,
                                                   int32_t line_No, int32_t InvoiceLineID);

// FaturaKalemiIcinOnBeyannameler for many lines of one invoice at once.
class InvoicePreDeclarations {
 public:
  // What FaturaKalemiIcinOnBeyannameler(c, invGUID, line_No, InvoiceLineID) gives, for a line of
  // the invoice this was read for (InvoiceLineID 0: the line numbered line_No).
  const PreDeclarationsType& forLine(int32_t line_No, int32_t InvoiceLineID) const;

 private:
  friend InvoicePreDeclarations FaturaKalemleriIcinOnBeyannameler(db::Connection&, std::string_view);
  friend class PreDeclarationsByInvoice;
  // From the rows `at` of a read on the line and pre-declaration columns of one invGUID.
  static InvoicePreDeclarations fromRows(const db::Rows& r, const std::vector<size_t>& at);
  std::map<int32_t, PreDeclarationsType> byLineId_;  // lines without pre-declarations absent
  std::map<int32_t, int32_t> lineIdByNo_;            // the first line row returned per number
};

// The pre-declaration lines of every line (numbered above 0, deleted rows included) of the invoices
// with this invGUID, per line, in two statements whatever the number of lines.
InvoicePreDeclarations FaturaKalemleriIcinOnBeyannameler(db::Connection& c, std::string_view invGUID);

// The pre-declarations of the invoices asked for, each invGUID read once
// (FaturaKalemleriIcinOnBeyannameler), for callers that look at many lines of a few invoices.
class PreDeclarationsByInvoice {
 public:
  explicit PreDeclarationsByInvoice(db::Connection& c) : c_(c) {}
  // Reads the invoices of `invGUIDs` not read yet, together: one statement per few hundred of
  // them, for callers about to ask of() for many invoices.
  void prefetch(const std::vector<std::string>& invGUIDs);
  // As prefetch(), together with reads of the caller's that need no answer of these: in one round
  // trip where Connection::queryAll makes one. Returns the rows of `alongside`, in order.
  std::vector<db::Rows> prefetch(const std::vector<std::string>& invGUIDs,
                                 const std::vector<db::Statement>& alongside);
  const InvoicePreDeclarations& of(const std::string& invGUID);
  // The kind flags of FaturaKalemiIcinOnBeyannameler(c, invGUID, line_No, 0).
  TescilDurumlariType kindsOfLine(const std::string& invGUID, int32_t line_No);

 private:
  db::Connection& c_;
  std::map<std::string, InvoicePreDeclarations> byGuid_;
};

// Adds the kind flags of the pre-declaration lines to `into`.
void addKinds(TescilDurumlariType& into, const PreDeclarationsType& list);

// The kind flags of FaturaKalemiIcinOnBeyannameler over every line of the first invoice row with
// this invGUID, deleted rows and deleted lines included; read in one statement for the whole
// invoice rather than one per line.
TescilDurumlariType FaturaTescilDurumu(db::Connection& c, std::string_view invGUID);

// Whether any pre-declaration line that is not taken out by redress comes from a line of the first
// job-order row with this HVKJobOrderID (deleted rows and lines included).
bool IsEmriOnBeyannameVar(db::Connection& c, std::string_view HVKJobOrderID);
// The same for the job-order row JobOrderID as one read, for a caller that sends it with others:
// its first column of its first row is 1 exactly when such a pre-declaration line exists.
db::Statement jobOrderPreDeclarationRead(int32_t JobOrderID);

// The kind flags over the invoice lines that the lines of the first job-order row with this
// HVKJobOrderID name (deleted and redressed lines included). Declarations are found through those
// invoice lines, so one made from another job order for the same invoice line counts too.
TescilDurumlariType IsEmriTescilDurumu(db::Connection& c, std::string_view HVKJobOrderID);

// As IsEmriTescilDurumu, over the job-order lines numbered jobOrderLine only.
TescilDurumlariType IsEmriSatirTescilDurumu(db::Connection& c, std::string_view HVKJobOrderID,
                                            int32_t jobOrderLine);

}  // namespace drv::declaration
