// "J" and "JU" end to end: SOAP over HTTPS through the real table of action codes, on every backend.
#include "joborder/save_job_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <thread>

#include "app/action_codes.h"
#include "common/console.h"
#include "convert/validation_requests.h"
#include "support/console_lines.h"
#include "support/fixtures.h"
#include "support/https_endpoint.h"

namespace drv::joborder {
namespace {

using Entries = std::vector<std::string>;  // "code|description"
using test::consoleTexts;
using test::entries;

// One invoice line of a request: the stored invoice line it names and its job-order line.
struct Line {
  std::string guid;
  int32_t lineNo;
  int32_t jobOrderLine;
};

msg::invoiceLine invoiceLine(const Line& l) {
  msg::invoiceLine line;
  line.set_lineNo(l.lineNo);
  line.set_jobOrderLine(l.jobOrderLine);
  line.set_quantity(Decimal::of("2.5"));
  line.set_cpcCode("4000");
  return line;
}

// A job-order request with the lines grouped into invoices by GUID, in order of appearance.
msg::ImpExpInterface request(const std::string& action, const std::string& number,
                             const std::vector<Line>& lines, const std::string& processType = "IM") {
  msg::ImpExpInterface r = test::completeRequest(action, processType);
  r.jobOrder->set_jobOrderId(number);
  r.jobOrder->set_jobOrderComments("yorum");
  msg::invoice proto = r.invoice[0];
  proto.invoiceLine.clear();
  std::vector<msg::invoice> invoices;
  for (const Line& l : lines) {
    auto it = std::find_if(invoices.begin(), invoices.end(),
                           [&](const msg::invoice& i) { return i.invGUID == l.guid; });
    if (it == invoices.end()) {
      invoices.push_back(proto);
      invoices.back().set_invGUID(l.guid);
      it = invoices.end() - 1;
    }
    it->invoiceLine.push_back(invoiceLine(l));
  }
  r.set_invoice(invoices);
  return r;
}

msg::additionalFields field(const std::string& type, const std::string& value) {
  msg::additionalFields f;
  f.set_type_(type);
  f.set_value(value);
  return f;
}

msg::processBasedFields2& lineFields(msg::ImpExpInterface& r, size_t invoice, size_t line) {
  msg::invoiceLine& l = r.invoice[invoice].invoiceLine[line];
  if (!l.processBasedFields) l.set_processBasedFields(msg::processBasedFields2{});
  return *l.processBasedFields;
}

// Whether `want` appears in `have` in this order (other lines may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& have,
                                   const std::vector<std::string>& want) {
  size_t i = 0;
  for (const std::string& h : have)
    if (i < want.size() && h == want[i]) ++i;
  if (i == want.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& h : have) all += "\n  " + h;
  return ::testing::AssertionFailure() << "missing console line \"" << want[i] << "\" in:" << all;
}

const std::string kLevel1 =
    "178|Güncellenmek istenen iş emri için ANTREPO yada TRIM beyannamesi mevcut(Seviye 1-Kısıtlı güncelleme)";
const std::string kLevel3 =
    "172|Güncellenmek istenen job order tescil aşamasında (Seviye 3-Kısıtlı güncelleme)";
const std::string kOk = "OK|İşlem Başarılı";

class SaveJobOrderTest : public test::EndToEndTest {
 protected:
  // The answer; the console then holds this call's lines only.
  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& r) {
    KonsolList::take();
    return test::EndToEndTest::call(r);
  }
  int32_t jobOrderId(const std::string& number) {
    auto f =
        conn().scalar("SELECT JobOrderID FROM DRV_JobOrder WHERE HVKJobOrderID = ?", {db::Value(number)});
    return f ? f->asInt() : 0;
  }
  // "jobOrderLine invGUID line_No deleted cpcCode" per line row, by jobOrderLine.
  std::vector<std::string> lines(int32_t jobOrderId) {
    db::Rows r = conn().query(
        "SELECT jobOrderLine, invGUID, line_No, deleted, cpcCode FROM DRV_JobOrderLine WHERE JobOrderID = ? "
        "ORDER BY jobOrderLine, JobOrderLineID",
        {db::Value(jobOrderId)});
    std::vector<std::string> out;
    for (size_t i = 0; i < r.size(); ++i)
      out.push_back(std::to_string(r.at(i, "jobOrderLine").asInt()) + " " + r.at(i, "invGUID").asText() +
                    " " + std::to_string(r.at(i, "line_No").asInt()) + " " +
                    (r.at(i, "deleted").asBool() ? "D" : "-") + " " + r.at(i, "cpcCode").asText());
    return out;
  }
  int count(const std::string& sql, const db::Params& p = {}) { return conn().scalar(sql, p)->asInt(); }
  // "<id> <columns...> D|-" per child row of a job-order line, by identity; ids as "old" when in `old`.
  std::vector<std::string> children(const std::string& table, const std::string& id,
                                    const std::string& columns, int32_t jobOrderLineId,
                                    const std::vector<int32_t>& old = {}) {
    db::Rows r = conn().query("SELECT " + id + ", " + columns + ", deleted FROM " + table +
                                  " WHERE JobOrderLineID = ? ORDER BY " + id,
                              {db::Value(jobOrderLineId)});
    std::vector<std::string> out;
    for (size_t i = 0; i < r.size(); ++i) {
      const bool isOld = std::find(old.begin(), old.end(), r.at(i, 0).asInt()) != old.end();
      std::string row = isOld ? "old" : "new";
      for (size_t c = 1; c + 1 < r.columns().size(); ++c) row += " " + r.at(i, c).asText();
      out.push_back(row + (r.at(i, "deleted").asBool() ? " D" : " -"));
    }
    return out;
  }
};

TEST_P(SaveJobOrderTest, NewJobOrderWritesHeaderPartnersAndLines) {
  test::InvoiceRef g1 = f().invoice("G1");
  g1.line(1);
  g1.line(2).deletedNull();  // NULL is present
  test::InvoiceRef g2 = f().invoice("G2");
  g2.line(7);
  f().set("DRV_Invoice", "InvoiceID", g2.id(), "deleted", db::Value::null());  // for an invoice too
  f().insert("ULKELER", {{"KODU", db::Value("052")}, {"ISO_KOD_A2", db::Value("TR")}});
  msg::ImpExpInterface r = request("J", "JO-1", {{"G1", 1, 10}, {"G1", 2, 20}, {"G2", 7, 30}});
  msg::partners second;
  second.set_partnerType("CN");
  msg::partnerAddress& a = second.partnerAddress.emplace();
  a.set_addrNo("B7");
  a.set_addrName("alıcı şirket");
  a.set_addrCtry("TR");
  r.jobOrder->partners.push_back(second);

  msg::ImpExpInterface_Res ans = call(r);
  EXPECT_EQ(ans.result, "OK");
  EXPECT_EQ(entries(ans), (Entries{kOk}));
  EXPECT_TRUE(inOrder(consoleTexts(), {"OK-İşlem Başarılı J - REQ-1", "OK - J - REQ-1"}));

  const int32_t id = jobOrderId("JO-1");
  ASSERT_GT(id, 0);
  EXPECT_EQ(loggedRelations(), (std::vector<int32_t>{id}));
  db::Rows h = conn().query(
      "SELECT processType, deleted, fromCustomer, JobOrderCreator, JobOrderComments, JobOrderDate, "
      "messageTime "
      "FROM DRV_JobOrder WHERE JobOrderID = ?",
      {db::Value(id)});
  EXPECT_EQ(h.at(0, "processType").asText(), "IM");
  EXPECT_FALSE(h.at(0, "deleted").asBool());
  EXPECT_TRUE(h.at(0, "fromCustomer").asBool());
  EXPECT_EQ(h.at(0, "JobOrderCreator").asText(), "ayşe");
  EXPECT_EQ(h.at(0, "JobOrderComments").asText(), "yorum");
  EXPECT_EQ(h.at(0, "JobOrderDate").asDateTime().toDbText(), "2024-05-02 10:00:00");
  EXPECT_FALSE(h.at(0, "messageTime").isNull());

  db::Rows p = conn().query(
      "SELECT partnerType, addrNo, addrName, addrCtry, deleted FROM DRV_joPartners WHERE JobOrderID = ? "
      "ORDER BY ID",
      {db::Value(id)});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p.at(0, "partnerType").asText() + p.at(0, "addrNo").asText(), "SHA1");
  EXPECT_EQ(p.at(1, "addrName").asText(), "ALICI ŞİRKET");
  EXPECT_EQ(p.at(1, "addrCtry").asText(), "052") << "the customs country code, not the ISO code";
  EXPECT_EQ(count("SELECT COUNT(*) FROM ADRES WHERE FIRMAREFERANS = 'B7'"), 1) << "a named partner is added";
  EXPECT_EQ(count("SELECT COUNT(*) FROM ADRES WHERE FIRMAREFERANS = 'A1'"), 0)
      << "a partner without a name is not";

  EXPECT_EQ(lines(id), (std::vector<std::string>{"10 G1 1 - 4000", "20 G1 2 - 4000", "30 G2 7 - 4000"}));
  EXPECT_EQ(
      conn()
          .scalar("SELECT " +
                      std::string(conn().dialect() == db::Dialect::SQLite ? "quantity"
                                                                          : "CAST(quantity AS VARCHAR(40))") +
                      " FROM DRV_JobOrderLine WHERE JobOrderID = ? AND jobOrderLine = 10",
                  {db::Value(id)})
          ->asDecimal()
          ->normalized()
          .text(),
      "2.5");
}

