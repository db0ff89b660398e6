#include "declaration/declaration_status.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "db/db.h"
#include "db/live_first.h"

namespace drv::declaration {
namespace {

// Every statement of this unit. Each one is served by an index of the schema: the invoice and
// job-order headers by their business key, the lines by their parent key (with line_No or
// jobOrderLine), the job-order lines by invGUID and line_No, the pre-declaration lines by
// InvoiceLineID or jobOrderLineID, the pre-declaration and the file by their keys, the
// registration messages by DOSYAID and WSTIPI.

const std::string kLiveInvoiceExists =
    "SELECT CASE WHEN EXISTS (SELECT 1 FROM DRV_Invoice WITH (NOLOCK) WHERE invGUID = ? AND " +
    db::liveRow() + ") THEN 1 ELSE 0 END";

// Headers by business key, deleted rows included, the live row first.
const std::string kInvoiceByGuid =
    "SELECT InvoiceID FROM DRV_Invoice WITH (NOLOCK) WHERE invGUID = ? ORDER BY " +
    db::liveFirstOrderBy("InvoiceID");

const std::string kJobOrderByHvk =
    "SELECT JobOrderID FROM DRV_JobOrder WITH (NOLOCK) WHERE HVKJobOrderID = ? ORDER BY " +
    db::liveFirstOrderBy("JobOrderID");

const std::string kJobOrderLinesOfInvoiceLine =
    "SELECT jl.JobOrderLineID, jl.JobOrderID, jl.jobOrderLine, jl.invGUID, jl.line_No, "
    "j.HVKJobOrderID, j.processType, j.JobOrderDate "
    "FROM DRV_JobOrderLine jl WITH (NOLOCK) "
    "LEFT JOIN DRV_JobOrder j WITH (NOLOCK) ON j.JobOrderID = jl.JobOrderID "
    "WHERE jl.invGUID = ? AND jl.line_No = ? "
    "AND (jl.RedreseIleCikarildi <> 1 OR jl.RedreseIleCikarildi IS NULL) AND " +
    db::liveRow("jl") + " AND " + db::liveRow("j");

// Whether any present line of the invoice (line number above 0) is used by a job-order line, with
// the filters of kJobOrderLinesOfInvoiceLine: that query for every line, in one statement.
// `invoiceId` gives the invoice row's key: a parameter, or a subquery on the invGUID.
std::string invoiceLineUsedByJobOrder(std::string_view invoiceId) {
  return "SELECT CASE WHEN EXISTS (SELECT 1 FROM DRV_InvoiceLine il WITH (NOLOCK) "
         "JOIN DRV_JobOrderLine jl WITH (NOLOCK) ON jl.invGUID = ? AND jl.line_No = il.line_No "
         "LEFT JOIN DRV_JobOrder j WITH (NOLOCK) ON j.JobOrderID = jl.JobOrderID "
         "WHERE il.InvoiceID = " +
         std::string(invoiceId) + " AND il.line_No > 0 AND " + db::liveRow("il") +
         " AND (jl.RedreseIleCikarildi <> 1 OR jl.RedreseIleCikarildi IS NULL) AND " + db::liveRow("jl") +
         " AND " + db::liveRow("j") + ") THEN 1 ELSE 0 END";
}
const std::string kInvoiceLineUsedByJobOrder = invoiceLineUsedByJobOrder("?");

// The key of the first invoice row with an invGUID as kInvoiceByGuid orders them (the lowest live
// one, else the lowest), as a subquery taking the invGUID: NULL when there is none.
const std::string kFirstInvoiceIdOfGuid = "(SELECT COALESCE(MIN(CASE WHEN " + db::liveRow() +
                                          " THEN InvoiceID END), MIN(InvoiceID)) "
                                          "FROM DRV_Invoice WITH (NOLOCK) WHERE invGUID = ?)";
// Whether a live row has the invGUID (kLiveInvoiceExists), and the first row's key.
const std::string kInvoiceRowsOfGuid =
    "SELECT MIN(CASE WHEN " + db::liveRow() +
    " THEN InvoiceID END) AS LiveInvoiceID, MIN(InvoiceID) AS AnyInvoiceID "
    "FROM DRV_Invoice WITH (NOLOCK) WHERE invGUID = ?";

// The condition on the invoice's invGUID drops the rows a left join would add without an
// invoice, so an inner join is the same query and lets the planner start from the invoice key.
// Live invoice first, then its live line.
const std::string kInvoiceLineIdByKey =
    "SELECT il.InvoiceLineID FROM DRV_InvoiceLine il WITH (NOLOCK) "
    "JOIN DRV_Invoice i WITH (NOLOCK) ON i.InvoiceID = il.InvoiceID "
    "WHERE i.invGUID = ? AND il.line_No = ? ORDER BY " +
    db::liveFirstOrderBy("InvoiceID", "i") + ", " + db::liveFirstOrderBy("InvoiceLineID", "il");

// A pre-declaration line with its header, its declaration file (only for a positive
// TavroDosyaID) and whether the file has a registration message, in one statement: each file is
// read once per line that names it and never again in the same call. Read by readEntry().
const std::string kPreDeclarationColumns =
    "SELECT pl.PreDeclarationLineID, pl.jobOrderLineID, pl.KalemDigerID, pl.hsCode, pl.quantity, pl.unit, "
    "p.PreDeclarationID, p.PreDeclarationType, p.PreDeclarationYear, p.PreDeclarationNo, p.cpcCode, "
    "p.TavroDosyaID, "
    "d.DOSYAID, d.DOSYAYIL, d.DOSYANO, d.TESCILNO, d.TESCILTARIHI, d.BEYANTURU, d.REJIMKODU, "
    "d.BEYANNAMEIPTAL, "
    "CASE WHEN EXISTS (SELECT 1 FROM WSMESAJ w WITH (NOLOCK) WHERE w.DOSYAID = d.DOSYAID AND w.WSTIPI = 1) "
    "THEN 1 ELSE 0 END AS RegistrationMessage ";
const std::string kPreDeclarationFileJoins =
    "LEFT JOIN DRV_PreDeclaration p WITH (NOLOCK) ON p.PreDeclarationID = pl.PreDeclarationID "
    "LEFT JOIN DOSYALAR d WITH (NOLOCK) ON d.DOSYAID = p.TavroDosyaID AND p.TavroDosyaID > 0 ";

// The pre-declaration lines of one invoice line.
const std::string kPreDeclarationsOfInvoiceLine = kPreDeclarationColumns +
                                                  "FROM DRV_PreDeclarationLine pl WITH (NOLOCK) " +
                                                  kPreDeclarationFileJoins + "WHERE pl.InvoiceLineID = ?";

// The pre-declaration lines of every line of one invoice, deleted lines included, exactly as
// FaturaKalemiIcinOnBeyannameler lists them line by line (which passes over a line numbered 0 or
// less, or NULL), in one statement instead of one per line.
const std::string kPreDeclarationsOfInvoice =
    kPreDeclarationColumns + "FROM DRV_InvoiceLine il WITH (NOLOCK) " +
    "JOIN DRV_PreDeclarationLine pl WITH (NOLOCK) ON pl.InvoiceLineID = il.InvoiceLineID " +
    kPreDeclarationFileJoins + "WHERE il.InvoiceID = ? AND il.line_No > 0";
// The same for the first invoice row of an invGUID, with the line each entry comes from.
const std::string kPreDeclarationsOfFirstInvoice =
    kPreDeclarationColumns + ", il.InvoiceLineID AS OfInvoiceLine, il.line_No AS OfLineNo " +
    "FROM DRV_InvoiceLine il WITH (NOLOCK) " +
    "JOIN DRV_PreDeclarationLine pl WITH (NOLOCK) ON pl.InvoiceLineID = il.InvoiceLineID " +
    kPreDeclarationFileJoins + "WHERE il.InvoiceID = " + kFirstInvoiceIdOfGuid + " AND il.line_No > 0";

// Every line of the invoices with an invGUID that FaturaKalemiIcinOnBeyannameler would look up by
// number, each with its pre-declaration lines (or once without any): kInvoiceLineIdByKey and
// kPreDeclarationsOfInvoiceLine for a whole invoice, in one statement. The line that lookup returns
// for a number, the live-first one, is chosen from the invoice and line columns read here.
const std::string kLinesAndPreDeclarationsOfInvoiceGuid =
    kPreDeclarationColumns +
    ", i.InvoiceID AS OfInvoice, i.deleted AS InvoiceDeleted, il.InvoiceLineID AS OfInvoiceLine, "
    "il.deleted AS LineDeleted, il.line_No AS OfLineNo "
    "FROM DRV_Invoice i WITH (NOLOCK) "
    "JOIN DRV_InvoiceLine il WITH (NOLOCK) ON il.InvoiceID = i.InvoiceID "
    "LEFT JOIN DRV_PreDeclarationLine pl WITH (NOLOCK) ON pl.InvoiceLineID = il.InvoiceLineID " +
    kPreDeclarationFileJoins + "WHERE i.invGUID = ? AND il.line_No > 0";

// kLinesAndPreDeclarationsOfInvoiceGuid for several invGUIDs at once: the invGUIDs are a derived
// table of bound values numbered from 0 (OfGuid), so that each row is told to the value it was
// found for by the server's own comparison. Completed by kGuidFirst, kGuidNext per further value
// (each followed by its number) and kGuidsEnd.
const std::string kLinesAndPreDeclarationsOfGuids =
    kPreDeclarationColumns +
    ", i.InvoiceID AS OfInvoice, i.deleted AS InvoiceDeleted, il.InvoiceLineID AS OfInvoiceLine, "
    "il.deleted AS LineDeleted, il.line_No AS OfLineNo, g.k AS OfGuid FROM (";
constexpr std::string_view kGuidFirst = "SELECT ? AS g, 0 AS k";
constexpr std::string_view kGuidNext = " UNION ALL SELECT ?, ";
const std::string kGuidsEnd =
    ") g JOIN DRV_Invoice i WITH (NOLOCK) ON i.invGUID = g.g "
    "JOIN DRV_InvoiceLine il WITH (NOLOCK) ON il.InvoiceID = i.InvoiceID "
    "LEFT JOIN DRV_PreDeclarationLine pl WITH (NOLOCK) ON pl.InvoiceLineID = il.InvoiceLineID " +
    kPreDeclarationFileJoins + "WHERE il.line_No > 0";
// invGUIDs per statement: well inside every server's limit on bound parameters.
constexpr size_t kGuidsPerRead = 500;

constexpr std::string_view kJobOrderPreDeclarationExists =
    "SELECT CASE WHEN EXISTS (SELECT 1 FROM DRV_JobOrderLine jl WITH (NOLOCK) "
    "JOIN DRV_PreDeclarationLine pl WITH (NOLOCK) ON pl.jobOrderLineID = jl.JobOrderLineID "
    "WHERE jl.JobOrderID = ? AND (pl.RedreseIleCikarildi <> 1 OR pl.RedreseIleCikarildi IS NULL)) "
    "THEN 1 ELSE 0 END";

constexpr std::string_view kJobOrderLines =
    "SELECT JobOrderLineID, invGUID, line_No FROM DRV_JobOrderLine WITH (NOLOCK) WHERE JobOrderID = ?";

constexpr std::string_view kJobOrderLinesNumbered =
    "SELECT JobOrderLineID, invGUID, line_No FROM DRV_JobOrderLine WITH (NOLOCK) "
    "WHERE JobOrderID = ? AND jobOrderLine = ?";

// The kind flag that a live declaration of kind `beyanTuru` sets; exact, case-sensitive codes.
struct KindFlag {
  std::string_view code;
  bool PreDeclarationType::*flag;
};
constexpr KindFlag kKindFlags[] = {
    {"AN", &PreDeclarationType::AntrepoVar},
    {"TR", &PreDeclarationType::TrimVar},
    {"IM", &PreDeclarationType::IthalatVar},
    {"EX", &PreDeclarationType::IhracatVar},
};

// One entry from a row of a query on kPreDeclarationColumns.
PreDeclarationType readEntry(const db::Rows& r, size_t i) {
  PreDeclarationType p;
  p.PreDeclarationID = r.at(i, "PreDeclarationID").asInt();
  p.PreDeclarationLineID = r.at(i, "PreDeclarationLineID").asInt();
  p.PreDeclarationType = r.at(i, "PreDeclarationType").asText();
  p.PreDeclarationYear = r.at(i, "PreDeclarationYear").asInt();
  p.PreDeclarationNo = r.at(i, "PreDeclarationNo").asInt();
  p.cpcCode = r.at(i, "cpcCode").asText();
  p.JobOrderLineID = r.at(i, "jobOrderLineID").asInt();
  p.hsCode = r.at(i, "hsCode").asText();
  p.quantity = r.at(i, "quantity").asDouble();
  p.unit_ = r.at(i, "unit").asText();

  // No file row (none named, or the named one is missing): flags stay false, file fields empty.
  if (r.at(i, "DOSYAID").isNull()) return p;
  p.TavroDosyaID = r.at(i, "DOSYAID").asInt();
  p.TavroDosyaYil = r.at(i, "DOSYAYIL").asInt();
  p.TavroDosyaNo = r.at(i, "DOSYANO").asInt();
  p.TavroTescilNo = r.at(i, "TESCILNO").asText();
  p.TavroTescilTarihi = r.at(i, "TESCILTARIHI").asDateTime();
  p.TavroBeyanTuru = r.at(i, "BEYANTURU").asText();
  p.TavroRejimKodu = r.at(i, "REJIMKODU").asText();
  p.BeyannameIptal = r.at(i, "BEYANNAMEIPTAL").asBool();
  // The registration messages count only while the file has no registration number.
  if (!p.TavroTescilNo.empty())
    p.TescilEdilmis = true;
  else
    p.TescilAsamasinda = r.at(i, "RegistrationMessage").asBool();
  if ((p.TescilEdilmis || p.TescilAsamasinda) && !p.BeyannameIptal) {
    for (const KindFlag& k : kKindFlags)
      if (p.TavroBeyanTuru == k.code) p.*k.flag = true;
  }
  return p;
}

// The key of the first row the server returns, or nullopt.
std::optional<int32_t> firstId(db::Connection& c, std::string_view sql, std::string_view key) {
  std::optional<db::Field> f = c.scalar(sql, {db::Value(key)});
  if (!f) return std::nullopt;
  return f->asInt();
}

// The kind flags over the invoice lines named by the given job-order lines, each invoice's
// pre-declarations read once.
TescilDurumlariType statusOfJobOrderLines(db::Connection& c, const db::Rows& lines) {
  TescilDurumlariType out;
  PreDeclarationsByInvoice byInvoice(c);
  std::vector<std::string> guids;
  guids.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) guids.push_back(lines.at(i, "invGUID").asText());
  byInvoice.prefetch(guids);
  for (size_t i = 0; i < lines.size(); ++i) {
    addKinds(out, byInvoice.of(lines.at(i, "invGUID").asText()).forLine(lines.at(i, "line_No").asInt(), 0));
  }
  return out;
}

}  // namespace

