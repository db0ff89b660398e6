#include "joborder/job_order_carried_mapping.h"

#include <charconv>
#include <tuple>

#include "common/console.h"
#include "convert/Fonksiyonlar.h"
#include "convert/code_translations.h"
#include "invoice/address_book.h"
#include "joborder/job_order_mapping.h"
#include "service/partner_mapping.h"

namespace drv::joborder {
namespace {

using service::ColumnMapping;
using K = LineFieldKind;

constexpr std::string_view kShipName = "SHIPNAME";

constexpr LineFieldType kLineFieldTypes[] = {
    {"UNITDELIVERY", "addFUnitDelivery", K::Unit},
    {"CONVERSIONFACTOR", "addFConversationFactor", K::Number},
    {"TACNUMBER", "tacNumber", K::AsSent},
    {"MANUFACTURER", "manufacturer", K::AsSent},
    {"BRANDNAME", "brandName", K::AsSent},
    {"MODELNAME", "modelName", K::AsSent},
    {"MARKETNAME", "marketName", K::AsSent},
    {"IMEIPARTS", "imeiParts", K::AsSent},
    {"IMEINUMBER", "imeiNumber", K::AsSent},
    {"DESCRIPTION", "description", K::AsSent},
    {"PURPOSE", "purpose", K::AsSent},
    {"VEHICLEBRAND", "vehicleBrand", K::AsSent},
    {"MODELDETAIL", "modelDetail", K::AsSent},
    {"MODELYEAR", "modelYear", K::Integer},
    {"ENGINECAPACITY", "engineCapacity", K::Number},
    {"COLOR", "color", K::AsSent},
    {"CYLINDERCOUNT", "cylinderCount", K::Integer},
    {"ENGINENUMBER", "ENGINENUMBER", K::AsSent},
    {"SEATCOUNT", "seatCount", K::Integer},
    {"FINALPACKAGE", "finalPackage", K::AsSent},
    {"DESTINATIONTYPE", "destinationType", K::AsSent},
    {"IPRORNOT", "iprOrNot", K::Flag},
    {"IPPERMISSIONNO", "ipPermissionNo", K::AsSent},
    {"IPPERMISSIONDATE", "ipPermissionDate", K::Date},
    {"ENDCUSTOMER", "endCustomer", K::AsSent},
    {"ACTUALARRIVAL", "actualArrival", K::Date},
    {"BANDEROLEPARTSEXIST", "banderolePartsExist", K::Flag},
    {"SHIPPINGPURPOSE", "shippingPurpose", K::AsSent},
    {"RDCENTERDOCUSAGE", "rdCenterDocUsage", K::Flag},
    {"VEHICLEDELIVERYPLACE", "vehicleDeliveryPlace", K::AsSent},
    {"EXEMPTIONCOMMITMENT", "exemptionCommitment", K::Flag},
    {"EXEMPTIONCOMMITID", "exemptionCommitId", K::AsSent},
    {"EXEMPTIONCOMMITDATE", "exemptionCommitDate", K::Date},
    {"IMEIPARTSEXIST", "imeiPartsExist", K::Flag},
    {"NAVIGATIONEXISTS", "navigationExists", K::Flag},
    {"KORVALINKEXISTS", "korvalinkExists", K::Flag},
    {"MAPCOMMANDERSHIP", "mapCommanderShip", K::Flag},
    {"MAPCOMMANDERSHIPDESC", "mapCommanderShipDesc", K::AsSent},
    {"OZONEPERMISSION", "ozonePermission", K::Flag},
    {"TESTPERIODEND", "testPeriodEnd", K::Date},
    {"VINNUMBER", "VINNUMBER", K::AsSent},
    {"REMAININGSCRAPDESC", "remainingScrapDesc", K::AsSent},
    {"REMAININGSCRAPWEIGHT", "remainingScrapWeight", K::Number},
    {"REMAININGSCRAPPRICE", "remainingScrapPrice", K::Number},
    {"GEAR_TYPE", "gear_Type", K::AsSent},
    {"FUEL_TYPE", "fuel_Type", K::AsSent},
    {"ENGINE_POWER", "engine_Power", K::AsSent},
    {"WS_CUSTOMER", "ws_Customer", K::AsSent},
    {"ORDERTYPE", "orderType", K::AsSent},
};

// The flag columns of a stored line that must never stay without a value.
constexpr std::string_view kLineFlags[] = {
    "iprOrNot",         "banderolePartsExist", "rdCenterDocUsage", "exemptionCommitment", "imeiPartsExist",
    "navigationExists", "korvalinkExists",     "mapCommanderShip", "ozonePermission",
};

// After the zero date-time of the desktop product (1899-12-30 00:00).
bool afterZero(const DateTime& t) {
  return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millis) >
         std::make_tuple(1899, 12, 30, 0, 0, 0, 0);
}

const std::optional<msg::processBasedFields3>& invoicePbf(const msg::invoice& i) {
  return i.processBasedFields;
}
const std::optional<msg::paymentInformation>& payment(const msg::invoice& i) {
  return i.paymentInformation;
}

// A text member of an optional block of the invoice, written as sent when the block is there and
// the member was sent.
template <class Block>
ColumnMapping<msg::invoice> invoiceBlockText(std::string_view column,
                                             const std::optional<Block>& (*block)(const msg::invoice&),
                                             std::string Block::*member, bool Block::*flag) {
  return {column, kNotRegistered,
          [block, flag](const msg::invoice& i) { return block(i).has_value() && (*block(i)).*flag; },
          [block, member](const msg::invoice& i) { return db::Value((*block(i)).*member); }};
}

const msg::additionalFields2* lastShipName(const msg::invoice& i) {
  const msg::additionalFields2* last = nullptr;
  for (const msg::additionalFields2& f : i.additionalFields)
    if (f.type_ == kShipName) last = &f;
  return last;
}

// A bill of lading's two columns: the number before the first "/", and the rest as its date text.
ColumnMapping<msg::invoice> billNumber(std::string_view column, std::string msg::invoice::*member,
                                       bool msg::invoice::*flag) {
  return {column, kNotRegistered, [flag](const msg::invoice& i) { return i.*flag; },
          [member](const msg::invoice& i) { return db::Value(convert::PlakaDuzelt(i.*member)); }};
}
ColumnMapping<msg::invoice> billDate(std::string_view column, std::string msg::invoice::*member,
                                     bool msg::invoice::*flag) {
  return {column, kNotRegistered, [flag](const msg::invoice& i) { return i.*flag; },
          [member](const msg::invoice& i) {
            std::string date = convert::PlakaDuzeltAfterSlash(i.*member);
            return date.empty() ? db::Value() : db::Value(std::move(date));
          }};
}

using PS = PermissionSource;
using P = msg::permissionInformation;

ColumnMapping<PS> permissionText(std::string_view column, std::string P::*member, bool P::*flag) {
  return {column, kNotRegistered, [flag](const PS& s) { return s.permission.*flag; },
          [member](const PS& s) { return db::Value(s.permission.*member); }};
}
ColumnMapping<PS> permissionDate(std::string_view column, std::optional<DateTime> P::*member, bool P::*flag) {
  return {column, kNotRegistered,
          [member, flag](const PS& s) {
            const std::optional<DateTime>& d = s.permission.*member;
            return s.permission.*flag && d && afterZero(d->toUtc());
          },
          [member](const PS& s) { return db::Value((s.permission.*member)->toUtc()); }};
}
ColumnMapping<PS> permissionFixed(std::string_view column, db::Value (*value)(const PS&)) {
  return {column, kNotRegistered, nullptr, value};
}

}  // namespace

