// The rows of a partner and its address, one description for the three tables that store one: the
// invoice's partners and the partners a job order carries (DRV_Partners), the job order's own
// partners (DRV_joPartners). What differs between them is how the country is stored and at which
// update levels the rows are written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "convert/Fonksiyonlar.h"
#include "convert/code_translations.h"
#include "db/db.h"
#include "service/mapping.h"

namespace drv::service {

// How a partner's country is stored.
enum class CountryText {
  CustomsCode,  // the customs code of its ISO alpha-2 code (a code not found is stored as sent)
  Upper,        // upper-cased as the other names, not translated
};

// How a mapping's source gives its partner. `connection` is read by CountryText::CustomsCode only.
template <class Source, class Address>
struct PartnerOf {
  const std::string& (*partnerType)(const Source&);
  const Address& (*address)(const Source&);
  db::Connection& (*connection)(const Source&) = nullptr;
};

// `partnerType` and `addrNo` always, also when not sent: they are the key a row is found by, and a
// row added for a partner sent without one is found again by the next write instead of being
// added once more. Every other address text only when it was sent: name, street, city and state
// upper-cased, the country as `country` says, the zip code and the relation as sent. Every row at
// `levels`.
template <class Source, class Address>
std::vector<ColumnMapping<Source>> partnerAddressRows(PartnerOf<Source, Address> of, LevelList levels,
                                                      CountryText country) {
  enum class As { Sent, Upper, CustomsCode };
  auto text = [of, levels](std::string_view column, std::string Address::*member, bool Address::*flag,
                           As as) {
    return ColumnMapping<Source>{column, levels, [of, flag](const Source& s) { return of.address(s).*flag; },
                                 [of, member, as](const Source& s) {
                                   const std::string& v = of.address(s).*member;
                                   switch (as) {
                                     case As::Upper:
                                       return db::Value(convert::TurkceKelimeBuyut(v));
                                     case As::CustomsCode:
                                       return db::Value(convert::UlkeKodu_ISOA2TOGUMRUK(of.connection(s), v));
                                     case As::Sent:
                                       break;
                                   }
                                   return db::Value(v);
                                 }};
  };
  using A = Address;
  const As ctry = country == CountryText::CustomsCode ? As::CustomsCode : As::Upper;
  return {
      {"partnerType", levels, nullptr, [of](const Source& s) { return db::Value(of.partnerType(s)); }},
      {"addrNo", levels, nullptr, [of](const Source& s) { return db::Value(of.address(s).addrNo); }},
      text("addrName", &A::addrName, &A::addrName_Specified, As::Upper),
      text("addrSreet", &A::addrStreet, &A::addrStreet_Specified, As::Upper),
      text("addrCity", &A::addrCity, &A::addrCity_Specified, As::Upper),
      text("addrCtry", &A::addrCtry, &A::addrCtry_Specified, ctry),
      text("addrState", &A::addrState, &A::addrState_Specified, As::Upper),
      text("addrZip", &A::addrZip, &A::addrZip_Specified, As::Sent),
      text("addrRelation", &A::addrRelation, &A::addrRelation_Specified, As::Sent),
  };
}

}  // namespace drv::service
