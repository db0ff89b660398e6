#include "followup/bonded_warehouse.h"

#include <algorithm>

#include "convert/Fonksiyonlar.h"
#include "convert/regional_settings.h"
#include "db/live_first.h"
#include "service/operation_frame.h"

namespace drv::followup {
namespace {

using service::OperationCall;
using service::Outcome;

// The live invoice first, then its live line.
const std::string kInvoiceLine =
    "SELECT il.InvoiceLineID, il.InvoiceID FROM DRV_InvoiceLine il WITH (NOLOCK) "
    "JOIN DRV_Invoice i WITH (NOLOCK) ON i.InvoiceID = il.InvoiceID "
    "WHERE i.invGUID = ? AND il.line_No = ? ORDER BY " +
    db::liveFirstOrderBy("InvoiceID", "i") + ", " + db::liveFirstOrderBy("InvoiceLineID", "il");

constexpr std::string_view kFileByRegistration =
    "SELECT DOSYAID FROM DOSYALAR WITH (NOLOCK) WHERE TESCILNO = ? ORDER BY DOSYAID DESC";

constexpr std::string_view kLineInFile =
    "SELECT CASE WHEN EXISTS (SELECT 1 FROM DRV_PreDeclarationLine pl WITH (NOLOCK) "
    "JOIN DRV_PreDeclaration p WITH (NOLOCK) ON p.PreDeclarationID = pl.PreDeclarationID "
    "WHERE pl.InvoiceLineID = ? AND p.TavroDosyaID = ?) THEN 1 ELSE 0 END";

const std::string kPreDeclarationLineColumns =
    "SELECT pl.PreDeclarationLineID, pl.PreDeclarationID FROM DRV_PreDeclarationLine pl WITH (NOLOCK) "
    "JOIN DRV_PreDeclaration p WITH (NOLOCK) ON p.PreDeclarationID = pl.PreDeclarationID "
    "WHERE pl.InvoiceLineID = ? ";
constexpr std::string_view kNewestFirst = " ORDER BY p.PreDeclarationYear DESC, p.PreDeclarationNo DESC";
const std::string kPreDeclarationLineInFile =
    kPreDeclarationLineColumns + "AND p.TavroDosyaID = ?" + std::string(kNewestFirst);
// Without a file: the pre-declarations of the customs procedures that lead into a bonded warehouse.
const std::string kPreDeclarationLineByProcedure =
    kPreDeclarationLineColumns + "AND (p.cpcCode LIKE '71%' OR p.cpcCode LIKE '72%' OR p.cpcCode = '9999')" +
    std::string(kNewestFirst);

constexpr std::string_view kDischargeTime = "DISCHARGETIME";

struct State {
  bool failed = false;
  service::arrayOfRecordID declarations;  // PreDeclarationID, distinct, in the order first met
};

void addOnce(service::arrayOfRecordID& ids, int32_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The file a registration number names, when a pre-declaration of the invoice line is in it.
std::optional<int32_t> fileOf(db::Connection& c, const msg::invoiceLine& line, int32_t InvoiceLineID) {
  if (line.registrationInfo.empty()) return std::nullopt;
  const msg::registrationInfo& first = line.registrationInfo.front();
  if (!first.registrationNumber_Specified || first.registrationNumber.empty()) return std::nullopt;
  std::optional<db::Field> file = c.scalar(kFileByRegistration, {db::Value(first.registrationNumber)});
  if (!file) return std::nullopt;
  int32_t DOSYAID = file->asInt();
  if (c.scalar(kLineInFile, {db::Value(InvoiceLineID), db::Value(DOSYAID)})->asInt() != 1)
    return std::nullopt;
  return DOSYAID;
}

// The date of `current` with the time of a DISCHARGETIME value; nullopt when it does not parse.
std::optional<DateTime> withDischargeTime(const DateTime& current, const std::string& value) {
  std::optional<convert::TimeOfDay> t =
      convert::RegionalSettings::current().parseTime(convert::SaatDuzenle(value));
  if (!t) return std::nullopt;
  DateTime d = current;
  d.hour = t->hour, d.minute = t->minute, d.second = t->second, d.millis = t->millis;
  return d;
}

void writeRow(OperationCall& call, int BWH_STATUS, const msg::invoiceLine& line, int32_t InvoiceLineID,
              int32_t PreDeclarationLineID) {
  db::Connection& c = call.TavroDB;
  db::RowSet row = db::RowSet::open(c, "DRV_BWH", "InvoiceLineID = ? AND PreDeclarationLineID = ?",
                                    {db::Value(InvoiceLineID), db::Value(PreDeclarationLineID)});
  row.first();
  std::optional<DateTime> unloading;  // the row's bwhUnloadingDate as this call leaves it
  if (row.eof()) {
    row.append();
    row.set("InvoiceLineID", db::Value(InvoiceLineID));
    row.set("PreDeclarationLineID", db::Value(PreDeclarationLineID));
  } else {
    unloading = row.field("bwhUnloadingDate").asOptionalDateTime();
    row.edit();
  }
  if (call.request.jobOrder) row.set("HVKJobOrderID", db::Value(call.request.jobOrder->jobOrderId));
  if (line.jobOrderLine > 0) row.set("jobOrderLineNo", db::Value(line.jobOrderLine));
  if (BWH_STATUS == kBwhEntry && line.processBasedFields) {
    const msg::processBasedFields2& p = *line.processBasedFields;
    service::applyMapping(row, p, unloadingColumns(), service::UpdateGate{});
    if (p.bwhUnloadingDate_Specified)
      unloading = p.bwhUnloadingDate ? std::optional<DateTime>(p.bwhUnloadingDate->toUtc()) : std::nullopt;
  }
  row.set("deleted", db::Value::boolean(BWH_STATUS == kBwhWithdrawal));
  if (BWH_STATUS == kBwhEntry) {
    for (const msg::additionalFields& f : line.additionalFields) {
      // A time without an unloading date to put it on has no meaning: it is passed over.
      if (f.type_ != kDischargeTime || !unloading || unloading->isZero()) continue;
      if (std::optional<DateTime> d = withDischargeTime(*unloading, f.value)) {
        unloading = d;
        row.set("bwhUnloadingDate", db::Value(*d));
      }
    }
  }
  row.post();
}

void entry(OperationCall& call, State& s, int BWH_STATUS, const msg::invoice& inv,
           const msg::invoiceLine& line) {
  db::Connection& c = call.TavroDB;
  db::Rows invoiceLine = c.query(kInvoiceLine, {db::Value(inv.invGUID), db::Value(line.lineNo)});
  std::optional<int32_t> InvoiceLineID, InvoiceID, PreDeclarationLineID, PreDeclarationID;
  if (!invoiceLine.empty()) {
    InvoiceLineID = invoiceLine.at(0, "InvoiceLineID").asInt();
    InvoiceID = invoiceLine.at(0, "InvoiceID").asInt();
    std::optional<int32_t> file = fileOf(c, line, *InvoiceLineID);
    db::Rows pl = file ? c.query(kPreDeclarationLineInFile, {db::Value(*InvoiceLineID), db::Value(*file)})
                       : c.query(kPreDeclarationLineByProcedure, {db::Value(*InvoiceLineID)});
    if (!pl.empty()) {
      PreDeclarationLineID = pl.at(0, "PreDeclarationLineID").asInt();
      PreDeclarationID = pl.at(0, "PreDeclarationID").asInt();
    }
  }
  if (InvoiceLineID && PreDeclarationLineID) {
    addOnce(call.RelationRecordIDs, *InvoiceID);
    addOnce(s.declarations, *PreDeclarationID);
    writeRow(call, BWH_STATUS, line, *InvoiceLineID, *PreDeclarationLineID);
    return;
  }
  s.failed = true;
  const std::string where = " (" + inv.invGUID + " - " + std::to_string(line.lineNo) + ")";
  const bool entryCode = BWH_STATUS == kBwhEntry;
  if (!InvoiceLineID) {
    if (entryCode)
      call.notice("193", "Antrepo bilgisi gönderilen fatura satırı mevcut değil" + where);
    else
      call.notice("194", "Antrepo bilgisi iptali gönderilen fatura satırı mevcut değil" + where);
  }
  if (entryCode)
    call.notice("999", "Antrepo bilgisi gönderilen ön beyanname satırı mevcut değil" + where);
  else
    call.notice("194", "Antrepo bilgisi iptali gönderilen ön beyanname satırı mevcut değil" + where);
}

}  // namespace

const service::MappingTable<msg::processBasedFields2>& unloadingColumns() {
  using P = msg::processBasedFields2;
  static const service::MappingTable<P> table{
      "DRV_BWH",
      {
          service::utcColumn<P>("bwhUnloadingDate", "", &P::bwhUnloadingDate, &P::bwhUnloadingDate_Specified),
          service::decimalColumn<P>("bwhUnloadingQty", "", &P::bwhUnloadingQty,
                                    &P::bwhUnloadingQty_Specified),
          service::asSent<P>("bwhUnloadingPackQty", "", &P::bwhUnloadingPackQty,
                             &P::bwhUnloadingPackQty_Specified),
          {"damagedMaterial", "", [](const P& p) { return p.damagedMaterial_Specified; },
           [](const P& p) { return service::flagText(p.damagedMaterial); }},
          service::asSent<P>("bwhUnloadingComment", "", &P::bwhUnloadingComment,
                             &P::bwhUnloadingComment_Specified),
          {"urgentFlag", "", [](const P& p) { return p.urgentFlag_Specified; },
           [](const P& p) { return service::flagText(p.urgentFlag); }},
      }};
  return table;
}

service::Operation AntrepoGirisKaydet(int BWH_STATUS) {
  service::OperationSteps<State> steps;
  steps.relationType = service::kRelationInvoice;
  steps.keys = [](const msg::ImpExpInterface& r, db::Connection&) {
    std::vector<service::CallKey> keys;
    for (const msg::invoice& inv : r.invoice)
      keys.push_back({std::string(service::kKeyInvoice), inv.invGUID});
    return keys;
  };
  steps.write = [BWH_STATUS](OperationCall& call, State& s) {
    for (const msg::invoice& inv : call.request.invoice)
      for (const msg::invoiceLine& line : inv.invoiceLine) entry(call, s, BWH_STATUS, inv, line);
    if (!s.failed) return Outcome::Commit;
    call.refuse("999", "Tüm işlemler geri alındı");
    return Outcome::Rollback;
  };
  // The pre-declarations join the entry just written (a new entry of their own when it failed).
  steps.afterLog = [](OperationCall& call, State& s, std::int32_t messageId) {
    call.log(service::kRelationDeclaration, s.declarations, messageId);
  };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::followup
