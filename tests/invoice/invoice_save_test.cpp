// "I" and "IU" end to end: SOAP over HTTPS through the real table of action codes, on every
// backend. Each level of the update gate with its exact answer, console lines, rows and alarm.
#include "invoice/invoice_save.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "app/action_codes.h"
#include "common/console.h"
#include "convert/regional_settings.h"
#include "convert/validation_requests.h"
#include "service/child_rows.h"
#include "support/fixture_test.h"
#include "support/https_endpoint.h"

namespace drv::invoice {
namespace {

using Lines = std::vector<std::string>;

// Sends complete requests to an HTTPS endpoint and compares the answer, the operation's console
// lines, the stored rows and the invoice named in DRV_MessageRelation. Expected answers have the
// form entries() produces: code, '|', description. An update that is accepted with restrictions
// lists its 152 or 160 notes first and ends with this entry.
const std::string kOk = "OK|İşlem Başarılı";
const std::string k160Level2 =
    "160|Güncellenmek istenen fatura için ANTREPO yada TRIM beyannamesi mevcut(Seviye 2-Kısıtlı güncelleme)";
const std::string k152Level3 =
    "152|Güncellenmek istenen fatura iş emrine bağlı (Seviye 3-Kısıtlı güncelleme)";
const std::string k160Level3 =
    "160|Güncellenmek istenen fatura için ANTREPO yada TRIM beyannamesi mevcut(Seviye 3-Kısıtlı güncelleme)";
// This and the next two are the wordings of a refused update. They name no level, and the answer
// then holds no OK entry.
const std::string k152 = "152|Güncellenmek istenen fatura iş emrine bağlı";
const std::string k160InRegistration =
    "160|Güncellenmek istenen fatura için tescil aşamasında ANTREPO yada TRIM beyannamesi mevcut";
const std::string k161 = "161|Güncellenmek istenen fatura için tescil aşamasında beyanname mevcut";
// The sender gets no more than this when a database operation fails; the cause goes to the
// console.
const std::string k002 = "002|Veri tabanı işlemi esnasında bir hata oluştu!";

// Keeps the order of the answer, so the tests also fix the sequence in which reasons are listed.
Lines entries(const msg::ImpExpInterface_Res& a) {
  Lines out;
  for (const auto& e : a.errors) out.push_back(e.errorCode + "|" + e.errorDescription);
  return out;
}

// Console lines of entries: "code-description " + tail.
Lines consoleOf(const Lines& answer, const std::string& tail) {
  // Splits at the first '|' and assumes there is one. "152|text" with the tail "IU - REQ-1"
  // becomes "152-text IU - REQ-1".
  Lines out;
  for (const std::string& e : answer) {
    size_t bar = e.find('|');
    out.push_back(e.substr(0, bar) + "-" + e.substr(bar + 1) + " " + tail);
  }
  return out;
}

DateTime at(const char* xml) {
  return *DateTime::parseXml(xml);
}

// The texts are in lower case, so the upper-casing on the way into the address book can be seen.
// The country "TR" relies on the ULKELER row from SetUp.
msg::partners2 partner(const std::string& type, const std::string& no, const std::string& name) {
  msg::partners2 p;
  p.set_partnerType(type);
  msg::partnerAddress2& a = p.partnerAddress.emplace();
  a.set_addrNo(no);
  a.set_addrName(name);
  a.set_addrStreet("cadde 1");
  a.set_addrCity("izmir");
  a.set_addrCtry("TR");
  a.set_addrRelation("R");
  return p;
}

msg::additionalFields lineField(const std::string& type, const std::string& value) {
  msg::additionalFields f;
  f.set_type_(type);
  f.set_value(value);
  return f;
}

// Starts from the fixture's complete line and changes the two values the tests look at. The number
// decides whether an update meets a stored line or adds one.
msg::invoiceLine line(int32_t no, const char* amount) {
  msg::invoiceLine l = test::completeRequest("I", "IM").invoice[0].invoiceLine[0];
  l.set_lineNo(no);
  l.set_amount(Decimal::of(amount));
  return l;
}

// An invoice with three partners (seller, buyer, carrier), two header additional-field types and
// a generic one, two costs (one without amount) and two lines.
msg::ImpExpInterface request(const std::string& actionCode, const std::string& guid = "G-1") {
  // The complete request supplies whatever the tests do not care about; what they compare is set
  // below.
  msg::ImpExpInterface r = test::completeRequest(actionCode, "IM");
  msg::invoice& inv = r.invoice[0];
  inv.set_invGUID(guid);
  inv.set_invoiceNo("F-1");
  inv.set_invoiceDate(at("2024-05-01T10:00:00+03:00"));
  inv.set_totAmount(Decimal::of("12345678901234.5678"));
  // The seller's number contains the GUID, so invoices with different GUIDs bring different
  // sellers, while the buyer and the carrier are shared. Later tests pick partners by position:
  // seller 0, buyer 1, carrier 2.
  inv.set_partners({partner("SA", "S-" + guid, "satıcı a.ş."), partner("AL", "A-1", "alıcı"),
                    partner("NK", "N-1", "taşıyıcı")});
  // IIKS and PALLETREFERENCE end up in header columns and X1 in a row of its own, so one request
  // covers both routes.
  msg::additionalFields2 iiks, pallet, other;
  iiks.set_type_("IIKS");
  iiks.set_value("1234567890");
  pallet.set_type_("PALLETREFERENCE");
  pallet.set_value("PAL-1");
  other.set_type_("X1");
  other.set_value("x-bir");
  inv.set_additionalFields({iiks, pallet, other});
  msg::addCosts freight, insurance;
  freight.set_type_("FREIGHT");
  freight.set_amount(Decimal::of("10.50"));
  // No amount is set, and the stored cost is expected to hold NULL rather than zero.
  insurance.set_type_("INS");
  inv.set_addCosts({freight, insurance});
  msg::invoiceLine l2 = line(2, "7");
  // COLOR is sent twice for one line. The stored result must be a single row with the later value,
  // "blue"; UNITDELIVERY goes to a column of the line instead.
  l2.set_additionalFields(
      {lineField("UNITDELIVERY", "KG"), lineField("COLOR", "red"), lineField("COLOR", "blue")});
  inv.invoiceLine = {line(1, "12345678901234.5678"), l2};
  return r;
}

// The update the level tests send: other company and number, line 1 changed, line 2 dropped,
// line 3 new, the seller dropped.
msg::ImpExpInterface update(const std::string& guid = "G-1") {
  msg::ImpExpInterface r = request("IU", guid);
  msg::invoice& inv = r.invoice[0];
  inv.set_company("C2");
  inv.set_invoiceNo("F-2");
  // Keeps buyer and carrier. The missing seller is what the level tests look for as a partner
  // marked deleted.
  inv.set_partners({inv.partners[1], inv.partners[2]});
  inv.invoiceLine = {line(1, "99"), line(3, "3")};
  return r;
}

// Fixture for whole calls: a database, a captured console and an endpoint opened on the same
// settings. A test sends a request with call(), may read console() for that call, and checks the
// rows through the test's own connection. console() must be read before the next call(), which
// empties the list.
class InvoiceSaveTest : public test::FixtureTest {
 protected:
  void SetUp() override {
    test::FixtureTest::SetUp();
    // Created before the endpoint, so the list exists by the time a call can write to it.
    KonsolList::create();
    f().insert("ULKELER", {{"KODU", db::Value("052")}, {"ISO_KOD_A2", db::Value("TR")}});
    endpoint_ = std::make_unique<test::HttpsEndpoint>(database().settings(), app::actionCodes(), 64);
  }
  void TearDown() override {
    // Undone in reverse order: the endpoint goes first, while the console list and the database
    // are still there.
    endpoint_.reset();
    KonsolList::destroy();
    test::FixtureTest::TearDown();
  }

  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& r) {
    // Drops lines left over from earlier calls, so that console() describes this one.
    KonsolList::take();
    return endpoint_->call(r);
  }
  // The operation's console lines of the last call (between the dispatcher's own lines).
  Lines console() {
    // Copies lines while between the dispatcher's start and end texts. The end is tested before
    // copying and the start after it, so neither of the two lines is included. Reading also
    // empties the list, and a second call would return nothing.
    Lines out;
    bool in = false;
    for (const std::string& l : KonsolList::take()) {
      std::string text = l.substr(l.find("> ") + 2);
      if (text.starts_with("Fonksiyon çağrısı tamamlandı.")) in = false;
      if (in) out.push_back(text);
      if (text.starts_with("Fonksiyon çağrılıyor.")) in = true;
    }
    return out;
  }
  // The result is dereferenced directly, so the statement must yield a row, as a COUNT does even
  // when nothing matches.
  int count(const std::string& sql, const db::Params& p = {}) { return conn().scalar(sql, p)->asInt(); }
  // Each row as its values joined by "|", NULL as "NULL".
  Lines rowsOf(const std::string& sql) {
    // An empty string stays empty in the output, so "SA||NULL" reads as a partner type, an empty
    // number and a NULL name.
    db::Rows r = conn().query(sql);
    Lines out;
    for (size_t i = 0; i < r.size(); ++i) {
      std::string row;
      for (size_t c = 0; c < r.columns().size(); ++c)
        row += (c ? "|" : "") + (r.at(i, c).isNull() ? std::string("NULL") : r.at(i, c).raw());
      out.push_back(row);
    }
    return out;
  }
  // Deleted headers are included. A size of 1 therefore also proves that no second row was added
  // beside a cancelled one.
  db::Rows header(const std::string& guid = "G-1") {
    return conn().query("SELECT * FROM DRV_Invoice WHERE invGUID = ? ORDER BY InvoiceID", {db::Value(guid)});
  }
  // Needs a stored invoice, since it reads row 0 without looking at the size.
  int32_t invoiceId(const std::string& guid = "G-1") { return header(guid).at(0, "InvoiceID").asInt(); }
  // Finds lines marked deleted as well; the tests read that mark from the returned row.
  db::Rows lineRow(int32_t lineNo, const std::string& guid = "G-1") {
    return conn().query("SELECT * FROM DRV_InvoiceLine WHERE InvoiceID = ? AND line_No = ?",
                        {db::Value(invoiceId(guid)), db::Value(lineNo)});
  }
  // An exact decimal column as its canonical text without trailing zeros.
  std::string decimal(const std::string& table, const std::string& column, const std::string& where,
                      const db::Params& p) {
    // On backends other than SQLite the server turns the number into text, so all digits of
    // 12345678901234.5678 reach the comparison.
    const std::string expr =
        conn().dialect() == db::Dialect::SQLite ? column : "CAST(" + column + " AS VARCHAR(40))";
    std::optional<db::Field> v = conn().scalar("SELECT " + expr + " FROM " + table + " WHERE " + where, p);
    // A missing row and a NULL both read "NULL", so a test that must tell them apart has to check
    // the row separately.
    if (!v || v->isNull()) return "NULL";
    // Trailing zeros depend on the column's scale. Without them an amount sent as 10.50 compares
    // as "10.5" on each backend.
    return v->asDecimal()->normalized().text();
  }
  // In the order they were recorded. Tests that check a second call empty this table first,
  // because the call that stored the invoice left its own entry.
  std::vector<std::string> relations() {
    db::Rows r = conn().query(
        "SELECT RelationType, RelationRecordId FROM DRV_MessageRelation ORDER BY MessageRelationID");
    std::vector<std::string> out;
    for (size_t i = 0; i < r.size(); ++i) out.push_back(r.at(i, 0).asText() + ":" + r.at(i, 1).asText());
    return out;
  }
  std::string rel(int32_t id) { return "INV:" + std::to_string(id); }
  // The stored invoice's line used by a new pre-declaration in `file`.
  void preDeclared(int32_t lineNo, const test::FileRef& file) {
    // Looks up the id of a stored line, so it has to run after the request that created the
    // invoice.
    test::PreDeclarationRef p = f().preDeclaration().inFile(file);
    f().preDeclarationLine(p, lineRow(lineNo).at(0, "InvoiceLineID").asInt(), 0);
  }

