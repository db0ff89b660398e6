/*
 * Maps each action code to the operation that serves it, in a registry filled on the first call
 * and returned by reference from then on.
 */
#include "app/action_codes.h"

#include "followup/bonded_warehouse.h"
#include "followup/cancel_job_order.h"
#include "followup/redress.h"
#include "invoice/cancel_invoice.h"
#include "invoice/invoice_save.h"
#include "invoice/payment_information.h"
#include "joborder/job_order_mapping.h"
#include "joborder/save_job_order.h"

namespace drv::app {

// Initialization of a function-local static is thread-safe, so concurrent first calls still build
// one table.
const service::OperationRegistry& actionCodes() {
  // One line per action code; an operation taking an argument is bound to it here.
  static const service::OperationRegistry table = [] {
    service::OperationRegistry r;
    r.add("I", invoice::SaveInvoice(invoice::kYeniFatura));
    r.add("IU", invoice::SaveInvoice(invoice::kFaturaGuncelleme));
    r.add("GPI", invoice::PaymentInformationUpdate());
    r.add("IC", invoice::CancelInvoice());
    r.add("JC", followup::CancelJobOrder());
    r.add("R", followup::JobOrderRedrese());
    // DC gets its own instance of the operation used for R, with no argument to tell the two
    // apart.
    r.add("DC", followup::JobOrderRedrese());
    r.add("BWH", followup::AntrepoGirisKaydet(followup::kBwhEntry));
    r.add("UBWH", followup::AntrepoGirisKaydet(followup::kBwhWithdrawal));
    r.add("J", joborder::SaveJobOrder(joborder::kNewJobOrder));
    r.add("JU", joborder::SaveJobOrder(joborder::kUpdateJobOrder));
    return r;
  }();
  return table;
}

}  // namespace drv::app