// ---- stored invoice ------------------------------------------------------------------------------

const service::MappingTable<msg::invoice>& carriedInvoiceColumns() {
  using I = msg::invoice;
  static const service::MappingTable<I> table{
      "DRV_Invoice",
      {
          invoiceBlockText<msg::processBasedFields3>(
              "pBFAuthorizedInvoiceNumber", &invoicePbf, &msg::processBasedFields3::authorizedInvoiceNumber,
              &msg::processBasedFields3::authorizedInvoiceNumber_Specified),
          invoiceBlockText<msg::paymentInformation>("paymentType", &payment,
                                                    &msg::paymentInformation::paymentType,
                                                    &msg::paymentInformation::paymentType_Specified),
          invoiceBlockText<msg::paymentInformation>("paymentBankCode", &payment,
                                                    &msg::paymentInformation::paymentBankCode,
                                                    &msg::paymentInformation::paymentBankCode_Specified),
          {"SHIPNAME", kNotRegistered, [](const I& i) { return lastShipName(i) != nullptr; },
           [](const I& i) { return db::Value(lastShipName(i)->value); }},
      }};
  return table;
}

const service::MappingTable<msg::invoice>& carriedBillOfLadingColumns() {
  using I = msg::invoice;
  static const service::MappingTable<I> table{
      "DRV_Invoice",
      {
          billNumber("billOfLading", &I::billOfLading, &I::billOfLading_Specified),
          billDate("billOfLadingDate", &I::billOfLading, &I::billOfLading_Specified),
          billNumber("houseBillOfLading", &I::houseBillofLading, &I::houseBillofLading_Specified),
          billDate("houseBillOfLadingDate", &I::houseBillofLading, &I::houseBillofLading_Specified),
      }};
  return table;
}

const service::MappingTable<msg::partners2>& carriedPartnerColumns() {
  using Partner = msg::partners2;
  static const service::MappingTable<Partner> table{
      "DRV_Partners",
      service::partnerAddressRows<Partner, msg::partnerAddress2>(
          {[](const Partner& p) -> const std::string& { return p.partnerType; },
           [](const Partner& p) -> const msg::partnerAddress2& { return invoice::addressOf(p); }},
          kNotRegistered, service::CountryText::Upper)};
  return table;
}

