#include "app/mapping_catalog.h"

#include "followup/bonded_warehouse.h"
#include "invoice/address_book.h"
#include "invoice/payment_information.h"

namespace drv::app {

std::vector<service::MappedColumns> allMappedColumns() {
  return {
      service::mappedColumns(invoice::paymentColumns()),
      service::mappedColumns(followup::unloadingColumns()),
      service::mappedColumns(invoice::addressBookColumns()),
  };
}

}  // namespace drv::app
