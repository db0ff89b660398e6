// Job-order lines brought into line with the invoice lines of a request: lines no longer sent are
// marked deleted, sent lines found by their job-order line number or added, and each line's own
// columns written. A change that a declaration made from the line forbids is skipped and reported
// as a "172" warning; the request goes on.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "declaration/declaration_status.h"
#include "joborder/job_order_save_context.h"

namespace drv::joborder {

// Every line row of the job order that the header read by `HVKJobOrderID` finds first, deleted
// ones included, keyed by jobOrderLine with the live row first: the read, to go with the header's
// (none when there is no header), and the rows made of its answer.
db::RowSet::Query JobOrderLinesRead(const std::string& HVKJobOrderID);
service::ChildRows JobOrderLines(db::Connection& c, db::RowSet rows);

// The declaration kinds of the job order's lines by number, as IsEmriSatirTescilDurumu would read
// them at each moment of the save: from the line rows as posted and the pre-declarations of each
// invoice they name, each invoice read once.
class LineDeclarations {
 public:
  // `lines`: every line row of the job order.
  LineDeclarations(db::Connection& c, db::RowSet& lines);
  // Takes the current row of `lines` as posted.
  void posted(const db::RowSet& lines);
  declaration::TescilDurumlariType of(int32_t jobOrderLine);
  // The kinds over every row of `lines` (the rows this was made from), numbered or not: the
  // registration status of the whole job order.
  declaration::TescilDurumlariType ofEveryLine(db::RowSet& lines);
  // As of(), once the pending current row of `lines` (appended or edited) is posted.
  declaration::TescilDurumlariType ofPending(int32_t jobOrderLine, const db::RowSet& lines, bool appended);
  declaration::PreDeclarationsByInvoice& preDeclarations() { return byInvoice_; }

 private:
  declaration::PreDeclarationsByInvoice byInvoice_;
  // invGUID and line_No per row (by position in the row set).
  using Lines = std::map<size_t, std::pair<std::string, int32_t>>;
  declaration::TescilDurumlariType kindsOf(const Lines& lines);
  // The rows of each jobOrderLine; rows without a number are never among a number's lines.
  std::map<int32_t, Lines> byNumber_;
};

// Marks deleted every stored line of the job order whose number no invoice line of the request
// carries (rule "2;3;"); at level 3 a line with any declaration stays and is reported.
void DeleteLinesNoLongerSent(SaveContext& s);

// Finds the line row by (JobOrderID, jobOrderLine), the live row first, or appends one; maps it and
// revives it (`deleted`, `removedLine`, `RedreseIleCikarildi` false). Leaves the row pending as
// the current row of s.lines.
LineRow OpenJobOrderLine(SaveContext& s, const msg::invoice& inv, const msg::invoiceLine& line);
// Posts the line row opened by OpenJobOrderLine. An update clears the inward-processing columns in
// the same write unless an import or export declaration uses the line as posted (see
// ResetInwardProcessing).
void PostJobOrderLine(SaveContext& s, LineContext& l);

// The per-line steps on the pending row, before it is posted.
void RemoveLine(SaveContext& s, LineContext& l);              // `removedLine` sent true
void MarkQuantityDifference(SaveContext& s, LineContext& l);  // `countDiffJobOrder` sent true
void SurveillanceCertificate(SaveContext& s, LineContext& l);

// After the post: the warning of an update whose inward-processing columns an import or export
// declaration freezes (PostJobOrderLine cleared them otherwise; the additional fields then write
// them again when sent).
void ResetInwardProcessing(SaveContext& s, LineContext& l);

// The job-order line columns an additional field of the line may carry. Returns whether the
// element was handled here (written); an element nobody handles becomes a generic row.
bool JobOrderLineAdditionalField(SaveContext& s, LineContext& l, const msg::additionalFields& f);

}  // namespace drv::joborder