TEST_P(SaveJobOrderTest, RefusalsLeaveTheDatabaseAlone) {
  f().invoice("G1").line(1);
  f().invoice("GD").deleted().line(1);
  test::InvoiceRef g3 = f().invoice("G3");
  g3.line(2).deleted();
  f().jobOrder("LIVE");
  f().jobOrder("GONE").deleted();
  const std::string missing =
      "999|Bulunamayan fatura satırları var : İş Emri Satır=1 invGUID=G1 LineNo=9, İş Emri Satır=2 "
      "invGUID=GD "
      "LineNo=1, İş Emri Satır=3 invGUID=G3 LineNo=2";
  struct Case {
    const char* name;
    msg::ImpExpInterface request;
    Entries answer;
    std::vector<std::string> console;
  };
  const std::vector<Case> cases = {
      {"J for a present job order",
       request("J", "LIVE", {{"G1", 1, 1}}),
       {"170|Eklenmek istenen job order mevcut"},
       {"170-Eklenmek istenen job order mevcut J - REQ-1", "ER - J - REQ-1"}},
      {"JU for a deleted job order",
       request("JU", "GONE", {{"G1", 1, 1}}),
       {"171|Güncellenmek istenen job order mevcut değil"},
       {"171-Güncellenmek istenen job order mevcut değil JU - REQ-1"}},
      {"JU for an unknown job order, lines missing too",
       request("JU", "NEW", {{"G1", 9, 1}}),
       {"171|Güncellenmek istenen job order mevcut değil",
        "999|Bulunamayan fatura satırları var : İş Emri Satır=1 invGUID=G1 LineNo=9"},
       {}},
      {"missing lines: unknown number, deleted invoice, deleted line",
       request("J", "NEW", {{"G1", 1, 5}, {"G1", 9, 1}, {"GD", 1, 2}, {"G3", 2, 3}}),
       {missing},
       {"999-Bulunamayan Satırlar:" + missing.substr(4) + " J - REQ-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg::ImpExpInterface_Res a = call(c.request);
    EXPECT_EQ(a.result, "ER");
    EXPECT_EQ(entries(a), c.answer);
    EXPECT_TRUE(inOrder(consoleTexts(), c.console));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrder"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrderLine"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message"), static_cast<int>(cases.size()));
  EXPECT_TRUE(loggedRelations().empty()) << "no header was written";
}

TEST_P(SaveJobOrderTest, JRevivesACancelledJobOrderAndItsLines) {
  test::InvoiceRef g1 = f().invoice("G1");
  g1.line(1);
  test::JobOrderRef jo = f().jobOrder("JO-1").deleted();
  jo.line(10).uses(g1.line(1)).deleted().redressed();
  f().set("DRV_JobOrderLine", "JobOrderLineID", jo.line(10).id(), "removedLine", db::Value::boolean(true));
  f().set("DRV_JobOrder", "JobOrderID", jo.id(), "deletedComments", db::Value("iptal"));
  const int32_t partner = f().insert("DRV_joPartners", {{"JobOrderID", db::Value(jo.id())},
                                                        {"partnerType", db::Value("SH")},
                                                        {"addrNo", db::Value("A1")},
                                                        {"deleted", db::Value::boolean(true)}});

  EXPECT_EQ(entries(call(request("J", "JO-1", {{"G1", 1, 10}}))), (Entries{kOk}));
  db::Rows p = conn().query("SELECT ID, deleted FROM DRV_joPartners");
  ASSERT_EQ(p.size(), 1u) << "the request's partner is the old row";
  EXPECT_EQ(p.at(0, "ID").asInt(), partner);
  EXPECT_FALSE(p.at(0, "deleted").asBool());
  EXPECT_EQ(jobOrderId("JO-1"), jo.id()) << "the old header row is reused";
  db::Rows h = conn().query("SELECT deleted, deletedComments FROM DRV_JobOrder WHERE JobOrderID = ?",
                            {db::Value(jo.id())});
  EXPECT_FALSE(h.at(0, "deleted").asBool());
  EXPECT_TRUE(h.at(0, "deletedComments").isNull());
  db::Rows l = conn().query(
      "SELECT deleted, removedLine, RedreseIleCikarildi FROM DRV_JobOrderLine WHERE JobOrderID = ?",
      {db::Value(jo.id())});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_FALSE(l.at(0, "deleted").asBool());
  EXPECT_FALSE(l.at(0, "removedLine").asBool());
  EXPECT_FALSE(l.at(0, "RedreseIleCikarildi").asBool());
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Alarm"), 0);
}

TEST_P(SaveJobOrderTest, FullUpdateReconcilesPartnersAndLines) {
  test::InvoiceRef g1 = f().invoice("G1");
  for (int n : {1, 2, 3}) g1.line(n);
  f().invoice("G2").line(5);
  msg::ImpExpInterface j = request("J", "JO-1", {{"G1", 1, 10}, {"G1", 2, 20}, {"G1", 3, 30}});
  msg::partners dropped;
  dropped.set_partnerType("CN");
  dropped.partnerAddress.emplace().set_addrNo("B7");
  j.jobOrder->partners.push_back(dropped);
  ASSERT_EQ(call(j).result, "OK");
  const int32_t id = jobOrderId("JO-1");

  // Line 20 is no longer sent, line 30 moves to a line of another invoice, line 10 is removed.
  msg::ImpExpInterface u = request("JU", "JO-1", {{"G1", 2, 10}, {"G2", 5, 30}});
  lineFields(u, 0, 0).set_removedLine(true);
  u.jobOrder->partners.clear();  // only the "SH" partner of the request stays
  u.jobOrder->partners.push_back(j.jobOrder->partners[0]);
  EXPECT_EQ(entries(call(u)), (Entries{kOk}));
  EXPECT_EQ(lines(id), (std::vector<std::string>{"10 G1 2 D 4000", "20 G1 2 D 4000", "30 G2 5 - 4000"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrderLine WHERE removedLine = 1"), 0)
      << "removal marks the line deleted only";
  db::Rows p = conn().query(
      "SELECT partnerType, deleted FROM DRV_joPartners WHERE JobOrderID = ? ORDER BY ID", {db::Value(id)});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FALSE(p.at(0, "deleted").asBool());
  EXPECT_TRUE(p.at(1, "deleted").asBool());

  // Sent again: the dropped partner and the deleted lines come back, no row is added.
  EXPECT_EQ(entries(call(j)), (Entries{"170|Eklenmek istenen job order mevcut"}));
  msg::ImpExpInterface again = j;
  again.set_actionCode("JU");
  EXPECT_EQ(entries(call(again)), (Entries{kOk}));
  EXPECT_EQ(lines(id), (std::vector<std::string>{"10 G1 1 - 4000", "20 G1 2 - 4000", "30 G1 3 - 4000"}));
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM DRV_joPartners WHERE JobOrderID = ? AND deleted = 0", {db::Value(id)}), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_joPartners"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Alarm"), 0) << "no line is in a pre-declaration";
}

TEST_P(SaveJobOrderTest, LevelOneKeepsLinesAndPartnersAndMovedLinesStayConsistent) {
  test::InvoiceRef g1 = f().invoice("G1");
  g1.line(1).preDeclaration().inFile(f().file().registered("AN"));
  g1.line(2);
  f().invoice("G2").line(3);
  test::JobOrderRef jo = f().jobOrder("JO-1");
  jo.line(10).uses(g1.line(1));
  jo.line(20).uses(g1.line(2));
  f().insert(
      "DRV_joPartners",
      {{"JobOrderID", db::Value(jo.id())}, {"partnerType", db::Value("XX")}, {"addrNo", db::Value("9")}});

  // Line 20 moves to a line of another invoice: at level 1 neither invGUID nor line_No may change.
  msg::ImpExpInterface u = request("JU", "JO-1", {{"G1", 1, 10}, {"G2", 3, 20}});
  u.jobOrder->set_jobOrderCreator("başkası");
  lineFields(u, 0, 0).set_countDiffJobOrder(true);
  lineFields(u, 1, 0).set_countDiffJobOrder(true);
  msg::ImpExpInterface_Res a = call(u);
  EXPECT_EQ(a.result, "OK");
  EXPECT_EQ(entries(a), (Entries{kLevel1, kOk}));
  EXPECT_TRUE(inOrder(consoleTexts(), {"178-Güncellenmek istenen iş emri için ANTREPO yada TRIM beyannamesi "
                                       "mevcut(Seviye 1-Kısıtlı güncelleme) JU - REQ-1",
                                       "OK - JU - REQ-1"}));
  EXPECT_EQ(lines(jo.id()), (std::vector<std::string>{"10 G1 1 - 4000", "20 G1 2 - 4000"}));
  db::Rows h = conn().query("SELECT JobOrderCreator, JobOrderComments FROM DRV_JobOrder WHERE JobOrderID = ?",
                            {db::Value(jo.id())});
  EXPECT_TRUE(h.at(0, "JobOrderCreator").isNull()) << "a \"2;\" column";
  EXPECT_EQ(h.at(0, "JobOrderComments").asText(), "[MİKTAR FARKI] yorum") << "marked once for two lines";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_joPartners WHERE deleted = 1"), 0)
      << "partners are a \"2;\" step";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrderLine WHERE countDiffJobOrder = 1"), 2);

  // The comments are written again, and marked again once.
  EXPECT_EQ(call(u).result, "OK");
  EXPECT_EQ(conn().scalar("SELECT JobOrderComments FROM DRV_JobOrder")->asText(), "[MİKTAR FARKI] yorum");
}

TEST_P(SaveJobOrderTest, LevelThreeWarnsPerLineAndRaisesTheAlarm) {
  test::InvoiceRef g1 = f().invoice("G1");
  test::PreDeclarationRef pd = g1.line(1).preDeclaration();
  pd.inFile(f().file().registered("IM"));
  g1.line(2);
  g1.line(3);
  test::JobOrderRef jo = f().jobOrder("JO-1");
  jo.line(10).uses(g1.line(1));
  jo.line(20).uses(g1.line(2));
  jo.line(40).uses(g1.line(1));  // not sent, declared: stays
  jo.line(50).uses(g1.line(3));  // not sent, not declared: deleted
  f().set("DRV_JobOrderLine", "JobOrderLineID", jo.line(10).id(), "cpcCode", db::Value("OLD"));
  f().set("DRV_JobOrderLine", "JobOrderLineID", jo.line(10).id(), "IPRCertificate", db::Value("C0"));

  msg::ImpExpInterface u = request("JU", "JO-1", {{"G1", 1, 10}, {"G1", 2, 20}});
  u.invoice[0].invoiceLine[0].set_additionalFields(
      {field("IPRCERTIFICATE", "C1"), field("IPRLINE", "L1"), field("TRIMLOCATION", "T")});
  u.invoice[0].invoiceLine[1].set_additionalFields({field("IPRCERTIFICATE", "C2")});
  msg::ImpExpInterface_Res a = call(u);
  const std::string frozen = "Güncellenmek istenen job order line tescil aşamasında.";
  const std::string line10 = "İş Emri No: JO-1 İş Emri Satır: 10";
  const Entries want = {
      kLevel3,
      "172|Silinmek istenen job order line tescil aşamasında. İş Emri No: JO-1 İş Emri Satır: 40 (deleted)",
      "172|Güncellenmek istenen job order line tescil aşamasında. " + line10 + " (cpcCode,urgentFlag)",
      "172|" + frozen + "IPRLINE,IPRCertificate güncellenemedi. " + line10,
      "172|" + frozen + "IPRLCertificate güncellenemedi. " + line10,
      "172|" + frozen + "IPRLINE güncellenemedi. " + line10,
      kOk};
  EXPECT_EQ(a.result, "OK");
  EXPECT_EQ(entries(a), want);
  EXPECT_TRUE(inOrder(
      consoleTexts(),
      {"172-Güncellenmek istenen job order tescil aşamasında (Seviye 3-Kısıtlı güncelleme) JU - REQ-1",
       "172-Silinmek istenen job order line tescil aşamasında. İş Emri No: JO-1 İş Emri Satır: 40 (deleted) "
       "JU - "
       "REQ-1",
       // This warning's console line has no tail.
       "172-Güncellenmek istenen job order line tescil aşamasında. " + line10 + " (cpcCode,urgentFlag)",
       "172-" + frozen + "IPRLCertificate güncellenemedi. " + line10 + " JU - REQ-1", "OK - JU - REQ-1"}));
  EXPECT_EQ(lines(jo.id()),
            (std::vector<std::string>{"10 G1 1 - OLD", "20 G1 2 - 4000", "40 G1 1 - ", "50 G1 3 D "}));
  db::Rows l = conn().query(
      "SELECT jobOrderLine, IPRCertificate, TRIMLOCATION FROM DRV_JobOrderLine WHERE JobOrderID = ? "
      "ORDER BY jobOrderLine",
      {db::Value(jo.id())});
  EXPECT_EQ(l.at(0, "IPRCertificate").asText(), "C0") << "frozen by the import declaration";
  EXPECT_TRUE(l.at(0, "TRIMLOCATION").isNull()) << "a \"1;2;\" field";
  EXPECT_EQ(l.at(1, "IPRCertificate").asText(), "C2");

  db::Rows alarm = conn().query("SELECT AlarmID, IlgiTipi, IlgiliRecordID, AlarmMesaj FROM DRV_Alarm");
  ASSERT_EQ(alarm.size(), 1u);
  EXPECT_EQ(alarm.at(0, "IlgiTipi").asInt(), 1);
  EXPECT_EQ(alarm.at(0, "IlgiliRecordID").asInt(), jo.id());
  EXPECT_EQ(alarm.at(0, "AlarmMesaj").asText(),
            "JO-1 İş emri için güncelleme geldi. Etkilenen ön beyanname ve beyannameler mevcut!");
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_AlarmEtkilenen WHERE AlarmID = ? AND EtkilenenTuru = 1",
                  {db::Value(alarm.at(0, "AlarmID").asInt())}),
            1)
      << "one pre-declaration, listed once for the two lines that use it";
}

// A line moved onto an invoice line that a declaration already uses: the steps before its post still
// see the line it leaves, the steps after it the line it names now; a new line counts from its post.
TEST_P(SaveJobOrderTest, ALineCountsItsDeclarationsFromTheMomentItIsPosted) {
  test::InvoiceRef g1 = f().invoice("G1");
  g1.line(1);
  g1.line(2).preDeclaration().inFile(f().file().registered("IM"));
  test::JobOrderRef jo = f().jobOrder("JO-1");
  jo.line(10).uses(g1.line(1));
  f().set("DRV_JobOrderLine", "JobOrderLineID", jo.line(10).id(), "cpcCode", db::Value("OLD"));
  f().set("DRV_JobOrderLine", "JobOrderLineID", jo.line(10).id(), "IPRCertificate", db::Value("C0"));

  msg::ImpExpInterface_Res a = call(request("JU", "JO-1", {{"G1", 2, 10}, {"G1", 2, 20}}));
  const std::string frozen =
      "172|Güncellenmek istenen job order line tescil aşamasında.IPRLINE,IPRCertificate güncellenemedi. İş "
      "Emri No: JO-1 İş Emri Satır: ";
  EXPECT_EQ(entries(a), (Entries{frozen + "10", frozen + "20", kOk}));
  EXPECT_EQ(lines(jo.id()), (std::vector<std::string>{"10 G1 2 - 4000", "20 G1 2 - 4000"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrderLine WHERE IPRCertificate = 'C0'"), 1)
      << "frozen by the declaration of the line it names now";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Alarm"), 1);
}

// Lines of several invoices, interleaved: each pre-declaration is listed, in the order of the lines.
TEST_P(SaveJobOrderTest, TheUpdateAlarmListsThePreDeclarationsOfEveryInvoiceInLineOrder) {
  test::InvoiceRef g1 = f().invoice("G1");
  test::InvoiceRef g2 = f().invoice("G2");
  const int32_t first = g1.line(1).preDeclaration().id();
  const int32_t second = g2.line(1).preDeclaration().id();
  const int32_t third = g1.line(2).preDeclaration().id();
  const int32_t added = g2.line(2).preDeclaration().id();
  test::JobOrderRef jo = f().jobOrder("JO-1");
  jo.line(10).uses(g1.line(1));
  jo.line(20).uses(g2.line(1));
  jo.line(30).uses(g1.line(2));

  // Line 40 is added by the update itself: it comes last.
  EXPECT_EQ(call(request("JU", "JO-1", {{"G2", 2, 40}, {"G1", 1, 10}, {"G2", 1, 20}, {"G1", 2, 30}})).result,
            "OK");
  db::Rows r =
      conn().query("SELECT IlgiliRecordID FROM DRV_AlarmEtkilenen WHERE EtkilenenTuru = 1 ORDER BY ID");
  std::vector<int32_t> listed;
  for (size_t i = 0; i < r.size(); ++i) listed.push_back(r.at(i, "IlgiliRecordID").asInt());
  EXPECT_EQ(listed, (std::vector<int32_t>{first, second, third, added}));
}

TEST_P(SaveJobOrderTest, AFailureInTheLineLoopRollsEverythingBack) {
  test::InvoiceRef g1 = f().invoice("G1");
  for (int n : {1, 2, 3}) g1.line(n);
  msg::ImpExpInterface r = request("J", "JO-1", {{"G1", 1, 1}, {"G1", 2, 2}, {"G1", 3, 3}});
  // A text longer than its column fails the third line's post.
  lineFields(r, 0, 2).set_surveillanceCertNo(std::string(400, 'x'));
  msg::ImpExpInterface_Res a = call(r);
  if (!backend().enforcesTextLengths) GTEST_SKIP() << "the backend stores any text length";
  EXPECT_EQ(a.result, "ER");
  EXPECT_EQ(entries(a), (Entries{"002|Veri tabanı işlemi esnasında bir hata oluştu!"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrder"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrderLine"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message"), 1);
}

// ---- what a job order carries into the stored invoice ----

msg::permissionInformation permission(const std::string& code) {
  msg::permissionInformation p;
  p.set_applicationCode(code);
  p.set_applicationStatus("ONAY");
  p.set_applicantName("başvuran");
  p.set_applicationDate(*DateTime::parseXml("0001-01-01"));  // before the zero date-time: ignored
  p.set_applicationResultDate(*DateTime::parseXml("2024-05-02T10:00:00+02:00"));
  p.set_permissionValidTo(*DateTime::parseXml("2025-01-01"));
  return p;
}

msg::partners2 invoicePartner(const std::string& type, const std::string& no, const std::string& name,
                              const std::string& country) {
  msg::partners2 p;
  p.set_partnerType(type);
  msg::partnerAddress2& a = p.partnerAddress.emplace();
  a.set_addrNo(no);
  a.set_addrName(name);
  a.set_addrCtry(country);
  return p;
}

// The invoice data a job order carries, on the first invoice and its first line.
void carryInvoiceData(msg::ImpExpInterface& r) {
  msg::invoice& inv = r.invoice[0];
  inv.processBasedFields->set_authorizedInvoiceNumber("AUTH-1");
  inv.paymentInformation->set_paymentType("T2");
  inv.paymentInformation->set_paymentBankCode("0061");
  msg::additionalFields2 ship;
  ship.set_type_("SHIPNAME");
  ship.set_value("GEMİ 1");
  msg::additionalFields2 ship2 = ship;
  ship2.set_value("GEMİ 2");
  inv.set_additionalFields({ship, ship2});
  inv.set_billOfLading("BL-9/2024/05");
  inv.set_houseBillofLading("HB-1");
  msg::partners2 noAddress;
  noAddress.set_partnerType("XX");
  inv.set_partners(
      {invoicePartner("SE", "S1", "satıcı", "de"), invoicePartner("NK", "N2", "bildirim", "tr"), noAddress});
  msg::invoiceLine& line = inv.invoiceLine[0];
  line.set_permissionInformation({permission("P1")});
  msg::item item;
  item.set_coo("DE");
  line.set_item(item);
  line.set_additionalFields({field("COLOR", "mavi"), field("MODELYEAR", "iki bin"), field("IPRORNOT", "1")});
}

msg::regimeSpecific regime(const std::string& registrationNo, int32_t registrationLine,
                           const std::string& invoiceNo) {
  msg::regimeSpecific r;
  r.set_refRegistrationNo(registrationNo);
  r.set_refRegistrationLineNo(registrationLine);
  r.set_refInvoiceNo(invoiceNo);
  r.set_bwhCode("A1");
  return r;
}

msg::oneToOneStock stock(const std::string& key) {
  msg::oneToOneStock o;
  o.set_stockKey(key);
  return o;
}

TEST_P(SaveJobOrderTest, JCarriesInvoiceDataIntoTheLiveStoredInvoice) {
  f().insert("ULKELER", {{"KODU", db::Value("011")}, {"ISO_KOD_A2", db::Value("DE")}});
  f().insert("DRV_SABITLER",
             {{"GELENBANKAKODU", db::Value("0061")}, {"CALISILANBANKAKODU", db::Value("0099")}});
  test::InvoiceRef oldCopy = f().invoice("G1").deleted();  // a deleted duplicate, first by identity
  oldCopy.line(1);
  test::InvoiceRef g1 = f().invoice("G1");
  const int32_t deletedLine = f().insert("DRV_InvoiceLine", {{"InvoiceID", db::Value(g1.id())},
                                                             {"line_No", db::Value(int32_t{1})},
                                                             {"deleted", db::Value::boolean(true)}});
  const int32_t live = g1.line(1).id();
  g1.line(2);
  const int32_t nk = f().insert(
      "DRV_Partners",
      {{"InvoiceID", db::Value(g1.id())}, {"partnerType", db::Value("NK")}, {"addrNo", db::Value("N1")}});
  const int32_t other = f().insert(
      "DRV_Partners",
      {{"InvoiceID", db::Value(g1.id())}, {"partnerType", db::Value("AL")}, {"addrNo", db::Value("A9")}});
  // A partner of the deleted duplicate with the type and number of a sent one, and an "NK" of it.
  const int32_t oldCopyPartner = f().insert("DRV_Partners", {{"InvoiceID", db::Value(oldCopy.id())},
                                                             {"partnerType", db::Value("NK")},
                                                             {"addrNo", db::Value("N2")}});
  msg::ImpExpInterface r = request("J", "JO-1", {{"G1", 1, 10}, {"G1", 2, 20}}, "EX");
  carryInvoiceData(r);
  r.jobOrder->set_processBasedFields(msg::processBasedFields{});
  r.jobOrder->processBasedFields->set_officeExport("TR340000");

  msg::ImpExpInterface_Res a = call(r);
  EXPECT_EQ(entries(a), (Entries{kOk}));
  EXPECT_EQ(conn().scalar("SELECT pBFofficeExport FROM DRV_JobOrder")->asText(), "TR340000");
  EXPECT_TRUE(
      inOrder(consoleTexts(), {"HATA: modelYear -> integer dönüşüm hatası -> iki bin", "OK - J - REQ-1"}));

  db::Rows i = conn().query(
      "SELECT pBFAuthorizedInvoiceNumber, paymentType, paymentBankCode, SHIPNAME, billOfLading, "
      "billOfLadingDate, houseBillOfLading, houseBillOfLadingDate FROM DRV_Invoice WHERE InvoiceID = ?",
      {db::Value(g1.id())});
  EXPECT_EQ(i.at(0, "pBFAuthorizedInvoiceNumber").asText(), "AUTH-1");
  EXPECT_EQ(i.at(0, "paymentType").asText(), "T2");
  EXPECT_EQ(i.at(0, "paymentBankCode").asText(), "0061") << "the bank code as sent";
  EXPECT_EQ(i.at(0, "SHIPNAME").asText(), "GEMİ 2") << "the last ship's name";
  EXPECT_EQ(i.at(0, "billOfLading").asText(), "BL-9");
  EXPECT_EQ(i.at(0, "billOfLadingDate").asText(), "202405");
  EXPECT_EQ(i.at(0, "houseBillOfLading").asText(), "HB-1");
  EXPECT_TRUE(i.at(0, "houseBillOfLadingDate").isNull());

  // Partners: the stored "NK" not sent again is deleted, other types stay; sent ones once each, although
  // the invoice's steps ran for both of its lines.
  db::Rows p = conn().query(
      "SELECT ID, partnerType, addrNo, addrName, addrCtry, deleted FROM DRV_Partners WHERE InvoiceID = ? "
      "ORDER BY ID",
      {db::Value(g1.id())});
  std::vector<std::string> partners;
  for (size_t k = 0; k < p.size(); ++k)
    partners.push_back((p.at(k, "ID").asInt() == nk ? std::string("old ") : std::string()) +
                       (p.at(k, "ID").asInt() == other ? std::string("other ") : std::string()) +
                       p.at(k, "partnerType").asText() + " " + p.at(k, "addrNo").asText() + " " +
                       p.at(k, "addrName").asText() + " " + p.at(k, "addrCtry").asText() + " " +
                       (p.at(k, "deleted").asBool() ? "D" : "-"));
  EXPECT_EQ(partners, (std::vector<std::string>{"old NK N1   D", "other AL A9   -", "SE S1 SATICI DE -",
                                                "NK N2 BİLDİRİM TR -", "XX    -"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ADRES WHERE FIRMAREFERANS IN ('S1', 'N2')"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Partners WHERE ID = ? AND addrName IS NULL AND "
                  "(deleted IS NULL OR deleted = 0)",
                  {db::Value(oldCopyPartner)}),
            1)
      << "the deleted duplicate's partners are left alone";

  db::Rows perm = conn().query(
      "SELECT InvoiceLineID, applicationCode, applicationStatus, applicantName, applicationDate, "
      "applicationResultDate, permissionValidTo, basvuruGonderildi, basvuruGonderilmeZamani, "
      "sonucGonderildi, "
      "sonucGonderilmeZamani, deleted FROM DRV_PermissionInformation");
  ASSERT_EQ(perm.size(), 1u);
  EXPECT_EQ(perm.at(0, "InvoiceLineID").asInt(), live) << "the live line, not its deleted duplicate";
  EXPECT_EQ(perm.at(0, "applicationStatus").asText(), "ONAY");
  EXPECT_TRUE(perm.at(0, "applicationDate").isNull());
  EXPECT_EQ(perm.at(0, "applicationResultDate").asDateTime().toDbText(), "2024-05-02 08:00:00");
  EXPECT_EQ(perm.at(0, "permissionValidTo").asDateTime().toDbText(), "2025-01-01 00:00:00");
  EXPECT_TRUE(perm.at(0, "basvuruGonderildi").asBool());
  EXPECT_TRUE(perm.at(0, "sonucGonderildi").asBool());
  EXPECT_FALSE(perm.at(0, "basvuruGonderilmeZamani").isNull());
  EXPECT_EQ(perm.at(0, "sonucGonderilmeZamani").asText(), perm.at(0, "basvuruGonderilmeZamani").asText());
  EXPECT_FALSE(perm.at(0, "deleted").asBool());

  db::Rows l = conn().query(
      "SELECT InvoiceLineID, coo, color, modelYear, iprOrNot, ozonePermission FROM DRV_InvoiceLine WHERE "
      "InvoiceID = ? ORDER BY InvoiceLineID",
      {db::Value(g1.id())});
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l.at(0, "InvoiceLineID").asInt(), deletedLine);
  EXPECT_TRUE(l.at(0, "color").isNull() && l.at(0, "coo").isNull()) << "the deleted duplicate is left alone";
  EXPECT_EQ(l.at(1, "coo").asText(), "011") << "the customs code of the country of origin";
  EXPECT_EQ(l.at(1, "color").asText(), "mavi");
  EXPECT_TRUE(l.at(1, "modelYear").isNull());
  EXPECT_EQ(l.at(1, "iprOrNot").asText(), "1");
  EXPECT_EQ(l.at(1, "ozonePermission").asText(), "0");
  EXPECT_TRUE(l.at(2, "color").isNull());
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Invoice WHERE InvoiceID = ? AND SHIPNAME IS NULL",
                  {db::Value(oldCopy.id())}),
            1);

  // Another job order naming the same line updates its permission row, adds none.
  msg::ImpExpInterface other2 = request("J", "JO-2", {{"G1", 1, 10}}, "EX");
  other2.invoice[0].invoiceLine[0].set_permissionInformation({permission("P1")});
  other2.invoice[0].invoiceLine[0].permissionInformation[0].set_applicationStatus("RED");
  EXPECT_EQ(entries(call(other2)), (Entries{kOk}));
  EXPECT_EQ(conn().scalar("SELECT applicationStatus FROM DRV_PermissionInformation")->asText(), "RED");
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_PermissionInformation"), 1);
}

// One stored invoice sent as two invoices of the request, the lines of each out of order: the later
// invoice's data is what stays, and every line carries its own data onto its stored line.
TEST_P(SaveJobOrderTest, AnInvoiceSentTwiceKeepsTheLaterDataAndEveryLineItsOwn) {
  test::InvoiceRef g1 = f().invoice("G1");
  for (int n : {1, 2, 3, 4}) g1.line(n);
  msg::ImpExpInterface r = request("J", "JO-1", {{"G1", 3, 10}, {"G1", 1, 20}, {"G1", 4, 30}, {"G1", 2, 40}});
  r.invoice.push_back(r.invoice[0]);
  r.invoice[0].invoiceLine.resize(2);
  r.invoice[1].invoiceLine.erase(r.invoice[1].invoiceLine.begin(), r.invoice[1].invoiceLine.begin() + 2);
  r.invoice[0].paymentInformation->set_paymentType("T1");
  r.invoice[0].set_partners({invoicePartner("SE", "S1", "", "DE")});
  r.invoice[1].paymentInformation->set_paymentType("T2");
  r.invoice[1].set_partners({invoicePartner("SE", "S1", "", "FR")});
  for (msg::invoice& inv : r.invoice)
    for (msg::invoiceLine& l : inv.invoiceLine)
      l.set_additionalFields({field("COLOR", "renk" + std::to_string(l.lineNo))});

  EXPECT_EQ(entries(call(r)), (Entries{kOk}));
  EXPECT_EQ(conn().scalar("SELECT paymentType FROM DRV_Invoice")->asText(), "T2");
  db::Rows p = conn().query("SELECT addrCtry, deleted FROM DRV_Partners");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.at(0, "addrCtry").asText(), "FR");
  db::Rows l = conn().query("SELECT line_No, color FROM DRV_InvoiceLine ORDER BY line_No");
  ASSERT_EQ(l.size(), 4u);
  for (size_t i = 0; i < l.size(); ++i)
    EXPECT_EQ(l.at(i, "color").asText(), "renk" + std::to_string(l.at(i, "line_No").asInt()));
}

// Partner rows are read once per job order and invoice; a sent partner must still take the row that a
// read by its type and number would return at that moment: the live one first, then the lowest
// identity, after the stored "NK" partners of the invoice were all marked deleted.
TEST_P(SaveJobOrderTest, ASentPartnerTakesTheRowAReadByItsKeyWouldReturn) {
  test::InvoiceRef g1 = f().invoice("G1");
  test::JobOrderRef jo = f().jobOrder("JO-1");
  jo.line(10).uses(g1.line(1));
  auto partner = [&](const char* table, const char* parent, int32_t parentId, const char* type,
                     const char* no, bool deleted) {
    return f().insert(table, {{parent, db::Value(parentId)},
                              {"partnerType", db::Value(type)},
                              {"addrNo", db::Value(no)},
                              {"deleted", db::Value::boolean(deleted)}});
  };
  std::map<std::pair<std::string, int32_t>, std::string> names;  // by table and identity
  names[{"DRV_Partners", partner("DRV_Partners", "InvoiceID", g1.id(), "NK", "N1", true)}] = "nk deleted";
  names[{"DRV_Partners", partner("DRV_Partners", "InvoiceID", g1.id(), "NK", "N1", false)}] = "nk live";
  names[{"DRV_Partners", partner("DRV_Partners", "InvoiceID", g1.id(), "SE", "S1", true)}] = "se deleted";
  names[{"DRV_Partners", partner("DRV_Partners", "InvoiceID", g1.id(), "SE", "S1", false)}] = "se live";
  names[{"DRV_joPartners", partner("DRV_joPartners", "JobOrderID", jo.id(), "SH", "A1", true)}] =
      "sh deleted";
  names[{"DRV_joPartners", partner("DRV_joPartners", "JobOrderID", jo.id(), "SH", "A1", false)}] = "sh live";
  names[{"DRV_joPartners", partner("DRV_joPartners", "JobOrderID", jo.id(), "XX", "9", false)}] =
      "xx not sent";

  msg::ImpExpInterface u = request("JU", "JO-1", {{"G1", 1, 10}});  // its job-order partner is SH A1
  u.invoice[0].set_partners({invoicePartner("NK", "N1", "yeni", "TR"), invoicePartner("SE", "S1", "", "TR"),
                             invoicePartner("NK", "N1", "yine", "TR")});
  EXPECT_EQ(entries(call(u)), (Entries{kOk}));

  std::vector<std::string> rows;  // "<name> <addrName> D|-", by identity, of both tables
  for (const char* table : {"DRV_Partners", "DRV_joPartners"}) {
    db::Rows r = conn().query("SELECT ID, addrName, deleted FROM " + std::string(table) + " ORDER BY ID", {});
    for (size_t i = 0; i < r.size(); ++i)
      rows.push_back(names[{table, r.at(i, "ID").asInt()}] + " " + r.at(i, "addrName").asText() +
                     (r.at(i, "deleted").asBool() ? " D" : " -"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"nk deleted YİNE -", "nk live  D", "se deleted  D", "se live  -",
                                            "sh deleted  D", "sh live  -", "xx not sent  D"}));
}

TEST_P(SaveJobOrderTest, LevelThreeWritesNoInvoiceDataNorGenericOrRegimeRows) {
  test::InvoiceRef g1 = f().invoice("G1");
  g1.line(1).preDeclaration().inFile(f().file().registered("EX"));
  test::JobOrderRef jo = f().jobOrder("JO-1", "EX");
  const int32_t line = jo.line(10).uses(g1.line(1)).id();
  const int32_t generic = f().insert("DRV_jolAdditionalFields", {{"JobOrderLineID", db::Value(line)},
                                                                 {"type", db::Value("ESKİ")},
                                                                 {"value", db::Value("1")},
                                                                 {"deleted", db::Value::boolean(false)}});
  const int32_t reference = f().insert("DRV_jolRegimeSpecific", {{"JobOrderLineID", db::Value(line)},
                                                                 {"refRegistrationNo", db::Value("R0")},
                                                                 {"deleted", db::Value::boolean(false)}});
  const int32_t stock0 = f().insert("DRV_jolOneToOneStock", {{"JobOrderLineID", db::Value(line)},
                                                             {"stockKey", db::Value("K0")},
                                                             {"deleted", db::Value::boolean(false)}});
  msg::ImpExpInterface u = request("JU", "JO-1", {{"G1", 1, 10}}, "EX");
  carryInvoiceData(u);
  u.invoice[0].invoiceLine[0].set_regimeSpecific({regime("R1", 1, "I1"), regime("R2", 2, "I2")});
  u.invoice[0].invoiceLine[0].set_oneToOneStock({stock("K1")});

  msg::ImpExpInterface_Res a = call(u);
  EXPECT_EQ(a.result, "OK");
  EXPECT_EQ(entries(a).front(), kLevel3);
  const std::string frozen =
      "Güncellenmek istenen job order line tescil aşamasında. Regimespecific bilgileri güncellenemedi. İş "
      "Emri "
      "No: JO-1 İş Emri Satır: 10";
  const Entries answer = entries(a);
  EXPECT_EQ(std::count(answer.begin(), answer.end(), "172|" + frozen), 1);
  EXPECT_TRUE(inOrder(consoleTexts(), {"172-" + frozen + " JU - REQ-1", "OK - JU - REQ-1"}));
  EXPECT_EQ(children("DRV_jolAdditionalFields", "ID", "type, value", line, {generic}),
            (std::vector<std::string>{"old ESKİ 1 -"}))
      << "generic rows are neither added, updated nor deleted";
  EXPECT_EQ(children("DRV_jolRegimeSpecific", "jolRegimeSpecificID", "refRegistrationNo", line, {reference}),
            (std::vector<std::string>{"old R0 -"}));
  EXPECT_EQ(children("DRV_jolOneToOneStock", "ID", "stockKey", line, {stock0}),
            (std::vector<std::string>{"old K0 D", "new K1 -"}))
      << "stock keys follow at every level";
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM DRV_Invoice WHERE pBFAuthorizedInvoiceNumber IS NULL AND paymentType IS "
            "NULL AND paymentBankCode IS NULL AND SHIPNAME IS NULL AND billOfLading IS NULL AND "
            "houseBillOfLading IS NULL"),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Partners"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ADRES"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_PermissionInformation"), 0);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM DRV_InvoiceLine WHERE coo IS NULL AND color IS NULL AND iprOrNot = '0'"),
      1);
}

TEST_P(SaveJobOrderTest, ChildRowsOfALineFollowWhatItSends) {
  test::InvoiceRef g1 = f().invoice("G1");
  test::JobOrderRef jo = f().jobOrder("JO-1");
  const int32_t line = jo.line(10).uses(g1.line(1)).id();
  auto child = [&](const char* table, std::vector<std::pair<std::string, db::Value>> columns, bool deleted) {
    columns.push_back({"JobOrderLineID", db::Value(line)});
    columns.push_back({"deleted", db::Value::boolean(deleted)});
    return f().insert(table, columns);
  };
  const std::vector<int32_t> fields = {
      child("DRV_jolAdditionalFields", {{"type", db::Value("A")}, {"value", db::Value("eski")}}, false),
      child("DRV_jolAdditionalFields", {{"type", db::Value("C")}, {"value", db::Value("c")}}, false),
      child("DRV_jolAdditionalFields", {{"type", db::Value("COLOR")}, {"value", db::Value("eski")}}, false)};
  const std::vector<int32_t> references = {child("DRV_jolRegimeSpecific",
                                                 {{"refRegistrationNo", db::Value("R1")},
                                                  {"refRegistrationLineNo", db::Value(int32_t{1})},
                                                  {"refInvoiceNo", db::Value("I1")}},
                                                 false),
                                           child("DRV_jolRegimeSpecific",
                                                 {{"refRegistrationNo", db::Value("R9")},
                                                  {"refRegistrationLineNo", db::Value(int32_t{9})},
                                                  {"refInvoiceNo", db::Value("I9")}},
                                                 false)};
  const std::vector<int32_t> stocks = {child("DRV_jolOneToOneStock", {{"stockKey", db::Value("K1")}}, false),
                                       child("DRV_jolOneToOneStock", {{"stockKey", db::Value("K2")}}, true),
                                       child("DRV_jolOneToOneStock", {{"stockKey", db::Value("K3")}}, false)};

  msg::ImpExpInterface u = request("JU", "JO-1", {{"G1", 1, 10}});
  msg::invoiceLine& l = u.invoice[0].invoiceLine[0];
  // "COLOR" lands in the invoice line and "TRIMINDICATOR" "X" in the job-order line: neither is a
  // generic row; "x" is not "X" and becomes one.
  l.set_additionalFields(
      {field("A", "yeni"), field("B", "b"), field("COLOR", "mavi"), field("TRIMINDICATOR", "x")});
  l.set_regimeSpecific({regime("R1", 1, "I1"), regime("R1", 1, "I1")});
  l.set_oneToOneStock({stock("K1"), stock("K2")});
  EXPECT_EQ(entries(call(u)), (Entries{kOk}));
  EXPECT_EQ(children("DRV_jolAdditionalFields", "ID", "type, value", line, fields),
            (std::vector<std::string>{"old A yeni -", "old C c D", "old COLOR eski -", "new B b -",
                                      "new TRIMINDICATOR x -"}));
  EXPECT_EQ(children("DRV_jolRegimeSpecific", "jolRegimeSpecificID", "refRegistrationNo, bwhCode", line,
                     references),
            (std::vector<std::string>{"old R1 A1 -", "old R9  D", "new R1 A1 -"}))
      << "two equal references keep two rows";
  EXPECT_EQ(children("DRV_jolOneToOneStock", "ID", "stockKey", line, stocks),
            (std::vector<std::string>{"old K1 -", "old K2 -", "old K3 D"}))
      << "a key sent again is revived, not added";

  // Sent again without references and stock keys: every such row ends deleted, none is added.
  l.regimeSpecific.clear();
  l.oneToOneStock.clear();
  EXPECT_EQ(entries(call(u)), (Entries{kOk}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_jolRegimeSpecific WHERE deleted = 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_jolRegimeSpecific"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_jolOneToOneStock WHERE deleted = 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_jolAdditionalFields"), 5);
}

// Child rows of several lines with the same keys stay with their line; a new line's rows link to it,
// also when its number comes twice; a stored key of NULL is no key sent as empty.
TEST_P(SaveJobOrderTest, ChildRowsOfSeveralLinesStayWithTheirLine) {
  test::InvoiceRef g1 = f().invoice("G1");
  for (int n : {1, 2, 3}) g1.line(n);
  test::JobOrderRef jo = f().jobOrder("JO-1");
  std::map<int32_t, std::vector<int32_t>> old;  // per job-order line
  auto child = [&](int32_t line, const char* table, std::vector<std::pair<std::string, db::Value>> columns) {
    columns.push_back({"JobOrderLineID", db::Value(line)});
    columns.push_back({"deleted", db::Value::boolean(false)});
    old[line].push_back(f().insert(table, columns));
  };
  for (int32_t line : {jo.line(10).uses(g1.line(1)).id(), jo.line(20).uses(g1.line(2)).id()}) {
    child(line, "DRV_jolOneToOneStock", {{"stockKey", db::Value("K1")}});
    child(line, "DRV_jolAdditionalFields", {{"type", db::Value("A")}, {"value", db::Value("eski")}});
    child(line, "DRV_jolRegimeSpecific",
          {{"refRegistrationNo", db::Value("R1")},
           {"refRegistrationLineNo", db::Value(int32_t{1})},
           {"refInvoiceNo", db::Value("I1")}});
  }
  const int32_t line10 = jo.line(10).id(), line20 = jo.line(20).id();
  child(line20, "DRV_jolOneToOneStock", {{"stockKey", db::Value::null()}});

  msg::ImpExpInterface u =
      request("JU", "JO-1", {{"G1", 1, 10}, {"G1", 2, 20}, {"G1", 3, 30}, {"G1", 3, 30}});
  std::vector<msg::invoiceLine>& l = u.invoice[0].invoiceLine;
  for (size_t i : {0, 2, 3}) {
    l[i].set_additionalFields({field("A", "yeni"), field("IPRCERTIFICATE", "C" + std::to_string(i))});
    l[i].set_regimeSpecific({regime("R1", 1, "I1")});
    l[i].set_oneToOneStock({stock(i == 3 ? "K2" : "K1")});
  }
  l[1].set_oneToOneStock({stock("")});
  EXPECT_EQ(entries(call(u)), (Entries{kOk}));

  const std::string ipr =
      "SELECT IPRCertificate FROM DRV_JobOrderLine WHERE JobOrderID = ? AND jobOrderLine = ?";
  EXPECT_EQ(conn().scalar(ipr, {db::Value(jo.id()), db::Value(int32_t{10})})->asText(), "C0");
  EXPECT_EQ(conn().scalar(ipr, {db::Value(jo.id()), db::Value(int32_t{30})})->asText(), "C3");
  const int32_t line30 =
      conn().scalar("SELECT JobOrderLineID FROM DRV_JobOrderLine WHERE jobOrderLine = 30")->asInt();
  struct Want {
    int32_t line;
    std::vector<std::string> stock, fields, references;
  };
  const Want want[] = {
      {line10, {"old K1 -"}, {"old A yeni -"}, {"old R1 -"}},
      {line20, {"old K1 D", "old  -", "new  -"}, {"old A eski D"}, {"old R1 D"}},
      {line30, {"new K1 D", "new K2 -"}, {"new A yeni -"}, {"new R1 -"}},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.line);
    EXPECT_EQ(children("DRV_jolOneToOneStock", "ID", "stockKey", w.line, old[w.line]), w.stock);
    EXPECT_EQ(children("DRV_jolAdditionalFields", "ID", "type, value", w.line, old[w.line]), w.fields);
    EXPECT_EQ(
        children("DRV_jolRegimeSpecific", "jolRegimeSpecificID", "refRegistrationNo", w.line, old[w.line]),
        w.references);
  }
}

DRV_INSTANTIATE_BACKENDS(SaveJobOrderTest);

// ---- races ----

class SaveJobOrderRaceTest : public SaveJobOrderTest {};

TEST_P(SaveJobOrderRaceTest, ConcurrentCreationsOfOneJobOrderWriteItOnce) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  test::InvoiceRef g1 = f().invoice("G1");
  for (int n : {1, 2, 3}) g1.line(n);
  const msg::ImpExpInterface r = request("J", "JO-R", {{"G1", 1, 1}, {"G1", 2, 2}, {"G1", 3, 3}});
  std::vector<std::string> results(30);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = entries(endpoint().call(r)).front(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::count(results.begin(), results.end(), kOk), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), "170|Eklenmek istenen job order mevcut"), 29);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrder"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrderLine"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_joPartners"), 1);
}