const service::MappingTable<PermissionSource>& permissionColumns() {
  static const service::MappingTable<PS> table{
      "DRV_PermissionInformation",
      {
          permissionText("applicationStatus", &P::applicationStatus, &P::applicationStatus_Specified),
          permissionText("appliedAuthority", &P::appliedAuthority, &P::appliedAuthority_Specified),
          permissionDate("applicationDate", &P::applicationDate, &P::applicationDate_Specified),
          // The key the row is found by, always (as a partner's).
          {"applicationCode", kNotRegistered, nullptr,
           [](const PS& s) { return db::Value(s.permission.applicationCode); }},
          permissionText("applicantName", &P::applicantName, &P::applicantName_Specified),
          permissionDate("applicationResultDate", &P::applicationResultDate,
                         &P::applicationResultDate_Specified),
          permissionText("permissionDocNo", &P::permissionDocNo, &P::permissionDocNo_Specified),
          permissionDate("permissionValidFrom", &P::permissionValidFrom, &P::permissionValidFrom_Specified),
          permissionDate("permissionValidTo", &P::permissionValidTo, &P::permissionValidTo_Specified),
          permissionFixed("basvuruGonderildi", [](const PS&) { return db::Value::boolean(true); }),
          permissionFixed("basvuruGonderilmeZamani", [](const PS& s) { return db::Value(s.sentAt); }),
          permissionFixed("sonucGonderildi", [](const PS&) { return db::Value::boolean(true); }),
          permissionFixed("sonucGonderilmeZamani", [](const PS& s) { return db::Value(s.sentAt); }),
          permissionFixed("deleted", [](const PS&) { return db::Value::boolean(false); }),
      }};
  return table;
}

const service::MappingTable<CountryOfOriginSource>& countryOfOriginColumns() {
  using S = CountryOfOriginSource;
  static const service::MappingTable<S> table{
      "DRV_InvoiceLine",
      {
          {"coo", kNotRegistered,
           [](const S& s) { return s.processType == "EX" && s.line.item && s.line.item->coo_Specified; },
           [](const S& s) { return db::Value(convert::UlkeKodu_ISOA2TOGUMRUK(s.c, s.line.item->coo)); }},
      }};
  return table;
}

// ---- typed invoice-line attributes ----------------------------------------------------------------

std::span<const LineFieldType> carriedLineFieldTypes() {
  return kLineFieldTypes;
}

const LineFieldType* carriedLineFieldType(std::string_view type) {
  for (const LineFieldType& t : kLineFieldTypes)
    if (t.type == type) return &t;
  return nullptr;
}

const service::MappingTable<msg::additionalFields>& carriedLineFieldColumns() {
  using F = msg::additionalFields;
  static const service::MappingTable<F> table = [] {
    service::MappingTable<F> t{"DRV_InvoiceLine", {}};
    for (const LineFieldType& e : kLineFieldTypes)
      t.rows.push_back({e.column, kNotRegistered,
                        [e](const F& f) { return f.type_ == e.type && lineFieldValue(e.kind, f.value); },
                        [e](const F& f) { return *lineFieldValue(e.kind, f.value); }});
    return t;
  }();
  return table;
}

const service::MappingTable<db::RowSet>& lineFlagDefaults() {
  static const service::MappingTable<db::RowSet> table = [] {
    service::MappingTable<db::RowSet> t{"DRV_InvoiceLine", {}};
    for (std::string_view column : kLineFlags)
      t.rows.push_back({column, kNotRegistered,
                        [column](const db::RowSet& line) { return line.field(column).asText().empty(); },
                        [](const db::RowSet&) { return db::Value("0"); }});
    return t;
  }();
  return table;
}

bool SetCarriedLineField(db::RowSet& storedLine, const msg::additionalFields& f, int JOBORDER_STATUS,
                         int GuncellemeSeviye) {
  const LineFieldType* t = carriedLineFieldType(f.type_);
  if (!t) return false;
  const service::UpdateGate gate{JOBORDER_STATUS, GuncellemeSeviye};
  if (std::optional<std::string> error = lineFieldConversionError(*t, f.value)) WriteConsol(*error);
  service::applyMapping(storedLine, f, carriedLineFieldColumns(), gate);
  service::applyMapping(storedLine, storedLine, lineFlagDefaults(), gate);
  return true;
}

// ---- child rows of a job-order line ----------------------------------------------------------------

const service::MappingTable<msg::additionalFields>& jolAdditionalFieldColumns() {
  using F = msg::additionalFields;
  static const service::MappingTable<F> table{
      "DRV_jolAdditionalFields",
      {
          {"type", kFull, nullptr, [](const F& f) { return db::Value(f.type_); }},
          {"value", kFull, nullptr, [](const F& f) { return db::Value(f.value); }},
          {"deleted", kFull, nullptr, [](const F&) { return db::Value::boolean(false); }},
      }};
  return table;
}

const service::MappingTable<msg::oneToOneStock>& jolOneToOneStockColumns() {
  using O = msg::oneToOneStock;
  static const service::MappingTable<O> table{
      "DRV_jolOneToOneStock",
      {
          // The key the row is found by, always (see the invoice partners).
          {"stockKey", kEveryLevel, nullptr, [](const O& o) { return db::Value(o.stockKey); }},
          {"deleted", kEveryLevel, nullptr, [](const O&) { return db::Value::boolean(false); }},
      }};
  return table;
}

}  // namespace drv::joborder
