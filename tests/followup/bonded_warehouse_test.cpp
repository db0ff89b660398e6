// "BWH" and "UBWH" (bonded-warehouse entry and withdrawal) end to end over HTTPS, on every backend.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/action_codes.h"
#include "common/console.h"
#include "followup/followup_fixture.h"

namespace drv::followup {
namespace {

using Entries = std::vector<std::string>;
using test::entries;

msg::ImpExpInterface bwhRequest(const std::string& ac, const std::string& guid, std::vector<int32_t> lines) {
  msg::ImpExpInterface r = jobOrderRequest(ac, "JO1", lines);
  r.invoice[0].set_invGUID(guid);
  for (msg::invoiceLine& l : r.invoice[0].invoiceLine) l.set_processBasedFields(test::unloadingFields());
  return r;
}

// A pre-declaration of a bonded-warehouse procedure on the invoice line.
void bondedPreDeclaration(test::Fixture& f, test::InvoiceLineRef line, const char* cpc, int32_t year,
                          int32_t no) {
  test::PreDeclarationRef p = line.preDeclaration();
  p.number(year, no);
  f.set("DRV_PreDeclaration", "PreDeclarationID", p.id(), "cpcCode", db::Value(cpc));
}

class BondedWarehouseTest : public FollowupTest {};

TEST_P(BondedWarehouseTest, BondedWarehouseEntryAndWithdrawal) {
  test::InvoiceRef inv = f().invoice("G1");
  bondedPreDeclaration(f(), inv.line(1), "4000", 2020, 1);  // not a bonded-warehouse procedure
  bondedPreDeclaration(f(), inv.line(1), "7100", 2019, 9);
  bondedPreDeclaration(f(), inv.line(1), "7100", 2020, 2);     // the newest qualifying one
  msg::ImpExpInterface req = bwhRequest("BWH", "G1", {1, 1});  // the same pair twice: one row
  msg::additionalFields discharge;
  discharge.set_type_("DISCHARGETIME");
  discharge.set_value("14:30");
  req.invoice[0].invoiceLine[0].set_additionalFields({discharge});
  msg::ImpExpInterface_Res a = call(req);
  EXPECT_EQ(entries(a), Entries{"OK|İşlem Başarılı"});
  db::Rows rows = conn().query(
      "SELECT b.PreDeclarationLineID, b.HVKJobOrderID, b.jobOrderLineNo, b.bwhUnloadingDate, "
      "b.bwhUnloadingPackQty, "
      "b.damagedMaterial, b.urgentFlag, b.bwhUnloadingComment, b.deleted, p.PreDeclarationNo "
      "FROM DRV_BWH b JOIN DRV_PreDeclarationLine pl ON pl.PreDeclarationLineID = b.PreDeclarationLineID "
      "JOIN DRV_PreDeclaration p ON p.PreDeclarationID = pl.PreDeclarationID");
  ASSERT_EQ(rows.size(), 1u) << test::dumpRows(rows);
  EXPECT_EQ(rows.at(0, "PreDeclarationNo").asInt(), 2);
  EXPECT_EQ(rows.at(0, "HVKJobOrderID").asText(), "JO1");
  EXPECT_EQ(rows.at(0, "jobOrderLineNo").asInt(), 1);
  EXPECT_EQ(rows.at(0, "bwhUnloadingPackQty").asInt(), 4);
  EXPECT_EQ(rows.at(0, "damagedMaterial").asText(), "1");
  EXPECT_EQ(rows.at(0, "urgentFlag").asText(), "0");
  EXPECT_EQ(rows.at(0, "bwhUnloadingComment").asText(), "boşaltıldı");
  EXPECT_EQ(rows.at(0, "deleted").asInt(), 0);
  // The second sending of the pair carries no discharge time: it writes the date as sent.
  EXPECT_EQ(rows.at(0, "bwhUnloadingDate").asDateTime().toDbText(), "2019-05-02 08:00:00");
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_MessageRelation WHERE RelationType = 'DECL'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message"), 1) << "both relation kinds on one entry";

  msg::ImpExpInterface once = bwhRequest("BWH", "G1", {1});
  once.invoice[0].invoiceLine[0].set_additionalFields({discharge});
  call(once);
  EXPECT_EQ(text("SELECT bwhUnloadingDate FROM DRV_BWH").substr(0, 19), "2019-05-02 14:30:00");

  msg::ImpExpInterface_Res w = call(bwhRequest("UBWH", "G1", {1}));
  EXPECT_EQ(entries(w), Entries{"OK|İşlem Başarılı"});
  EXPECT_EQ(count("SELECT deleted FROM DRV_BWH"), 1);
}

// Every line of a request matched from one read per invoice: the live invoice and line before
// deleted duplicates, the file a registration number names before the bonded-warehouse procedures
// (only when a pre-declaration of the line is in it), lines of several invoices in any order.
TEST_P(BondedWarehouseTest, BondedWarehouseLinesOfSeveralInvoices) {
  test::InvoiceRef g1 = f().invoice("G1");
  test::FileRef file = f().file().registered("AN", "TNO-1");
  f().file().registered("AN", "TNO-2");  // no pre-declaration of any line is in it
  test::PreDeclarationRef inFile = g1.line(1).preDeclaration().inFile(file);  // cpcCode NULL, but in the file
  test::PreDeclarationRef bonded = g1.line(1).preDeclaration().number(2018, 1);
  f().set("DRV_PreDeclaration", "PreDeclarationID", bonded.id(), "cpcCode", db::Value("7100"));
  // Line 2: a deleted row, older, ahead of the live one.
  const int32_t staleLine = f().insert("DRV_InvoiceLine", {{"InvoiceID", db::Value(g1.id())},
                                                           {"line_No", db::Value(int32_t{2})},
                                                           {"deleted", db::Value::boolean(true)}});
  test::PreDeclarationRef stale = f().preDeclaration();
  f().preDeclarationLine(stale, staleLine, 0);
  f().set("DRV_PreDeclaration", "PreDeclarationID", stale.id(), "cpcCode", db::Value("7100"));
  test::PreDeclarationRef live = g1.line(2).preDeclaration();
  f().set("DRV_PreDeclaration", "PreDeclarationID", live.id(), "cpcCode", db::Value("7200"));
  // G2: a deleted header, older, ahead of the live one.
  test::InvoiceRef g2old = f().invoice("G2");
  bondedPreDeclaration(f(), g2old.line(1), "7100", 2020, 7);
  g2old.deleted();
  test::InvoiceRef g2 = f().invoice("G2");
  test::PreDeclarationRef g2live = g2.line(1).preDeclaration();
  f().set("DRV_PreDeclaration", "PreDeclarationID", g2live.id(), "cpcCode", db::Value("9999"));

  struct Line {
    const char* invGUID;
    int32_t lineNo;
    const char* registration;  // empty: none
    int32_t PreDeclarationLineID;
  };
  const std::vector<Line> lines = {
      {"G1", 1, "TNO-1", inFile.lineId()}, {"G2", 1, "", g2live.lineId()},     {"G1", 2, "", live.lineId()},
      {"G1", 1, "TNO-2", bonded.lineId()}, {"G1", 1, "NONE", bonded.lineId()},
  };
  msg::ImpExpInterface req = bwhRequest("BWH", "G1", {});
  req.invoice.clear();
  for (const Line& l : lines) {
    msg::ImpExpInterface one = bwhRequest("BWH", l.invGUID, {l.lineNo});
    if (*l.registration) {
      msg::registrationInfo info;
      info.set_registrationNumber(l.registration);
      one.invoice[0].invoiceLine[0].set_registrationInfo({info});
    }
    req.invoice.push_back(one.invoice[0]);
  }
  ASSERT_EQ(entries(call(req)), Entries{"OK|İşlem Başarılı"});
  for (const Line& l : lines) {
    SCOPED_TRACE(std::string(l.invGUID) + " " + std::to_string(l.lineNo) + " " + l.registration);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_BWH WHERE PreDeclarationLineID = ?",
                    {db::Value(l.PreDeclarationLineID)}),
              1);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_BWH"), 4) << test::dumpTable(conn(), "DRV_BWH");
  // The invoices, then the pre-declarations, each in the order first met.
  EXPECT_EQ(loggedRelations(),
            (std::vector<int32_t>{g1.id(), g2.id(), inFile.id(), g2live.id(), live.id(), bonded.id()}));
}

TEST_P(BondedWarehouseTest, BondedWarehouseRefusalsRollBackEveryLine) {
  test::InvoiceRef inv = f().invoice("G1");
  bondedPreDeclaration(f(), inv.line(1), "7100", 2020, 1);
  inv.line(2);  // no pre-declaration
  struct Case {
    const char* name;
    std::string ac;
    std::vector<int32_t> lines;
    Entries answer;
  };
  const std::vector<Case> cases = {
      {"BWH: one of three lines unmatched",
       "BWH",
       {1, 3, 1},
       {"193|Antrepo bilgisi gönderilen fatura satırı mevcut değil (G1 - 3)",
        "999|Antrepo bilgisi gönderilen ön beyanname satırı mevcut değil (G1 - 3)",
        "999|Tüm işlemler geri alındı"}},
      {"BWH: no pre-declaration line",
       "BWH",
       {2},
       {"999|Antrepo bilgisi gönderilen ön beyanname satırı mevcut değil (G1 - 2)",
        "999|Tüm işlemler geri alındı"}},
      {"UBWH: both unmatched",
       "UBWH",
       {3},
       {"194|Antrepo bilgisi iptali gönderilen fatura satırı mevcut değil (G1 - 3)",
        "194|Antrepo bilgisi iptali gönderilen ön beyanname satırı mevcut değil (G1 - 3)",
        "999|Tüm işlemler geri alındı"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg::ImpExpInterface_Res a = call(bwhRequest(c.ac, "G1", c.lines));
    EXPECT_EQ(a.result, "ER");
    EXPECT_EQ(entries(a), c.answer);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_BWH"), 0);
  }
  // An unknown pair withdrawn: the row is created already deleted.
  EXPECT_EQ(call(bwhRequest("UBWH", "G1", {1})).result, "OK");
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_BWH WHERE deleted = 1 AND bwhUnloadingDate IS NULL"), 1)
      << "a withdrawal writes none of the unloading columns";
}

DRV_INSTANTIATE_BACKENDS(BondedWarehouseTest);

}  // namespace
}  // namespace drv::followup