TEST_P(SaveJobOrderRaceTest, ConcurrentUpdatesLeaveOneConsistentSetOfLines) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  test::InvoiceRef g1 = f().invoice("G1");
  for (int n = 1; n <= 6; ++n) g1.line(n);
  ASSERT_EQ(endpoint().call(request("J", "JO-R", {{"G1", 1, 1}})).result, "OK");
  // Two updates that name the same job-order lines with different invoice lines.
  const msg::ImpExpInterface a = request("JU", "JO-R", {{"G1", 1, 1}, {"G1", 2, 2}, {"G1", 3, 3}});
  const msg::ImpExpInterface b = request("JU", "JO-R", {{"G1", 4, 1}, {"G1", 5, 2}, {"G1", 6, 4}});
  for (int round = 0; round < 5; ++round) {
    std::thread ta([&] { EXPECT_EQ(endpoint().call(a).result, "OK"); });
    std::thread tb([&] { EXPECT_EQ(endpoint().call(b).result, "OK"); });
    ta.join();
    tb.join();
    std::vector<std::string> now = lines(jobOrderId("JO-R"));
    const std::vector<std::string> byA = {"1 G1 1 - 4000", "2 G1 2 - 4000", "3 G1 3 - 4000", "4 G1 6 D 4000"};
    const std::vector<std::string> byB = {"1 G1 4 - 4000", "2 G1 5 - 4000", "3 G1 3 D 4000", "4 G1 6 - 4000"};
    EXPECT_TRUE(now == byA || now == byB) << ::testing::PrintToString(now);
  }
}

