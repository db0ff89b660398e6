// Message types of the `IDraveltoWS` interface: the request `ImpExpInterface` with its job-order and
// invoice trees, the answer `ImpExpInterface_Res`, and the XML/XSD functions generated from their
// descriptors (message_schema.h).
//
// Conventions of every type:
// - One member per child element, in element order. Element name = member name, except the members
//   `type_`, `var_` and `unit_`, which are the elements "type", "var" and "unit".
// - Kinds: text std::string, integer std::int32_t, boolean bool, decimal std::optional<drv::Decimal>,
//   date-time std::optional<drv::DateTime> (the sender's offset kept; use toUtc()), nested type
//   std::optional<T>, repeating member std::vector<T>.
// - Every optional and repeating member has a presence flag `<member>_Specified` (false on creation)
//   and a setter `set_<member>` that stores the value and raises the flag; nothing clears it. The
//   reader goes through the same path, so after a read the flag says whether the element was present,
//   also when it was present and empty. Required members (`cb`, `partnerAddress`, `text`, `faultText`)
//   and `invoiceLine` have no flag. The renamed members' flags are `type_Specified`, `var_Specified`,
//   `unit_Specified` (a name with "__" is reserved in C++).
// - Absent element: text empty, integer 0, boolean false, decimal/date-time/nested object null.
//   A present but empty decimal or date-time element is flagged and null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "common/decimal.h"

namespace pugi {
class xml_node;
}

namespace drv::msg {

// Namespace of the message types (and of the global elements of the request and the answer).
inline constexpr const char* kTypesNamespace = "urn:DraveltoWSIntf";
// Namespace of the interface `IDraveltoWS` (SOAPActions, ServiceTest).
inline constexpr const char* kInterfaceNamespace = "urn:DraveltoWSIntf-IDraveltoWS";

using Text = std::string;
using Int = std::int32_t;
using Bool = bool;
using OptDecimal = std::optional<drv::Decimal>;
using OptDateTime = std::optional<drv::DateTime>;

// An optional or repeating member with its presence flag and setter.
#define DRV_MSG_MEMBER_FLAG(Type, name, flag) \
  Type name{};                                \
  bool flag = false;                          \
  void set_##name(Type v) {                   \
    name = std::move(v);                      \
    flag = true;                              \
  }
#define DRV_MSG_MEMBER(Type, name) DRV_MSG_MEMBER_FLAG(Type, name, name##_Specified)

// ---- answer -------------------------------------------------------------------------------------

struct errors {
  DRV_MSG_MEMBER(Text, errorCode)
  DRV_MSG_MEMBER(Text, errorDescription)
  bool operator==(const errors&) const = default;
};

struct ImpExpInterface_Res {
  DRV_MSG_MEMBER(Text, webServiceReqId)
  DRV_MSG_MEMBER(Text, result)
  DRV_MSG_MEMBER(std::vector<msg::errors>, errors)

  // Appends one entry with both texts flagged. Touches neither `result` nor `errors_Specified`.
  void AppendError(std::string errorCode, std::string errorDescription);
  bool operator==(const ImpExpInterface_Res&) const = default;
};

// ---- exchange and fault types (in the schema only; nothing produces or reads them) ---------------

struct ExchangeLogData {
  DRV_MSG_MEMBER(Text, severity)
  Text text;
  DRV_MSG_MEMBER(Text, url)
  DRV_MSG_MEMBER(Text, id)
  bool operator==(const ExchangeLogData&) const = default;
};

struct ExchangeFaultData {
  Text faultText;
  DRV_MSG_MEMBER(Text, faultUrl)
  DRV_MSG_MEMBER(std::vector<ExchangeLogData>, faultDetail)
  bool operator==(const ExchangeFaultData&) const = default;
};

struct StandardFaultMessage {
  DRV_MSG_MEMBER(std::optional<ExchangeFaultData>, standard)  // namespace-qualified element
  bool operator==(const StandardFaultMessage&) const = default;
};

// ---- job-order header ---------------------------------------------------------------------------

