// How an invoice of a request lands in DRV_Invoice, DRV_Partners and DRV_InvoiceLine: the column
// tables of the header, its partners and its lines, the columns the save writes around them, the
// defaults of a new line, and the additional-field types that fill columns instead of rows.
//
// Every table writes into a row the caller has put into append or edit state and never posts it.
// A row guarded by a level list is written for a new invoice always and for an update only at the
// listed levels (IFCU); an absent element leaves its column as it is, a present but empty decimal
// or date-time stores NULL, date-times are stored in UTC and decimals exactly. A text longer than
// its column is refused by the database (db::DbError), never cut.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "messages/DraveltoWSIntf.h"
#include "service/mapping.h"

namespace drv::invoice {

// The update gate of invoices: true when INVOICE_STATUS is not 1 (a new invoice), else when the
// decimal text of GuncellemeSeviye is one of the ";"-closed entries of AlanSeviyeler.
bool IFCU(int INVOICE_STATUS, int GuncellemeSeviye, std::string_view AlanSeviyeler);

// Level lists of the invoice mappings.
inline constexpr std::string_view kSeviye1 = "1;";
inline constexpr std::string_view kSeviye12 = "1;2;";
inline constexpr std::string_view kSeviye23 = "2;3;";
inline constexpr std::string_view kSeviye123 = "1;2;3;";

// ---- header --------------------------------------------------------------------------------------

struct InvoiceSource {
  const msg::ImpExpInterface& request;  // its processType
  const msg::invoice& invoice;
  db::Connection& TavroDB;  // for the country-code translation
  bool newRow = false;      // the header row is being appended
};

// The columns the save writes itself, ahead of SetInvoiceValues (ATRDURUMU, InvoiceType, deleted,
// fromCustomer, and at "1;" the clearing of PALLETREFERENCE and INVOICEREFERENCEERP).
const service::MappingTable<InvoiceSource>& saveHeaderColumns();
// SetInvoiceValues.
const service::MappingTable<InvoiceSource>& invoiceColumns();

// The invoice additional-field types stored in header columns instead of DRV_InvAdditionalFields
// (compared exactly, letter case included).
inline constexpr std::string_view kEkAlanIIKS = "IIKS";
inline constexpr std::string_view kEkAlanPalet = "PALLETREFERENCE";
inline constexpr std::string_view kEkAlanErpReferans = "INVOICEREFERENCEERP";
bool isHeaderAdditionalField(std::string_view type);

// Writes a header additional field of a type isHeaderAdditionalField() accepts into the header
// row (edit state): the column of its type; for "INVOICEREFERENCEERP" then, on an export invoice
// ("EX" InvoiceType) whose InvoiceNo begins with "CX" and with a non-empty reference, the
// reference and the invoice number swap places.
void setHeaderAdditionalField(db::RowSet& header, const msg::additionalFields2& field);

// ---- partners ------------------------------------------------------------------------------------

struct PartnerSource {
  const msg::partners2& partner;  // without partnerAddress: read as an empty address
  db::Connection& TavroDB;
};
// SetPartnerValues.
const service::MappingTable<PartnerSource>& partnerColumns();

// ---- lines ---------------------------------------------------------------------------------------

struct LineSource {
  const msg::invoiceLine& line;
  std::string_view processType;  // the request's
  db::Connection& TavroDB;
};
// SetInvoiceLineValues.
const service::MappingTable<LineSource>& invoiceLineColumns();
// The columns of a line row the save creates, written after SetInvoiceLineValues.
const service::MappingTable<LineSource>& newLineDefaults();

// An additional-field type that fills a column of the invoice line instead of a row of its own.
// The invoice's table of such types and the job order's are written with this one description.
enum class LineFieldKind {
  AsSent,
  Unit,     // OlcuBirimiDonustur
  Number,   // CorrectDecimalSpereator, then a floating-point number under the regional settings
  Integer,  // a decimal 32-bit integer
  Date,     // DRVWS_StrToDate
  Flag,     // as sent, only when not empty
};
struct LineFieldType {
  std::string_view type;  // compared exactly, letter case included
  std::string_view column;
  LineFieldKind kind;
};
// The column value `value` gives under `kind`; nullopt when it gives none (an unreadable number,
// integer or date, an empty flag).
std::optional<db::Value> lineFieldValue(LineFieldKind kind, std::string_view value);
// The console line of a value that could not be read:
// "HATA: <column> -> float|integer|DateTime dönüşüm hatası -> <value>"; nullopt when it could.
std::optional<std::string> lineFieldConversionError(const LineFieldType& t, std::string_view value);

// The types an invoice writes into its line.
std::span<const LineFieldType> lineAdditionalFieldColumns();
// The columns of that table, for the schema check.
service::MappedColumns lineAdditionalFieldMappedColumns();

// Writes the entry into the line row (edit state) when its type is one of the table's and returns
// true, also when the value could not be read: the column is then kept (an unreadable date also
// writes its console line, an unreadable number nothing). Returns false for any
// other type: the entry belongs to DRV_InvLineAdditionalFields.
bool setLineAdditionalField(db::RowSet& line, const msg::additionalFields& field);

}  // namespace drv::invoice
