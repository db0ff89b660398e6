// Job-order lines brought into line with the invoice lines of a request: lines no longer sent are
// marked deleted, sent lines found by their job-order line number or added, and each line's own
// columns written. A change that a declaration made from the line forbids is skipped and reported
// as a "172" warning; the request goes on.
#pragma once

#include "joborder/job_order_save_context.h"

namespace drv::joborder {

// Marks deleted every stored line of the job order whose number no invoice line of the request
// carries (rule "2;3;"); at level 3 a line with any declaration stays and is reported.
void DeleteLinesNoLongerSent(SaveContext& s);

// Finds the line row by (JobOrderID, jobOrderLine), the live row first, or appends one; maps it and
// revives it (`deleted`, `removedLine`, `RedreseIleCikarildi` false). Leaves the row pending.
db::RowSet OpenJobOrderLine(SaveContext& s, const msg::invoice& inv, const msg::invoiceLine& line);

// The per-line steps on the pending row, before it is posted.
void RemoveLine(SaveContext& s, LineContext& l);              // `removedLine` sent true
void MarkQuantityDifference(SaveContext& s, LineContext& l);  // `countDiffJobOrder` sent true
void SurveillanceCertificate(SaveContext& s, LineContext& l);

// After the post: an update clears the inward-processing columns unless an import or export
// declaration freezes them (the additional fields then write them again when sent).
void ResetInwardProcessing(SaveContext& s, LineContext& l);

// The job-order line columns an additional field of the line may carry. Returns whether the
// element was handled here (written); an element nobody handles becomes a generic row.
bool JobOrderLineAdditionalField(SaveContext& s, LineContext& l, const msg::additionalFields& f);

}  // namespace drv::joborder
