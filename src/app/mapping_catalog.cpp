/*
 * Gathers the column mappings of the invoice, follow-up and job-order modules into one list, so
 * that a caller can go through them without including each module's header. It keeps no state and
 * touches no database itself.
 */
#include "app/mapping_catalog.h"

#include "followup/bonded_warehouse.h"
#include "invoice/address_book.h"
#include "invoice/invoice_mapping.h"
#include "invoice/payment_information.h"
#include "joborder/job_order_carried_mapping.h"
#include "joborder/job_order_mapping.h"

namespace drv::app {

// The list is kept by hand: a new mapping table stays out of the result until it is added here.
// Each call builds a new vector that the caller owns. Entries pass through service::mappedColumns
// to get a common type, except lineAdditionalFieldMappedColumns(), whose result goes in as it is.
std::vector<service::MappedColumns> allMappedColumns() {
  return {
      service::mappedColumns(invoice::paymentColumns()),
      service::mappedColumns(followup::unloadingColumns()),
      service::mappedColumns(invoice::addressBookColumns()),
      service::mappedColumns(invoice::saveHeaderColumns()),
      service::mappedColumns(invoice::invoiceColumns()),
      service::mappedColumns(invoice::partnerColumns()),
      service::mappedColumns(invoice::invoiceLineColumns()),
      service::mappedColumns(invoice::newLineDefaults()),
      invoice::lineAdditionalFieldMappedColumns(),
      service::mappedColumns(joborder::jobOrderColumns()),
      service::mappedColumns(joborder::joPartnerColumns()),
      service::mappedColumns(joborder::jobOrderLineColumns()),
      service::mappedColumns(joborder::jobOrderLineDeclarationColumns()),
      service::mappedColumns(joborder::jolRegimeSpecificColumns()),
      service::mappedColumns(joborder::carriedInvoiceColumns()),
      service::mappedColumns(joborder::carriedBillOfLadingColumns()),
      service::mappedColumns(joborder::carriedPartnerColumns()),
      service::mappedColumns(joborder::permissionColumns()),
      service::mappedColumns(joborder::countryOfOriginColumns()),
      service::mappedColumns(joborder::carriedLineFieldColumns()),
      service::mappedColumns(joborder::lineFlagDefaults()),
      service::mappedColumns(joborder::jolAdditionalFieldColumns()),
      service::mappedColumns(joborder::jolOneToOneStockColumns()),
  };
}

}  // namespace drv::app
