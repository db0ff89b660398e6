/*
 * Writes an alarm and the list of records it affects. The caller first gets an AlarmID from
 * AlarmTetikle, then passes it to one of the AlarmEtkilenenEkle overloads. Each overload finds the
 * pre-declarations behind its invoice lines, collects their record ids, loads the alarm's matching
 * rows once and appends the missing ones. The set of (kind, record) pairs in AlarmRows prevents
 * duplicates, both against stored rows and between lines of the same call.
 */
#include "alarm/alarm.h"

#include <set>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "convert/Fonksiyonlar.h"
#include "db/db.h"
#include "declaration/declaration_status.h"

namespace drv::alarm {
namespace {

constexpr std::string_view kAlarmTable = "DRV_Alarm";
constexpr std::string_view kEtkilenenTable = "DRV_AlarmEtkilenen";

// Above this many candidate records the alarm's rows are read whole instead of by an IN list,
// which stays well inside every server's limit on bound parameters.
constexpr size_t kMaxInList = 500;

// Pairs a description kind with its closing phrase. Each phrase starts with a space because it is
// joined directly to the invoice or job order key.
struct Kapanis {
  int32_t kind;
  std::string_view phrase;
};
constexpr Kapanis kKapanislar[] = {
    {kAciklamaFaturaGuncelleme, " nolu fatura için güncelleme geldi."},
    {kAciklamaIsEmriGuncelleme, " nolu iş emri için güncelleme geldi."},
    {kAciklamaRedrese, " nolu iş emri için redrese geldi."},
};

using RecordKey = std::pair<int32_t, int32_t>;  // (EtkilenenTuru, IlgiliRecordID)

// Pre-declaration ids and file ids share one set, as the set only narrows which rows are read. An
// equal number of the other kind may bring in an extra row, which is harmless because RecordKey
// includes the kind.
void addCandidates(std::set<int32_t>& ids, const declaration::PreDeclarationsType& list) {
  for (const declaration::PreDeclarationType& p : list.PreDeclaration) {
    ids.insert(p.PreDeclarationID);
    if (p.TavroDosyaID > 0) ids.insert(p.TavroDosyaID);
  }
}

// The alarm's existing rows that could match one of the records `ids`. Reading only those keeps
// the cost of a call independent of how many rows the alarm already has.
db::RowSet openCandidates(db::Connection& c, int32_t AlarmID, const std::set<int32_t>& ids) {
  db::Params params;
  params.reserve(ids.size() + 1);
  params.emplace_back(AlarmID);
  std::string where = "AlarmID = ?";
  // `ids` must not be empty here, or the list would become \"IN ()\"; the callers return early in
  // that case.
  if (ids.size() <= kMaxInList) {
    where += " AND IlgiliRecordID IN (";
    // AlarmID is already in `params`, so a size of 1 marks the first id and needs no comma. Ids
    // {7, 9} give \"IN (?, ?)\" with the parameters AlarmID, 7, 9.
    for (int32_t id : ids) {
      where += params.size() == 1 ? "?" : ", ?";
      params.emplace_back(id);
    }
    where += ")";
  }
  return db::RowSet::open(c, kEtkilenenTable, where, params);
}

void appendRow(db::RowSet& rows, int32_t AlarmID, int32_t tur, int32_t recordId, const std::string& kayitNo,
               const std::string& aciklama) {
  rows.append();
  rows.set("AlarmID", db::Value(AlarmID));
  rows.set("EtkilenenTuru", db::Value(tur));
  rows.set("IlgiliRecordID", db::Value(recordId));
  rows.set("IlgiliKayitNo", db::Value(kayitNo));
  rows.set("Aciklama", db::Value(aciklama));
  rows.post();
}

// The alarm's rows so far, as (kind, record) pairs, and the row set to append through. The rows
// appended are written together with the caller's next statement or commit.
struct AlarmRows {
  db::RowSet rows;
  std::set<RecordKey> listed;
  AlarmRows(db::Connection& c, int32_t AlarmID, const std::set<int32_t>& ids)
      : rows(openCandidates(c, AlarmID, ids)) {
    // Must come before the first append, so that the posts in appendRow are queued instead of
    // being sent one at a time.
    rows.deferPosts();
    for (rows.first(); !rows.eof(); rows.next())
      listed.emplace(rows.field("EtkilenenTuru").asInt(), rows.field("IlgiliRecordID").asInt());
  }
};

// Appends the rows for the pre-declarations of one line that the alarm does not list yet.
void addRows(AlarmRows& a, int32_t AlarmID, const std::string& tail,
             const declaration::PreDeclarationsType& list, const convert::RegionalSettings& ayarlar) {
  db::RowSet& rows = a.rows;
  std::set<RecordKey>& listed = a.listed;
  for (const declaration::PreDeclarationType& p : list.PreDeclaration) {
    // The insertion succeeds only for a pair not seen before, so this one test covers stored rows,
    // repeats within the list and rows added for an earlier line.
    if (listed.emplace(kEtkilenenOnBeyanname, p.PreDeclarationID).second) {
      const std::string no =
          convert::OnBeyannameNo(static_cast<uint16_t>(p.PreDeclarationYear), p.PreDeclarationNo);
      appendRow(rows, AlarmID, kEtkilenenOnBeyanname, p.PreDeclarationID, no,
                no + " ön beyannamesinde kullanılan " + tail);
    }
    // A TavroDosyaID of 0 means there is no declaration file to list. Several pre-declarations may
    // belong to one file, and only the first of them adds its row.
    if (p.TavroDosyaID > 0 && listed.emplace(kEtkilenenDosya, p.TavroDosyaID).second) {
      const std::string no = convert::FormatDosyaNo(p.TavroDosyaYil, p.TavroDosyaNo);
      std::string aciklama = no + " dosya nolu Tavro beyannamesinde kullanılan " + tail;
      // Without a registration number the date is left out too, and the description ends with
      // `tail`.
      if (!p.TavroTescilNo.empty())
        aciklama += " TESCİL NO: " + p.TavroTescilNo +
                    " TESCİL TARİHİ: " + ayarlar.formatShortDate(p.TavroTescilTarihi);
      appendRow(rows, AlarmID, kEtkilenenDosya, p.TavroDosyaID, no, aciklama);
    }
  }
}

// Key \"A1\" with kind 0 gives \"A1 nolu fatura için güncelleme geldi.\"; with kind 4 it stays
// \"A1\".
std::string tailOf(std::string_view IlgiAnahtar, int32_t IlgiTipi) {
  return std::string(IlgiAnahtar) + std::string(AciklamaKapanisi(IlgiTipi));
}

}  // namespace

std::string_view AciklamaKapanisi(int32_t IlgiTipi) {
  for (const Kapanis& k : kKapanislar)
    if (k.kind == IlgiTipi) return k.phrase;
  return {};
}

int32_t AlarmTetikle(db::Connection& c, int32_t IlgiTipi, int32_t IlgiliRecordID, std::string_view Mesaj) {
  db::RowSet q = db::RowSet::forAppend(c, kAlarmTable);
  q.append();
  q.set("AlarmGelisZamani", db::Value(DateTime::now()));
  q.set("IlgiTipi", db::Value(IlgiTipi));
  q.set("IlgiliRecordID", db::Value(IlgiliRecordID));
  q.set("AlarmMesaj", db::Value(Mesaj));
  q.set("Okundu", db::Value::boolean(false));
  q.post();
  // The identity is that of the row just posted, so it has to be read after post(). This insert is
  // not deferred, unlike the affected-record rows that need its value.
  return q.identity();
}

void AlarmEtkilenenEkle(db::Connection& c, int32_t AlarmID, int32_t IlgiTipi, std::string_view IlgiAnahtar,
                        std::string_view invGUID, int32_t lineNo, int32_t InvoiceLineID,
                        const convert::RegionalSettings& ayarlar) {
  const declaration::PreDeclarationsType list =
      declaration::FaturaKalemiIcinOnBeyannameler(c, invGUID, lineNo, InvoiceLineID);
  // Past this point `ids` holds at least one id, since every pre-declaration contributes its own.
  if (list.PreDeclaration.empty()) return;
  std::set<int32_t> ids;
  addCandidates(ids, list);
  AlarmRows rows(c, AlarmID, ids);
  addRows(rows, AlarmID, tailOf(IlgiAnahtar, IlgiTipi), list, ayarlar);
}

void AlarmEtkilenenEkle(db::Connection& c, int32_t AlarmID, int32_t IlgiTipi, std::string_view IlgiAnahtar,
                        std::string_view invGUID, const std::vector<AlarmLine>& lines,
                        const convert::RegionalSettings& ayarlar) {
  if (invGUID.empty()) return;
  // One read covers the whole invoice, and the lines are then picked from it in memory.
  const declaration::InvoicePreDeclarations all = declaration::FaturaKalemleriIcinOnBeyannameler(c, invGUID);
  std::set<int32_t> ids;
  // The ids of all lines are gathered before any row is read, so a single AlarmRows serves the
  // whole call and a record shared by two lines is listed once, with the text of the first.
  for (const AlarmLine& l : lines) addCandidates(ids, all.forLine(l.lineNo, l.InvoiceLineID));
  if (ids.empty()) return;
  AlarmRows rows(c, AlarmID, ids);
  const std::string tail = tailOf(IlgiAnahtar, IlgiTipi);
  for (const AlarmLine& l : lines)
    addRows(rows, AlarmID, tail, all.forLine(l.lineNo, l.InvoiceLineID), ayarlar);
}

void AlarmEtkilenenEkle(db::Connection& c, int32_t AlarmID, int32_t IlgiTipi, std::string_view IlgiAnahtar,
                        declaration::PreDeclarationsByInvoice& preDeclarations,
                        const std::vector<AlarmInvoiceLine>& lines,
                        const convert::RegionalSettings& ayarlar) {
  std::vector<std::string> guids;
  guids.reserve(lines.size());
  for (const AlarmInvoiceLine& l : lines) guids.push_back(l.invGUID);
  // Has to precede the calls to of() below, so that the invoices not read yet are fetched together
  // and not one by one.
  preDeclarations.prefetch(guids);
  // These pointers lead into data owned by `preDeclarations`. They must stay valid while later
  // lines are looked up and until addRows has used them.
  std::vector<const declaration::PreDeclarationsType*> lists;
  lists.reserve(lines.size());
  std::set<int32_t> ids;
  for (const AlarmInvoiceLine& l : lines) {
    lists.push_back(&preDeclarations.of(l.invGUID).forLine(l.lineNo, l.InvoiceLineID));
    addCandidates(ids, *lists.back());
  }
  if (ids.empty()) return;
  AlarmRows rows(c, AlarmID, ids);
  const std::string tail = tailOf(IlgiAnahtar, IlgiTipi);
  for (const declaration::PreDeclarationsType* list : lists) addRows(rows, AlarmID, tail, *list, ayarlar);
}

}  // namespace drv::alarm
