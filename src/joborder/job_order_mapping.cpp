#include "joborder/job_order_mapping.h"

#include <map>
#include <set>

#include "common/console.h"
#include "convert/Fonksiyonlar.h"
#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "service/partner_mapping.h"

namespace drv::joborder {
namespace {

using service::ColumnMapping;

const msg::partnerAddress kNoAddress{};

// The present lines (by line number) of the present invoice rows with this GUID. `deleted` NULL is
// present on both sides.
const std::string kPresentLinesOfInvoice =
    "SELECT il.line_No FROM DRV_InvoiceLine il WITH (NOLOCK) "
    "JOIN DRV_Invoice i WITH (NOLOCK) ON i.InvoiceID = il.InvoiceID "
    "WHERE i.invGUID = ? AND " +
    db::liveRow("i") + " AND " + db::liveRow("il");

db::Value text(std::string_view s) {
  return db::Value(s);
}

// The address fields copied from a job-order partner to the invoice-partner shape.
struct AddressCopy {
  std::string msg::partnerAddress::*from;
  void (msg::partnerAddress2::*to)(std::string);
};
const AddressCopy kAddressCopy[] = {
    {&msg::partnerAddress::addrNo, &msg::partnerAddress2::set_addrNo},
    {&msg::partnerAddress::addrName, &msg::partnerAddress2::set_addrName},
    {&msg::partnerAddress::addrStreet, &msg::partnerAddress2::set_addrStreet},
    {&msg::partnerAddress::addrCity, &msg::partnerAddress2::set_addrCity},
    {&msg::partnerAddress::addrCtry, &msg::partnerAddress2::set_addrCtry},
    {&msg::partnerAddress::addrState, &msg::partnerAddress2::set_addrState},
    {&msg::partnerAddress::addrRelation, &msg::partnerAddress2::set_addrRelation},
    {&msg::partnerAddress::addrZip, &msg::partnerAddress2::set_addrZip},
};

std::string lineWarning(std::string_view HVKJobOrderID, int32_t jobOrderLine) {
  return "Güncellenmek istenen job order line tescil aşamasında. İş Emri No: " + std::string(HVKJobOrderID) +
         " İş Emri Satır: " + std::to_string(jobOrderLine) + " (cpcCode,urgentFlag)";
}

}  // namespace

bool JFCU(int JOBORDER_STATUS, int GuncellemeSeviye, std::string_view AlanSeviyeler) {
  if (JOBORDER_STATUS != kUpdateJobOrder) return true;
  if (AlanSeviyeler.empty()) return false;  // no entry at all
  return service::UpdateGate{JOBORDER_STATUS, GuncellemeSeviye}.allows(AlanSeviyeler);
}

// ---- header and partners ----

const service::MappingTable<msg::jobOrder>& jobOrderColumns() {
  using J = msg::jobOrder;
  static const service::MappingTable<J> table{
      "DRV_JobOrder",
      {
          {"HVKJobOrderID", kFull, nullptr, [](const J& j) { return text(j.jobOrderId); }},
          service::utcColumn<J>("JobOrderDate", kFull, &J::jobOrderDate, &J::jobOrderDate_Specified),
          service::asSent<J>("JobOrderCreator", kFull, &J::jobOrderCreator, &J::jobOrderCreator_Specified),
          {"messageTime", kFull, nullptr, [](const J&) { return db::Value(DateTime::now()); }},
          service::asSent<J>("JobOrderComments", kNotRegistered, &J::jobOrderComments,
                             &J::jobOrderComments_Specified),
      }};
  return table;
}

void SetJobOrderValues(db::RowSet& row, const msg::jobOrder& jo, int JOBORDER_STATUS, int GuncellemeSeviye) {
  service::applyMapping(row, jo, jobOrderColumns(), service::UpdateGate{JOBORDER_STATUS, GuncellemeSeviye});
}

JobOrderPartner::JobOrderPartner(const msg::partners& p, db::Connection& conn)
    : partner(p), address(p.partnerAddress ? *p.partnerAddress : kNoAddress), c(conn) {}

const service::MappingTable<JobOrderPartner>& joPartnerColumns() {
  using P = JobOrderPartner;
  static const service::MappingTable<P> table{
      "DRV_joPartners", service::partnerAddressRows<P, msg::partnerAddress>(
                            {[](const P& p) -> const std::string& { return p.partner.partnerType; },
                             [](const P& p) -> const msg::partnerAddress& { return p.address; },
                             [](const P& p) -> db::Connection& { return p.c; }},
                            "", service::CountryText::CustomsCode)};
  return table;
}

void SetjoPartnerValues(db::RowSet& row, const JobOrderPartner& p) {
  service::applyMapping(row, p, joPartnerColumns(), service::UpdateGate{});
}

msg::partners2 invoicePartnerOf(const msg::partners& p) {
  msg::partners2 out;
  out.set_partnerType(p.partnerType);
  msg::partnerAddress2& a = out.partnerAddress.emplace();
  const msg::partnerAddress& from = p.partnerAddress ? *p.partnerAddress : kNoAddress;
  for (const AddressCopy& f : kAddressCopy) (a.*f.to)(from.*f.from);
  return out;
}

// ---- lines ----

const service::MappingTable<JobOrderLineSource>& jobOrderLineColumns() {
  using S = JobOrderLineSource;
  static const service::MappingTable<S> table{
      "DRV_JobOrderLine",
      {
          {"invGUID", kFull, [](const S& s) { return s.line.lineNo_Specified; },
           [](const S& s) { return text(s.invoice.invGUID); }},
          {"jobOrderLine", kFull, [](const S& s) { return s.line.jobOrderLine_Specified; },
           [](const S& s) { return db::Value(s.line.jobOrderLine); }},
          {"line_No", kFull, [](const S& s) { return s.line.lineNo_Specified; },
           [](const S& s) { return db::Value(s.line.lineNo); }},
          {"quantity", kNotRegistered, [](const S& s) { return s.line.quantity_Specified; },
           [](const S& s) { return service::decimalOrNull(s.line.quantity); }},
      }};
  return table;
}

const service::MappingTable<JobOrderLineSource>& jobOrderLineDeclarationColumns() {
  using S = JobOrderLineSource;
  static const service::MappingTable<S> table{
      "DRV_JobOrderLine",
      {
          {"cpcCode", kEveryLevel, [](const S& s) { return s.line.cpcCode_Specified; },
           [](const S& s) { return text(s.line.cpcCode); }},
          {"urgentFlag", kEveryLevel,
           [](const S& s) {
             return s.line.processBasedFields && s.line.processBasedFields->urgentFlag_Specified;
           },
           [](const S& s) { return db::Value::boolean(s.line.processBasedFields->urgentFlag); }},
      }};
  return table;
}

void SetJobOrderLineValues(db::RowSet& row, LineRow state, const JobOrderLineSource& src, int JOBORDER_STATUS,
                           int GuncellemeSeviye, std::string_view HVKJobOrderID,
                           msg::ImpExpInterface_Res& answer,
                           const std::function<declaration::TescilDurumlariType()>& declared) {
  // A new row is written whole, whatever the update level.
  const service::UpdateGate gate = state == LineRow::New
                                       ? service::UpdateGate{kNewJobOrder, GuncellemeSeviye}
                                       : service::UpdateGate{JOBORDER_STATUS, GuncellemeSeviye};
  service::applyMapping(row, src, jobOrderLineColumns(), gate);
  if (!gate.allows(kEveryLevel)) return;
  // A new row has no stored line of its number, so nothing can be declared from it yet.
  if (state == LineRow::Existing) {
    const declaration::TescilDurumlariType t = declared();
    if (t.IthalatVar || t.IhracatVar) {
      const std::string warning = lineWarning(HVKJobOrderID, src.line.jobOrderLine);
      answer.AppendError("172", warning);
      WriteConsol("172-" + warning);
      return;
    }
  }
  service::applyMapping(row, src, jobOrderLineDeclarationColumns(), gate);
}

const service::MappingTable<msg::regimeSpecific>& jolRegimeSpecificColumns() {
  using R = msg::regimeSpecific;
  static const service::MappingTable<R> table{
      "DRV_jolRegimeSpecific",
      {
          service::asSent<R>("registrationType", kEveryLevel, &R::registrationType,
                             &R::registrationType_Specified),
          service::asSent<R>("refInvoiceNo", kEveryLevel, &R::refInvoiceNo, &R::refInvoiceNo_Specified),
          service::asSent<R>("refInvoiceLineNo", kEveryLevel, &R::refInvoiceLineNo,
                             &R::refInvoiceLineNo_Specified),
          service::asSent<R>("refRegistrationNo", kEveryLevel, &R::refRegistrationNo,
                             &R::refRegistrationNo_Specified),
          service::asSent<R>("refRegistrationLineNo", kEveryLevel, &R::refRegistrationLineNo,
                             &R::refRegistrationLineNo_Specified),
          service::decimalColumn<R>("quantity", kEveryLevel, &R::quantity, &R::quantity_Specified),
          {"quantitiyUoM", kEveryLevel, [](const R& r) { return r.quantityUoM_Specified; },
           [](const R& r) { return db::Value(convert::OlcuBirimiDonustur(r.quantityUoM)); }},
          service::asSent<R>("bwhCode", kEveryLevel, &R::bwhCode, &R::bwhCode_Specified),
          service::asSent<R>("addInfo", kEveryLevel, &R::addInfo, &R::addInfo_Specified),
          {"fromCustomer", kEveryLevel, nullptr, [](const R&) { return db::Value::boolean(true); }},
      }};
  return table;
}

void SetjolRegimeSpecificValues(db::RowSet& row, const msg::regimeSpecific& r, int JOBORDER_STATUS,
                                int GuncellemeSeviye) {
  service::applyMapping(row, r, jolRegimeSpecificColumns(),
                        service::UpdateGate{JOBORDER_STATUS, GuncellemeSeviye});
}

// ---- stored invoice lines ----

namespace {

// The invoice GUIDs of the request, each once, in the order of the request.
std::vector<std::string> invoiceGuids(const msg::ImpExpInterface& r) {
  std::vector<std::string> guids;
  std::set<std::string_view> seen;
  for (const msg::invoice& inv : r.invoice)
    if (seen.insert(inv.invGUID).second) guids.push_back(inv.invGUID);
  return guids;
}

}  // namespace

std::vector<db::Statement> InvoiceLineValidationReads(const msg::ImpExpInterface& r) {
  std::vector<db::Statement> reads;
  for (const std::string& guid : invoiceGuids(r))
    reads.push_back({kPresentLinesOfInvoice, {db::Value(guid)}});
  return reads;
}

InvoiceLineValidationType ImpExpInterfaceInvoiceLineValidation(const msg::ImpExpInterface& r,
                                                               const std::vector<db::Rows>& rows) {
  InvoiceLineValidationType out;
  std::map<std::string, std::set<int32_t>, std::less<>> present;  // by invGUID
  const std::vector<std::string> guids = invoiceGuids(r);
  for (size_t g = 0; g < guids.size(); ++g) {
    std::set<int32_t>& lines = present[guids[g]];
    const db::Rows& read = rows.at(g);
    for (size_t i = 0; i < read.size(); ++i)
      if (!read.at(i, 0).isNull()) lines.insert(read.at(i, 0).asInt());
  }
  for (const msg::invoice& inv : r.invoice) {
    const std::set<int32_t>& lines = present.find(inv.invGUID)->second;
    for (const msg::invoiceLine& l : inv.invoiceLine) {
      if (lines.count(l.lineNo)) continue;
      out.notFoundLinesExists = true;
      out.notFoundLines += out.notFoundLines.empty() ? std::string(kNotFoundLinesPrefix) : std::string(", ");
      out.notFoundLines += "İş Emri Satır=" + std::to_string(l.jobOrderLine) + " invGUID=" + inv.invGUID +
                           " LineNo=" + std::to_string(l.lineNo);
    }
  }
  return out;
}

InvoiceLineValidationType ImpExpInterfaceInvoiceLineValidation(db::Connection& c,
                                                               const msg::ImpExpInterface& r) {
  return ImpExpInterfaceInvoiceLineValidation(r, c.queryAll(InvoiceLineValidationReads(r)));
}

}  // namespace drv::joborder
