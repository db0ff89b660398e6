// Code translations that read the desktop product's tables through the request's connection.
// They open no transaction of their own: they run inside whatever the caller holds, read without
// locks, bind every outside value as a parameter and let db::DbError reach the caller.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "messages/DraveltoWSIntf.h"

namespace drv::db {
class Connection;
}

namespace drv::convert {

// The customs country code of an ISO 3166 alpha-2 code, read from ULKELER. The input unchanged
// when it is not exactly two characters (then nothing is read) or when ULKELER does not know it.
std::string UlkeKodu_ISOA2TOGUMRUK(db::Connection& TavroDB, std::string_view ISOA2);

// A code table that KodTablodaVar may read: table and column are constants of the program.
struct KodTablosu {
  std::string_view tablo;
  std::string_view alan;
};
inline constexpr KodTablosu kOdemeSekilleri{"ODEMESEKILLERI", "KODU"};

// True iff table TabloAdi has a row whose column AlanAdi equals Kod. TabloAdi/AlanAdi must be a
// pair of the allow-list (kOdemeSekilleri); anything else throws std::invalid_argument.
bool KodTablodaVar(db::Connection& TavroDB, std::string_view TabloAdi, std::string_view AlanAdi,
                   std::string_view Kod);
bool KodTablodaVar(db::Connection& TavroDB, const KodTablosu& tablo, std::string_view Kod);

// The bank code to store: CALISILANBANKAKODU of the first DRV_SABITLER row when that row's
// GELENBANKAKODU equals GelenKod exactly, else GelenKod unchanged.
std::string BankaKoduDonustur(db::Connection& TavroDB, std::string_view GelenKod);

// Makes the ADRES entry of the invoice's first "SA" partner (its addrNo is the FIRMAREFERANS)
// carry IIKS as VERGINO with VERGINOTIPI 2. Does nothing when IIKS or the list is empty, when
// there is no "SA" partner, when the first one has no partnerAddress or an empty addrNo, when
// ADRES has no such entry, or when the entry already has both values. Only the first matching
// entry is changed.
void IIKSKontrolEtVeDuzenle(db::Connection& TavroDB, std::span<const msg::partners2> MyPartners,
                            std::string_view IIKS);

}  // namespace drv::convert
