// Redress, declaration cancellation, job-order cancellation and bonded-warehouse entries end to
// end over HTTPS, on every backend.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/action_codes.h"
#include "common/console.h"
#include "convert/validation_requests.h"
#include "support/fixture_test.h"
#include "support/followup_requests.h"
#include "support/https_endpoint.h"

namespace drv::followup {
namespace {

using Entries = std::vector<std::string>;
using test::entries;

// A request for job order `no` naming job-order lines `lines` (on one invoice line each).
msg::ImpExpInterface jobOrderRequest(const std::string& ac, const std::string& no, std::vector<int32_t> lines,
                                     const std::string& comments = "not") {
  msg::ImpExpInterface r = test::completeRequest(ac, "IM");
  r.jobOrder->set_jobOrderId(no);
  r.jobOrder->set_jobOrderComments(comments);
  msg::invoice& inv = r.invoice[0];
  msg::invoiceLine model = inv.invoiceLine[0];
  inv.invoiceLine.clear();
  for (int32_t n : lines) {
    msg::invoiceLine l = model;
    l.set_lineNo(n);
    l.set_jobOrderLine(n);
    inv.invoiceLine.push_back(l);
  }
  return r;
}

class FollowupTest : public test::EndToEndTest {
 protected:
  int count(const std::string& sql, const db::Params& p = {}) { return conn().scalar(sql, p)->asInt(); }
  std::string text(const std::string& sql, const db::Params& p = {}) {
    return conn().scalar(sql, p)->asText();
  }
};

// ---- redress and declaration cancellation -------------------------------------------------------

TEST_P(FollowupTest, RedressAndDeclarationCancellationAreRecorded) {
  test::InvoiceRef inv = f().invoice("G1");
  test::JobOrderRef jo = f().jobOrder("JO1");
  jo.line(1).uses(inv.line(1)).preDeclaration();
  jo.line(2).uses(inv.line(2));
  f().set("DRV_JobOrder", "JobOrderID", jo.id(), "JobOrderComments", db::Value("eski"));

  msg::ImpExpInterface_Res r = call(jobOrderRequest("R", "JO1", {1, 2, 9}, "düzeltme"));
  EXPECT_EQ(r.result, "OK");
  EXPECT_EQ(entries(r), Entries{"OK|Redrese talebi alındı."});
  msg::ImpExpInterface_Res d = call(jobOrderRequest("DC", "JO1", {2}));
  EXPECT_EQ(entries(d), Entries{"OK|Beyanname iptal talebi alındı."});

  EXPECT_EQ(text("SELECT JobOrderComments FROM DRV_JobOrder WHERE JobOrderID = ?", {db::Value(jo.id())}),
            "[BEYANNAME İPTAL] [REDRESE] eski");
  db::Rows rows = conn().query(
      "SELECT RedreseID, JobOrderID, Tipi, Statu, RedreseComments, webServiceReqId, RedreseXML "
      "FROM DRV_Redrese ORDER BY RedreseID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(0, "Tipi").asInt(), 0);
  EXPECT_EQ(rows.at(1, "Tipi").asInt(), 1);
  EXPECT_EQ(rows.at(0, "JobOrderID").asInt(), jo.id());
  EXPECT_EQ(rows.at(0, "Statu").asInt(), 0);
  EXPECT_EQ(rows.at(0, "RedreseComments").asText(), "düzeltme");
  EXPECT_EQ(rows.at(0, "webServiceReqId").asText(), "REQ-1");
  EXPECT_NE(rows.at(0, "RedreseXML").asText().find("<ImpExpInterface"), std::string::npos);

  db::Rows alarms =
      conn().query("SELECT AlarmMesaj, IlgiTipi, IlgiliRecordID FROM DRV_Alarm ORDER BY AlarmID");
  ASSERT_EQ(alarms.size(), 2u) << "one alarm per request, affected rows or not";
  EXPECT_EQ(alarms.at(0, "AlarmMesaj").asText(),
            "JO1 İş emri için redrese geldi. Etkilenen ön beyanname ve beyannameler mevcut!");
  EXPECT_EQ(alarms.at(1, "AlarmMesaj").asText(),
            "JO1 İş emri için DC - Beyanname İptal geldi. Etkilenen ön beyanname ve beyannameler mevcut!");
  EXPECT_EQ(alarms.at(0, "IlgiTipi").asInt(), 2);
  EXPECT_EQ(alarms.at(0, "IlgiliRecordID").asInt(), rows.at(0, "RedreseID").asInt());
  EXPECT_GE(count("SELECT COUNT(*) FROM DRV_AlarmEtkilenen"), 1) << "line 1 has a pre-declaration";
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM DRV_MessageRelation WHERE RelationType = 'JO' AND RelationRecordId = ?",
            {db::Value(jo.id())}),
      2);
}

TEST_P(FollowupTest, RedressRefusals) {
  f().jobOrder("GONE").deleted();
  struct Case {
    const char* name;
    msg::ImpExpInterface request;
    Entries answer;
  };
  std::vector<Case> cases = {
      {"no live job order",
       jobOrderRequest("DC", "GONE", {1}),
       {"171|DC - İptal istenen job order mevcut değil"}},
      {"unknown job order",
       jobOrderRequest("R", "NONE", {1}),
       {"171|Redrese istenen job order mevcut değil"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg::ImpExpInterface_Res a = call(c.request);
    EXPECT_EQ(a.result, "ER");
    EXPECT_EQ(entries(a), c.answer);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Redrese"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Alarm"), 0);
}

TEST_P(FollowupTest, ConcurrentRedressesKeepEveryPrefix) {
  if (GetParam() != "postgresql") GTEST_SKIP() << "race tests run on PostgreSQL";
  test::InvoiceRef inv = f().invoice("G1");
  f().jobOrder("JO1").line(1).uses(inv.line(1));
  constexpr int kCalls = 20;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&] { EXPECT_EQ(call(jobOrderRequest("R", "JO1", {1})).result, "OK"); });
  for (auto& t : threads) t.join();
  std::string comments = text("SELECT JobOrderComments FROM DRV_JobOrder");
  int prefixes = 0;
  for (size_t at = comments.find("[REDRESE] "); at != std::string::npos;
       at = comments.find("[REDRESE] ", at + 1))
    ++prefixes;
  EXPECT_EQ(prefixes, kCalls);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Redrese"), kCalls);
}

