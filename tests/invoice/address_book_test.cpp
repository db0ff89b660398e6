// The address book as partners feed it: which partners add an entry, what the entry holds, and
// that an existing entry is never touched.
#include "invoice/address_book.h"

#include <gtest/gtest.h>

#include "support/fixture_test.h"

namespace drv::invoice {
namespace {

msg::partners2 partner(std::string type, std::string no, std::string name = "acme şirketi") {
  msg::partners2 p;
  p.set_partnerType(std::move(type));
  msg::partnerAddress2& a = p.partnerAddress.emplace();
  if (!no.empty()) a.set_addrNo(std::move(no));
  if (!name.empty()) a.set_addrName(std::move(name));
  return p;
}

class AddressBookTest : public test::FixtureTest {
 protected:
  int count(const std::string& no) {
    return conn().scalar("SELECT COUNT(*) FROM ADRES WHERE FIRMAREFERANS = ?", {db::Value(no)})->asInt();
  }
  db::Rows entry(const std::string& no) {
    return conn().query("SELECT * FROM ADRES WHERE FIRMAREFERANS = ?", {db::Value(no)});
  }
};

TEST_P(AddressBookTest, OwnerKindByProcessAndPartnerType) {
  struct Case {
    const char* processType;
    const char* partnerType;
    std::optional<int32_t> cinsi;
  };
  const Case cases[] = {
      {"IM", "SA", 1},
      {"EX", "AL", 1},
      {"IM", "AL", 0},
      {"EX", "SA", 0},
      {"IM", "GM", 3},
      {"EX", "GM", 3},
      {"IM", "GR", 5},
      {"EX", "MU", 5},
      {"IM", "MS", 2},
      {"EX", "NK", 6},
      {"IM", "SE", std::nullopt},
      {"XX", "SA", std::nullopt},
      {"IM", "sa", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.processType) + "/" + c.partnerType);
    EXPECT_EQ(adresSahibiCinsi(c.processType, c.partnerType), c.cinsi);
    const std::string no = "N" + std::to_string(++n);
    AdresKontrolEtVeEkle(conn(), c.processType, partner(c.partnerType, no));
    db::Rows r = entry(no);
    ASSERT_EQ(r.size(), 1u);
    if (c.cinsi)
      EXPECT_EQ(r.at(0, "ADRESSAHIBICINSI").asInt(), *c.cinsi);
    else
      EXPECT_TRUE(r.at(0, "ADRESSAHIBICINSI").isNull()) << "left at the column's default";
  }
}

TEST_P(AddressBookTest, NewEntryHoldsTheConvertedAddress) {
  f().insert("ULKELER", {{"KODU", db::Value("052")}, {"ISO_KOD_A2", db::Value("TR")}});
  msg::partners2 p = partner("SA", "Ab-1", "çiğdem ılgaz");
  msg::partnerAddress2& a = *p.partnerAddress;
  a.set_addrStreet("istiklal cad.");
  a.set_addrCity("izmir");
  a.set_addrZip("35a");
  a.set_addrCtry("TR");
  a.set_addrState("ege");
  a.set_addrRelation("R1");
  AdresKontrolEtVeEkle(conn(), "IM", p);

  db::Rows r = entry("Ab-1");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.at(0, "FIRMAREFERANS").asText(), "Ab-1") << "the number as sent";
  EXPECT_EQ(r.at(0, "ADI").asText(), "ÇİĞDEM ILGAZ");
  EXPECT_EQ(r.at(0, "CADDE").asText(), "İSTİKLAL CAD.");
  EXPECT_EQ(r.at(0, "ILILCE").asText(), "İZMİR");
  EXPECT_EQ(r.at(0, "POSTAKODU").asText(), "35A");
  EXPECT_EQ(r.at(0, "ULKEKODU").asText(), "052");
  EXPECT_EQ(r.at(0, "ADRESSAHIBICINSI").asInt(), 1);
  EXPECT_EQ(r.at(0, "KIMLIKTURUKODU").asInt(), 2);
  EXPECT_EQ(r.at(0, "MALIMUSAVIRKENDISI").asInt(), 0);
  for (const char* flag :
       {"TSC_MESAJGONDER", "IMZASIRKULERIBITIMTARIHIVAR", "VEKALETBITIMTARIHIVAR", "IPTAL"}) {
    EXPECT_FALSE(r.at(0, flag).isNull()) << flag;
    EXPECT_FALSE(r.at(0, flag).asBool()) << flag;
  }
  EXPECT_TRUE(r.at(0, "VERGINO").isNull());

