#include "app/mapping_catalog.h"

#include "followup/bonded_warehouse.h"
#include "invoice/address_book.h"
#include "invoice/invoice_mapping.h"
#include "invoice/payment_information.h"

namespace drv::app {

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
  };
}

}  // namespace drv::app
