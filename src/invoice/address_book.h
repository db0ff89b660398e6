// The desktop product's address book (ADRES) as invoice and job-order partners feed it: an entry
// is added for a partner number it does not know yet; an entry that exists is never compared with
// the partner nor changed.
//
// Callers: the invoice save for each partner of the invoice, and the job-order save for the
// partners a job order carries (given in the invoice-partner shape). Every function works on the
// caller's connection inside the caller's transaction; database errors (db::DbError) propagate.
//
// Two calls that would add the same number must not run at once (the check and the insert are not
// atomic): a caller holds the keys newAddressKeys() names for its partners (the operation frame
// takes them before the check step).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messages/DraveltoWSIntf.h"
#include "service/child_rows.h"
#include "service/key_locks.h"
#include "service/mapping.h"

namespace drv::invoice {

// A partner's address; an empty one (every field empty, no flag set) when the partner carries none.
const msg::partnerAddress2& addressOf(const msg::partners2& partner);

// Whether AdresKontrolEtVeEkle looks at the partner at all: its addrNo is neither empty nor
// exactly "ARIZI" and its addrName is not empty.
bool adresAdayi(const msg::partners2& MyPartner);

// ADRESSAHIBICINSI of a new entry (kind of address owner): 1 for the counterparty abroad ("SA" of
// an "IM" invoice, "AL" of an "EX" invoice), 0 for the Turkish side ("AL" of "IM", "SA" of "EX"),
// 3 "GM", 5 "GR" and "MU", 2 "MS", 6 "NK"; nullopt (the column's default) for anything else.
std::optional<int32_t> adresSahibiCinsi(std::string_view processType, std::string_view partnerType);

// Adds one ADRES entry for MyPartner when adresAdayi() holds and no entry has its addrNo as
// FIRMAREFERANS. Never changes an existing entry, never touches the invoice or job-order tables,
// adds at most one row per call.
void AdresKontrolEtVeEkle(db::Connection& TavroDB, std::string_view processType,
                          const msg::partners2& MyPartner);

// AdresKontrolEtVeEkle for every partner of one call with one read of ADRES for all of them, sent
// with the caller's other reads: which candidate numbers ADRES holds is read once (with the
// no-lock hint, as AdresKontrolEtVeEkle reads) and then kept up to date with the entries added
// through this object. REQUIRES: the call holds the keys newAddressKeys() named for these partners
// from before the read until its commit, so that no other call adds one of their numbers meanwhile.
class AddressBookCheck {
 public:
  AddressBookCheck(db::Connection& TavroDB, std::span<const msg::partners2> partners);
  // The reads to send (Connection::queryAll), one per candidate number; none without candidates.
  const std::vector<db::Statement>& reads() const { return reads_; }
  // Takes the answers to reads(), in their order.
  void take(std::span<const db::Rows> answers);
  // What AdresKontrolEtVeEkle(TavroDB, processType, MyPartner) does now. REQUIRES: take() ran and
  // MyPartner is one of the partners given.
  void AdresKontrolEtVeEkle(std::string_view processType, const msg::partners2& MyPartner);

 private:
  db::Connection& c_;
  service::KeyComparison cmp_;  // numbers compared as ADRES compares them
  std::vector<std::string> numbers_;
  std::vector<db::Statement> reads_;
  std::set<std::string> held_;  // cmp_ keys of the numbers ADRES holds
};

// The address-book keys (service::kKeyAddress, addrNo) of the partners AdresKontrolEtVeEkle would
// add now: candidates whose number ADRES does not hold yet, each number once. Reads ADRES with the
// server's committed view (no no-lock hint), so an entry another call is adding counts as missing.
std::vector<service::CallKey> newAddressKeys(db::Connection& TavroDB,
                                             std::span<const msg::partners2> partners);

// What a new ADRES entry is built from.
struct AddressSource {
  const msg::partners2& partner;
  std::string_view processType;
  db::Connection& TavroDB;  // for the country-code translation
};
// The columns of a new ADRES entry.
const service::MappingTable<AddressSource>& addressBookColumns();

}  // namespace drv::invoice
