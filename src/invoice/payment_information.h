// "GPI": the payment block of every invoice of a request written into its stored header
// (DRV_Invoice), all or nothing. Answers, per invoice in message order, its refusals ("999" no
// payment block, "181" not stored, "182" no payment type, "183" unknown payment type, "185" no
// bank code) or "OK" "İşlem Başarılı (InvGUID=…)"; any refusal rolls back every invoice and adds
// the closing "999". The log relates the invoices written.
#pragma once

#include "service/mapping.h"
#include "service/operation_registry.h"

namespace drv::invoice {

service::Operation PaymentInformationUpdate();

// The columns of DRV_Invoice that the payment block maps without a check of its own.
const service::MappingTable<msg::paymentInformation>& paymentColumns();

}  // namespace drv::invoice
