#include "service/schema/tables.h"

#include <strings.h>
#include <stdexcept>

namespace drv::schema {
namespace {

constexpr int kDefaultText = 255;
constexpr int kLongText = -1;

ColumnDef col(std::string n, ColKind kind, int len = 0) {
  ColumnDef c;
  c.name = std::move(n);
  c.kind = kind;
  c.length = len;
  return c;
}
ColumnDef txt(std::string n, int len = kDefaultText) {
  return col(std::move(n), ColKind::Text, len);
}
ColumnDef longTxt(std::string n) {
  return txt(std::move(n), kLongText);
}
ColumnDef integer(std::string n) {
  return col(std::move(n), ColKind::Int);
}
ColumnDef dec(std::string n) {
  return col(std::move(n), ColKind::Decimal);
}
ColumnDef dbl(std::string n) {
  return col(std::move(n), ColKind::Double);
}
ColumnDef dt(std::string n) {
  return col(std::move(n), ColKind::DateTime);
}
ColumnDef bit(std::string n) {
  return col(std::move(n), ColKind::Bool);
}
ColumnDef ident(std::string n) {
  ColumnDef c = col(std::move(n), ColKind::Int);
  c.identity = true;
  return c;
}

// The columns the start-up upgrade adds to older databases, in the upgrade's order: table, column,
// SQL Server type text, default written into existing rows.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* type;
  const char* defaultValue;
};
constexpr AddedColumn kAddedColumns[] = {
    {"DRV_Invoice", "SHIPNAME", "varchar(50)", ""},
    {"DRV_InvoiceLine", "shippingPurpose", "varchar(1)", ""},
    {"DRV_InvoiceLine", "finalPackage", "varchar(50)", ""},
    {"DRV_InvoiceLine", "ipPermissionNo", "varchar(30)", ""},
    {"DRV_InvoiceLine", "ipPermissionDate", "datetime", ""},
    {"DRV_InvoiceLine", "permitsToBeTaken", "varchar(20)", ""},
    {"DRV_InvoiceLine", "subjectToHandling", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "packSubjToHandling", "int", ""},
    {"DRV_InvoiceLine", "tacNumber", "varchar(10)", ""},
    {"DRV_InvoiceLine", "manufacturer", "varchar(100)", ""},
    {"DRV_InvoiceLine", "brandName", "varchar(100)", ""},
    {"DRV_InvoiceLine", "modelName", "varchar(100)", ""},
    {"DRV_InvoiceLine", "marketName", "varchar(100)", ""},
    {"DRV_InvoiceLine", "imeiParts", "varchar(100)", ""},
    {"DRV_InvoiceLine", "imeiNumber", "varchar(100)", ""},
    {"DRV_InvoiceLine", "description", "varchar(100)", ""},
    {"DRV_InvoiceLine", "purpose", "varchar(100)", ""},
    {"DRV_InvoiceLine", "investIntenciveNo", "varchar(10)", ""},
    {"DRV_InvoiceLine", "investIntenciveLine", "varchar(5)", ""},
    {"DRV_InvoiceLine", "vehicleBrand", "varchar(30)", ""},
    {"DRV_InvoiceLine", "modelDetail", "varchar(50)", ""},
    {"DRV_InvoiceLine", "modelYear", "int", ""},
    {"DRV_InvoiceLine", "engineCapacity", "numeric(13,4)", ""},
    {"DRV_InvoiceLine", "color", "varchar(50)", ""},
    {"DRV_InvoiceLine", "cylinderCount", "int", ""},
    {"DRV_InvoiceLine", "seatCount", "int", ""},
    {"DRV_InvoiceLine", "destinationType", "varchar(20)", ""},
    {"DRV_InvoiceLine", "iprOrNot", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "endCustomer", "varchar(100)", ""},
    {"DRV_InvoiceLine", "actualArrival", "datetime", ""},
    {"DRV_InvoiceLine", "banderolePartsExist", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "rdCenterDocUsage", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "vehicleDeliveryPlace", "varchar(20)", ""},
    {"DRV_InvoiceLine", "exemptionCommitment", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "exemptionCommitId", "varchar(30)", ""},
    {"DRV_InvoiceLine", "exemptionCommitDate", "datetime", ""},
    {"DRV_InvoiceLine", "imeiPartsExist", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "navigationExists", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "korvalinkExists", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "mapCommanderShip", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "mapCommanderShipDesc", "varchar(50)", ""},
    {"DRV_InvoiceLine", "ozonePermission", "varchar(1)", "'0'"},
    {"DRV_InvoiceLine", "testPeriodEnd", "datetime", ""},
    {"DRV_InvoiceLine", "remainingScrapDesc", "varchar(30)", ""},
    {"DRV_InvoiceLine", "remainingScrapWeight", "numeric(13,4)", ""},
    {"DRV_InvoiceLine", "remainingScrapPrice", "numeric(18,4)", ""},
    {"DRV_InvoiceLine", "gear_Type", "varchar(20)", ""},
    {"DRV_InvoiceLine", "fuel_Type", "varchar(20)", ""},
    {"DRV_InvoiceLine", "engine_Power", "varchar(20)", ""},
    {"DRV_InvoiceLine", "ws_Customer", "varchar(100)", ""},
    {"DRV_InvoiceLine", "hsCode_Ex", "varchar(16)", ""},
    {"DRV_Invoice", "IIKS", "varchar(20)", ""},
    {"DRV_Invoice", "billOfLadingDate", "varchar(20)", ""},
    {"DRV_Invoice", "houseBillOfLadingDate", "varchar(20)", ""},
    {"DRV_Invoice", "ATRDURUMU", "int", "0"},
    {"DRV_InvoiceLine", "orderType", "varchar(3)", ""},
    // The service's own: the token of the log write that made an entry (message_log.cpp).
    {"DRV_Message", "LogToken", "varchar(32)", ""},
    // The service's own: what a log entry offers a repeated call (replay.h).
    {"DRV_Message", "ReplayOf", "int", ""},
};

std::vector<TableDef> buildTables() {
  std::vector<TableDef> t;

  t.push_back({"DRV_Invoice",
               {ident("InvoiceID"),
                txt("invGUID", 100),
                bit("deleted"),
                txt("InvoiceNo"),
                dt("InvoiceDate"),
                txt("INVOICEREFERENCEERP"),
                txt("InvoiceType"),
                txt("billOfLading"),
                txt("houseBillOfLading"),
                txt("BTBFormNo"),
                dt("BTBFormTarihi"),
                txt("company"),
                txt("currency"),
                dt("customsDate"),
                dec("discount"),
                txt("focFlag"),
                bit("fromCustomer"),
                dec("grossAmount"),
                dec("gWeight"),
                txt("incotermCode"),
                txt("incotermDesc"),
                txt("invCreator"),
                txt("manuelInvoice"),
                dt("messageTime"),
                integer("numberOfPackages"),
                dec("nWeight"),
                txt("operationGroup"),
                txt("PALLETREFERENCE"),
                txt("paymentBankCode"),
                dt("paymentDate"),
                dec("paymentGroupAmount"),
                txt("paymentGroupNumber"),
                txt("paymentType"),
                dec("pBFadditionalCosts"),
                dec("pBFadditionalCostsFOC"),
                txt("pBFAuthorizedInvoiceNumber"),
                txt("pBFcancelledInvoiceId"),
                txt("pBFInvoiceType"),
                txt("pBFMotType"),
                txt("pBFpreferredBWH"),
                txt("pBFtpsApprovalDate"),
                txt("pBFtpsApprovalId"),
                txt("pBFtradeCountry"),
                txt("plant"),
                dec("totAmount")},
               {"InvoiceID"},
               {"invGUID"},
               {{"IX_DRV_Invoice_invGUID", {"invGUID", "deleted"}, {}}}});

  t.push_back({"DRV_InvoiceLine",
               {ident("InvoiceLineID"),
                integer("InvoiceID"),
                integer("line_No"),
                bit("deleted"),
                dbl("addFConversationFactor"),
                txt("addFUnitDelivery"),
                dec("amount"),
                dec("amountCIF"),
                txt("businessUnitCodeReceived"),
                txt("businessUnitCodeSent"),
                txt("COMISSIONNUMBER"),
                txt("coo"),
                dt("delNoteDate"),
                integer("delNoteLineNo"),
                txt("delNoteNo"),
                txt("ENGINENUMBER"),
                dec("gWeight"),
                txt("hsCode"),
                txt("IPRCertificate"),
                txt("IPRLine"),
                dbl("IPRQUANTITY"),
                txt("IPRUNITDELIVERY"),
                longTxt("itemDesc"),
                txt("itemNo"),
                txt("lineFOCFlag"),
                dec("nWeight"),
                dt("orderDate"),
                integer("orderLineNo"),
                txt("orderNo"),
                txt("PRODUCTIONNUMBER"),
                dec("quantity"),
                txt("sapBusProducer"),
                txt("sapSDDocument"),
                txt("serialNumber"),
                dec("statisticalQuantity"),
                txt("statisticalUoM"),
                txt("unit"),
                dec("UnitPrice"),
                dbl("VATRATE"),
                txt("VATRATETYPE"),
                txt("VINNUMBER")},
               {"InvoiceLineID"},
               {"InvoiceID", "line_No"},
               {}});

  t.push_back({"DRV_Partners",
               {ident("ID"), integer("InvoiceID"), txt("partnerType"), txt("addrNo"), txt("addrName"),
                txt("addrSreet"), txt("addrCity"), txt("addrCtry"), txt("addrState"), txt("addrZip"),
                txt("addrRelation"), bit("deleted")},
               {"ID"},
               {"InvoiceID", "partnerType", "addrNo"},
               {{"IX_DRV_Partners_InvoiceID", {"InvoiceID", "partnerType"}, {}}}});

  t.push_back({"DRV_InvAddCosts",
               {ident("ID"), integer("InvoiceID"), txt("type"), dec("amount"), bit("deleted")},
               {"ID"},
               {"InvoiceID", "type"},
               {{"IX_DRV_InvAddCosts_InvoiceID", {"InvoiceID", "type"}, {}}}});

  t.push_back({"DRV_InvAdditionalFields",
               {ident("ID"), integer("InvoiceID"), txt("type"), longTxt("value"), bit("deleted")},
               {"ID"},
               {"InvoiceID", "type"},
               {{"IX_DRV_InvAdditionalFields_InvoiceID", {"InvoiceID", "type"}, {}}}});

  t.push_back({"DRV_InvLineAdditionalFields",
               {ident("ID"), integer("InvoiceLineID"), txt("type"), longTxt("value"), bit("deleted")},
               {"ID"},
               {"InvoiceLineID", "type"},
               {{"IX_DRV_InvLineAdditionalFields_LineID", {"InvoiceLineID", "type"}, {}}}});

  t.push_back({"DRV_PermissionInformation",
               {ident("ID"), integer("InvoiceLineID"), txt("applicationCode"), txt("applicantName"),
                dt("applicationDate"), dt("applicationResultDate"), txt("applicationStatus"),
                txt("appliedAuthority"), bit("basvuruGonderildi"), dt("basvuruGonderilmeZamani"),
                bit("deleted"), txt("permissionDocNo"), dt("permissionValidFrom"), dt("permissionValidTo"),
                bit("sonucGonderildi"), dt("sonucGonderilmeZamani")},
               {"ID"},
               {"InvoiceLineID", "applicationCode"},
               {{"IX_DRV_PermissionInformation_LineID", {"InvoiceLineID", "applicationCode"}, {}}}});

  t.push_back({"DRV_JobOrder",
               {ident("JobOrderID"), txt("HVKJobOrderID", 100), bit("deleted"), longTxt("deletedComments"),
                bit("fromCustomer"), longTxt("JobOrderComments"), txt("JobOrderCreator"), dt("JobOrderDate"),
                dt("messageTime"), txt("pBFofficeExport"), txt("processType", 10)},
               {"JobOrderID"},
               {"HVKJobOrderID"},
               {{"IX_DRV_JobOrder_HVKJobOrderID", {"HVKJobOrderID", "deleted"}, {}}}});

  t.push_back({"DRV_JobOrderLine",
               {ident("JobOrderLineID"),   integer("JobOrderID"),
                integer("jobOrderLine"),   txt("invGUID", 100),
                integer("line_No"),        bit("deleted"),
                bit("countDiffJobOrder"),  txt("cpcCode"),
                txt("IPRCertificate"),     txt("IPRLine"),
                dbl("IPRQUANTITY"),        txt("IPRUNITDELIVERY"),
                dec("quantity"),           bit("RedreseIleCikarildi"),
                bit("removedLine"),        dt("surveillanceCertDate"),
                txt("surveillanceCertNo"), txt("TRIMBILLOFLADING"),
                bit("TRIMINDICATORHVK"),   txt("TRIMLOCATION"),
                bit("urgentFlag")},
               {"JobOrderLineID"},
               {"JobOrderID", "jobOrderLine"},
               {{"IX_DRV_JobOrderLine_JobOrderID", {"JobOrderID", "jobOrderLine"}, {}}}});

  t.push_back({"DRV_joPartners",
               {ident("ID"), integer("JobOrderID"), txt("partnerType"), txt("addrNo"), txt("addrName"),
                txt("addrSreet"), txt("addrCity"), txt("addrCtry"), txt("addrState"), txt("addrZip"),
                txt("addrRelation"), bit("deleted")},
               {"ID"},
               {"JobOrderID", "partnerType", "addrNo"},
               {{"IX_DRV_joPartners_JobOrderID", {"JobOrderID", "partnerType"}, {}}}});

  t.push_back({"DRV_jolAdditionalFields",
               {ident("ID"), integer("JobOrderLineID"), txt("type"), longTxt("value"), bit("deleted")},
               {"ID"},
               {"JobOrderLineID", "type"},
               {{"IX_DRV_jolAdditionalFields_LineID", {"JobOrderLineID", "type"}, {}}}});

  t.push_back({"DRV_jolOneToOneStock",
               {ident("ID"), integer("JobOrderLineID"), txt("stockKey"), bit("deleted")},
               {"ID"},
               {"JobOrderLineID", "stockKey"},
               {{"IX_DRV_jolOneToOneStock_LineID", {"JobOrderLineID", "stockKey"}, {}}}});

  t.push_back({"DRV_jolRegimeSpecific",
               {ident("jolRegimeSpecificID"), integer("JobOrderLineID"), txt("registrationType"),
                txt("refInvoiceNo"), integer("refInvoiceLineNo"), txt("refRegistrationNo"),
                integer("refRegistrationLineNo"), dec("quantity"), txt("quantitiyUoM"), txt("bwhCode"),
                longTxt("addInfo"), bit("fromCustomer"), bit("deleted")},
               {"jolRegimeSpecificID"},
               {"JobOrderLineID", "refRegistrationNo", "refRegistrationLineNo", "refInvoiceNo"},
               {}});

  t.push_back({"DOSYALAR",
               {ident("DOSYAID"), integer("DOSYANO"), integer("DOSYAYIL"), txt("BEYANTURU", 10),
                txt("REJIMKODU", 10), txt("TESCILNO", 50), dt("TESCILTARIHI"), bit("BEYANNAMEIPTAL")},
               {"DOSYAID"},
               {"DOSYAID"},
               {{"IX_DOSYALAR_TESCILNO", {"TESCILNO"}, {}}},
               true});

  t.push_back(
      {"WSMESAJ",
       {ident("WSMESAJID"), integer("DOSYAID"), integer("WSTIPI"), integer("WSSTATU"), longTxt("WSSTATUSTR")},
       {"WSMESAJID"},
       {"WSMESAJID"},
       {{"IX_WSMESAJ_DOSYAID", {"DOSYAID", "WSTIPI"}, {}}},
       true});

  t.push_back({"DRV_PreDeclaration",
               {ident("PreDeclarationID"), integer("TavroDosyaID"), txt("cpcCode"),
                integer("PreDeclarationNo"), txt("PreDeclarationType"), integer("PreDeclarationYear")},
               {"PreDeclarationID"},
               {"PreDeclarationID"},
               {{"IX_DRV_PreDeclaration_DosyaID", {"TavroDosyaID"}, {}}}});

  t.push_back({"DRV_PreDeclarationLine",
               {ident("PreDeclarationLineID"), integer("PreDeclarationID"), integer("InvoiceLineID"),
                integer("jobOrderLineID"), integer("KalemDigerID"), txt("hsCode"), dbl("quantity"),
                txt("unit"), bit("RedreseIleCikarildi")},
               {"PreDeclarationLineID"},
               {"PreDeclarationLineID"},
               {{"IX_DRV_PreDeclarationLine_InvoiceLineID", {"InvoiceLineID"}, {}},
                {"IX_DRV_PreDeclarationLine_JobOrderLineID", {"jobOrderLineID"}, {}},
                {"IX_DRV_PreDeclarationLine_PreDeclID", {"PreDeclarationID"}, {}}}});

  t.push_back({"DRV_BWH",
               {ident("ID"), integer("InvoiceLineID"), integer("PreDeclarationLineID"),
                longTxt("bwhUnloadingComment"), dt("bwhUnloadingDate"), integer("bwhUnloadingPackQty"),
                dec("bwhUnloadingQty"), txt("damagedMaterial"), bit("deleted"), integer("jobOrderLineNo"),
                txt("HVKJobOrderID", 100), txt("urgentFlag")},
               {"ID"},
               {"InvoiceLineID", "PreDeclarationLineID"},
               {{"IX_DRV_BWH_InvoiceLineID", {"InvoiceLineID", "PreDeclarationLineID"}, {}}}});

  t.push_back(
      {"DRV_Redrese",
       {ident("RedreseID"), integer("JobOrderID"), longTxt("RedreseComments"), dt("RedreseGelisZamani"),
        longTxt("RedreseXML"), integer("Statu"), integer("Tipi"), txt("webServiceReqId")},
       {"RedreseID"},
       {"RedreseID"},
       {{"IX_DRV_Redrese_JobOrderID", {"JobOrderID"}, {}}}});

  t.push_back({"DRV_Alarm",
               {ident("AlarmID"), dt("AlarmGelisZamani"), longTxt("AlarmMesaj"), integer("IlgiliRecordID"),
                integer("IlgiTipi"), bit("Okundu")},
               {"AlarmID"},
               {"AlarmID"},
               {}});

  t.push_back({"DRV_AlarmEtkilenen",
               {ident("ID"), integer("AlarmID"), longTxt("Aciklama"), integer("EtkilenenTuru"),
                txt("IlgiliKayitNo"), integer("IlgiliRecordID")},
               {"ID"},
               {"AlarmID", "EtkilenenTuru", "IlgiliRecordID"},
               {{"IX_DRV_AlarmEtkilenen_AlarmID", {"AlarmID", "EtkilenenTuru", "IlgiliRecordID"}, {}}}});

  t.push_back({"DRV_Message",
               {ident("MessageID"), dt("MessageTime"), txt("MessageType", 20), txt("ActionCode", 10),
                txt("webServiceReqId"), txt("processType", 10), txt("InOut", 10), longTxt("MessageXML"),
                longTxt("ResponseXML"), integer("insert_user"), integer("Status")},
               {"MessageID"},
               {"MessageID"},
               {}});

  t.push_back({"DRV_MessageReturn",
               {ident("ID"), integer("MessageID"), txt("errorCode", 20), longTxt("errorDescription")},
               {"ID"},
               {"ID"},
               {{"IX_DRV_MessageReturn_MessageID", {"MessageID"}, {}}}});

  t.push_back({"DRV_MessageRelation",
               {ident("MessageRelationID"), integer("MessageID"), txt("RelationType", 10),
                integer("RelationRecordId")},
               {"MessageRelationID"},
               {"MessageRelationID"},
               {{"IX_DRV_MessageRelation_MessageID", {"MessageID"}, {}}}});

  t.push_back(
      {"DRV_SABITLER", {ident("ID"), txt("GELENBANKAKODU"), txt("CALISILANBANKAKODU")}, {"ID"}, {"ID"}, {}});

  t.push_back(
      {"ADRES",
       {ident("ADRESID"), txt("FIRMAREFERANS", 100), txt("ADI"), integer("ADRESSAHIBICINSI"), txt("CADDE"),
        txt("ILILCE"), bit("IMZASIRKULERIBITIMTARIHIVAR"), bit("IPTAL"), integer("KIMLIKTURUKODU"),
        integer("MALIMUSAVIRKENDISI"), txt("POSTAKODU"), bit("TSC_MESAJGONDER"), txt("ULKEKODU", 10),
        bit("VEKALETBITIMTARIHIVAR"), txt("VERGINO", 50), integer("VERGINOTIPI")},
       {"ADRESID"},
       {"FIRMAREFERANS"},
       {{"IX_ADRES_FIRMAREFERANS", {"FIRMAREFERANS"}, {}}, {"IX_ADRES_VERGINO", {"VERGINO"}, {}}},
       true});

  t.push_back({"ULKELER",
               {txt("KODU", 10), txt("ISO_KOD_A2", 10)},
               {"KODU"},
               {"KODU"},
               {{"IX_ULKELER_ISO_KOD_A2", {"ISO_KOD_A2"}, {}}},
               true});

  t.push_back({"ODEMESEKILLERI", {txt("KODU", 20)}, {"KODU"}, {"KODU"}, {}, true});

  t.push_back({"PROGRAMSTATUS", {txt("NAME", 50), integer("APPINUSE")}, {"NAME"}, {"NAME"}, {}, true});

  // Created by the start-up upgrade; described here so every dialect agrees on its shape.
  TableDef test{"DRV_DBTEST", {ident("ID"), txt("TESTDATA", 10)}, {"ID"}, {"ID"}, {}};
  test.upgradeCreates = true;
  test.columns[1].sqlType = "varchar(10)";
  t.push_back(std::move(test));

  // Each machine's share in the program status (service/program_status.h): a row per machine with
  // a call in progress, renewed while it lasts. Created by the upgrade.
  TableDef shares{"DRV_AppInUse", {txt("Machine", 100), dt("Heartbeat")}, {"Machine"}, {"Machine"}, {}};
  shares.upgradeCreates = true;
  t.push_back(std::move(shares));

  int order = 0;
  for (const AddedColumn& a : kAddedColumns) {
    ColumnDef c = columnOfSqlServerType(a.column, a.type);
    c.defaultValue = a.defaultValue;
    c.upgrade = true;
    c.upgradeOrder = order++;
    for (TableDef& td : t)
      if (td.name == a.table) td.columns.push_back(c);
  }
  return t;
}

}  // namespace

