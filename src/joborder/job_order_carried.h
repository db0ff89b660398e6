// What a job order carries besides its own lines: invoice data (header fields, partners,
// permission rows, bills of lading, country of origin, invoice-line fields) and the child rows of
// its lines (generic additional fields, regime-specific references, one-to-one stock keys). Each
// step runs for the current line at its place in the line loop of the save.
#pragma once

#include "invoice/address_book.h"
#include "joborder/job_order_save_context.h"

namespace drv::joborder {

class ReadBatch;

// Reads for the check to open with the job order's header (read by `HVKJobOrderID`), so that the
// write reads nothing before it writes: the stored invoices the request's lines carry data to (an
// invoice without lines carries nothing), their stored lines the lines' steps will edit, and the
// partners of the job order and the child rows of its lines (none when there is no header).
void ReadAheadForSave(db::Connection& c, const msg::ImpExpInterface& r, const std::string& HVKJobOrderID,
                      SaveReads& into, ReadBatch& batch);
// Gives the save what was read ahead; the row sets' posts are queued from now on.
void TakeReads(SaveContext& s, SaveReads& read);
// The stored lines read ahead for the invoice at `position` in the request, if any.
void TakeStoredLines(SaveReads& read, size_t position, InvoiceContext& i);

// Before the first line, while none of its writes is queued (a read first writes what is queued,
// in a round trip of its own): what the lines' steps will read, as far as it is foreseen. The
// pre-declarations of the invoices the lines will name and, when stored lines are written again,
// their child rows. The rest is read at first need, as before.
void ReadAheadForLines(SaveContext& s);

// Before the line row is posted. The invoice's own data (header fields, bills of lading,
// partners) is carried once per invoice of the request, at its first line.
void CarryInvoiceData(SaveContext& s, InvoiceContext& i);
// Before the first post: the address-book entries of the partners that the save writes (the job
// order's, and those CarryInvoiceData carries), in the order it writes them. `book` was given every
// partner of the request and has taken its answers.
void AddressBookEntries(SaveContext& s, invoice::AddressBookCheck& book);
void CarryPermissionInformation(SaveContext& s, LineContext& l);

// After the line row is posted.
void CarryCountryOfOrigin(SaveContext& s, LineContext& l);
void DropAdditionalFieldRowsNoLongerSent(SaveContext& s, LineContext& l);
// An invoice-line type of additional field; returns whether it counts as handled.
bool CarryInvoiceLineAdditionalField(SaveContext& s, LineContext& l, const msg::additionalFields& f);
// An additional field nobody else handled.
void GenericAdditionalField(SaveContext& s, LineContext& l, const msg::additionalFields& f);
void RegimeSpecificRows(SaveContext& s, LineContext& l);
void OneToOneStockRows(SaveContext& s, LineContext& l);

}  // namespace drv::joborder