JobOrdersType FaturaKalemiIcinIsEmirleri(db::Connection& c, std::string_view invGUID, int32_t line_No) {
  JobOrdersType out;
  if (invGUID.empty() || line_No <= 0) return out;
  db::Rows r = c.query(kJobOrderLinesOfInvoiceLine, {db::Value(invGUID), db::Value(line_No)});
  out.JobOrder.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    jobOrderType j;
    j.JobOrderID = r.at(i, "JobOrderID").asInt();
    j.jobOrderLine = r.at(i, "jobOrderLine").asInt();
    j.HVKJobOrderID = r.at(i, "HVKJobOrderID").asText();
    j.processType = r.at(i, "processType").asText();
    j.JobOrderDate = r.at(i, "JobOrderDate").asDateTime();
    out.JobOrder.push_back(std::move(j));
  }
  out.Count = static_cast<int32_t>(out.JobOrder.size());
  return out;
}

IsEmriDurumlariType FaturaIsEmriDurumu(db::Connection& c, std::string_view invGUID) {
  IsEmriDurumlariType out;
  if (invGUID.empty()) return out;
  std::optional<int32_t> invoiceId = firstId(c, kInvoiceByGuid, invGUID);
  if (!invoiceId) return out;
  out.IsEmriVar = c.scalar(kInvoiceLineUsedByJobOrder, {db::Value(invGUID), db::Value(*invoiceId)})->asBool();
  return out;
}