  msg::partners2 bare = partner("AL", "B-2", "b");
  AdresKontrolEtVeEkle(conn(), "IM", bare);
  db::Rows b = entry("B-2");
  EXPECT_EQ(b.at(0, "CADDE").asText(), "") << "an absent field stores the empty text";
  EXPECT_EQ(b.at(0, "ULKEKODU").asText(), "");
}

TEST_P(AddressBookTest, PartnersThatAddNothing) {
  f().insert("ADRES", {{"FIRMAREFERANS", db::Value("OLD")}, {"ADI", db::Value("ESKİ AD")}});
  msg::partners2 noAddress;
  noAddress.set_partnerType("SA");
  struct Case {
    const char* name;
    msg::partners2 p;
  };
  const Case cases[] = {
      {"no number", partner("SA", "")},
      {"ARIZI", partner("SA", "ARIZI")},
      {"no name", partner("SA", "NONAME", "")},
      {"no partnerAddress", noAddress},
      {"number known under another name", partner("SA", "OLD", "yeni ad")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdresKontrolEtVeEkle(conn(), "IM", c.p);
    EXPECT_TRUE(newAddressKeys(conn(), std::span(&c.p, 1)).empty());
    AddressBookCheck check(conn(), std::span(&c.p, 1));
    check.take(conn().queryAll(check.reads()));
    check.AdresKontrolEtVeEkle("IM", c.p);
  }
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM ADRES")->asInt(), 1);
  EXPECT_EQ(entry("OLD").at(0, "ADI").asText(), "ESKİ AD") << "an existing entry is never updated";
  EXPECT_TRUE(entry("OLD").at(0, "KIMLIKTURUKODU").isNull());
  // "arizi" is an ordinary number: only the exact spelling stands for "no address".
  AdresKontrolEtVeEkle(conn(), "IM", partner("SA", "arizi"));
  EXPECT_EQ(count("arizi"), 1);
}

TEST_P(AddressBookTest, KeysNameEachMissingNumberOnce) {
  f().insert("ADRES", {{"FIRMAREFERANS", db::Value("OLD")}});
  const std::vector<msg::partners2> ps = {partner("SA", "N1"), partner("AL", "OLD"), partner("NK", "N1"),
                                          partner("GM", "ARIZI"), partner("MS", "N2")};
  EXPECT_EQ(newAddressKeys(conn(), ps),
            (std::vector<service::CallKey>{{std::string(service::kKeyAddress), "N1"},
                                           {std::string(service::kKeyAddress), "N2"}}));
}

TEST_P(AddressBookTest, OneReadForEveryPartnerAddsEachMissingNumberOnce) {
  f().insert("ADRES", {{"FIRMAREFERANS", db::Value("OLD")}});
  const std::vector<msg::partners2> ps = {partner("SA", "N1"), partner("AL", "OLD"), partner("NK", "N1"),
                                          partner("GM", "ARIZI"), partner("MS", "N2")};
  AddressBookCheck check(conn(), ps);
  EXPECT_EQ(check.reads().size(), 3u) << "N1, OLD and N2, each once";
  check.take(conn().queryAll(check.reads()));
  for (const msg::partners2& p : ps) check.AdresKontrolEtVeEkle("IM", p);
  EXPECT_EQ(count("N1"), 1);
  EXPECT_EQ(count("N2"), 1);
  EXPECT_EQ(count("OLD"), 1);
  EXPECT_EQ(entry("N1").at(0, "ADRESSAHIBICINSI").asInt(), 1) << "the first partner of the number makes it";
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AddressBookTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace drv::invoice