// ---- job-order cancellation ---------------------------------------------------------------------

TEST_P(FollowupTest, JobOrderCancellationMarksTheHeaderAndTheNamedLines) {
  test::InvoiceRef inv = f().invoice("G1");
  test::JobOrderRef jo = f().jobOrder("JO1");
  test::JobOrderLineRef l1 = jo.line(1).uses(inv.line(1));
  test::JobOrderLineRef l2 = jo.line(2).uses(inv.line(2));
  msg::ImpExpInterface_Res a = call(jobOrderRequest("JC", "JO1", {1, 7}, "iptal nedeni"));
  EXPECT_EQ(a.result, "OK");
  EXPECT_EQ(entries(a), Entries{"OK|İşlem Başarılı"}) << "unknown line numbers are passed over";
  EXPECT_EQ(count("SELECT deleted FROM DRV_JobOrder WHERE JobOrderID = ?", {db::Value(jo.id())}), 1);
  EXPECT_EQ(text("SELECT deletedComments FROM DRV_JobOrder WHERE JobOrderID = ?", {db::Value(jo.id())}),
            "iptal nedeni");
  EXPECT_EQ(count("SELECT deleted FROM DRV_JobOrderLine WHERE JobOrderLineID = ?", {db::Value(l1.id())}), 1);
  EXPECT_EQ(count("SELECT removedLine FROM DRV_JobOrderLine WHERE JobOrderLineID = ?", {db::Value(l1.id())}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrderLine WHERE JobOrderLineID = ? AND deleted = 1",
                  {db::Value(l2.id())}),
            0)
      << "a line the request does not name keeps its state";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Alarm"), 0) << "no pre-declaration uses the lines";
}