PreDeclarationsType FaturaKalemiIcinOnBeyannameler(db::Connection& c, std::string_view invGUID,
                                                   int32_t line_No, int32_t InvoiceLineID) {
  PreDeclarationsType out;
  if (invGUID.empty() || line_No <= 0) return out;
  if (InvoiceLineID == 0) {
    std::optional<db::Field> id = c.scalar(kInvoiceLineIdByKey, {db::Value(invGUID), db::Value(line_No)});
    if (id) InvoiceLineID = id->asInt();
  }
  if (InvoiceLineID <= 0) return out;

  db::Rows r = c.query(kPreDeclarationsOfInvoiceLine, {db::Value(InvoiceLineID)});
  out.PreDeclaration.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) out.PreDeclaration.push_back(readEntry(r, i));
  out.Count = static_cast<int32_t>(out.PreDeclaration.size());
  return out;
}

const PreDeclarationsType& InvoicePreDeclarations::forLine(int32_t line_No, int32_t InvoiceLineID) const {
  static const PreDeclarationsType kNone;
  if (line_No <= 0) return kNone;
  if (InvoiceLineID == 0) {
    auto id = lineIdByNo_.find(line_No);
    if (id == lineIdByNo_.end()) return kNone;
    InvoiceLineID = id->second;
  }
  auto it = byLineId_.find(InvoiceLineID);
  return it == byLineId_.end() ? kNone : it->second;
}

