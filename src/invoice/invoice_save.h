// "I" (INVOICE_STATUS 0, a new invoice) and "IU" (1, an update): the first invoice of a request
// stored in DRV_Invoice with its additional fields, partners (and new address-book entries), costs
// and lines, at the update level the desktop product's declarations still allow:
//   1  full update (always for a new invoice);
//   2  no job order uses the invoice, a bonded-warehouse or TRIM declaration is live, no import or
//      export one: restricted ("160" notice);
//   3  as 2 but a job order uses the invoice ("152" and "160" notices);
//   4  a job order uses the invoice and an import or export declaration is live: refused ("152",
//      "160" when a bonded-warehouse or TRIM declaration is live too, "161").
// Refusals ahead of the levels: "999" no invoice or no line, "150" "I" of a stored invoice, "151"
// "IU" of an invoice not stored. Rows are never removed: children the message no longer carries
// are marked deleted, a key sent again revives its row. An update of an invoice whose lines
// pre-declarations use raises an alarm naming every affected pre-declaration and file. The log
// relates the message to the header row ("INV").
#pragma once

#include "service/operation_registry.h"

namespace drv::invoice {

inline constexpr int kYeniFatura = 0;        // "I"
inline constexpr int kFaturaGuncelleme = 1;  // "IU"

service::Operation SaveInvoice(int INVOICE_STATUS);

}  // namespace drv::invoice
