#include "messages/message_schema.h"

#include <type_traits>

namespace drv::msg::schema {
namespace {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Value = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Value = T;
};

template <auto M>
struct MemberTraits;
template <class C, class T, T C::*M>
struct MemberTraits<M> {
  using Class = C;
  using Type = T;
};

template <auto M>
void* memberAccess(void* object) {
  return &(static_cast<typename MemberTraits<M>::Class*>(object)->*M);
}

template <auto F>
bool* flagAccess(void* object) {
  static_assert(std::is_same_v<typename MemberTraits<F>::Type, bool>);
  return &(static_cast<typename MemberTraits<F>::Class*>(object)->*F);
}

template <class T>
const TypeDesc* nestedType() {
  return &typeOf<T>();
}

// The kind and nested type follow from the member's C++ type.
template <class T>
constexpr Kind kindOf() {
  if constexpr (std::is_same_v<T, Text>)
    return Kind::Text;
  else if constexpr (std::is_same_v<T, Int>)
    return Kind::Int;
  else if constexpr (std::is_same_v<T, Bool>)
    return Kind::Bool;
  else if constexpr (std::is_same_v<T, double>)
    return Kind::Double;
  else if constexpr (std::is_same_v<T, OptDecimal>)
    return Kind::Decimal;
  else if constexpr (std::is_same_v<T, OptDateTime>)
    return Kind::DateTime;
  else {
    static_assert(IsOptional<T>::value || IsVector<T>::value, "member type has no message kind");
    return Kind::Object;
  }
}

template <class T>
constexpr auto nestedOf() -> const TypeDesc* (*)() {
  if constexpr (IsVector<T>::value)
    return &nestedType<typename IsVector<T>::Value>;
  else if constexpr (kindOf<T>() == Kind::Object)
    return &nestedType<typename IsOptional<T>::Value>;
  else
    return nullptr;
}

template <auto M>
constexpr Field makeField(std::string_view element, Occurs occurs, bool* (*flag)(void*), bool qualified) {
  using T = typename MemberTraits<M>::Type;
  return Field{element,          kindOf<T>(), occurs,    qualified, nestedOf<T>(),
               &memberAccess<M>, flag,        sizeof(T), alignof(T)};
}

template <auto M, auto F>
constexpr Field optional(std::string_view element, bool qualified = false) {
  static_assert(!IsVector<typename MemberTraits<M>::Type>::value);
  return makeField<M>(element, Occurs::Optional, &flagAccess<F>, qualified);
}

template <auto M>
constexpr Field required(std::string_view element) {
  static_assert(!IsVector<typename MemberTraits<M>::Type>::value);
  return makeField<M>(element, Occurs::Required, nullptr, false);
}

// Repeating members hold message types only; a list of scalars does not occur in the schema.
template <auto M, auto F>
constexpr Field repeating(std::string_view element) {
  static_assert(IsVector<typename MemberTraits<M>::Type>::value);
  return makeField<M>(element, Occurs::Repeating, &flagAccess<F>, false);
}

template <auto M>
constexpr Field repeatingUnflagged(std::string_view element) {
  static_assert(IsVector<typename MemberTraits<M>::Type>::value);
  return makeField<M>(element, Occurs::Repeating, nullptr, false);
}

template <class T>
constexpr TypeDesc describe(std::string_view name, std::span<const Field> fields) {
  return TypeDesc{
      name,
      fields,
      [](void* o) -> void* { return &static_cast<std::optional<T>*>(o)->emplace(); },
      [](const void* o) -> const void* {
        auto& opt = *static_cast<const std::optional<T>*>(o);
        return opt ? &*opt : nullptr;
      },
      [](void* v) -> void* { return &static_cast<std::vector<T>*>(v)->emplace_back(); },
      [](const void* v) -> std::size_t { return static_cast<const std::vector<T>*>(v)->size(); },
      [](const void* v, std::size_t i) -> const void* {
        return &(*static_cast<const std::vector<T>*>(v))[i];
      },
      [](void* v, std::size_t n) { static_cast<std::vector<T>*>(v)->reserve(n); },
      sizeof(T),
  };
}

}  // namespace