InvoicePreDeclarations InvoicePreDeclarations::fromRows(const db::Rows& r, const std::vector<size_t>& at) {
  InvoicePreDeclarations out;
  // Per number, the line a read ordered live-first (the invoice, then the line) returns first.
  using Rank = std::tuple<bool, int32_t, bool, int32_t>;
  std::map<int32_t, Rank> first;
  for (size_t i : at) {
    const int32_t lineId = r.at(i, "OfInvoiceLine").asInt();
    const Rank rank{db::markedDeleted(r.at(i, "InvoiceDeleted")), r.at(i, "OfInvoice").asInt(),
                    db::markedDeleted(r.at(i, "LineDeleted")), lineId};
    auto [it, added] = first.try_emplace(r.at(i, "OfLineNo").asInt(), rank);
    if (!added && rank < it->second) it->second = rank;
    if (r.at(i, "PreDeclarationLineID").isNull()) continue;  // a line without pre-declarations
    PreDeclarationsType& list = out.byLineId_[lineId];
    list.PreDeclaration.push_back(readEntry(r, i));
    list.Count = static_cast<int32_t>(list.PreDeclaration.size());
  }
  for (const auto& [lineNo, rank] : first) out.lineIdByNo_.emplace(lineNo, std::get<3>(rank));
  return out;
}

