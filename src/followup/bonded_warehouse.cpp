#include "followup/bonded_warehouse.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "convert/Fonksiyonlar.h"
#include "convert/regional_settings.h"
#include "db/live_first.h"
#include "followup/keyed_rows.h"
#include "service/child_rows.h"
#include "service/operation_frame.h"

namespace drv::followup {
namespace {

using service::Call;
using service::Outcome;

// The lines numbered lo..hi of the invoices with the invGUIDs asked for, each with its
// pre-declaration lines (or once without any) and what the match needs of their pre-declarations:
// the file, the number, and whether the customs procedure leads into a bonded warehouse ("71...",
// "72...", "9999"). Completed by a list of markers and ")".
constexpr std::string_view kLinesOfInvoices =
    "SELECT i.invGUID, i.InvoiceID, i.deleted AS InvoiceDeleted, il.InvoiceLineID, il.deleted AS "
    "LineDeleted, "
    "il.line_No, pl.PreDeclarationLineID, p.PreDeclarationID, p.TavroDosyaID, p.PreDeclarationYear, "
    "p.PreDeclarationNo, CASE WHEN p.cpcCode LIKE '71%' OR p.cpcCode LIKE '72%' OR p.cpcCode = '9999' "
    "THEN 1 ELSE 0 END AS BondedProcedure "
    "FROM DRV_Invoice i WITH (NOLOCK) "
    "JOIN DRV_InvoiceLine il WITH (NOLOCK) ON il.InvoiceID = i.InvoiceID "
    "LEFT JOIN DRV_PreDeclarationLine pl WITH (NOLOCK) ON pl.InvoiceLineID = il.InvoiceLineID "
    "LEFT JOIN DRV_PreDeclaration p WITH (NOLOCK) ON p.PreDeclarationID = pl.PreDeclarationID "
    "WHERE il.line_No BETWEEN ? AND ? AND i.invGUID IN (";

// The highest file per registration number; completed as above.
constexpr std::string_view kFilesByRegistration =
    "SELECT DOSYAID, TESCILNO FROM DOSYALAR WITH (NOLOCK) WHERE TESCILNO IN (";

// The DRV_BWH rows of the lines of the invoices asked for; completed as above.
constexpr std::string_view kBwhOfInvoices =
    "InvoiceLineID IN (SELECT InvoiceLineID FROM DRV_InvoiceLine WITH (NOLOCK) WHERE InvoiceID IN (";

// Values per list of markers: well inside every server's limit on bound parameters.
constexpr size_t kValuesPerRead = 500;

constexpr std::string_view kDischargeTime = "DISCHARGETIME";

// A pre-declaration line of an invoice line, with what the match reads of its pre-declaration.
struct Candidate {
  int32_t PreDeclarationLineID = 0;
  int32_t PreDeclarationID = 0;
  int32_t TavroDosyaID = 0;
  std::optional<int32_t> year, no;  // NULL sorts below every number, as SQL Server orders descending
  bool bondedProcedure = false;
};

struct StoredLine {
  int32_t InvoiceLineID = 0;
  int32_t InvoiceID = 0;
  std::tuple<bool, int32_t, bool, int32_t> rank;  // live invoice first, then its live line
};

// One invGUID's stored lines: per number the line a read ordered live first returns, and the
// pre-declaration lines of every line read.
struct StoredInvoice {
  std::map<int32_t, StoredLine> byNo;
  std::map<int32_t, std::vector<Candidate>> candidates;  // by InvoiceLineID
};

std::optional<int32_t> optionalInt(const db::Field& f) {
  return f.isNull() ? std::nullopt : std::optional<int32_t>(f.asInt());
}

// `head` followed by one marker per value of `values` and ")" (and `tail`), for each run of at
// most kValuesPerRead values.
template <class T, class Read>
void readInRuns(std::string_view head, std::string_view tail, const std::vector<T>& values, db::Params first,
                Read read) {
  for (size_t from = 0; from < values.size(); from += kValuesPerRead) {
    const size_t to = std::min(values.size(), from + kValuesPerRead);
    std::string sql(head);
    db::Params params = first;
    for (size_t i = from; i < to; ++i) {
      sql += i == from ? "?" : ", ?";
      params.emplace_back(values[i]);
    }
    sql += ")";
    sql += tail;
    read(sql, params);
  }
}

// Takes in the rows of a kLinesOfInvoices read.
void takeLines(const db::Rows& r, const service::KeyComparison& cmp,
               std::map<std::string, StoredInvoice>& into) {
  for (size_t i = 0; i < r.size(); ++i) {
    StoredInvoice& out = into[cmp.key(r.at(i, "invGUID").asText())];
    StoredLine line{r.at(i, "InvoiceLineID").asInt(), r.at(i, "InvoiceID").asInt(), {}};
    line.rank = {db::markedDeleted(r.at(i, "InvoiceDeleted")), line.InvoiceID,
                 db::markedDeleted(r.at(i, "LineDeleted")), line.InvoiceLineID};
    auto [at, added] = out.byNo.try_emplace(r.at(i, "line_No").asInt(), line);
    if (!added && line.rank < at->second.rank) at->second = line;
    if (r.at(i, "PreDeclarationID").isNull()) continue;  // no pre-declaration line, or no header
    Candidate cand;
    cand.PreDeclarationLineID = r.at(i, "PreDeclarationLineID").asInt();
    cand.PreDeclarationID = r.at(i, "PreDeclarationID").asInt();
    cand.TavroDosyaID = r.at(i, "TavroDosyaID").asInt();
    cand.year = optionalInt(r.at(i, "PreDeclarationYear"));
    cand.no = optionalInt(r.at(i, "PreDeclarationNo"));
    cand.bondedProcedure = r.at(i, "BondedProcedure").asBool();
    out.candidates[line.InvoiceLineID].push_back(cand);
  }
}

// The newest of the candidates `accept` takes (the highest year, then the highest number), or none.
template <class Accept>
const Candidate* newest(const std::vector<Candidate>& candidates, Accept accept) {
  const Candidate* best = nullptr;
  for (const Candidate& cand : candidates) {
    if (!accept(cand)) continue;
    if (!best || std::tie(cand.year, cand.no) > std::tie(best->year, best->no)) best = &cand;
  }
  return best;
}

// The first registration number of a line, when it names one.
std::optional<std::string> registrationNumber(const msg::invoiceLine& line) {
  if (line.registrationInfo.empty()) return std::nullopt;
  const msg::registrationInfo& first = line.registrationInfo.front();
  if (!first.registrationNumber_Specified || first.registrationNumber.empty()) return std::nullopt;
  return first.registrationNumber;
}

// What one call reads before its first write: the stored lines of every invGUID of the request, the
// files its registration numbers name, the DRV_BWH rows of the invoices its lines were found in.
// Texts are found again under the database's comparison of them (a key sent in another letter
// case is the same invoice on SQL Server).
class Stored {
 public:
  Stored(db::Connection& c, const msg::ImpExpInterface& request);

