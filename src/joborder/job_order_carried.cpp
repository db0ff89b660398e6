#include "joborder/job_order_carried.h"

namespace drv::joborder {

// Not carried yet: each step leaves the invoice and the line's child rows as they are.
void CarryInvoiceHeaderFields(SaveContext&, LineContext&) {}
void CarryInvoicePartners(SaveContext&, LineContext&) {}
void CarryPermissionInformation(SaveContext&, LineContext&) {}
void CarryBillOfLading(SaveContext&, LineContext&) {}
void CarryCountryOfOrigin(SaveContext&, LineContext&) {}
void DropAdditionalFieldRowsNoLongerSent(SaveContext&, LineContext&) {}
bool CarryInvoiceLineAdditionalField(SaveContext&, LineContext&, const msg::additionalFields&) {
  return false;
}
void GenericAdditionalField(SaveContext&, LineContext&, const msg::additionalFields&) {}
void RegimeSpecificRows(SaveContext&, LineContext&) {}
void OneToOneStockRows(SaveContext&, LineContext&) {}

}  // namespace drv::joborder