  // Held by pointer, so SetUp can build it once the database settings exist and TearDown can drop
  // it ahead of the rest.
  std::unique_ptr<test::HttpsEndpoint> endpoint_;
};

TEST_P(InvoiceSaveTest, NewInvoiceStoresHeaderPartnersCostsAndLines) {
  msg::ImpExpInterface_Res a = call(request("I"));
  EXPECT_EQ(a.result, "OK");
  EXPECT_EQ(entries(a), Lines{kOk});
  // One line for each answer entry, then one with the overall result.
  EXPECT_EQ(console(), (Lines{"OK-İşlem Başarılı I - REQ-1", "OK - I - REQ-1"}));

  db::Rows h = header();
  ASSERT_EQ(h.size(), 1u);
  const int32_t id = h.at(0, "InvoiceID").asInt();
  EXPECT_EQ(relations(), Lines{rel(id)});
  EXPECT_EQ(h.at(0, "InvoiceType").asText(), "IM");
  EXPECT_EQ(h.at(0, "ATRDURUMU").asInt(), 0);
  EXPECT_FALSE(h.at(0, "deleted").asBool());
  EXPECT_TRUE(h.at(0, "fromCustomer").asBool());
  EXPECT_EQ(h.at(0, "IIKS").asText(), "1234567890");
  EXPECT_EQ(h.at(0, "PALLETREFERENCE").asText(), "PAL-1");
  EXPECT_EQ(h.at(0, "InvoiceDate").asDateTime().toDbText(), "2024-05-01 07:00:00") << "stored in UTC";
  EXPECT_EQ(decimal("DRV_Invoice", "totAmount", "InvoiceID = ?", {db::Value(id)}), "12345678901234.5678");
  EXPECT_EQ(decimal("DRV_InvoiceLine", "amount", "InvoiceID = ? AND line_No = 1", {db::Value(id)}),
            "12345678901234.5678");

  EXPECT_EQ(rowsOf("SELECT InvoiceID, type, value, deleted FROM DRV_InvAdditionalFields"),
            Lines{std::to_string(id) + "|X1|x-bir|0"})
      << "the header types are columns, not rows";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Partners WHERE InvoiceID = ? AND (deleted = 0)", {db::Value(id)}),
            3);
  EXPECT_EQ(decimal("DRV_InvAddCosts", "amount", "type = 'FREIGHT'", {}), "10.5");
  EXPECT_EQ(decimal("DRV_InvAddCosts", "amount", "type = 'INS'", {}), "NULL") << "no amount sent";