struct partnerAddress {
  DRV_MSG_MEMBER(Text, addrNo)
  DRV_MSG_MEMBER(Text, addrName)
  DRV_MSG_MEMBER(Text, addrStreet)
  DRV_MSG_MEMBER(Text, addrCity)
  DRV_MSG_MEMBER(Text, addrCtry)
  DRV_MSG_MEMBER(Text, addrState)
  DRV_MSG_MEMBER(Text, addrZip)
  DRV_MSG_MEMBER(Text, addrRelation)
  bool operator==(const partnerAddress&) const = default;
};

struct partners {
  DRV_MSG_MEMBER(Text, partnerType)
  std::optional<msg::partnerAddress> partnerAddress;  // required; null when the element was absent
  bool operator==(const partners&) const = default;
};

struct processBasedFields {
  DRV_MSG_MEMBER(Text, officeExport)
  bool operator==(const processBasedFields&) const = default;
};

struct jobOrder {
  DRV_MSG_MEMBER(Text, jobOrderId)
  DRV_MSG_MEMBER(OptDateTime, jobOrderDate)
  DRV_MSG_MEMBER(Text, jobOrderCreator)
  DRV_MSG_MEMBER(Text, jobOrderComments)
  DRV_MSG_MEMBER(std::vector<msg::partners>, partners)
  DRV_MSG_MEMBER(std::optional<msg::processBasedFields>, processBasedFields)
  bool operator==(const jobOrder&) const = default;
};

// ---- invoice tree -------------------------------------------------------------------------------

struct partnerAddress2 {
  DRV_MSG_MEMBER(Text, addrNo)
  DRV_MSG_MEMBER(Text, addrName)
  DRV_MSG_MEMBER(Text, addrStreet)
  DRV_MSG_MEMBER(Text, addrCity)
  DRV_MSG_MEMBER(Text, addrCtry)
  DRV_MSG_MEMBER(Text, addrState)
  DRV_MSG_MEMBER(Text, addrZip)
  DRV_MSG_MEMBER(Text, addrRelation)
  bool operator==(const partnerAddress2&) const = default;
};

struct partners2 {
  DRV_MSG_MEMBER(Text, partnerType)
  std::optional<partnerAddress2> partnerAddress;  // required; null when the element was absent
  bool operator==(const partners2&) const = default;
};

struct incoterm {
  DRV_MSG_MEMBER(Text, code)
  DRV_MSG_MEMBER(Text, desc)
  bool operator==(const incoterm&) const = default;
};

struct addCosts {
  DRV_MSG_MEMBER_FLAG(Text, type_, type_Specified)  // element "type"
  DRV_MSG_MEMBER(OptDecimal, amount)
  bool operator==(const addCosts&) const = default;
};

struct paymentInformation {
  DRV_MSG_MEMBER(Text, paymentType)
  DRV_MSG_MEMBER(OptDateTime, paymentDate)
  DRV_MSG_MEMBER(Text, paymentBankCode)
  DRV_MSG_MEMBER(Text, paymentBankBranchCode)
  DRV_MSG_MEMBER(Text, paymentGroupNumber)
  DRV_MSG_MEMBER(OptDecimal, paymentGroupAmount)
  bool operator==(const paymentInformation&) const = default;
};

struct documents {
  DRV_MSG_MEMBER(Text, docNo)
  DRV_MSG_MEMBER(OptDateTime, docDate)
  DRV_MSG_MEMBER(Text, docType)
  bool operator==(const documents&) const = default;
};

struct processBasedFields3 {
  DRV_MSG_MEMBER(Text, authorizedInvoiceNumber)
  DRV_MSG_MEMBER(Text, invoiceType)
  DRV_MSG_MEMBER(Text, cancelledInvoiceId)
  DRV_MSG_MEMBER(Text, paymentTypeERP)
  DRV_MSG_MEMBER(OptDecimal, additionalCosts)
  DRV_MSG_MEMBER(OptDecimal, additionalCostsFOC)
  DRV_MSG_MEMBER(Text, contanierNo)
  DRV_MSG_MEMBER(Text, motType)
  DRV_MSG_MEMBER(Text, preferredBWH)
  DRV_MSG_MEMBER(Text, tradeCountry)
  DRV_MSG_MEMBER(Text, tnRegNo)
  DRV_MSG_MEMBER(Text, tpsApprovalId)
  DRV_MSG_MEMBER(OptDateTime, tpsApprovalDate)
  bool operator==(const processBasedFields3&) const = default;
};

