#include "joborder/job_order_lines.h"

#include <algorithm>
#include <set>
#include <vector>

#include "convert/Fonksiyonlar.h"
#include "db/live_first.h"
#include "declaration/declaration_status.h"

namespace drv::joborder {
namespace {

constexpr std::string_view kMiktarFarki = "[MİKTAR FARKI]";

std::string lineRef(const SaveContext& s, int32_t n) {
  return "İş Emri No: " + s.jobOrderNumber() + " İş Emri Satır: " + std::to_string(n);
}

declaration::TescilDurumlariType declarations(const SaveContext& s, int32_t n) {
  return s.declarations.of(n);
}
bool anyDeclaration(const SaveContext& s, int32_t n) {
  declaration::TescilDurumlariType t = declarations(s, n);
  return t.AntrepoVar || t.TrimVar || t.IthalatVar || t.IhracatVar;
}
bool importOrExportDeclaration(const SaveContext& s, int32_t n) {
  declaration::TescilDurumlariType t = declarations(s, n);
  return t.IthalatVar || t.IhracatVar;
}

// Writes one column of the posted line row.
void writePosted(LineContext& l, std::string_view column, const db::Value& v) {
  l.row.edit();
  l.row.set(column, v);
  l.row.post();
}

// ---- additional fields that land in job-order line columns ----

using FieldHandler = bool (*)(SaveContext&, LineContext&, const msg::additionalFields&);

// An inward-processing column: frozen by an import or export declaration.
template <const char* Column, const char* Blocked>
bool inwardProcessing(SaveContext& s, LineContext& l, const msg::additionalFields& f) {
  if (importOrExportDeclaration(s, l.n())) {
    s.warn(std::string("Güncellenmek istenen job order line tescil aşamasında.") + Blocked +
           " güncellenemedi. " + lineRef(s, l.n()));
    return false;
  }
  writePosted(l, Column, db::Value(f.value));
  return true;
}
constexpr char kIPRCertificate[] = "IPRCertificate";
constexpr char kIPRLine[] = "IPRLine";
// The warning keeps its established spelling.
constexpr char kIPRCertificateBlocked[] = "IPRLCertificate";
constexpr char kIPRLineBlocked[] = "IPRLINE";

template <const char* Column>
bool textColumn(SaveContext&, LineContext& l, const msg::additionalFields& f) {
  writePosted(l, Column, db::Value(f.value));
  return true;
}
constexpr char kTRIMLOCATION[] = "TRIMLOCATION";
constexpr char kTRIMBILLOFLADING[] = "TRIMBILLOFLADING";

bool trimIndicator(SaveContext&, LineContext& l, const msg::additionalFields& f) {
  if (f.value != "X") return false;
  writePosted(l, "TRIMINDICATORHVK", db::Value::boolean(true));
  return true;
}

bool iprUnitDelivery(SaveContext&, LineContext& l, const msg::additionalFields& f) {
  writePosted(l, "IPRUNITDELIVERY", db::Value(convert::OlcuBirimiDonustur(f.value)));
  return true;
}

// A value that is no number leaves the column as it is, without a message.
bool iprQuantity(SaveContext&, LineContext& l, const msg::additionalFields& f) {
  const convert::RegionalSettings ayarlar = convert::RegionalSettings::current();
  std::optional<double> q = ayarlar.parseNumber(convert::CorrectDecimalSpereator(f.value, ayarlar));
  l.row.edit();
  if (q) l.row.set("IPRQUANTITY", db::Value(*q));
  l.row.post();
  return true;
}

struct AdditionalFieldRow {
  std::string_view type;
  std::string_view rule;
  FieldHandler apply;
};
constexpr AdditionalFieldRow kLineFields[] = {
    {"IPRCERTIFICATE", kEveryLevel, inwardProcessing<kIPRCertificate, kIPRCertificateBlocked>},
    {"IPRLINE", kEveryLevel, inwardProcessing<kIPRLine, kIPRLineBlocked>},
    {"TRIMINDICATOR", kNotRegistered, trimIndicator},
    {"TRIMLOCATION", kNotRegistered, textColumn<kTRIMLOCATION>},
    {"TRIMBILLOFLADING", kNotRegistered, textColumn<kTRIMBILLOFLADING>},
    {"IPRUNITDELIVERY", kNotRegistered, iprUnitDelivery},
    {"IPRQUANTITY", kNotRegistered, iprQuantity},
};

}  // namespace

namespace {
const std::vector<service::ChildRows::KeyColumn> kLineKey{{"jobOrderLine", true}};
}  // namespace

db::RowSet::Query JobOrderLinesRead(const std::string& HVKJobOrderID) {
  return {"DRV_JobOrderLine",
          "JobOrderID = " + db::liveFirstIdentity("DRV_JobOrder", "JobOrderID", "HVKJobOrderID"),
          {db::Value(HVKJobOrderID), db::Value(HVKJobOrderID)},
          db::Lock::NoLock,
          db::liveFirstOrderBy("JobOrderLineID")};
}

service::ChildRows JobOrderLines(db::Connection& c, db::RowSet rows) {
  return service::ChildRows(c, std::move(rows), kLineKey);
}

LineDeclarations::LineDeclarations(db::Connection& c, db::RowSet& lines) : byInvoice_(c) {
  for (lines.first(); !lines.eof(); lines.next()) posted(lines);
}

void LineDeclarations::posted(const db::RowSet& lines) {
  const db::Field& n = lines.field("jobOrderLine");
  if (n.isNull()) return;
  byNumber_[n.asInt()][lines.position()] = {lines.field("invGUID").asText(), lines.field("line_No").asInt()};
}

declaration::TescilDurumlariType LineDeclarations::kindsOf(const Lines& lines) {
  declaration::TescilDurumlariType out;
  for (const auto& [position, line] : lines)
    declaration::addKinds(out, byInvoice_.of(line.first).forLine(line.second, 0));
  return out;
}

declaration::TescilDurumlariType LineDeclarations::of(int32_t jobOrderLine) {
  auto it = byNumber_.find(jobOrderLine);
  return it == byNumber_.end() ? declaration::TescilDurumlariType{} : kindsOf(it->second);
}

declaration::TescilDurumlariType LineDeclarations::ofEveryLine(db::RowSet& lines) {
  declaration::TescilDurumlariType out;
  for (lines.first(); !lines.eof(); lines.next())
    declaration::addKinds(
        out, byInvoice_.of(lines.field("invGUID").asText()).forLine(lines.field("line_No").asInt(), 0));
  return out;
}

declaration::TescilDurumlariType LineDeclarations::ofPending(int32_t jobOrderLine, const db::RowSet& lines,
                                                             bool appended) {
  auto it = byNumber_.find(jobOrderLine);
  Lines after = it == byNumber_.end() ? Lines{} : it->second;
  const size_t at = appended ? lines.size() : lines.position();  // where post() puts an appended row
  const db::Field& n = lines.field("jobOrderLine");
  if (n.isNull() || n.asInt() != jobOrderLine)
    after.erase(at);
  else
    after[at] = {lines.field("invGUID").asText(), lines.field("line_No").asInt()};
  return kindsOf(after);
}

void DeleteLinesNoLongerSent(SaveContext& s) {
  if (!s.allows(kNotBonded)) return;
  std::set<int32_t> sent;
  for (const msg::invoice& inv : s.request().invoice)
    for (const msg::invoiceLine& l : inv.invoiceLine) sent.insert(l.jobOrderLine);
  // In the order of their identities, as the warnings list them.
  db::RowSet& rows = s.lines.row();
  std::vector<std::pair<int32_t, size_t>> byIdentity;
  for (rows.first(); !rows.eof(); rows.next()) byIdentity.emplace_back(rows.identity(), rows.position());
  std::sort(byIdentity.begin(), byIdentity.end());
  for (const auto& [id, position] : byIdentity) {
    rows.seek(position);
    const int32_t n = rows.field("jobOrderLine").asInt();
    if (sent.count(n)) continue;
    // Level 2 (every new job order included) deletes; level 3 keeps a line with any declaration.
    if (s.status == kUpdateJobOrder && s.level == 3 && anyDeclaration(s, n)) {
      s.warn("Silinmek istenen job order line tescil aşamasında. " + lineRef(s, n) + " (deleted)");
      continue;
    }
    if (rows.field("deleted").asBool()) continue;  // nothing to change
    rows.edit();
    rows.set("deleted", db::Value::boolean(true));
    rows.post();
  }
}

LineRow OpenJobOrderLine(SaveContext& s, const msg::invoice& inv, const msg::invoiceLine& line) {
  const LineRow state = s.lines.editOrAppend(s.lines.key({std::to_string(line.jobOrderLine)}))
                            ? LineRow::New
                            : LineRow::Existing;
  db::RowSet& row = s.lines.row();
  if (state == LineRow::New) row.set("JobOrderID", db::Value(s.JobOrderID));
  SetJobOrderLineValues(row, state, {inv, line}, s.status, s.level, s.header.field("HVKJobOrderID").asText(),
                        s.call.Sonuc, [&] { return declarations(s, line.jobOrderLine); });
  for (std::string_view flag : {"deleted", "removedLine", "RedreseIleCikarildi"})
    row.set(flag, db::Value::boolean(false));
  return state;
}

bool clearsInwardProcessing(const SaveContext& s) {
  return s.status == kUpdateJobOrder && s.allows(kEveryLevel);
}

void PostJobOrderLine(SaveContext& s, LineContext& l) {
  if (clearsInwardProcessing(s)) {
    const declaration::TescilDurumlariType t = s.declarations.ofPending(l.n(), l.row, l.appended);
    if (!t.IthalatVar && !t.IhracatVar) {
      l.row.set("IPRCertificate", db::Value());
      l.row.set("IPRLine", db::Value());
    }
  }
  s.lines.post();
  s.declarations.posted(s.lines.row());
}

void RemoveLine(SaveContext& s, LineContext& l) {
  if (!s.allows(kEveryLevel)) return;
  if (!l.line.processBasedFields || !l.line.processBasedFields->removedLine) return;
  if (anyDeclaration(s, l.n())) {
    s.warn("Güncellenmek istenen job order line tescil aşamasında. " + lineRef(s, l.n()) + " (deleted)");
    return;
  }
  // `removedLine` stays false: the cancellation of a job order is what sets it.
  l.row.set("deleted", db::Value::boolean(true));
}

void MarkQuantityDifference(SaveContext& s, LineContext& l) {
  if (!s.allows(kNotRegistered)) return;
  if (!l.line.processBasedFields || !l.line.processBasedFields->countDiffJobOrder) return;
  l.row.set("countDiffJobOrder", db::Value::boolean(true));
  const std::string comments = s.header.field("JobOrderComments").asText();
  if (std::string_view(comments).starts_with(kMiktarFarki)) return;
  s.header.edit();
  s.header.set("JobOrderComments", db::Value(std::string(kMiktarFarki) + " " + comments));
  s.header.post();
}

void SurveillanceCertificate(SaveContext& s, LineContext& l) {
  if (!s.allows(kNotRegistered) || !l.line.processBasedFields) return;
  const msg::processBasedFields2& p = *l.line.processBasedFields;
  if (p.surveillanceCertNo_Specified) l.row.set("surveillanceCertNo", db::Value(p.surveillanceCertNo));
  if (p.surveillanceCertDate_Specified)
    l.row.set("surveillanceCertDate", service::utcOrNull(p.surveillanceCertDate));
}

void ResetInwardProcessing(SaveContext& s, LineContext& l) {
  if (clearsInwardProcessing(s) && importOrExportDeclaration(s, l.n()))
    s.warn("Güncellenmek istenen job order line tescil aşamasında.IPRLINE,IPRCertificate güncellenemedi. " +
           lineRef(s, l.n()));
}

bool JobOrderLineAdditionalField(SaveContext& s, LineContext& l, const msg::additionalFields& f) {
  bool handled = false;
  for (const AdditionalFieldRow& r : kLineFields)
    if (f.type_ == r.type && s.allows(r.rule)) handled = r.apply(s, l, f) || handled;
  return handled;
}

}  // namespace drv::joborder