  // Address book: the seller carries the IIKS number of this very message.
  db::Rows s = conn().query("SELECT * FROM ADRES WHERE FIRMAREFERANS = 'S-G-1'");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.at(0, "ADI").asText(), "SATICI A.Ş.");
  // The sent "TR" has been translated through the ULKELER row that SetUp inserts.
  EXPECT_EQ(s.at(0, "ULKEKODU").asText(), "052");
  EXPECT_EQ(s.at(0, "ADRESSAHIBICINSI").asInt(), 1);
  EXPECT_EQ(s.at(0, "VERGINO").asText(), "1234567890");
  EXPECT_EQ(s.at(0, "VERGINOTIPI").asInt(), 2);
  // One address for each of the three partners.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ADRES"), 3);

  db::Rows l2 = lineRow(2);
  ASSERT_EQ(l2.size(), 1u);
  // None of these may be NULL on a new line.
  for (const char* c :
       {"iprOrNot", "banderolePartsExist", "rdCenterDocUsage", "exemptionCommitment", "imeiPartsExist",
        "navigationExists", "korvalinkExists", "mapCommanderShip", "ozonePermission"})
    EXPECT_EQ(l2.at(0, c).asText(), "0") << c;
  EXPECT_EQ(l2.at(0, "addFUnitDelivery").asText(), "KGM");
  EXPECT_EQ(l2.at(0, "unit").asText(), "KGM");
  EXPECT_EQ(l2.at(0, "coo").isNull(), true) << "an import line's origin is not stored";
  EXPECT_EQ(rowsOf("SELECT InvoiceLineID, type, value, deleted FROM DRV_InvLineAdditionalFields"),
            Lines{l2.at(0, "InvoiceLineID").asText() + "|COLOR|blue|0"})
      << "one row per type, holding the last value";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Alarm"), 0) << "a new invoice raises no alarm";
}

