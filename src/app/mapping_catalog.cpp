#include "app/mapping_catalog.h"

#include "invoice/payment_information.h"

namespace drv::app {

std::vector<service::MappedColumns> allMappedColumns() {
  return {
      service::mappedColumns(invoice::paymentColumns()),
  };
}

}  // namespace drv::app
