#include "invoice/address_book.h"

#include <set>
#include <string>

#include "convert/Fonksiyonlar.h"
#include "convert/code_translations.h"
#include "db/db.h"

namespace drv::invoice {
namespace {

constexpr std::string_view kAdresTable = "ADRES";
constexpr std::string_view kAdresVar = "SELECT 1 FROM ADRES WITH (NOLOCK) WHERE FIRMAREFERANS = ?";
// Without the no-lock hint: an entry another call has inserted but not committed must count as
// missing (its key then makes this call wait for that one), never as present.
constexpr std::string_view kAdresVarCommitted = "SELECT 1 FROM ADRES WHERE FIRMAREFERANS = ?";

// A partner number the address book never holds: it stands for "no fixed address".
constexpr std::string_view kAdresYok = "ARIZI";

struct Cins {
  std::string_view processType;  // empty: any
  std::string_view partnerType;
  int32_t cinsi;
};
constexpr Cins kCinsler[] = {
    {"IM", "SA", 1}, {"EX", "AL", 1}, {"IM", "AL", 0}, {"EX", "SA", 0}, {"", "GM", 3},
    {"", "GR", 5},   {"", "MU", 5},   {"", "MS", 2},   {"", "NK", 6},
};

db::Value upper(std::string_view s) {
  return db::Value(convert::TurkceKelimeBuyut(s));
}

}  // namespace

const msg::partnerAddress2& addressOf(const msg::partners2& partner) {
  static const msg::partnerAddress2 kEmpty;
  return partner.partnerAddress ? *partner.partnerAddress : kEmpty;
}

bool adresAdayi(const msg::partners2& MyPartner) {
  const msg::partnerAddress2& a = addressOf(MyPartner);
  return !a.addrNo.empty() && a.addrNo != kAdresYok && !a.addrName.empty();
}

std::optional<int32_t> adresSahibiCinsi(std::string_view processType, std::string_view partnerType) {
  for (const Cins& c : kCinsler)
    if (c.partnerType == partnerType && (c.processType.empty() || c.processType == processType))
      return c.cinsi;
  return std::nullopt;
}

const service::MappingTable<AddressSource>& addressBookColumns() {
  using S = AddressSource;
  auto fixed = [](std::string_view column, db::Value v) {
    return service::ColumnMapping<S>{column, "", {}, [v](const S&) { return v; }};
  };
  static const service::MappingTable<S> table{
      kAdresTable,
      {
          {"ADRESSAHIBICINSI", "",
           [](const S& s) { return adresSahibiCinsi(s.processType, s.partner.partnerType).has_value(); },
           [](const S& s) { return db::Value(*adresSahibiCinsi(s.processType, s.partner.partnerType)); }},
          fixed("KIMLIKTURUKODU", db::Value(int32_t{2})),
          fixed("MALIMUSAVIRKENDISI", db::Value(int32_t{0})),
          fixed("TSC_MESAJGONDER", db::Value::boolean(false)),
          fixed("IMZASIRKULERIBITIMTARIHIVAR", db::Value::boolean(false)),
          fixed("VEKALETBITIMTARIHIVAR", db::Value::boolean(false)),
          fixed("IPTAL", db::Value::boolean(false)),
          {"FIRMAREFERANS", "", {}, [](const S& s) { return db::Value(addressOf(s.partner).addrNo); }},
          {"ADI", "", {}, [](const S& s) { return upper(addressOf(s.partner).addrName); }},
          {"CADDE", "", {}, [](const S& s) { return upper(addressOf(s.partner).addrStreet); }},
          {"ILILCE", "", {}, [](const S& s) { return upper(addressOf(s.partner).addrCity); }},
          {"POSTAKODU", "", {}, [](const S& s) { return upper(addressOf(s.partner).addrZip); }},
          {"ULKEKODU",
           "",
           {},
           [](const S& s) {
             return db::Value(convert::UlkeKodu_ISOA2TOGUMRUK(s.TavroDB, addressOf(s.partner).addrCtry));
           }},
      }};
  return table;
}

namespace {

void addEntry(db::Connection& TavroDB, std::string_view processType, const msg::partners2& MyPartner) {
  db::RowSet adres = db::RowSet::forAppend(TavroDB, kAdresTable);
  adres.append();
  service::applyMapping(adres, AddressSource{MyPartner, processType, TavroDB}, addressBookColumns(),
                        service::UpdateGate{});
  adres.post();
}

}  // namespace

void AdresKontrolEtVeEkle(db::Connection& TavroDB, std::string_view processType,
                          const msg::partners2& MyPartner) {
  if (!adresAdayi(MyPartner)) return;
  if (TavroDB.scalar(kAdresVar, {db::Value(addressOf(MyPartner).addrNo)})) return;
  addEntry(TavroDB, processType, MyPartner);
}

AddressBookCheck::AddressBookCheck(db::Connection& TavroDB, std::span<const msg::partners2> partners)
    : c_(TavroDB), cmp_(service::KeyComparison::of(TavroDB)) {
  std::set<std::string> seen;
  for (const msg::partners2& p : partners) {
    if (!adresAdayi(p) || !seen.insert(addressOf(p).addrNo).second) continue;
    numbers_.push_back(addressOf(p).addrNo);
    reads_.push_back({std::string(kAdresVar), {db::Value(numbers_.back())}});
  }
}

void AddressBookCheck::take(std::span<const db::Rows> answers) {
  if (answers.size() != numbers_.size())
    throw db::DbError("address book: " + std::to_string(answers.size()) + " answers to " +
                      std::to_string(numbers_.size()) + " reads");
  for (size_t i = 0; i < numbers_.size(); ++i)
    if (!answers[i].empty()) held_.insert(cmp_.key(numbers_[i]));
}

void AddressBookCheck::AdresKontrolEtVeEkle(std::string_view processType, const msg::partners2& MyPartner) {
  if (!adresAdayi(MyPartner)) return;
  if (!held_.insert(cmp_.key(addressOf(MyPartner).addrNo)).second) return;
  addEntry(c_, processType, MyPartner);
}

std::vector<service::CallKey> newAddressKeys(db::Connection& TavroDB,
                                             std::span<const msg::partners2> partners) {
  std::set<std::string> numbers;
  for (const msg::partners2& p : partners)
    if (adresAdayi(p)) numbers.insert(addressOf(p).addrNo);
  std::vector<service::CallKey> keys;
  for (const std::string& no : numbers)
    if (!TavroDB.scalar(kAdresVarCommitted, {db::Value(no)}))
      keys.push_back({std::string(service::kKeyAddress), no});
  return keys;
}

}  // namespace drv::invoice