struct additionalFields2 {
  DRV_MSG_MEMBER_FLAG(Text, type_, type_Specified)  // element "type"
  DRV_MSG_MEMBER(Text, value)
  bool operator==(const additionalFields2&) const = default;
};

struct item {
  DRV_MSG_MEMBER(Text, itemNo)
  DRV_MSG_MEMBER(Text, itemDesc)
  DRV_MSG_MEMBER(OptDecimal, unitPrice)
  DRV_MSG_MEMBER(Text, hsCode)
  DRV_MSG_MEMBER(OptDecimal, statisticalQuantity)
  DRV_MSG_MEMBER(Text, statisticalUoM)
  DRV_MSG_MEMBER(Text, coo)
  bool operator==(const item&) const = default;
};

struct deliveryNote {
  DRV_MSG_MEMBER(Text, delNoteNo)
  DRV_MSG_MEMBER(Int, delNoteLineNo)
  DRV_MSG_MEMBER(OptDateTime, delNoteDate)
  bool operator==(const deliveryNote&) const = default;
};

struct order {
  DRV_MSG_MEMBER(Text, orderNo)
  DRV_MSG_MEMBER(Int, orderLineNo)
  DRV_MSG_MEMBER(OptDateTime, orderDate)
  bool operator==(const order&) const = default;
};

struct bom {
  DRV_MSG_MEMBER(Text, no)
  DRV_MSG_MEMBER_FLAG(Text, var_, var_Specified)  // element "var"
  bool operator==(const bom&) const = default;
};

struct permissionInformation {
  DRV_MSG_MEMBER(Text, applicationStatus)
  DRV_MSG_MEMBER(Text, appliedAuthority)
  DRV_MSG_MEMBER(OptDateTime, applicationDate)
  DRV_MSG_MEMBER(Text, applicationCode)
  DRV_MSG_MEMBER(Text, applicantName)
  DRV_MSG_MEMBER(OptDateTime, applicationResultDate)
  DRV_MSG_MEMBER(Text, permissionDocNo)
  DRV_MSG_MEMBER(OptDateTime, permissionValidFrom)
  DRV_MSG_MEMBER(OptDateTime, permissionValidTo)
  bool operator==(const permissionInformation&) const = default;
};

struct regimeSpecific {
  DRV_MSG_MEMBER(Text, registrationType)
  DRV_MSG_MEMBER(Text, refInvoiceNo)
  DRV_MSG_MEMBER(Int, refInvoiceLineNo)
  DRV_MSG_MEMBER(Text, refRegistrationNo)
  DRV_MSG_MEMBER(Int, refRegistrationLineNo)
  DRV_MSG_MEMBER(OptDecimal, quantity)
  DRV_MSG_MEMBER(Text, quantityUoM)
  DRV_MSG_MEMBER(Text, bwhCode)
  DRV_MSG_MEMBER(Text, addInfo)
  bool operator==(const regimeSpecific&) const = default;
};

struct oneToOneStock {
  DRV_MSG_MEMBER(Text, stockKey)
  bool operator==(const oneToOneStock&) const = default;
};

struct registrationInfo {
  DRV_MSG_MEMBER(Text, registrationType)
  DRV_MSG_MEMBER(Text, registrationNumber)
  DRV_MSG_MEMBER(OptDateTime, registrationDate)
  DRV_MSG_MEMBER(Int, registrationLineNo)
  DRV_MSG_MEMBER(Int, registrationPackageCount)
  DRV_MSG_MEMBER(Text, lineInformation)
  DRV_MSG_MEMBER(OptDateTime, closureDate)
  bool operator==(const registrationInfo&) const = default;
};

