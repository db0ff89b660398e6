// The column tables of what a job order carries: the data it completes on the stored invoice it
// names (header fields, partners, permission rows, bills of lading, the line's country of origin
// and typed line attributes sent as additional fields) and the child rows of its own lines.
//
// Every table writes into a row the caller has put into append or edit state and never posts it.
// The invoice tables are written only where the update level allows "1;2;" (never at level 3).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "db/db.h"
#include "invoice/invoice_mapping.h"
#include "messages/DraveltoWSIntf.h"
#include "service/mapping.h"

namespace drv::joborder {

// ---- stored invoice ------------------------------------------------------------------------------

// DRV_Invoice: authorised invoice number, payment type, bank code as sent (no translation),
// ship's name (the last "SHIPNAME" additional field of the invoice).
const service::MappingTable<msg::invoice>& carriedInvoiceColumns();
// DRV_Invoice: the bills of lading, "number/date" split at the first "/"; a date part that is
// empty stores NULL.
const service::MappingTable<msg::invoice>& carriedBillOfLadingColumns();

// DRV_Partners as a job order carries an invoice partner: the key (`partnerType`, `addrNo`)
// always, every other field only when sent; names upper-cased, the country upper-cased but not
// translated. A partner sent without `partnerAddress` has an empty address.
const service::MappingTable<msg::partners2>& carriedPartnerColumns();

// One permission element with the moment the call records it as sent.
struct PermissionSource {
  const msg::permissionInformation& permission;
  DateTime sentAt;  // local
};
// DRV_PermissionInformation: the key `applicationCode` always, other texts as sent; dates in UTC, each only
// when after the zero date-time (30 December 1899 00:00; earlier dates leave the column alone); both "sent"
// flags true with `sentAt`; the row live.
const service::MappingTable<PermissionSource>& permissionColumns();

// The line and what its country translation needs.
struct CountryOfOriginSource {
  const msg::invoiceLine& line;
  std::string_view processType;  // the request's
  db::Connection& c;
};
// DRV_InvoiceLine `coo`: the customs country code of an export line's `item.coo`.
const service::MappingTable<CountryOfOriginSource>& countryOfOriginColumns();

// ---- typed invoice-line attributes ----------------------------------------------------------------

using invoice::lineFieldConversionError;
using invoice::LineFieldKind;
using invoice::LineFieldType;
using invoice::lineFieldValue;

// The additional-field types a job order writes into the stored invoice line.
std::span<const LineFieldType> carriedLineFieldTypes();
// The entry of `type`, or nullptr.
const LineFieldType* carriedLineFieldType(std::string_view type);

// DRV_InvoiceLine: the column of the field's type, when its value gives one.
const service::MappingTable<msg::additionalFields>& carriedLineFieldColumns();
// DRV_InvoiceLine: each of the nine flag columns that holds NULL or an empty text gets "0"
// (read from the pending row, so a flag just written counts).
const service::MappingTable<db::RowSet>& lineFlagDefaults();

// Writes an additional field of a carried type into the stored line (edit state): its column,
// then the flag defaults; an unreadable value leaves the column and writes its console line.
// Returns false, writing nothing, for any other type.
bool SetCarriedLineField(db::RowSet& storedLine, const msg::additionalFields& f, int JOBORDER_STATUS,
                         int GuncellemeSeviye);

// ---- child rows of a job-order line ----------------------------------------------------------------

// DRV_jolAdditionalFields: an additional field nobody else handled, live.
const service::MappingTable<msg::additionalFields>& jolAdditionalFieldColumns();
// DRV_jolOneToOneStock: the stock key (the row's key, always), live.
const service::MappingTable<msg::oneToOneStock>& jolOneToOneStockColumns();

}  // namespace drv::joborder
