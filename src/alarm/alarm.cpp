#include "alarm/alarm.h"

#include <set>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "convert/Fonksiyonlar.h"
#include "db/db.h"
#include "invoice/status/declaration_status.h"

namespace drv::alarm {
namespace {

constexpr std::string_view kAlarmTable = "DRV_Alarm";
constexpr std::string_view kEtkilenenTable = "DRV_AlarmEtkilenen";

// An empty result of the alarm table, opened only to insert through it.
constexpr std::string_view kNoAlarm = "AlarmID = 0";

// Above this many candidate records the alarm's rows are read whole instead of by an IN list,
// which stays well inside every server's limit on bound parameters.
constexpr size_t kMaxInList = 500;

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

// The alarm's existing rows that could match one of the records of `list`. Reading only those
// keeps the cost of a call independent of how many rows the alarm already has.
db::RowSet openCandidates(db::Connection& c, int32_t AlarmID, const invoice::PreDeclarationsType& list) {
  std::set<int32_t> ids;
  for (const invoice::PreDeclarationType& p : list.PreDeclaration) {
    ids.insert(p.PreDeclarationID);
    if (p.TavroDosyaID > 0) ids.insert(p.TavroDosyaID);
  }
  db::Params params;
  params.reserve(ids.size() + 1);
  params.emplace_back(AlarmID);
  std::string where = "AlarmID = ?";
  if (ids.size() <= kMaxInList) {
    where += " AND IlgiliRecordID IN (";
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

}  // namespace

std::string_view AciklamaKapanisi(int32_t IlgiTipi) {
  for (const Kapanis& k : kKapanislar)
    if (k.kind == IlgiTipi) return k.phrase;
  return {};
}

int32_t AlarmTetikle(db::Connection& c, int32_t IlgiTipi, int32_t IlgiliRecordID, std::string_view Mesaj) {
  db::RowSet q = db::RowSet::open(c, kAlarmTable, kNoAlarm);
  q.append();
  q.set("AlarmGelisZamani", db::Value(DateTime::now()));
  q.set("IlgiTipi", db::Value(IlgiTipi));
  q.set("IlgiliRecordID", db::Value(IlgiliRecordID));
  q.set("AlarmMesaj", db::Value(Mesaj));
  q.set("Okundu", db::Value::boolean(false));
  q.post();
  return q.identity();
}

void AlarmEtkilenenEkle(db::Connection& c, int32_t AlarmID, int32_t IlgiTipi, std::string_view IlgiAnahtar,
                        std::string_view invGUID, int32_t lineNo, int32_t InvoiceLineID,
                        const convert::RegionalSettings& ayarlar) {
  const invoice::PreDeclarationsType list =
      invoice::FaturaKalemiIcinOnBeyannameler(c, invGUID, lineNo, InvoiceLineID);
  if (list.PreDeclaration.empty()) return;

  db::RowSet rows = openCandidates(c, AlarmID, list);
  std::set<RecordKey> listed;
  for (rows.first(); !rows.eof(); rows.next())
    listed.emplace(rows.field("EtkilenenTuru").asInt(), rows.field("IlgiliRecordID").asInt());

  const std::string tail = std::string(IlgiAnahtar) + std::string(AciklamaKapanisi(IlgiTipi));
  for (const invoice::PreDeclarationType& p : list.PreDeclaration) {
    if (listed.emplace(kEtkilenenOnBeyanname, p.PreDeclarationID).second) {
      const std::string no =
          convert::OnBeyannameNo(static_cast<uint16_t>(p.PreDeclarationYear), p.PreDeclarationNo);
      appendRow(rows, AlarmID, kEtkilenenOnBeyanname, p.PreDeclarationID, no,
                no + " ön beyannamesinde kullanılan " + tail);
    }
    if (p.TavroDosyaID > 0 && listed.emplace(kEtkilenenDosya, p.TavroDosyaID).second) {
      const std::string no = convert::FormatDosyaNo(p.TavroDosyaYil, p.TavroDosyaNo);
      std::string aciklama = no + " dosya nolu Tavro beyannamesinde kullanılan " + tail;
      if (!p.TavroTescilNo.empty())
        aciklama += " TESCİL NO: " + p.TavroTescilNo +
                    " TESCİL TARİHİ: " + ayarlar.formatShortDate(p.TavroTescilTarihi);
      appendRow(rows, AlarmID, kEtkilenenDosya, p.TavroDosyaID, no, aciklama);
    }
  }
}

}  // namespace drv::alarm
