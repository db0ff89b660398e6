#include "invoice/invoice_mapping.h"

#include <charconv>
#include <string>

#include "common/console.h"
#include "common/datetime.h"
#include "convert/Fonksiyonlar.h"
#include "convert/code_translations.h"
#include "db/db.h"
#include "invoice/address_book.h"
#include "service/partner_mapping.h"

namespace drv::invoice {
namespace {

using service::ColumnMapping;
using service::decimalOrNull;
using service::flagText;
using service::utcOrNull;

// A row that reads a member of an optional sub-block: written only when the block is there and
// the member's presence flag is set.
template <class Source, class Block, class Member, class Convert>
ColumnMapping<Source> blockColumn(std::string_view column, std::string_view levels,
                                  const std::optional<Block>& (*block)(const Source&), Member Block::*member,
                                  bool Block::*flag, Convert convert) {
  return {column, levels,
          [block, flag](const Source& s) {
            const std::optional<Block>& b = block(s);
            return b.has_value() && (*b).*flag;
          },
          [block, member, convert](const Source& s) { return convert(s, (*block(s)).*member); }};
}

// Converters of blockColumn: (source, member value) -> column value.
constexpr auto kText = [](const auto&, const std::string& v) { return db::Value(v); };
constexpr auto kInt = [](const auto&, int32_t v) { return db::Value(v); };
constexpr auto kDecimal = [](const auto&, const std::optional<Decimal>& v) { return decimalOrNull(v); };
constexpr auto kUtc = [](const auto&, const std::optional<DateTime>& v) { return utcOrNull(v); };
constexpr auto kFlag = [](const auto&, bool v) { return flagText(v); };

// ---- header --------------------------------------------------------------------------------------

using IS = InvoiceSource;

const std::optional<msg::processBasedFields3>& invoicePbf(const IS& s) {
  return s.invoice.processBasedFields;
}
const std::optional<msg::incoterm>& incoterm(const IS& s) {
  return s.invoice.incoterm;
}
const std::optional<msg::paymentInformation>& payment(const IS& s) {
  return s.invoice.paymentInformation;
}

// A member of the invoice itself, guarded by its flag.
template <class Member, class Convert>
ColumnMapping<IS> invoiceColumn(std::string_view column, std::string_view levels,
                                Member msg::invoice::*member, bool msg::invoice::*flag, Convert convert) {
  return {column, levels, [flag](const IS& s) { return s.invoice.*flag; },
          [member, convert](const IS& s) { return convert(s, s.invoice.*member); }};
}

// The text form of a UTC date-time for a text column; NULL when the element carried no value.
db::Value utcText(const std::optional<DateTime>& t) {
  return t ? db::Value(t->toUtc().toDbText()) : db::Value();
}

// ---- lines ---------------------------------------------------------------------------------------

using LS = LineSource;

const std::optional<msg::item>& item(const LS& s) {
  return s.line.item;
}
const std::optional<msg::order>& order(const LS& s) {
  return s.line.order;
}
const std::optional<msg::deliveryNote>& deliveryNote(const LS& s) {
  return s.line.deliveryNote;
}
const std::optional<msg::processBasedFields2>& linePbf(const LS& s) {
  return s.line.processBasedFields;
}

template <class Member, class Convert>
ColumnMapping<LS> lineColumn(std::string_view column, std::string_view levels,
                             Member msg::invoiceLine::*member, bool msg::invoiceLine::*flag,
                             Convert convert) {
  return {column, levels, [flag](const LS& s) { return s.line.*flag; },
          [member, convert](const LS& s) { return convert(s, s.line.*member); }};
}

using K = LineFieldKind;

constexpr LineFieldType kLineAdditionalFields[] = {
    {"UNITDELIVERY", "addFUnitDelivery", K::Unit},
    {"CONVERSIONFACTOR", "addFConversationFactor", K::Number},
    {"VATRATE", "VATRATE", K::Number},
    {"VATRATETYPE", "VATRATETYPE", K::AsSent},
    {"IPRCERTIFICATE", "IPRCertificate", K::AsSent},
    {"IPRLINE", "IPRLine", K::AsSent},
    {"ENGINENUMBER", "ENGINENUMBER", K::AsSent},
    {"VINNUMBER", "VINNUMBER", K::AsSent},
    {"FINALPACKAGE", "finalPackage", K::AsSent},
    {"HSCODE_EX", "hsCode_Ex", K::AsSent},
    {"COMISSIONNUMBER", "COMISSIONNUMBER", K::AsSent},
    {"PRODUCTIONNUMBER", "PRODUCTIONNUMBER", K::AsSent},
    {"IPRUNITDELIVERY", "IPRUNITDELIVERY", K::Unit},
    {"IPRQUANTITY", "IPRQUANTITY", K::Number},
    {"SHIPPINGPURPOSE", "shippingPurpose", K::AsSent},
    {"IPPERMISSIONNO", "ipPermissionNo", K::AsSent},
    {"IPPERMISSIONDATE", "ipPermissionDate", K::Date},
    {"INVESTINCENTIVENO", "investIntenciveNo", K::AsSent},
    {"INVESTINCENTIVELINE", "investIntenciveLine", K::AsSent},
    {"ORDERTYPE", "orderType", K::AsSent},
};

// A decimal 32-bit integer: optional leading blanks and sign, then digits only.
std::optional<int32_t> parseInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The kind's name in the console line of an unreadable value.
std::string_view kindName(LineFieldKind kind) {
  switch (kind) {
    case K::Number:
      return "float";
    case K::Integer:
      return "integer";
    case K::Date:
      return "DateTime";
    default:
      return {};
  }
}

}  // namespace

bool IFCU(int INVOICE_STATUS, int GuncellemeSeviye, std::string_view AlanSeviyeler) {
  if (INVOICE_STATUS != 1) return true;
  // The gate allows every update for an empty list; a level is never the empty entry.
  return !AlanSeviyeler.empty() &&
         service::UpdateGate{INVOICE_STATUS, GuncellemeSeviye}.allows(AlanSeviyeler);
}

const service::MappingTable<IS>& saveHeaderColumns() {
  static const service::MappingTable<IS> table{
      "DRV_Invoice",
      {
          {"ATRDURUMU", "", [](const IS& s) { return s.newRow; },
           [](const IS&) { return db::Value(int32_t{0}); }},
          {"InvoiceType", "", [](const IS& s) { return s.request.processType_Specified; },
           [](const IS& s) { return db::Value(s.request.processType); }},
          {"deleted", "", {}, [](const IS&) { return db::Value::boolean(false); }},
          {"fromCustomer", "", {}, [](const IS&) { return db::Value::boolean(true); }},
          {"PALLETREFERENCE", kSeviye1, {}, [](const IS&) { return db::Value(); }},
          {"INVOICEREFERENCEERP", kSeviye1, {}, [](const IS&) { return db::Value(); }},
      }};
  return table;
}

const service::MappingTable<IS>& invoiceColumns() {
  using I = msg::invoice;
  using P = msg::processBasedFields3;
  auto plaka = [](const IS&, const std::string& v) { return db::Value(convert::PlakaDuzelt(v)); };
  auto plakaSonrasi = [](const IS&, const std::string& v) {
    return db::Value(convert::PlakaDuzeltAfterSlash(v));
  };
  auto ulke = [](const IS& s, const std::string& v) {
    return db::Value(convert::UlkeKodu_ISOA2TOGUMRUK(s.TavroDB, v));
  };
  static const service::MappingTable<IS> table{
      "DRV_Invoice",
      {
          {"invGUID", "", {}, [](const IS& s) { return db::Value(s.invoice.invGUID); }},
          invoiceColumn("InvoiceNo", kSeviye12, &I::invoiceNo, &I::invoiceNo_Specified, kText),
          invoiceColumn("InvoiceDate", kSeviye12, &I::invoiceDate, &I::invoiceDate_Specified, kUtc),
          invoiceColumn("customsDate", kSeviye1, &I::customsDate, &I::customsDate_Specified, kUtc),
          invoiceColumn("company", kSeviye1, &I::company, &I::company_Specified, kText),
          invoiceColumn("plant", kSeviye1, &I::plant, &I::plant_Specified, kText),
          invoiceColumn("operationGroup", kSeviye1, &I::operationGroup, &I::operationGroup_Specified, kText),
          invoiceColumn("gWeight", kSeviye1, &I::gWeight, &I::gWeight_Specified, kDecimal),
          invoiceColumn("nWeight", kSeviye1, &I::nWeight, &I::nWeight_Specified, kDecimal),
          invoiceColumn("invCreator", kSeviye1, &I::invCreator, &I::invCreator_Specified, kText),
          invoiceColumn("focFlag", kSeviye1, &I::focFlag, &I::focFlag_Specified, kFlag),
          invoiceColumn("manuelInvoice", kSeviye1, &I::manualInvoice, &I::manualInvoice_Specified, kFlag),
          invoiceColumn("numberOfPackages", kSeviye1, &I::numberOfPackages, &I::numberOfPackages_Specified,
                        kInt),
          invoiceColumn("billOfLading", kSeviye123, &I::billOfLading, &I::billOfLading_Specified, plaka),
          invoiceColumn("billOfLadingDate", kSeviye123, &I::billOfLading, &I::billOfLading_Specified,
                        plakaSonrasi),
          invoiceColumn("houseBillOfLading", kSeviye123, &I::houseBillofLading,
                        &I::houseBillofLading_Specified, plaka),
          invoiceColumn("houseBillOfLadingDate", kSeviye123, &I::houseBillofLading,
                        &I::houseBillofLading_Specified, plakaSonrasi),
          blockColumn<IS>("incotermCode", kSeviye123, &incoterm, &msg::incoterm::code,
                          &msg::incoterm::code_Specified, kText),
          blockColumn<IS>("incotermDesc", kSeviye123, &incoterm, &msg::incoterm::desc,
                          &msg::incoterm::desc_Specified, kText),
          blockColumn<IS>(
              "pBFMotType", kSeviye123, &invoicePbf, &P::motType, &P::motType_Specified,
              [](const IS&, const std::string& v) { return db::Value(convert::TasimaAraciDonustur(v)); }),
          blockColumn<IS>("pBFInvoiceType", kSeviye1, &invoicePbf, &P::invoiceType, &P::invoiceType_Specified,
                          kText),
          blockColumn<IS>("pBFcancelledInvoiceId", kSeviye1, &invoicePbf, &P::cancelledInvoiceId,
                          &P::cancelledInvoiceId_Specified, kText),
          blockColumn<IS>("pBFtpsApprovalId", kSeviye1, &invoicePbf, &P::tpsApprovalId,
                          &P::tpsApprovalId_Specified, kText),
          // A text column: the UTC value as database text; present without a value stores NULL.
          blockColumn<IS>("pBFtpsApprovalDate", kSeviye1, &invoicePbf, &P::tpsApprovalDate,
                          &P::tpsApprovalDate_Specified,
                          [](const IS&, const std::optional<DateTime>& v) { return utcText(v); }),
          invoiceColumn("totAmount", kSeviye12, &I::totAmount, &I::totAmount_Specified, kDecimal),
          invoiceColumn("grossAmount", kSeviye12, &I::grossAmount, &I::grossAmount_Specified, kDecimal),
          invoiceColumn("discount", kSeviye12, &I::discount, &I::discount_Specified, kDecimal),
          invoiceColumn("currency", kSeviye12, &I::currency, &I::currency_Specified, kText),
          blockColumn<IS>("pBFadditionalCosts", kSeviye12, &invoicePbf, &P::additionalCosts,
                          &P::additionalCosts_Specified, kDecimal),
          blockColumn<IS>("pBFadditionalCostsFOC", kSeviye12, &invoicePbf, &P::additionalCostsFOC,
                          &P::additionalCostsFOC_Specified, kDecimal),
          blockColumn<IS>("pBFpreferredBWH", kSeviye1, &invoicePbf, &P::preferredBWH,
                          &P::preferredBWH_Specified, kText),
          blockColumn<IS>("pBFtradeCountry", kSeviye1, &invoicePbf, &P::tradeCountry,
                          &P::tradeCountry_Specified, ulke),
          blockColumn<IS>("BTBFormNo", kSeviye1, &invoicePbf, &P::tnRegNo, &P::tnRegNo_Specified, kText),
          blockColumn<IS>("paymentType", kSeviye123, &payment, &msg::paymentInformation::paymentType,
                          &msg::paymentInformation::paymentType_Specified, kText),
          {"messageTime", "", {}, [](const IS&) { return db::Value(DateTime::now()); }},
      }};
  return table;
}

bool isHeaderAdditionalField(std::string_view type) {
  return type == kEkAlanIIKS || type == kEkAlanPalet || type == kEkAlanErpReferans;
}

void setHeaderAdditionalField(db::RowSet& header, const msg::additionalFields2& field) {
  if (field.type_ == kEkAlanIIKS) {
    header.set("IIKS", db::Value(field.value));
  } else if (field.type_ == kEkAlanPalet) {
    header.set("PALLETREFERENCE", db::Value(field.value));
  } else if (field.type_ == kEkAlanErpReferans) {
    header.set("INVOICEREFERENCEERP", db::Value(field.value));
    const std::string invoiceNo = header.field("InvoiceNo").asText();
    if (header.field("InvoiceType").asText() == "EX" && !field.value.empty() && invoiceNo.starts_with("CX")) {
      header.set("InvoiceNo", db::Value(field.value));
      header.set("INVOICEREFERENCEERP", db::Value(invoiceNo));
    }
  }
}

const service::MappingTable<PartnerSource>& partnerColumns() {
  using S = PartnerSource;
  static const service::MappingTable<S> table{
      "DRV_Partners", service::partnerAddressRows<S, msg::partnerAddress2>(
                          {[](const S& s) -> const std::string& { return s.partner.partnerType; },
                           [](const S& s) -> const msg::partnerAddress2& { return addressOf(s.partner); },
                           [](const S& s) -> db::Connection& { return s.TavroDB; }},
                          "", service::CountryText::CustomsCode)};
  return table;
}

const service::MappingTable<LS>& invoiceLineColumns() {
  using L = msg::invoiceLine;
  using P = msg::processBasedFields2;
  auto birim = [](const LS&, const std::string& v) { return db::Value(convert::OlcuBirimiDonustur(v)); };
  static const service::MappingTable<LS> table{
      "DRV_InvoiceLine",
      {
          {"line_No", "", {}, [](const LS& s) { return db::Value(s.line.lineNo); }},
          lineColumn("amount", kSeviye12, &L::amount, &L::amount_Specified, kDecimal),
          lineColumn("amountCIF", kSeviye12, &L::amountCIF, &L::amountCIF_Specified, kDecimal),
          lineColumn("quantity", kSeviye12, &L::quantity, &L::quantity_Specified, kDecimal),
          lineColumn("statisticalQuantity", kSeviye12, &L::quantity, &L::quantity_Specified, kDecimal),
          lineColumn("unit", kSeviye12, &L::unit_, &L::unit_Specified, birim),
          lineColumn("statisticalUoM", kSeviye12, &L::unit_, &L::unit_Specified, birim),
          blockColumn<LS>("UnitPrice", kSeviye12, &item, &msg::item::unitPrice,
                          &msg::item::unitPrice_Specified, kDecimal),
          lineColumn("gWeight", kSeviye1, &L::gWeight, &L::gWeight_Specified, kDecimal),
          lineColumn("nWeight", kSeviye1, &L::nWeight, &L::nWeight_Specified, kDecimal),
          lineColumn("businessUnitCodeSent", kSeviye1, &L::businessUnitCodeSent,
                     &L::businessUnitCodeSent_Specified, kText),
          // The received column takes the sent code too; the message's received code is not read.
          lineColumn("businessUnitCodeReceived", kSeviye1, &L::businessUnitCodeSent,
                     &L::businessUnitCodeSent_Specified, kText),
          {"coo", kSeviye1,
           [](const LS& s) { return s.processType == "EX" && s.line.item && s.line.item->coo_Specified; },
           [](const LS& s) {
             return db::Value(convert::UlkeKodu_ISOA2TOGUMRUK(s.TavroDB, s.line.item->coo));
           }},
          blockColumn<LS>("orderNo", kSeviye1, &order, &msg::order::orderNo, &msg::order::orderNo_Specified,
                          kText),
          blockColumn<LS>("orderLineNo", kSeviye1, &order, &msg::order::orderLineNo,
                          &msg::order::orderLineNo_Specified, kInt),
          blockColumn<LS>("orderDate", kSeviye1, &order, &msg::order::orderDate,
                          &msg::order::orderDate_Specified, kUtc),
          blockColumn<LS>("sapSDDocument", kSeviye1, &linePbf, &P::SAPSDDocument, &P::SAPSDDocument_Specified,
                          kText),
          blockColumn<LS>("sapBusProducer", kSeviye1, &linePbf, &P::SAPBusProducer,
                          &P::SAPBusProducer_Specified, kText),
          blockColumn<LS>("serialNumber", kSeviye1, &linePbf, &P::serialNumber, &P::serialNumber_Specified,
                          kText),
          blockColumn<LS>("lineFOCFlag", kSeviye1, &linePbf, &P::lineFOCFlag, &P::lineFOCFlag_Specified,
                          kFlag),
          blockColumn<LS>("hsCode", kSeviye1, &item, &msg::item::hsCode, &msg::item::hsCode_Specified, kText),
          blockColumn<LS>("itemNo", kSeviye12, &item, &msg::item::itemNo, &msg::item::itemNo_Specified,
                          [](const LS&, const std::string& v) { return db::Value(convert::Bosluksuz(v)); }),
          blockColumn<LS>("itemDesc", kSeviye12, &item, &msg::item::itemDesc, &msg::item::itemDesc_Specified,
                          kText),
          blockColumn<LS>("delNoteNo", kSeviye12, &deliveryNote, &msg::deliveryNote::delNoteNo,
                          &msg::deliveryNote::delNoteNo_Specified, kText),
          blockColumn<LS>("delNoteLineNo", kSeviye12, &deliveryNote, &msg::deliveryNote::delNoteLineNo,
                          &msg::deliveryNote::delNoteLineNo_Specified, kInt),
          blockColumn<LS>("delNoteDate", kSeviye12, &deliveryNote, &msg::deliveryNote::delNoteDate,
                          &msg::deliveryNote::delNoteDate_Specified, kUtc),
      }};
  return table;
}

const service::MappingTable<LS>& newLineDefaults() {
  auto zero = [](std::string_view column) {
    return ColumnMapping<LS>{column, "", {}, [](const LS&) { return db::Value("0"); }};
  };
  static const service::MappingTable<LS> table{
      "DRV_InvoiceLine",
      {
          zero("iprOrNot"),
          zero("banderolePartsExist"),
          zero("rdCenterDocUsage"),
          zero("exemptionCommitment"),
          zero("imeiPartsExist"),
          zero("navigationExists"),
          zero("korvalinkExists"),
          zero("mapCommanderShip"),
          zero("ozonePermission"),
          {"deleted", "", {}, [](const LS&) { return db::Value::boolean(false); }},
      }};
  return table;
}

std::optional<db::Value> lineFieldValue(LineFieldKind kind, std::string_view value) {
  switch (kind) {
    case K::AsSent:
      return db::Value(value);
    case K::Unit:
      return db::Value(convert::OlcuBirimiDonustur(value));
    case K::Number: {
      const convert::RegionalSettings ayarlar = convert::RegionalSettings::current();
      std::optional<double> n = ayarlar.parseNumber(convert::CorrectDecimalSpereator(value, ayarlar));
      return n ? std::optional<db::Value>(db::Value(*n)) : std::nullopt;
    }
    case K::Integer: {
      std::optional<int32_t> n = parseInteger(value);
      return n ? std::optional<db::Value>(db::Value(*n)) : std::nullopt;
    }
    case K::Date:
      try {
        return db::Value(convert::DRVWS_StrToDate(value));
      } catch (const convert::DateConversionError&) {
        return std::nullopt;
      }
    case K::Flag:
      return value.empty() ? std::nullopt : std::optional<db::Value>(db::Value(value));
  }
  return std::nullopt;
}

std::optional<std::string> lineFieldConversionError(const LineFieldType& t, std::string_view value) {
  const std::string_view kind = kindName(t.kind);
  if (kind.empty() || lineFieldValue(t.kind, value)) return std::nullopt;
  return "HATA: " + std::string(t.column) + " -> " + std::string(kind) + " dönüşüm hatası -> " +
         std::string(value);
}

std::span<const LineFieldType> lineAdditionalFieldColumns() {
  return kLineAdditionalFields;
}

service::MappedColumns lineAdditionalFieldMappedColumns() {
  service::MappedColumns out{"DRV_InvoiceLine", {}};
  for (const LineFieldType& c : kLineAdditionalFields) out.columns.push_back(c.column);
  return out;
}

bool setLineAdditionalField(db::RowSet& line, const msg::additionalFields& field) {
  const LineFieldType* rule = nullptr;
  for (const LineFieldType& c : kLineAdditionalFields) {
    if (c.type != field.type_) continue;
    rule = &c;
    break;
  }
  if (!rule) return false;
  if (std::optional<db::Value> v = lineFieldValue(rule->kind, field.value))
    line.set(rule->column, std::move(*v));
  else if (rule->kind == K::Date)
    WriteConsol(*lineFieldConversionError(*rule, field.value));
  return true;
}

}  // namespace drv::invoice