InvoicePreDeclarations FaturaKalemleriIcinOnBeyannameler(db::Connection& c, std::string_view invGUID) {
  if (invGUID.empty()) return {};
  db::Rows r = c.query(kLinesAndPreDeclarationsOfInvoiceGuid, {db::Value(invGUID)});
  std::vector<size_t> all(r.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return InvoicePreDeclarations::fromRows(r, all);
}

TescilDurumlariType FaturaTescilDurumu(db::Connection& c, std::string_view invGUID) {
  TescilDurumlariType out;
  if (invGUID.empty()) return out;
  std::optional<int32_t> invoiceId = firstId(c, kInvoiceByGuid, invGUID);
  if (!invoiceId) return out;
  // The entries FaturaKalemiIcinOnBeyannameler gives for each line of the invoice, all at once.
  db::Rows r = c.query(kPreDeclarationsOfInvoice, {db::Value(*invoiceId)});
  PreDeclarationsType all;
  all.PreDeclaration.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) all.PreDeclaration.push_back(readEntry(r, i));
  addKinds(out, all);
  return out;
}

void addKinds(TescilDurumlariType& into, const PreDeclarationsType& list) {
  for (const PreDeclarationType& p : list.PreDeclaration) {
    into.AntrepoVar = into.AntrepoVar || p.AntrepoVar;
    into.TrimVar = into.TrimVar || p.TrimVar;
    into.IthalatVar = into.IthalatVar || p.IthalatVar;
    into.IhracatVar = into.IhracatVar || p.IhracatVar;
  }
}

