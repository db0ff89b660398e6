/*
 * Translates codes with one SELECT per call over the caller's connection, and corrects one ADRES
 * row. The country and bank lookups hand the input text back when the table has no answer, so an
 * unknown code passes through instead of failing. The existence test is stricter: a table and
 * column pair outside its own list throws before any SQL runs. The ADRES update is the one writer
 * here; it walks from partner to address number to row, and posts only if a value differs.
 */
#include "convert/code_translations.h"

#include <stdexcept>
#include <string>

#include "db/db.h"

namespace drv::convert {

namespace {

constexpr std::string_view kUlkeKoduSql = "SELECT KODU FROM ULKELER WITH (NOLOCK) WHERE ISO_KOD_A2 = ?";
constexpr std::string_view kSabitlerSql =
    "SELECT GELENBANKAKODU, CALISILANBANKAKODU FROM DRV_SABITLER WITH (NOLOCK)";

// The only tables KodTablodaVar reads. Their names are written into SQL text, so they come from
// here and never from the caller's strings.
constexpr KodTablosu kKodTablolari[] = {kOdemeSekilleri};

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx): "TR" gives 2, and "ÜK"
// also gives 2 although it takes three bytes.
size_t characterCount(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string UlkeKodu_ISOA2TOGUMRUK(db::Connection& TavroDB, std::string_view ISOA2) {
  if (characterCount(ISOA2) != 2) return std::string(ISOA2);
  db::Rows rows = TavroDB.query(kUlkeKoduSql, {db::Value(ISOA2)});
  if (rows.empty()) return std::string(ISOA2);
  return rows.at(0, "KODU").asText();
}

bool KodTablodaVar(db::Connection& TavroDB, const KodTablosu& tablo, std::string_view Kod) {
  for (const KodTablosu& allowed : kKodTablolari) {
    // Both names must match exactly, letter case included. The SQL below is then built from the
    // allowed entry, and only Kod travels as a parameter.
    if (allowed.tablo != tablo.tablo || allowed.alan != tablo.alan) continue;
    std::string sql = "SELECT 1 FROM " + std::string(allowed.tablo) + " WITH (NOLOCK) WHERE " +
                      std::string(allowed.alan) + " = ?";
    return TavroDB.scalar(sql, {db::Value(Kod)}).has_value();
  }
  throw std::invalid_argument("KodTablodaVar: code table not allowed: " + std::string(tablo.tablo) + "." +
                              std::string(tablo.alan));
}

bool KodTablodaVar(db::Connection& TavroDB, std::string_view TabloAdi, std::string_view AlanAdi,
                   std::string_view Kod) {
  return KodTablodaVar(TavroDB, KodTablosu{TabloAdi, AlanAdi}, Kod);
}

std::string BankaKoduDonustur(db::Connection& TavroDB, std::string_view GelenKod) {
  db::Rows rows = TavroDB.query(kSabitlerSql);
  if (!rows.empty() && rows.at(0, "GELENBANKAKODU").asText() == GelenKod)
    return rows.at(0, "CALISILANBANKAKODU").asText();
  return std::string(GelenKod);
}

void IIKSKontrolEtVeDuzenle(db::Connection& TavroDB, std::span<const msg::partners2> MyPartners,
                            std::string_view IIKS) {
  if (IIKS.empty() || MyPartners.empty()) return;
  const msg::partners2* sa = nullptr;
  for (const msg::partners2& p : MyPartners) {
    if (p.partnerType == "SA") {
      sa = &p;
      break;
    }
  }
  // Only the first "SA" partner counts; without a usable reference the address book stays as it is.
  if (!sa || !sa->partnerAddress || sa->partnerAddress->addrNo.empty()) return;

  db::RowSet adres =
      db::RowSet::open(TavroDB, "ADRES", "FIRMAREFERANS = ?", {db::Value(sa->partnerAddress->addrNo)});
  if (adres.empty()) return;
  adres.first();
  const db::Field& vergiNoTipi = adres.field("VERGINOTIPI");
  // The null test comes before asInt, so a NULL VERGINOTIPI counts as different and leads to the
  // write. When both values already stand, returning here avoids an edit and post that would
  // change nothing.
  if (adres.field("VERGINO").asText() == IIKS && !vergiNoTipi.isNull() && vergiNoTipi.asInt() == 2) return;
  adres.edit();
  adres.set("VERGINO", db::Value(IIKS));
  adres.set("VERGINOTIPI", db::Value(int32_t{2}));
  adres.post();
}

}  // namespace drv::convert
