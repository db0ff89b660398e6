#include "invoice/address_book.h"
#include "joborder/job_order_mapping.h"

namespace drv::joborder {

void joAdresKontrolEtVeEkle(db::Connection& c, std::string_view processType, const msg::partners& p) {
  invoice::AdresKontrolEtVeEkle(c, processType, invoicePartnerOf(p));
}

}  // namespace drv::joborder