  const StoredInvoice& invoice(const std::string& invGUID) const {
    static const StoredInvoice kNone;
    auto it = invoices_.find(cmp_.key(invGUID));
    return it == invoices_.end() ? kNone : it->second;
  }
  // The highest DOSYAID with this registration number, or none.
  std::optional<int32_t> file(const std::string& registrationNumber) const {
    auto it = files_.find(cmp_.key(registrationNumber));
    return it == files_.end() ? std::nullopt : std::optional<int32_t>(it->second);
  }
  KeyedRows& bwhOf(int32_t InvoiceID) { return *bwh_.at(InvoiceID); }

 private:
  service::KeyComparison cmp_;
  std::map<std::string, StoredInvoice> invoices_;  // by the comparison key of invGUID
  std::map<std::string, int32_t> files_;           // by the comparison key of TESCILNO
  std::vector<std::unique_ptr<KeyedRows>> bwhReads_;
  std::map<int32_t, KeyedRows*> bwh_;  // by InvoiceID
};

Stored::Stored(db::Connection& c, const msg::ImpExpInterface& request) : cmp_(service::KeyComparison::of(c)) {
  std::set<std::string> guids;
  std::optional<std::pair<int32_t, int32_t>> span;  // of the line numbers
  for (const msg::invoice& inv : request.invoice)
    for (const msg::invoiceLine& line : inv.invoiceLine) {
      guids.insert(inv.invGUID);
      span = span ? std::pair{std::min(span->first, line.lineNo), std::max(span->second, line.lineNo)}
                  : std::pair{line.lineNo, line.lineNo};
    }
  if (!span) return;
  readInRuns(
      kLinesOfInvoices, "", std::vector<std::string>(guids.begin(), guids.end()),
      {db::Value(span->first), db::Value(span->second)},
      [&](const std::string& sql, const db::Params& p) { takeLines(c.query(sql, p), cmp_, invoices_); });

  // Only the lines found look for their file; the DRV_BWH rows of the invoices they were found in.
  std::set<std::string> numbers;
  std::set<int32_t> invoiceIds;
  for (const msg::invoice& inv : request.invoice)
    for (const msg::invoiceLine& line : inv.invoiceLine) {
      const StoredInvoice& stored = invoice(inv.invGUID);
      auto found = stored.byNo.find(line.lineNo);
      if (found == stored.byNo.end()) continue;
      invoiceIds.insert(found->second.InvoiceID);
      if (std::optional<std::string> n = registrationNumber(line)) numbers.insert(*n);
    }
  readInRuns(kFilesByRegistration, "", std::vector<std::string>(numbers.begin(), numbers.end()), {},
             [&](const std::string& sql, const db::Params& p) {
               db::Rows r = c.query(sql, p);
               for (size_t i = 0; i < r.size(); ++i) {
                 const int32_t DOSYAID = r.at(i, "DOSYAID").asInt();
                 auto [at, added] = files_.try_emplace(cmp_.key(r.at(i, "TESCILNO").asText()), DOSYAID);
                 if (!added) at->second = std::max(at->second, DOSYAID);
               }
             });
  const std::vector<int32_t> ids(invoiceIds.begin(), invoiceIds.end());
  readInRuns(kBwhOfInvoices, ")", ids, {}, [&](const std::string& where, const db::Params& p) {
    db::RowSet rows = db::openLiveFirst(c, "DRV_BWH", "ID", where, p);
    rows.deferPosts();
    bwhReads_.push_back(std::make_unique<KeyedRows>(
        std::move(rows), std::vector<std::string>{"InvoiceLineID", "PreDeclarationLineID"}));
    for (size_t i = 0; i < p.size(); ++i) bwh_.emplace(p[i].integer(), bwhReads_.back().get());
  });
}

struct State {
  bool failed = false;
  service::arrayOfRecordID declarations;  // PreDeclarationID, distinct, in the order first met
};

void addOnce(service::arrayOfRecordID& ids, int32_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The file a registration number names, when a pre-declaration of the invoice line is in it.
std::optional<int32_t> fileOf(const Stored& s, const msg::invoiceLine& line,
                              const std::vector<Candidate>& candidates) {
  std::optional<std::string> n = registrationNumber(line);
  std::optional<int32_t> file = n ? s.file(*n) : std::nullopt;
  if (!file) return std::nullopt;
  const bool inFile = std::any_of(candidates.begin(), candidates.end(),
                                  [&](const Candidate& cand) { return cand.TavroDosyaID == *file; });
  return inFile ? file : std::nullopt;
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

void writeRow(Call& call, KeyedRows& rows, int BWH_STATUS, const msg::invoiceLine& line,
              int32_t InvoiceLineID, int32_t PreDeclarationLineID) {
  db::RowSet& row = rows.rows();
  std::optional<DateTime> unloading;  // the row's bwhUnloadingDate as this call leaves it
  if (rows.seek({InvoiceLineID, PreDeclarationLineID})) {
    unloading = row.field("bwhUnloadingDate").asOptionalDateTime();
    row.edit();
  } else {
    rows.append({InvoiceLineID, PreDeclarationLineID});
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
  rows.post();
}

void entry(Call& call, State& s, Stored& stored, int BWH_STATUS, const msg::invoice& inv,
           const msg::invoiceLine& line) {
  const StoredInvoice& invoice = stored.invoice(inv.invGUID);
  const StoredLine* invoiceLine = nullptr;
  const Candidate* preDeclarationLine = nullptr;
  if (auto it = invoice.byNo.find(line.lineNo); it != invoice.byNo.end()) {
    invoiceLine = &it->second;
    static const std::vector<Candidate> kNone;
    auto found = invoice.candidates.find(invoiceLine->InvoiceLineID);
    const std::vector<Candidate>& candidates = found == invoice.candidates.end() ? kNone : found->second;
    if (std::optional<int32_t> file = fileOf(stored, line, candidates))
      preDeclarationLine = newest(candidates, [&](const Candidate& c) { return c.TavroDosyaID == *file; });
    else
      preDeclarationLine = newest(candidates, [](const Candidate& c) { return c.bondedProcedure; });
  }
  if (invoiceLine && preDeclarationLine) {
    addOnce(call.RelationRecordIDs, invoiceLine->InvoiceID);
    addOnce(s.declarations, preDeclarationLine->PreDeclarationID);
    writeRow(call, stored.bwhOf(invoiceLine->InvoiceID), BWH_STATUS, line, invoiceLine->InvoiceLineID,
             preDeclarationLine->PreDeclarationLineID);
    return;
  }
  s.failed = true;
  const std::string where = " (" + inv.invGUID + " - " + std::to_string(line.lineNo) + ")";
  const bool entryCode = BWH_STATUS == kBwhEntry;
  if (!invoiceLine) {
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
  steps.write = [BWH_STATUS](Call& call, State& s) {
    Stored stored(call.TavroDB(), call.request);
    for (const msg::invoice& inv : call.request.invoice)
      for (const msg::invoiceLine& line : inv.invoiceLine) entry(call, s, stored, BWH_STATUS, inv, line);
    if (!s.failed) return Outcome::Commit;
    call.refuse("999", "Tüm işlemler geri alındı");
    return Outcome::Rollback;
  };
  // The pre-declarations join the entry just written (a new entry of their own when it failed).
  steps.afterLog = [](Call& call, State& s, std::int32_t messageId) {
    call.log(service::kRelationDeclaration, s.declarations, messageId);
  };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::followup