TEST_P(InvoiceSaveTest, RefusalsWriteNothing) {
  call(request("I"));
  const int32_t id = invoiceId();
  const std::string before =
      test::dumpTable(conn(), "DRV_Invoice") + test::dumpTable(conn(), "DRV_InvoiceLine");
  // Removes the entry of the storing call, so a relation found at the end could come just from a
  // refused one.
  conn().execute("DELETE FROM DRV_MessageRelation");

  struct Case {
    const char* name;
    msg::ImpExpInterface request;
    Lines answer;
    Lines console;
  };
  // The first case meets a live invoice with its GUID, the second a GUID that was not stored. Just
  // the first console line names the invoice number, F-1.
  const Case cases[] = {
      {"I of a stored invoice",
       request("I"),
       {"150|Eklenmek istenen fatura mevcut"},
       {"150-Eklenmek istenen fatura mevcut -> F-1 <- I - REQ-1", "ER - I - REQ-1"}},
      {"IU of an invoice not stored",
       update("G-NONE"),
       {"151|Güncellenmek istenen fatura mevcut değil"},
       {"151-Güncellenmek istenen fatura mevcut değil IU - REQ-1", "ER - IU - REQ-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg::ImpExpInterface_Res a = call(c.request);
    EXPECT_EQ(a.result, "ER");
    EXPECT_EQ(entries(a), c.answer);
    EXPECT_EQ(console(), c.console);
  }
  EXPECT_EQ(test::dumpTable(conn(), "DRV_Invoice") + test::dumpTable(conn(), "DRV_InvoiceLine"), before);
  EXPECT_TRUE(relations().empty());
  // Refused calls still leave their message in the log. The accepted call before them is not
  // counted under this status.
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE Status = 10"), 2) << "both logged";
  // The same id shows that the stored header was not replaced by an equal copy.
  EXPECT_EQ(invoiceId(), id);
}

// Each level of an update: its answer and console, what it wrote, and the alarm of the line that
// a pre-declaration uses.
TEST_P(InvoiceSaveTest, UpdateLevels) {
  struct Case {
    const char* name;
    // Sets up the job orders and declarations from which the level follows. It needs the stored
    // line ids, so it runs between the first request and the update.
    std::function<void()> declare;  // after the invoice is stored
    std::string result;
    Lines answer;
    // Expected state after the update.
    const char* company;
    // Together with the company this tells the levels apart, because the company may change at
    // level 1 and the number at levels 1 and 2. C2 with F-2 is level 1, C1 with F-2 is level 2,
    // and C1 with F-1 is level 3 or a refusal.
    const char* invoiceNo;
    const char* line1Amount;
    bool line2Deleted, line3Added, sellerDeleted;
    int alarms;
  };
  auto jobOrderOnLine1 = [this] { f().jobOrder("JO-1").line(1).uses("G-1", 1); };
  // A job order alone, or an import declaration alone, leaves level 1. A bonded warehouse
  // declaration without a job order gives level 2, and a job order together with a TRIM one gives
  // level 3. A job order with an export declaration is refused. A cancelled declaration does not
  // restrict the update but still raises the alarm.
  const std::vector<Case> cases = {
      {"level 1: nothing declared", [] {}, "OK", {kOk}, "C2", "F-2", "99", true, true, true, 0},
      {"level 1: a job order, nothing declared",
       jobOrderOnLine1,
       "OK",
       {kOk},
       "C2",
       "F-2",
       "99",
       true,
       true,
       true,
       0},
      {"level 1: an import declaration without a job order",
       [this] { preDeclared(1, f().file().registered("IM")); },
       "OK",
       {kOk},
       "C2",
       "F-2",
       "99",
       true,
       true,
       true,
       1},
      {"level 2: bonded warehouse, no job order",
       [this] { preDeclared(1, f().file().registered("AN")); },
       "OK",
       {k160Level2, kOk},
       "C1",
       "F-2",
       "99",
       false,
       false,
       false,
       1},
      {"level 3: job order, TRIM in registration",
       [&] {
         jobOrderOnLine1();
         preDeclared(1, f().file().inRegistration("TR"));
       },
       "OK",
       {k152Level3, k160Level3, kOk},
       "C1",
       "F-1",
       "12345678901234.5678",
       false,
       false,
       false,
       1},
      {"level 4: job order, export registered",
       [&] {
         jobOrderOnLine1();
         preDeclared(2, f().file().registered("EX"));
       },
       "ER",
       {k152, k161},
       "C1",
       "F-1",
       "12345678901234.5678",
       false,
       false,
       false,
       0},
      {"level 4: job order, export and bonded warehouse",
       [&] {
         // The warehouse declaration adds its 160 between 152 and 161, so a refusal lists each
         // reason and not just the first.
         jobOrderOnLine1();
         preDeclared(1, f().file().registered("EX"));
         preDeclared(2, f().file().inRegistration("AN"));
       },
       "ER",
       {k152, k160InRegistration, k161},
       "C1",
       "F-1",
       "12345678901234.5678",
       false,
       false,
       false,
       0},
      {"cancelled declarations do not count",
       [this] { preDeclared(1, f().file().registered("AN").cancelled()); },
       "OK",
       {kOk},
       "C2",
       "F-2",
       "99",
       true,
       true,
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty database and a fresh endpoint, so the fixture is rebuilt by hand
    // inside the loop. The declare functions look the fixture up through this, so they work on the
    // rebuilt one.
    TearDown();
    SetUp();
    call(request("I"));
    const int32_t id = invoiceId();
    c.declare();
    // The storing call has recorded this invoice too; without this the relation check below would
    // see two entries after an accepted update.
    conn().execute("DELETE FROM DRV_MessageRelation");

    msg::ImpExpInterface_Res a = call(update());
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(entries(a), c.answer);
    // Console and answer must agree entry by entry, so the expected lines are derived from the
    // answer and followed by the overall result.
    Lines expectedConsole = consoleOf(c.answer, "IU - REQ-1");
    expectedConsole.push_back(c.result + " - IU - REQ-1");
    EXPECT_EQ(console(), expectedConsole);

    db::Rows h = header();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h.at(0, "company").asText(), c.company);
    EXPECT_EQ(h.at(0, "InvoiceNo").asText(), c.invoiceNo);
    EXPECT_EQ(decimal("DRV_InvoiceLine", "amount", "InvoiceID = ? AND line_No = 1", {db::Value(id)}),
              c.line1Amount);
    // A dropped line is marked and kept, which is why it can still be read here.
    EXPECT_EQ(lineRow(2).at(0, "deleted").asBool(), c.line2Deleted);
    EXPECT_EQ(lineRow(3).size(), c.line3Added ? 1u : 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Partners WHERE partnerType = 'SA' AND deleted = 1"),
              c.sellerDeleted ? 1 : 0);
    EXPECT_EQ(relations(), c.result == "OK" ? Lines{rel(id)} : Lines{}) << "a refused update posts no header";
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Alarm"), c.alarms);
    if (c.alarms) {
      db::Rows alarm = conn().query("SELECT * FROM DRV_Alarm");
      EXPECT_EQ(alarm.at(0, "IlgiTipi").asInt(), 0);
      EXPECT_EQ(alarm.at(0, "IlgiliRecordID").asInt(), id);
      EXPECT_FALSE(alarm.at(0, "Okundu").asBool());
      // The message carries the number as it stands after the update: F-2 where the number may
      // change, F-1 at level 3.
      EXPECT_EQ(alarm.at(0, "AlarmMesaj").asText(),
                std::string(c.invoiceNo) +
                    " nolu fatura için güncelleme geldi. Etkilenen ön beyanname ve "
                    "beyannameler mevcut!");
      EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_AlarmEtkilenen"), 2) << "the pre-declaration and its file";
    }
  }
}

TEST_P(InvoiceSaveTest, AlarmNamesEveryAffectedRecordOfEveryLineDeletedOnesIncluded) {
  call(request("I"));
  const int32_t id = invoiceId();
  // The year and number given here reappear in the alarm as "2019/000007".
  test::FileRef file = f().file().number(2019, 7).registered("IM");
  test::PreDeclarationRef p = f().preDeclaration().inFile(file);
  f().preDeclarationLine(p, lineRow(1).at(0, "InvoiceLineID").asInt(), 0);
  // Line 2, which the update drops, is in the same pre-declaration and in one without a file.
  f().preDeclarationLine(p, lineRow(2).at(0, "InvoiceLineID").asInt(), 0);
  test::PreDeclarationRef other = f().preDeclaration();
  f().preDeclarationLine(other, lineRow(2).at(0, "InvoiceLineID").asInt(), 0);

  EXPECT_EQ(entries(call(update())), Lines{kOk});
  EXPECT_TRUE(lineRow(2).at(0, "deleted").asBool());
  db::Rows alarm = conn().query("SELECT AlarmID, IlgiliRecordID FROM DRV_Alarm");
  ASSERT_EQ(alarm.size(), 1u);
  EXPECT_EQ(alarm.at(0, "IlgiliRecordID").asInt(), id);
  // The alarm text uses the regional short date, so the expectation is formatted by the same
  // settings instead of being spelled out.
  const std::string shortDate = convert::RegionalSettings::current().formatShortDate(test::date(2019, 3, 14));
  // Three records are expected: the first pre-declaration, its file, and the second
  // pre-declaration. The first is used by both lines but appears once. The expected rows are
  // selected as literals, so both sides pass through the same query and dump code.
  EXPECT_EQ(
      test::dumpRows(conn().query("SELECT EtkilenenTuru, IlgiliRecordID, IlgiliKayitNo, Aciklama FROM "
                                  "DRV_AlarmEtkilenen ORDER BY ID")),
      test::dumpRows(conn().query(
          "SELECT 1 AS EtkilenenTuru, " + std::to_string(p.id()) +
          " AS IlgiliRecordID, 'DRV-2019-000001' AS IlgiliKayitNo, 'DRV-2019-000001 ön beyannamesinde "
          "kullanılan F-2 nolu fatura için güncelleme geldi.' AS Aciklama UNION ALL SELECT 2, " +
          std::to_string(file.id()) +
          ", '2019/000007', '2019/000007 dosya nolu Tavro beyannamesinde kullanılan F-2 nolu fatura için "
          "güncelleme geldi. TESCİL NO: 19341100IM000042 TESCİL TARİHİ: " +
          shortDate + "' UNION ALL SELECT 1, " + std::to_string(other.id()) +
          ", 'DRV-2019-000002', 'DRV-2019-000002 ön beyannamesinde kullanılan F-2 nolu fatura için "
          "güncelleme geldi.'")));
}

TEST_P(InvoiceSaveTest, ResendingRevivesTheCancelledInvoiceAndItsLines) {
  call(request("I"));
  const int32_t id = invoiceId();
  const int32_t line2 = lineRow(2).at(0, "InvoiceLineID").asInt();
  // The marks are set directly on the rows, so nothing but "deleted" differs from the stored
  // state.
  f().set("DRV_Invoice", "InvoiceID", id, "deleted", db::Value::boolean(true));
  f().set("DRV_InvoiceLine", "InvoiceLineID", line2, "deleted", db::Value::boolean(true));

  // The same request is answered with 150 while the invoice is live; once the header is marked
  // deleted it is accepted.
  msg::ImpExpInterface_Res a = call(request("I"));
  EXPECT_EQ(entries(a), Lines{kOk});
  ASSERT_EQ(header().size(), 1u);
  EXPECT_EQ(invoiceId(), id);
  EXPECT_FALSE(header().at(0, "deleted").asBool());
  // The line comes back under its old id, so records that refer to it stay valid. The count of two
  // below rules out a duplicate.
  EXPECT_EQ(lineRow(2).at(0, "InvoiceLineID").asInt(), line2);
  EXPECT_FALSE(lineRow(2).at(0, "deleted").asBool());
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_InvoiceLine"), 2);
}

TEST_P(InvoiceSaveTest, ADatabaseErrorMidSaveLeavesNoRowOfTheRequest) {
  // A text longer than its column is refused by every backend, after the header and a line.
  msg::ImpExpInterface r = request("I");
  // The long text is in the second line, so earlier work of the same request has to be undone as
  // well.
  r.invoice[0].invoiceLine[1].item->set_itemNo(std::string(300, 'X'));
  msg::ImpExpInterface_Res a = call(r);
  EXPECT_EQ(a.result, "ER");
  EXPECT_EQ(entries(a), Lines{k002});
  const Lines lines = console();
  // The answer entry, the cause, and the overall result.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "002-Veri tabanı işlemi esnasında bir hata oluştu! I - REQ-1");
  // The cause names the statement, never the value it was given.
  EXPECT_TRUE(lines[1].starts_with("HATA:002 nedeni: ")) << lines[1];
  EXPECT_NE(lines[1].find("komut: INSERT DRV_InvoiceLine"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("XXX"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "ER - I - REQ-1");
  // ADRES is in the list because new partners are added there as well: those additions must vanish
  // with the invoice.
  for (const char* t : {"DRV_Invoice", "DRV_InvoiceLine", "DRV_Partners", "DRV_InvAddCosts",
                        "DRV_InvAdditionalFields", "DRV_InvLineAdditionalFields", "ADRES"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  EXPECT_TRUE(relations().empty()) << "the rolled-back header is not named";
  // The log entry survives the rollback of the invoice's rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE Status = 10"), 1);

  // An update that fails keeps the stored invoice as it was and names it in the log.
  call(request("I"));
  const int32_t id = invoiceId();
  const std::string before =
      test::dumpTable(conn(), "DRV_Invoice") + test::dumpTable(conn(), "DRV_InvoiceLine");
  conn().execute("DELETE FROM DRV_MessageRelation");
  msg::ImpExpInterface u = update();
  u.invoice[0].invoiceLine[1].set_businessUnitCodeSent(std::string(256, 'b'));
  EXPECT_EQ(entries(call(u)), Lines{k002});
  EXPECT_EQ(test::dumpTable(conn(), "DRV_Invoice") + test::dumpTable(conn(), "DRV_InvoiceLine"), before);
  // The invoice existed before the call and is still there after the rollback, so it can be named.
  // An update refused for its level, by contrast, leaves no relation.
  EXPECT_EQ(relations(), Lines{rel(id)});
}

// Lines are written together: each line keeps the identity of its place in the message and its
// generic additional field points at its own line, for new lines, updated ones and a mix of both;
// a line refused in the middle of the update's lines leaves everything as it was.
TEST_P(InvoiceSaveTest, LinesWrittenTogetherKeepTheirOrderAndTheirFields) {
  // Gives each line a COLOR made of the tag and its number, such as "new7", so a field attached to
  // the wrong line shows at once.
  auto withLines = [](msg::ImpExpInterface r, const std::vector<int32_t>& numbers, const std::string& tag) {
    r.invoice[0].invoiceLine.clear();
    for (int32_t n : numbers) {
      msg::invoiceLine l = line(n, "1");
      l.set_additionalFields({lineField("COLOR", tag + std::to_string(n))});
      r.invoice[0].invoiceLine.push_back(l);
    }
    return r;
  };
  // Sorted by identity, the result shows the order in which the lines were created. The left join
  // keeps a line that has no field visible as NULL instead of dropping it.
  const std::string byIdentity =
      "SELECT il.line_No, f.value, il.deleted FROM DRV_InvoiceLine il LEFT JOIN DRV_InvLineAdditionalFields "
      "f "
      "ON f.InvoiceLineID = il.InvoiceLineID ORDER BY il.InvoiceLineID";
  auto expected = [](const std::vector<std::pair<int32_t, std::string>>& lines) {
    Lines out;
    for (const auto& [n, value] : lines) out.push_back(std::to_string(n) + "|" + value);
    return out;
  };

  std::vector<int32_t> first;
  for (int32_t n = 1; n <= 60; ++n) first.push_back(n);
  ASSERT_EQ(entries(call(withLines(request("I"), first, "new"))), Lines{kOk});
  std::vector<std::pair<int32_t, std::string>> want;
  for (int32_t n : first) want.emplace_back(n, "new" + std::to_string(n) + "|0");
  EXPECT_EQ(rowsOf(byIdentity), expected(want));

  // Sent backwards, without line 30 and with line 61: the stored lines keep their rows.
  std::vector<int32_t> second;
  for (int32_t n = 61; n >= 1; --n)
    if (n != 30) second.push_back(n);
  ASSERT_EQ(entries(call(withLines(request("IU"), second, "upd"))), Lines{kOk});
  want.clear();
  for (int32_t n : first) want.emplace_back(n, n == 30 ? "new30|1" : "upd" + std::to_string(n) + "|0");
  want.emplace_back(61, "upd61|0");
  EXPECT_EQ(rowsOf(byIdentity), expected(want));

  const std::string before =
      test::dumpTable(conn(), "DRV_InvoiceLine") + test::dumpTable(conn(), "DRV_InvLineAdditionalFields");
  msg::ImpExpInterface failing = withLines(request("IU"), first, "again");
  failing.invoice[0].invoiceLine[39].set_businessUnitCodeSent(std::string(256, 'b'));
  EXPECT_EQ(entries(call(failing)), Lines{k002});
  EXPECT_EQ(
      test::dumpTable(conn(), "DRV_InvoiceLine") + test::dumpTable(conn(), "DRV_InvLineAdditionalFields"),
      before);
}

// An update whose child keys differ from the stored ones by letter case and trailing blanks only:
// the generic additional field, the buyer's address number, the freight cost, the line field.
msg::ImpExpInterface resentInOtherCase(const std::string& guid) {
  msg::ImpExpInterface r = request("IU", guid);
  msg::invoice& inv = r.invoice[0];
  // Elements are picked by their position in request(): X1 is the third field, the buyer the
  // second partner and the freight the first cost.
  inv.additionalFields[2].set_type_("x1 ");
  inv.additionalFields[2].set_value("x-iki");
  inv.partners[1].partnerAddress->set_addrNo("a-1 ");
  inv.addCosts[0].set_type_("fREIGHT");  // the dotless pair of I under a Turkish collation
  inv.invoiceLine[1].set_additionalFields({lineField("color ", "green")});
  return r;
}

TEST_P(InvoiceSaveTest, ChildRowsAreFoundByTheirKeysAsTheDatabaseComparesThem) {
  // The leading letter separates the four kinds and, with the ID, fixes the order. The ID also
  // tells an edited row from one that was replaced. The statement has four placeholders, and each
  // takes the same invoice id.
  const std::string children =
      "SELECT 'F', ID, type, value, deleted FROM DRV_InvAdditionalFields WHERE InvoiceID = ? UNION ALL "
      "SELECT 'P', ID, partnerType, addrNo, deleted FROM DRV_Partners WHERE InvoiceID = ? UNION ALL "
      "SELECT 'C', ID, type, NULL, deleted FROM DRV_InvAddCosts WHERE InvoiceID = ? UNION ALL "
      "SELECT 'L', f.ID, f.type, f.value, f.deleted FROM DRV_InvLineAdditionalFields f "
      "JOIN DRV_InvoiceLine l ON l.InvoiceLineID = f.InvoiceLineID WHERE l.InvoiceID = ? ORDER BY 1, 2";
  auto childrenOf = [&](const std::string& guid) {
    const db::Value id(invoiceId(guid));
    db::Rows r = conn().query(children, {id, id, id, id});
    Lines out;
    for (size_t i = 0; i < r.size(); ++i)
      out.push_back(r.at(i, 0).asText() + "|" + r.at(i, 1).asText() + "|" + r.at(i, 2).asText() + "|" +
                    r.at(i, 3).asText() + "|" + r.at(i, 4).asText());
    return out;
  };

  // Under this database's own comparison no key is stored twice, as the database groups keys.
  call(request("I"));
  EXPECT_EQ(entries(call(resentInOtherCase("G-1"))), Lines{kOk});
  // Whether "X1" and "x1 " are equal depends on the backend, so no fixed row count is expected.
  // The database groups the keys by its own comparison, and no group may hold more than one row.
  for (const char* t :
       {"DRV_InvAdditionalFields GROUP BY InvoiceID, type",
        "DRV_Partners GROUP BY InvoiceID, partnerType, addrNo", "DRV_InvAddCosts GROUP BY InvoiceID, type",
        "DRV_InvLineAdditionalFields GROUP BY InvoiceLineID, type"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM (SELECT COUNT(*) AS n FROM ") + t +
                    " HAVING COUNT(*) > 1) twice"),
              0)
        << t;

  // Under SQL Server's usual collation the re-sent keys are the stored rows: each is edited, none
  // appended, none marked deleted.
  call(request("I", "G-2"));
  const Lines before = childrenOf("G-2");
  // Fixes the comparison for the next call, so the result no longer depends on the backend. It is
  // forgotten right after the call, before the rows are read.
  service::KeyComparison::remember(conn(), service::KeyComparison::sqlServer("Turkish_CI_AS"));
  const msg::ImpExpInterface_Res a = call(resentInOtherCase("G-2"));
  service::KeyComparison::forget(conn());
  EXPECT_EQ(entries(a), Lines{kOk});
  Lines expected = before;
  // Starts from the rows as they were, so ids and marks must be the same and just the spelling and
  // the values change. "F|5|X1|x-bir|0" is expected as "F|5|x1 |x-iki|0".
  for (std::string& row : expected) {
    auto replace = [&row](const std::string& from, const std::string& to) {
      if (size_t at = row.find(from); at != std::string::npos) row.replace(at, from.size(), to);
    };
    replace("|X1|x-bir|", "|x1 |x-iki|");
    replace("|A-1|", "|a-1 |");
    replace("|FREIGHT|", "|fREIGHT|");
    replace("|COLOR|blue|", "|color |green|");
  }
  EXPECT_EQ(childrenOf("G-2"), expected);
}

TEST_P(InvoiceSaveTest, PartnerWithoutAddressIsAnEmptyAddress) {
  // Invoice partners are checked only for "IM" and "EX"; another processing type lets this through.
  msg::ImpExpInterface r = request("I");
  r.set_processType("XX");
  msg::partners2 bare;
  bare.set_partnerType("SA");
  // Replaces the three usual partners, so the row found below can come just from this one.
  r.invoice[0].set_partners({bare});
  EXPECT_EQ(entries(call(r)), Lines{kOk});
  // As in the partner mapping, a missing address number is stored as an empty string, while the
  // other address columns stay NULL.
  EXPECT_EQ(
      rowsOf("SELECT InvoiceID, partnerType, addrNo, addrName, addrSreet, addrCity, addrCtry, addrState, "
             "addrZip, addrRelation, deleted FROM DRV_Partners"),
      Lines{std::to_string(invoiceId()) + "|SA||NULL|NULL|NULL|NULL|NULL|NULL|NULL|0"});
  // Without an address nothing is added to the address book.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ADRES"), 0);
}

TEST_P(InvoiceSaveTest, ConcurrentNewInvoicesOfOneGuidStoreOne) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  constexpr int kCalls = 50;
  std::vector<msg::ImpExpInterface_Res> answers(kCalls);
  std::vector<std::thread> threads;
  // The endpoint is called directly because call() also empties the shared console list. The
  // answers are sized beforehand and each thread writes its own slot, so no lock is needed.
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] { answers[i] = endpoint_->call(request("I")); });
  for (std::thread& t : threads) t.join();
  int ok = 0, exists = 0;
  for (const auto& a : answers) {
    if (entries(a) == Lines{kOk}) ++ok;
    if (entries(a) == Lines{"150|Eklenmek istenen fatura mevcut"}) ++exists;
  }
  // One success and 49 times 150 account for all 50 calls, so another answer, such as a database
  // error, fails the test.
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(exists, kCalls - 1);
  EXPECT_EQ(header().size(), 1u);
  // The lines and partners of a single invoice: the losing calls left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_InvoiceLine"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Partners"), 3);
}

TEST_P(InvoiceSaveTest, ConcurrentInvoicesOfOneNewSellerAddItOnce) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  constexpr int kCalls = 20;
  std::atomic<int> ok = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] {
      // The GUIDs differ, so the invoices themselves do not collide; the calls compete for the
      // address book entry.
      msg::ImpExpInterface r = request("I", "G-" + std::to_string(i));
      r.invoice[0].partners[0] = partner("SA", "SELLER", "ortak satıcı");
      if (endpoint_->call(r).result == "OK") ++ok;
    });
  for (std::thread& t : threads) t.join();
  // Each call has to succeed: finding that another one has just added the seller must not cost an
  // invoice.
  EXPECT_EQ(ok, kCalls);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ADRES WHERE FIRMAREFERANS = 'SELLER'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Invoice"), kCalls);
}

TEST_P(InvoiceSaveTest, CancellationRacingAnUpdateLeavesOneConsistentInvoice) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  // Whichever call takes the invoice first, the other sees its result whole. Update first: the
  // update is stored, then the invoice is cancelled with every line, the new one too. Cancellation
  // first: the update finds no live invoice and changes nothing.
  constexpr int kRounds = 20;
  auto guid = [](int i) { return "R-" + std::to_string(i); };
  // The invoices are stored before the races begin, so each round is a contest between one update
  // and one cancellation alone.
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(call(request("I", guid(i))).result, "OK");
  std::vector<std::string> reqIds;
  int updatedFirst = 0;
  for (int i = 0; i < kRounds; ++i) {
    const std::string g = guid(i);
    SCOPED_TRACE(g);
    msg::ImpExpInterface u = update(g);
    // Both messages get an id of their own, by which their log entries are counted at the end.
    u.set_webServiceReqId("IU-" + g);
    msg::ImpExpInterface c = test::completeRequest("IC", "IM");
    c.invoice[0].set_invGUID(g);
    c.set_webServiceReqId("IC-" + g);
    reqIds.insert(reqIds.end(), {u.webServiceReqId, c.webServiceReqId});
    msg::ImpExpInterface_Res ua, ca;
    // Each thread waits until the other has arrived, so the two calls start as close together as
    // possible.
    std::latch start(2);
    std::thread tu([&] {
      start.arrive_and_wait();
      ua = endpoint_->call(u);
    });
    std::thread tc([&] {
      start.arrive_and_wait();
      ca = endpoint_->call(c);
    });
    tu.join();
    tc.join();

    // The cancellation succeeds in either order; just the update's answer depends on who came
    // first.
    EXPECT_EQ(entries(ca), Lines{kOk});
    const bool updated = entries(ua) == Lines{kOk};
    if (!updated) {
      EXPECT_EQ(entries(ua), Lines{"151|Güncellenmek istenen fatura mevcut değil"});
    }
    updatedFirst += updated;
    db::Rows h = header(g);
    ASSERT_EQ(h.size(), 1u);
    const db::Params id{db::Value(h.at(0, "InvoiceID").asInt())};
    EXPECT_TRUE(h.at(0, "deleted").asBool());
    // A line whose mark is NULL counts as live, so both forms have to be absent.
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_InvoiceLine WHERE InvoiceID = ? AND (deleted = 0 OR deleted IS "
                    "NULL)",
                    id),
              0)
        << "no live line under a cancelled header";
    // The cancelled invoice still shows which order took place: the updated number and amount go
    // together, or neither appears.
    EXPECT_EQ(h.at(0, "InvoiceNo").asText(), updated ? "F-2" : "F-1");
    EXPECT_EQ(decimal("DRV_InvoiceLine", "amount", "InvoiceID = ? AND line_No = 1", id),
              updated ? "99" : "12345678901234.5678");
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_InvoiceLine WHERE InvoiceID = ?", id), updated ? 3 : 2);
  }
  for (const std::string& req : reqIds)
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE webServiceReqId = ?", {db::Value(req)}), 1)
        << req;
  // Which call wins is up to scheduling, so the count is put in the report and not checked.
  RecordProperty("updatedFirst", updatedFirst);
}

DRV_INSTANTIATE_BACKENDS(InvoiceSaveTest);

}  // namespace
}  // namespace drv::invoice