void PreDeclarationsByInvoice::prefetch(const std::vector<std::string>& invGUIDs) {
  prefetch(invGUIDs, {});
}

std::vector<db::Rows> PreDeclarationsByInvoice::prefetch(const std::vector<std::string>& invGUIDs,
                                                         const std::vector<db::Statement>& alongside) {
  std::vector<std::string> wanted;
  std::set<std::string_view> seen;
  for (const std::string& g : invGUIDs)
    if (!g.empty() && !byGuid_.contains(g) && seen.insert(g).second) wanted.push_back(g);
  std::vector<db::Statement> reads = alongside;
  if (wanted.size() == 1) {  // by its key alone
    reads.push_back({kLinesAndPreDeclarationsOfInvoiceGuid, {db::Value(wanted.front())}});
  } else {
    for (size_t from = 0; from < wanted.size(); from += kGuidsPerRead) {
      const size_t to = std::min(wanted.size(), from + kGuidsPerRead);
      db::Statement read{kLinesAndPreDeclarationsOfGuids + std::string(kGuidFirst),
                         {db::Value(wanted[from])}};
      for (size_t i = from + 1; i < to; ++i) {
        read.sql += kGuidNext;
        read.sql += std::to_string(i - from);
        read.params.emplace_back(wanted[i]);
      }
      read.sql += kGuidsEnd;
      reads.push_back(std::move(read));
    }
  }
  if (reads.empty()) return {};
  std::vector<db::Rows> rows;
  if (reads.size() == 1)
    rows.push_back(c_.query(reads.front().sql, reads.front().params));
  else
    rows = c_.queryAll(reads);
  if (wanted.size() == 1) {
    const db::Rows& r = rows.back();
    std::vector<size_t> all(r.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    byGuid_.emplace(wanted.front(), InvoicePreDeclarations::fromRows(r, all));
  } else {
    for (size_t from = 0, read = alongside.size(); from < wanted.size(); from += kGuidsPerRead, ++read) {
      const db::Rows& r = rows.at(read);
      std::vector<std::vector<size_t>> rowsOf(std::min(wanted.size(), from + kGuidsPerRead) - from);
      for (size_t i = 0; i < r.size(); ++i)
        rowsOf.at(static_cast<size_t>(r.at(i, "OfGuid").asInt())).push_back(i);
      for (size_t k = 0; k < rowsOf.size(); ++k)
        byGuid_.emplace(wanted[from + k], InvoicePreDeclarations::fromRows(r, rowsOf[k]));
    }
  }
  rows.resize(alongside.size());
  return rows;
}

const InvoicePreDeclarations& PreDeclarationsByInvoice::of(const std::string& invGUID) {
  auto it = byGuid_.find(invGUID);
  if (it == byGuid_.end())
    it = byGuid_.emplace(invGUID, FaturaKalemleriIcinOnBeyannameler(c_, invGUID)).first;
  return it->second;
}

TescilDurumlariType PreDeclarationsByInvoice::kindsOfLine(const std::string& invGUID, int32_t line_No) {
  TescilDurumlariType out;
  addKinds(out, of(invGUID).forLine(line_No, 0));
  return out;
}

bool IsEmriOnBeyannameVar(db::Connection& c, std::string_view HVKJobOrderID) {
  if (HVKJobOrderID.empty()) return false;
  std::optional<int32_t> jobOrderId = firstId(c, kJobOrderByHvk, HVKJobOrderID);
  if (!jobOrderId) return false;
  std::optional<db::Field> exists = c.scalar(kJobOrderPreDeclarationExists, {db::Value(*jobOrderId)});
  return exists && exists->asBool();
}

db::Statement jobOrderPreDeclarationRead(int32_t JobOrderID) {
  return {std::string(kJobOrderPreDeclarationExists), {db::Value(JobOrderID)}};
}

TescilDurumlariType IsEmriTescilDurumu(db::Connection& c, std::string_view HVKJobOrderID) {
  if (HVKJobOrderID.empty()) return {};
  std::optional<int32_t> jobOrderId = firstId(c, kJobOrderByHvk, HVKJobOrderID);
  if (!jobOrderId) return {};
  return statusOfJobOrderLines(c, c.query(kJobOrderLines, {db::Value(*jobOrderId)}));
}

TescilDurumlariType IsEmriSatirTescilDurumu(db::Connection& c, std::string_view HVKJobOrderID,
                                            int32_t jobOrderLine) {
  if (HVKJobOrderID.empty()) return {};
  std::optional<int32_t> jobOrderId = firstId(c, kJobOrderByHvk, HVKJobOrderID);
  if (!jobOrderId) return {};
  return statusOfJobOrderLines(
      c, c.query(kJobOrderLinesNumbered, {db::Value(*jobOrderId), db::Value(jobOrderLine)}));
}

bool FaturaMevcut(db::Connection& c, std::string_view invGUID) {
  return c.scalar(kLiveInvoiceExists, {db::Value(invGUID)})->asInt() == 1;
}

std::vector<db::Statement> faturaDurumuReads(std::string_view invGUID) {
  const db::Value G(invGUID);
  return {{kInvoiceRowsOfGuid, {G}},
          {invoiceLineUsedByJobOrder(kFirstInvoiceIdOfGuid), {G, G}},
          {kPreDeclarationsOfFirstInvoice, {G}}};
}

FaturaDurumlariType faturaDurumu(std::string_view invGUID, std::span<const db::Rows> answers) {
  if (answers.size() != 1 && answers.size() != kFaturaDurumuReads)
    throw db::DbError("invoice status: " + std::to_string(answers.size()) + " answers to " +
                      std::to_string(kFaturaDurumuReads) + " reads");
  FaturaDurumlariType out;
  const db::Rows& rows = answers[0];
  if (!rows.empty()) {
    out.FaturaVar = !rows.at(0, "LiveInvoiceID").isNull();
    out.InvoiceID = rows.at(0, out.FaturaVar ? "LiveInvoiceID" : "AnyInvoiceID").asInt();
  }
  // As FaturaIsEmriDurumu and FaturaTescilDurumu: nothing asked without an invGUID.
  if (answers.size() == 1 || invGUID.empty() || out.InvoiceID == 0) return out;
  const db::Rows& used = answers[1];
  out.IsEmriDurumu.IsEmriVar = !used.empty() && used.at(0, size_t{0}).asBool();
  const db::Rows& r = answers[2];
  PreDeclarationsType all;
  all.PreDeclaration.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    all.PreDeclaration.push_back(readEntry(r, i));
    out.OnBeyannameliKalemler.emplace(r.at(i, "OfInvoiceLine").asInt(), r.at(i, "OfLineNo").asInt());
  }
  addKinds(out.TescilDurumu, all);
  return out;
}

}  // namespace drv::declaration