// Element name = member name unless given; optional and repeating members use `<member>_Specified`.
#define OPT(m) optional<&S::m, &S::m##_Specified>(#m)
#define REQ(m) required<&S::m>(#m)
#define REP(m) repeating<&S::m, &S::m##_Specified>(#m)
#define TYPE(T, ...)                                                \
  template <>                                                       \
  const TypeDesc& typeOf<T>() {                                     \
    using S = T;                                                    \
    static constexpr Field kFields[] = {__VA_ARGS__};               \
    static_assert(sizeof kFields / sizeof kFields[0] <= 64,         \
                  "the reader tracks consumed members in 64 bits"); \
    static constexpr TypeDesc kType = describe<T>(#T, kFields);     \
    return kType;                                                   \
  }

// Leaf types first: a type's table refers to the tables of its nested types.

TYPE(errors, OPT(errorCode), OPT(errorDescription))
TYPE(ImpExpInterface_Res, OPT(webServiceReqId), OPT(result), REP(errors))

TYPE(ExchangeLogData, OPT(severity), REQ(text), OPT(url), OPT(id))
TYPE(ExchangeFaultData, REQ(faultText), OPT(faultUrl), REP(faultDetail))
TYPE(StandardFaultMessage, (optional<&S::standard, &S::standard_Specified>("standard", /*qualified=*/true)))

TYPE(partnerAddress, OPT(addrNo), OPT(addrName), OPT(addrStreet), OPT(addrCity), OPT(addrCtry),
     OPT(addrState), OPT(addrZip), OPT(addrRelation))
TYPE(partners, OPT(partnerType), REQ(partnerAddress))
TYPE(processBasedFields, OPT(officeExport))
TYPE(jobOrder, OPT(jobOrderId), OPT(jobOrderDate), OPT(jobOrderCreator), OPT(jobOrderComments), REP(partners),
     OPT(processBasedFields))

TYPE(partnerAddress2, OPT(addrNo), OPT(addrName), OPT(addrStreet), OPT(addrCity), OPT(addrCtry),
     OPT(addrState), OPT(addrZip), OPT(addrRelation))
TYPE(partners2, OPT(partnerType), REQ(partnerAddress))
TYPE(incoterm, OPT(code), OPT(desc))
TYPE(addCosts, (optional<&S::type_, &S::type_Specified>("type")), OPT(amount))
TYPE(paymentInformation, OPT(paymentType), OPT(paymentDate), OPT(paymentBankCode), OPT(paymentBankBranchCode),
     OPT(paymentGroupNumber), OPT(paymentGroupAmount))
TYPE(documents, OPT(docNo), OPT(docDate), OPT(docType))
TYPE(processBasedFields3, OPT(authorizedInvoiceNumber), OPT(invoiceType), OPT(cancelledInvoiceId),
     OPT(paymentTypeERP), OPT(additionalCosts), OPT(additionalCostsFOC), OPT(contanierNo), OPT(motType),
     OPT(preferredBWH), OPT(tradeCountry), OPT(tnRegNo), OPT(tpsApprovalId), OPT(tpsApprovalDate))
TYPE(additionalFields2, (optional<&S::type_, &S::type_Specified>("type")), OPT(value))
TYPE(item, OPT(itemNo), OPT(itemDesc), OPT(unitPrice), OPT(hsCode), OPT(statisticalQuantity),
     OPT(statisticalUoM), OPT(coo))
TYPE(deliveryNote, OPT(delNoteNo), OPT(delNoteLineNo), OPT(delNoteDate))
TYPE(order, OPT(orderNo), OPT(orderLineNo), OPT(orderDate))
TYPE(bom, OPT(no), (optional<&S::var_, &S::var_Specified>("var")))
TYPE(permissionInformation, OPT(applicationStatus), OPT(appliedAuthority), OPT(applicationDate),
     OPT(applicationCode), OPT(applicantName), OPT(applicationResultDate), OPT(permissionDocNo),
     OPT(permissionValidFrom), OPT(permissionValidTo))
TYPE(regimeSpecific, OPT(registrationType), OPT(refInvoiceNo), OPT(refInvoiceLineNo), OPT(refRegistrationNo),
     OPT(refRegistrationLineNo), OPT(quantity), OPT(quantityUoM), OPT(bwhCode), OPT(addInfo))
TYPE(oneToOneStock, OPT(stockKey))
TYPE(registrationInfo, OPT(registrationType), OPT(registrationNumber), OPT(registrationDate),
     OPT(registrationLineNo), OPT(registrationPackageCount), OPT(lineInformation), OPT(closureDate))
TYPE(processBasedFields2, OPT(proofOfExitDate), OPT(bwhCode), OPT(bwhUnloadingDate), OPT(bwhUnloadingQty),
     OPT(bwhUnloadingPackQty), OPT(generalBWH), OPT(damagedMaterial), OPT(bwhUnloadingComment),
     OPT(taxReceiptDate), OPT(SAPSDDocument), OPT(SAPBusProducer), OPT(serialNumber), OPT(palletLocation),
     OPT(truckArrivalDate), OPT(lineFOCFlag), OPT(numberPlate), OPT(urgentFlag), OPT(removedLine),
     OPT(countDiffJobOrder), OPT(surveillanceCertNo), OPT(surveillanceCertDate))
TYPE(additionalFields, (optional<&S::type_, &S::type_Specified>("type")), OPT(value))
TYPE(invoiceLine, OPT(lineNo), OPT(jobOrderLine), OPT(amount), OPT(amountCIF), OPT(nWeight), OPT(gWeight),
     OPT(quantity), (optional<&S::unit_, &S::unit_Specified>("unit")), OPT(cpcCode),
     OPT(businessUnitCodeSent), OPT(businessUnitCodeReceived), OPT(item), OPT(deliveryNote), OPT(order),
     OPT(bom), REP(permissionInformation), REP(regimeSpecific), REP(oneToOneStock), REP(registrationInfo),
     OPT(processBasedFields), REP(additionalFields))
TYPE(invoice, OPT(invoiceNo), OPT(invoiceDate), OPT(invGUID), OPT(customsDate), OPT(company), OPT(plant),
     OPT(operationGroup), OPT(totAmount), OPT(grossAmount), OPT(discount), OPT(currency), OPT(gWeight),
     OPT(nWeight), OPT(invCreator), OPT(focFlag), OPT(manualInvoice), OPT(numberOfPackages),
     OPT(billOfLading), OPT(houseBillofLading), REP(partners), OPT(incoterm), REP(addCosts),
     OPT(paymentInformation), REP(documents), OPT(processBasedFields), REP(additionalFields),
     repeatingUnflagged<&S::invoiceLine>("invoiceLine"))

TYPE(ImpExpInterface, OPT(actionCode), OPT(webServiceReqId), OPT(processType), REQ(cb), OPT(jobOrder),
     REP(invoice))

#undef TYPE
#undef REP
#undef REQ
#undef OPT

std::span<const TypeDesc* const> allTypes() {
#define DRV_MSG_TYPE_ADDRESS(T) &typeOf<T>(),
  static const TypeDesc* const kAll[] = {DRV_MSG_TYPES(DRV_MSG_TYPE_ADDRESS)};
#undef DRV_MSG_TYPE_ADDRESS
  return kAll;
}

}  // namespace drv::msg::schema
