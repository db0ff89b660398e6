// Job-order mappings: the header (DRV_JobOrder), its partners (DRV_joPartners) and its lines
// (DRV_JobOrderLine, DRV_jolRegimeSpecific), the field-level rule JFCU that every job-order write
// consults, and the check that every invoice line a job order names is stored.
//
// The Set* functions write into a row set whose current row the caller has put into append or edit
// state and post nothing; they run inside the caller's transaction and let db::DbError through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "declaration/declaration_status.h"
#include "messages/DraveltoWSIntf.h"
#include "service/mapping.h"

namespace drv::joborder {

// JOBORDER_STATUS
inline constexpr int kNewJobOrder = 0;     // "J"
inline constexpr int kUpdateJobOrder = 1;  // "JU"

// Field-level rules: the update levels at which a column or step may be written.
inline constexpr std::string_view kFull = "2;";             // full update only
inline constexpr std::string_view kNotRegistered = "1;2;";  // not at level 3
inline constexpr std::string_view kNotBonded = "2;3;";      // not at level 1
inline constexpr std::string_view kEveryLevel = "1;2;3;";

// True for a new job order; for an update, when `GuncellemeSeviye` is one of the ";"-closed
// entries of `AlanSeviyeler` (text after the last ";" is not an entry).
bool JFCU(int JOBORDER_STATUS, int GuncellemeSeviye, std::string_view AlanSeviyeler);

// ---- header and partners ----

// DRV_JobOrder columns from the request's `jobOrder`.
const service::MappingTable<msg::jobOrder>& jobOrderColumns();
void SetJobOrderValues(db::RowSet& row, const msg::jobOrder& jo, int JOBORDER_STATUS, int GuncellemeSeviye);

// One partner of the job order with the connection its country translation reads through. A
// partner sent without `partnerAddress` has an empty address.
struct JobOrderPartner {
  const msg::partners& partner;
  const msg::partnerAddress& address;
  db::Connection& c;
  JobOrderPartner(const msg::partners& p, db::Connection& conn);
};
const service::MappingTable<JobOrderPartner>& joPartnerColumns();
void SetjoPartnerValues(db::RowSet& row, const JobOrderPartner& p);

// The job-order partner in the invoice-partner shape, every field counted as sent.
msg::partners2 invoicePartnerOf(const msg::partners& p);

// ---- lines ----

// One invoice line of the request with the invoice it belongs to.
struct JobOrderLineSource {
  const msg::invoice& invoice;
  const msg::invoiceLine& line;
};
// The columns of a job-order line that depend only on the update level: `invGUID` and `line_No`
// (written together, so that a line moved to another invoice line names it consistently),
// `jobOrderLine`, `quantity`.
const service::MappingTable<JobOrderLineSource>& jobOrderLineColumns();
// The columns a registered import or export declaration freezes: `cpcCode`, `urgentFlag`.
const service::MappingTable<JobOrderLineSource>& jobOrderLineDeclarationColumns();

// Where the line row stands: appended (a new line) or edited.
enum class LineRow { New, Existing };

// Fills the line row. `HVKJobOrderID` is the number of the job order the row belongs to;
// `declared` gives the declaration kinds of the stored lines of the row's number (asked only for an
// existing row). A line whose invoice lines carry a live import or export declaration keeps
// `cpcCode` and `urgentFlag`; that appends the warning "172" to `answer` (its `result` untouched)
// and writes its console line.
void SetJobOrderLineValues(db::RowSet& row, LineRow state, const JobOrderLineSource& src, int JOBORDER_STATUS,
                           int GuncellemeSeviye, std::string_view HVKJobOrderID,
                           msg::ImpExpInterface_Res& answer,
                           const std::function<declaration::TescilDurumlariType()>& declared);

const service::MappingTable<msg::regimeSpecific>& jolRegimeSpecificColumns();
void SetjolRegimeSpecificValues(db::RowSet& row, const msg::regimeSpecific& r, int JOBORDER_STATUS,
                                int GuncellemeSeviye);

// ---- stored invoice lines ----

struct InvoiceLineValidationType {
  bool notFoundLinesExists = false;
  std::string notFoundLines;  // "Bulunamayan fatura satırları var : " + the missing lines, ", "-separated
};

inline constexpr std::string_view kNotFoundLinesPrefix = "Bulunamayan fatura satırları var : ";

// Whether every invoice line of the request (invGUID, lineNo) is stored and present, with a present
// invoice (`deleted` NULL counts as present). Reads only, one query per invoice GUID.
InvoiceLineValidationType ImpExpInterfaceInvoiceLineValidation(db::Connection& c,
                                                               const msg::ImpExpInterface& r);
// The same in two halves, for a caller that sends the reads with others: the reads (one per
// invoice GUID, in the order of the request), then the check over their rows, in that order.
std::vector<db::Statement> InvoiceLineValidationReads(const msg::ImpExpInterface& r);
InvoiceLineValidationType ImpExpInterfaceInvoiceLineValidation(const msg::ImpExpInterface& r,
                                                               const std::vector<db::Rows>& rows);

}  // namespace drv::joborder