TEST_P(SaveJobOrderRaceTest, JobOrdersNamingOneInvoiceLineAddItsCarriedRowsOnce) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  test::InvoiceRef g1 = f().invoice("G1");
  g1.line(1);
  for (int round = 0; round < 5; ++round) {
    const std::string tag = std::to_string(round);
    msg::ImpExpInterface a = request("J", "JO-A" + tag, {{"G1", 1, 1}});
    a.invoice[0].set_partners({invoicePartner("SE", "S" + tag, "", "DE")});  // not for the address book
    a.invoice[0].invoiceLine[0].set_permissionInformation({permission("P" + tag)});
    msg::ImpExpInterface b = a;
    b.jobOrder->set_jobOrderId("JO-B" + tag);
    std::thread ta([&] { EXPECT_EQ(endpoint().call(a).result, "OK"); });
    std::thread tb([&] { EXPECT_EQ(endpoint().call(b).result, "OK"); });
    ta.join();
    tb.join();
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_PermissionInformation WHERE applicationCode = ?",
                    {db::Value("P" + tag)}),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Partners WHERE addrNo = ?", {db::Value("S" + tag)}), 1);
  }
}

TEST_P(SaveJobOrderRaceTest, CancellationRacingAnUpdateLeavesOneConsistentSetOfLines) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  // The update moves lines 1 and 2, drops 3 and adds 4; the cancellation names all four. Update
  // first: its lines, then every one of them cancelled. Cancellation first: the stored lines
  // cancelled, the update refused and nothing of it written.
  const std::vector<std::string> updatedThenCancelled = {"1 G 4 D 4000", "2 G 5 D 4000", "3 G 3 D 4000",
                                                         "4 G 6 D 4000"};
  const std::vector<std::string> cancelledOnly = {"1 G 1 D 4000", "2 G 2 D 4000", "3 G 3 D 4000"};
  constexpr int kRounds = 20;
  std::vector<std::string> reqIds;
  int updatedFirst = 0;
  for (int i = 0; i < kRounds; ++i) {
    const std::string no = "JO-" + std::to_string(i);
    SCOPED_TRACE(no);
    // An invoice of its own per round, named "G" in the line listing below.
    const std::string g = "G" + std::to_string(i);
    test::InvoiceRef inv = f().invoice(g);
    for (int n = 1; n <= 6; ++n) inv.line(n);
    ASSERT_EQ(endpoint().call(request("J", no, {{g, 1, 1}, {g, 2, 2}, {g, 3, 3}})).result, "OK");
    msg::ImpExpInterface u = request("JU", no, {{g, 4, 1}, {g, 5, 2}, {g, 6, 4}});
    u.set_webServiceReqId("JU-" + no);
    msg::ImpExpInterface c = request("JC", no, {{g, 1, 1}, {g, 2, 2}, {g, 3, 3}, {g, 6, 4}});
    c.set_webServiceReqId("JC-" + no);
    reqIds.insert(reqIds.end(), {u.webServiceReqId, c.webServiceReqId});
    msg::ImpExpInterface_Res ua, ca;
    std::latch start(2);
    std::thread tu([&] {
      start.arrive_and_wait();
      ua = endpoint().call(u);
    });
    std::thread tc([&] {
      start.arrive_and_wait();
      ca = endpoint().call(c);
    });
    tu.join();
    tc.join();

    EXPECT_EQ(entries(ca), Entries{kOk});
    const bool updated = entries(ua) == Entries{kOk};
    if (!updated) {
      EXPECT_EQ(entries(ua), Entries{"171|Güncellenmek istenen job order mevcut değil"});
    }
    updatedFirst += updated;
    const int32_t id = jobOrderId(no);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrder WHERE HVKJobOrderID = ?", {db::Value(no)}), 1);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM DRV_JobOrder WHERE JobOrderID = ? AND deleted = 1", {db::Value(id)}), 1);
    std::vector<std::string> now = lines(id);
    for (std::string& l : now) l.replace(l.find(' ') + 1, g.size(), "G");
    EXPECT_EQ(now, updated ? updatedThenCancelled : cancelledOnly);
  }
  for (const std::string& req : reqIds)
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE webServiceReqId = ?", {db::Value(req)}), 1)
        << req;
  RecordProperty("updatedFirst", updatedFirst);
}

DRV_INSTANTIATE_BACKENDS(SaveJobOrderRaceTest);

}  // namespace
}  // namespace drv::joborder