TEST_P(FollowupTest, JobOrderCancellationRefusals) {
  test::InvoiceRef inv = f().invoice("G1");
  test::JobOrderRef declared = f().jobOrder("DECL");
  declared.line(1).uses(inv.line(1)).preDeclaration().inFile(f().file().registered("EX"));
  f().jobOrder("GONE").deleted();
  struct Case {
    const char* name;
    std::string no;
    Entries answer;
  };
  const std::vector<Case> cases = {
      {"export declaration and pre-declaration",
       "DECL",
       {"174|İptal edilmek istenen job order tescil aşamasında",
        "174|İptal edilmek istenen job order ön beyannameye bağlanmış"}},
      {"only deleted rows", "GONE", {"173|İptal edilmek istenen job order mevcut değil"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg::ImpExpInterface_Res a = call(jobOrderRequest("JC", c.no, {1}));
    EXPECT_EQ(a.result, "ER");
    EXPECT_EQ(entries(a), c.answer);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrder WHERE deleted = 1"), 1)
      << "only the fixture's deleted row";
}

// The job order's lines are read once per call and found by number live first, as they stand
// after the call's own marks: a number named twice finds the row marked the first time only
// while it is still the best of its number.
TEST_P(FollowupTest, JobOrderLinesOfSeveralInvoicesFoundByNumber) {
  test::InvoiceRef g1 = f().invoice("G1");
  test::InvoiceRef g2 = f().invoice("G2");
  test::JobOrderRef jo = f().jobOrder("JO1");
  // A deleted line numbered 2, older than the live one, on an invoice line of its own.
  const int32_t stale = f().insert("DRV_JobOrderLine", {{"JobOrderID", db::Value(jo.id())},
                                                        {"jobOrderLine", db::Value(int32_t{2})},
                                                        {"invGUID", db::Value("G1")},
                                                        {"line_No", db::Value(int32_t{3})},
                                                        {"deleted", db::Value::boolean(true)}});
  const int32_t p3 = g1.line(3).preDeclaration().id();
  const int32_t p1 = g1.line(1).preDeclaration().id();
  const int32_t p2 = g2.line(1).preDeclaration().id();
  test::JobOrderLineRef l1 = jo.line(1).uses(g1.line(1));
  test::JobOrderLineRef l2 = jo.line(2).uses(g2.line(1));
  const auto preDeclarationsListed = [&](int32_t AlarmID) {
    std::multiset<int32_t> ids;
    db::Rows r =
        conn().query("SELECT IlgiliRecordID FROM DRV_AlarmEtkilenen WHERE AlarmID = ? AND EtkilenenTuru = 1",
                     {db::Value(AlarmID)});
    for (size_t i = 0; i < r.size(); ++i) ids.insert(r.at(i, "IlgiliRecordID").asInt());
    return ids;
  };
  const auto lastAlarm = [&] { return count("SELECT MAX(AlarmID) FROM DRV_Alarm"); };

  // "R": the named lines only, each number's live row.
  ASSERT_EQ(call(jobOrderRequest("R", "JO1", {2, 1, 2})).result, "OK");
  EXPECT_EQ(preDeclarationsListed(lastAlarm()), (std::multiset<int32_t>{p1, p2}));

  // "JC": lines 2, 1, 2 again and an unknown 9; the alarm lists every line of the job order.
  msg::ImpExpInterface_Res a = call(jobOrderRequest("JC", "JO1", {2, 1, 2, 9}));
  EXPECT_EQ(entries(a), Entries{"OK|İşlem Başarılı"});
  struct Line {
    const char* name;
    int32_t id;
  };
  for (const Line& l : {Line{"line 1", l1.id()}, Line{"live line 2", l2.id()},
                        Line{"deleted line 2, the best of its number once the live one is marked", stale}}) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrderLine WHERE JobOrderLineID = ? AND removedLine = 1 "
                    "AND deleted = 1",
                    {db::Value(l.id)}),
              1);
  }
  EXPECT_EQ(preDeclarationsListed(lastAlarm()), (std::multiset<int32_t>{p1, p2, p3}));
}

// ---- bonded-warehouse entries -------------------------------------------------------------------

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

TEST_P(FollowupTest, BondedWarehouseEntryAndWithdrawal) {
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
TEST_P(FollowupTest, BondedWarehouseLinesOfSeveralInvoices) {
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

TEST_P(FollowupTest, BondedWarehouseRefusalsRollBackEveryLine) {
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

DRV_INSTANTIATE_BACKENDS(FollowupTest);

}  // namespace
}  // namespace drv::followup