ColumnDef columnOfSqlServerType(std::string name, const std::string& type) {
  ColumnDef c = col(std::move(name), ColKind::Text);
  c.sqlType = type;
  if (type.rfind("varchar(", 0) == 0) {
    c.length = std::stoi(type.substr(8));
  } else if (type == "int") {
    c.kind = ColKind::Int;
  } else if (type == "datetime") {
    c.kind = ColKind::DateTime;
  } else if (type.rfind("numeric(", 0) == 0) {
    c.kind = ColKind::Decimal;
    c.precision = std::stoi(type.substr(8));
    c.scale = std::stoi(type.substr(type.find(',') + 1));
  }
  return c;
}

const ColumnDef* TableDef::column(std::string_view n) const {
  for (const ColumnDef& c : columns)
    if (c.name.size() == n.size() && strncasecmp(c.name.data(), n.data(), n.size()) == 0) return &c;
  return nullptr;
}

const std::vector<TableDef>& allTables() {
  static const std::vector<TableDef> tables = buildTables();
  return tables;
}

const TableDef& table(std::string_view name) {
  for (const TableDef& t : allTables())
    if (t.name.size() == name.size() && strncasecmp(t.name.data(), name.data(), name.size()) == 0) return t;
  throw std::out_of_range("unknown table " + std::string(name));
}

void registerNaturalKeys() {
  for (const TableDef& t : allTables()) db::registerNaturalKey(t.name, t.naturalKey);
}

}  // namespace drv::schema
