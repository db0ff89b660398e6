#include "invoice/payment_information.h"

#include "convert/code_translations.h"
#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "service/operation_frame.h"

namespace drv::invoice {
namespace {

using service::Call;
using service::Next;
using service::Outcome;

// The additional-field types that carry the electronic export form number; exact spelling.
constexpr std::string_view kElectronicFormTypes[] = {"EID", "E-ID", "E-Id"};

std::string guidTail(const std::string& G) {
  return " (InvGUID=" + G + ")";
}

const msg::additionalFields2* electronicForm(const msg::invoice& inv) {
  for (const msg::additionalFields2& f : inv.additionalFields)
    for (std::string_view t : kElectronicFormTypes)
      if (f.type_ == t) return &f;
  return nullptr;
}

struct State {
  bool HataVar = false;
};

// One invoice of the request; returns with its entries appended.
void updateInvoice(Call& call, State& s, const msg::invoice& inv) {
  db::Connection& c = call.TavroDB();
  const std::string& G = inv.invGUID;
  bool FaturaVar = declaration::FaturaMevcut(c, G);
  bool OdemeBilgisiVar = inv.paymentInformation.has_value();
  if (!OdemeBilgisiVar) {
    s.HataVar = true;
    call.notice("999", "Ödeme bilgisi paketinde PaymentInformation blok bulunamadı." + guidTail(G));
  }
  if (!FaturaVar) {
    s.HataVar = true;
    call.refuse("181", "Ödeme bilgisi gönderilen fatura mevcut değil" + guidTail(G));
  }
  if (!FaturaVar || !OdemeBilgisiVar) return;
  const msg::paymentInformation& P = *inv.paymentInformation;

  db::RowSet row =
      db::openLiveFirst(c, "DRV_Invoice", "InvoiceID", "invGUID = ? AND " + db::liveRow(), {db::Value(G)});
  row.first();
  call.RelationRecordIDs.push_back(row.field("InvoiceID").asInt());
  // The form date follows the payment date as the row holds it after this update.
  db::Value storedPaymentDate =
      row.field("paymentDate").isNull() ? db::Value() : db::Value(row.field("paymentDate").asDateTime());
  row.edit();

  if (!P.paymentType.empty()) {
    row.set("paymentType", db::Value(P.paymentType));
    if (!convert::KodTablodaVar(c, convert::kOdemeSekilleri, P.paymentType)) {
      s.HataVar = true;
      call.notice("183", "Ödeme tipi hatalı gönderilmiş (" + P.paymentType + ")" + guidTail(G));
    }
  } else {
    s.HataVar = true;
    call.notice("182", "Ödeme tipi bilgisi gönderilmemiş" + guidTail(G));
  }

  service::applyMapping(row, P, paymentColumns(), service::UpdateGate{});

  const std::string bank = P.paymentBankCode + P.paymentBankBranchCode;
  if (bank.empty()) {
    s.HataVar = true;
    call.notice("185", "Ödeme banka kodu bilgisi gönderilmemiş" + guidTail(G));
  } else if (P.paymentBankCode_Specified) {
    row.set("paymentBankCode", db::Value(convert::BankaKoduDonustur(c, bank)));
  }

  if (const msg::additionalFields2* form = electronicForm(inv)) {
    row.set("BTBFormNo", db::Value(form->value + "/1"));
    row.set("BTBFormTarihi", P.paymentDate_Specified ? service::utcOrNull(P.paymentDate) : storedPaymentDate);
  }

  // Posted also when a check of this invoice failed: the closing rollback undoes it.
  row.post();
  call.succeed(std::string(service::kOkText) + guidTail(G));
}

}  // namespace

const service::MappingTable<msg::paymentInformation>& paymentColumns() {
  using P = msg::paymentInformation;
  // An absent paymentDate leaves the column as it is; a present but empty one stores NULL.
  static const service::MappingTable<P> table{
      "DRV_Invoice",
      {
          service::utcColumn<P>("paymentDate", "", &P::paymentDate, &P::paymentDate_Specified),
          service::asSent<P>("paymentGroupNumber", "", &P::paymentGroupNumber,
                             &P::paymentGroupNumber_Specified),
          service::decimalColumn<P>("paymentGroupAmount", "", &P::paymentGroupAmount,
                                    &P::paymentGroupAmount_Specified),
      }};
  return table;
}

service::Operation PaymentInformationUpdate() {
  service::OperationSteps<State> steps;
  steps.relationType = service::kRelationInvoice;
  steps.okOnCommit = false;
  steps.keys = [](const msg::ImpExpInterface& r, db::Connection&) {
    std::vector<service::CallKey> keys;
    for (const msg::invoice& inv : r.invoice)
      keys.push_back({std::string(service::kKeyInvoice), inv.invGUID});
    return keys;
  };
  steps.check = [](Call& call, State&) {
    if (!call.request.invoice.empty()) return Next::Write;
    call.refuse("999", "Gönderilen pakette \"Invoice\" bilgisi yok!");
    return Next::Answer;
  };
  steps.write = [](Call& call, State& s) {
    for (const msg::invoice& inv : call.request.invoice) updateInvoice(call, s, inv);
    if (!s.HataVar) return Outcome::Commit;
    call.RelationRecordIDs.clear();
    call.refuse("999", "Pakette gönderilen tüm fatura ödeme bilgileri için işlem iptal edildi");
    return Outcome::Rollback;
  };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::invoice