struct processBasedFields2 {
  DRV_MSG_MEMBER(OptDateTime, proofOfExitDate)
  DRV_MSG_MEMBER(Text, bwhCode)
  DRV_MSG_MEMBER(OptDateTime, bwhUnloadingDate)
  DRV_MSG_MEMBER(OptDecimal, bwhUnloadingQty)
  DRV_MSG_MEMBER(Int, bwhUnloadingPackQty)
  DRV_MSG_MEMBER(Bool, generalBWH)
  DRV_MSG_MEMBER(Bool, damagedMaterial)
  DRV_MSG_MEMBER(Text, bwhUnloadingComment)
  DRV_MSG_MEMBER(OptDateTime, taxReceiptDate)
  DRV_MSG_MEMBER(Text, SAPSDDocument)
  DRV_MSG_MEMBER(Text, SAPBusProducer)
  DRV_MSG_MEMBER(Text, serialNumber)
  DRV_MSG_MEMBER(Text, palletLocation)
  DRV_MSG_MEMBER(OptDateTime, truckArrivalDate)
  DRV_MSG_MEMBER(Bool, lineFOCFlag)
  DRV_MSG_MEMBER(Text, numberPlate)
  DRV_MSG_MEMBER(Bool, urgentFlag)
  DRV_MSG_MEMBER(Bool, removedLine)
  DRV_MSG_MEMBER(Bool, countDiffJobOrder)
  DRV_MSG_MEMBER(Text, surveillanceCertNo)
  DRV_MSG_MEMBER(OptDateTime, surveillanceCertDate)
  bool operator==(const processBasedFields2&) const = default;
};

struct additionalFields {
  DRV_MSG_MEMBER_FLAG(Text, type_, type_Specified)  // element "type"
  DRV_MSG_MEMBER(Text, value)
  bool operator==(const additionalFields&) const = default;
};

struct invoiceLine {
  DRV_MSG_MEMBER(Int, lineNo)
  DRV_MSG_MEMBER(Int, jobOrderLine)
  DRV_MSG_MEMBER(OptDecimal, amount)
  DRV_MSG_MEMBER(OptDecimal, amountCIF)
  DRV_MSG_MEMBER(OptDecimal, nWeight)
  DRV_MSG_MEMBER(OptDecimal, gWeight)
  DRV_MSG_MEMBER(OptDecimal, quantity)
  DRV_MSG_MEMBER_FLAG(Text, unit_, unit_Specified)  // element "unit"
  DRV_MSG_MEMBER(Text, cpcCode)
  DRV_MSG_MEMBER(Text, businessUnitCodeSent)
  DRV_MSG_MEMBER(Text, businessUnitCodeReceived)
  DRV_MSG_MEMBER(std::optional<msg::item>, item)
  DRV_MSG_MEMBER(std::optional<msg::deliveryNote>, deliveryNote)
  DRV_MSG_MEMBER(std::optional<msg::order>, order)
  DRV_MSG_MEMBER(std::optional<msg::bom>, bom)
  DRV_MSG_MEMBER(std::vector<msg::permissionInformation>, permissionInformation)
  DRV_MSG_MEMBER(std::vector<msg::regimeSpecific>, regimeSpecific)
  DRV_MSG_MEMBER(std::vector<msg::oneToOneStock>, oneToOneStock)
  DRV_MSG_MEMBER(std::vector<msg::registrationInfo>, registrationInfo)
  DRV_MSG_MEMBER(std::optional<processBasedFields2>, processBasedFields)
  DRV_MSG_MEMBER(std::vector<msg::additionalFields>, additionalFields)
  bool operator==(const invoiceLine&) const = default;
};

struct invoice {
  DRV_MSG_MEMBER(Text, invoiceNo)
  DRV_MSG_MEMBER(OptDateTime, invoiceDate)
  DRV_MSG_MEMBER(Text, invGUID)
  DRV_MSG_MEMBER(OptDateTime, customsDate)
  DRV_MSG_MEMBER(Text, company)
  DRV_MSG_MEMBER(Text, plant)
  DRV_MSG_MEMBER(Text, operationGroup)
  DRV_MSG_MEMBER(OptDecimal, totAmount)
  DRV_MSG_MEMBER(OptDecimal, grossAmount)
  DRV_MSG_MEMBER(OptDecimal, discount)
  DRV_MSG_MEMBER(Text, currency)
  DRV_MSG_MEMBER(OptDecimal, gWeight)
  DRV_MSG_MEMBER(OptDecimal, nWeight)
  DRV_MSG_MEMBER(Text, invCreator)
  DRV_MSG_MEMBER(Bool, focFlag)
  DRV_MSG_MEMBER(Bool, manualInvoice)
  DRV_MSG_MEMBER(Int, numberOfPackages)
  DRV_MSG_MEMBER(Text, billOfLading)
  DRV_MSG_MEMBER(Text, houseBillofLading)
  DRV_MSG_MEMBER(std::vector<partners2>, partners)
  DRV_MSG_MEMBER(std::optional<msg::incoterm>, incoterm)
  DRV_MSG_MEMBER(std::vector<msg::addCosts>, addCosts)
  DRV_MSG_MEMBER(std::optional<msg::paymentInformation>, paymentInformation)
  DRV_MSG_MEMBER(std::vector<msg::documents>, documents)
  DRV_MSG_MEMBER(std::optional<processBasedFields3>, processBasedFields)
  DRV_MSG_MEMBER(std::vector<additionalFields2>, additionalFields)
  std::vector<msg::invoiceLine> invoiceLine;  // repeating, no presence flag
  bool operator==(const invoice&) const = default;
};

// ---- request ------------------------------------------------------------------------------------

struct ImpExpInterface {
  DRV_MSG_MEMBER(Text, actionCode)
  DRV_MSG_MEMBER(Text, webServiceReqId)
  DRV_MSG_MEMBER(Text, processType)
  Text cb;  // required
  DRV_MSG_MEMBER(std::optional<msg::jobOrder>, jobOrder)
  DRV_MSG_MEMBER(std::vector<msg::invoice>, invoice)
  bool operator==(const ImpExpInterface&) const = default;
};

#undef DRV_MSG_MEMBER
#undef DRV_MSG_MEMBER_FLAG

// ---- XML ----------------------------------------------------------------------------------------

// A request element whose content does not fit its kind. path() is the element's path from the
// request root, e.g. "ImpExpInterface/invoice[2]/invoiceLine/lineNo".
class ReadError : public std::runtime_error {
 public:
  ReadError(std::string path, const std::string& message);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

enum class WriteStyle {
  // As on the wire: the root element in kTypesNamespace, every flagged member written (also when
  // empty), so that reading the result gives the same object back.
  Message,
  // The message-log element: an unprefixed "ImpExpInterface" in no namespace, no type attributes,
  // and no empty nodes (empty texts, null values and nested elements left without content are omitted).
  Log,
};

// `element` is the request's "ImpExpInterface" element (its own name is not checked). Children are
// matched by local name, any prefix, any order, letter case included; unknown children and second
// occurrences of non-repeating members are ignored. Throws ReadError for an integer, boolean, decimal
// or date-time that does not parse (an empty integer or boolean included), and when the objects made
// would take more than `objectBudget` bytes (list entries, and texts longer than fit in their string); the
// error names the element where it was exceeded.
ImpExpInterface readImpExpInterface(const pugi::xml_node& element,
                                    std::size_t objectBudget = std::numeric_limits<std::size_t>::max());
ImpExpInterface_Res readImpExpInterfaceRes(const pugi::xml_node& element);

// Append the "ImpExpInterface" / "ImpExpInterface_Res" element as the last child of `parent`.
void writeImpExpInterface(pugi::xml_node parent, const ImpExpInterface& req, WriteStyle style);
void writeImpExpInterfaceRes(pugi::xml_node parent, const ImpExpInterface_Res& res);

// The Log style's "ImpExpInterface" element as text, indented by two spaces per level and without
// a trailing line break: what printing that element gives, made without building a document and
// allocated once at its size.
std::string logText(const ImpExpInterface& req);

// Appends a complexType per message type and the global elements "ImpExpInterface" and
// "ImpExpInterface_Res" to `schema` (an XML Schema "schema" element; its prefix is reused). Sets
// targetNamespace to kTypesNamespace when absent and declares a prefix for it when none is in scope.
// Throws std::invalid_argument when the schema has another target namespace or qualified local elements.
void appendXsdTypes(pugi::xml_node schema);

}  // namespace drv::msg
