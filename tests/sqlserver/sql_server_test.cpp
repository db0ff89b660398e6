// What only a real SQL Server shows, run when DRV_TEST_MSSQL_SERVER names one (README, "Tests
// against a real SQL Server"): the desktop product's triggers, wide text in every kind of text
// column, a row lock that outlasts the lock timeout, a case-sensitive catalogue, the start-up
// upgrade there, and keys compared as the database's collation compares them.
// Each test makes its own database with an explicit collation, whatever the server's default.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/action_codes.h"
#include "common/console.h"
#include "convert/validation_requests.h"
#include "service/schema/upgrade.h"
#include "support/https_endpoint.h"
#include "support/test_database.h"

namespace drv {
namespace {

using Lines = std::vector<std::string>;

const std::string kOk = "OK|İşlem Başarılı";
const std::string k002 = "002|Veri tabanı işlemi esnasında bir hata oluştu!";
constexpr const char* kTurkish = "Turkish_CI_AS";
constexpr const char* kCaseSensitive = "Latin1_General_CS_AS";

msg::partners2 seller(const std::string& addrNo, const std::string& name) {
  msg::partners2 p;
  p.set_partnerType("SA");
  msg::partnerAddress2& a = p.partnerAddress.emplace();
  a.set_addrNo(addrNo);
  a.set_addrName(name);
  a.set_addrStreet("cadde 1");
  a.set_addrCity("izmir");
  a.set_addrCtry("TR");
  a.set_addrRelation("R");
  return p;
}

msg::ImpExpInterface invoiceRequest(const std::string& actionCode) {
  msg::ImpExpInterface r = test::completeRequest(actionCode, "IM");
  r.invoice[0].set_partners({seller("S-1", "satıcı a.ş.")});
  return r;
}

class SqlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRV_TEST_MSSQL_SERVER")) GTEST_SKIP() << "no SQL Server named by DRV_TEST_MSSQL_SERVER";
    KonsolList::create();
  }
  void TearDown() override {
    endpoint_.reset();
    conn_.reset();
    db_.reset();
    KonsolList::destroy();
  }

  // A fresh database in `collation` with the given schema, a connection on it and the service
  // behind HTTPS; `commandTimeoutSeconds` bounds every wait of the service's calls.
  void start(const char* collation, test::Schema schema = test::Schema::Full,
             int commandTimeoutSeconds = 30) {
    db_ = std::make_unique<test::TestDatabase>("mssql", schema, collation);
    conn_ = db_->connect();
    settings_ = db_->settings();
    settings_.commandTimeoutSeconds = commandTimeoutSeconds;
    if (schema == test::Schema::Full) {
      conn_->execute("INSERT INTO ULKELER (KODU, ISO_KOD_A2) VALUES ('052', 'TR')");
      endpoint_ = std::make_unique<test::HttpsEndpoint>(settings_, app::actionCodes());
    }
  }
  db::Connection& conn() { return *conn_; }
  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& r) { return endpoint_->call(r); }
  int count(const std::string& sql, const db::Params& p = {}) { return conn().scalar(sql, p)->asInt(); }
  std::string text(const std::string& sql, const db::Params& p = {}) {
    std::optional<db::Field> f = conn().scalar(sql, p);
    return f ? f->asText() : "(no row)";
  }

  std::unique_ptr<test::TestDatabase> db_;
  std::unique_ptr<db::Connection> conn_;
  db::ConnectionSettings settings_;
  std::unique_ptr<test::HttpsEndpoint> endpoint_;
};

// The desktop product may put triggers on any of its tables. These write a row of their own (and,
// without SET NOCOUNT ON, report its count), as such triggers do.
TEST_F(SqlServerTest, TriggersOnTheDesktopTablesLeaveInsertsAndUpdatesIntact) {
  start(kTurkish);
  conn().execute(
      "CREATE TABLE TRIGGER_LOG (ID INT IDENTITY(1,1) PRIMARY KEY, TABLENAME NVARCHAR(50), ROWID INT)");
  conn().execute(
      "CREATE TRIGGER TR_ADRES_LOG ON ADRES AFTER INSERT, UPDATE AS "
      "INSERT INTO TRIGGER_LOG (TABLENAME, ROWID) SELECT 'ADRES', ADRESID FROM inserted");
  conn().execute(
      "CREATE TRIGGER TR_LINE_LOG ON DRV_InvoiceLine AFTER INSERT, UPDATE AS "
      "INSERT INTO TRIGGER_LOG (TABLENAME, ROWID) SELECT 'LINE', InvoiceLineID FROM inserted");

  EXPECT_EQ(test::entries(call(invoiceRequest("I"))), Lines{kOk});
  EXPECT_EQ(count("SELECT COUNT(*) FROM ADRES WHERE FIRMAREFERANS = 'S-1'"), 1);
  EXPECT_EQ(text("SELECT CAST(ADRESID AS NVARCHAR(20)) FROM ADRES"),
            text("SELECT CAST(ROWID AS NVARCHAR(20)) FROM TRIGGER_LOG WHERE TABLENAME = 'ADRES'"))
      << "the identity read back is the address's own, not the trigger's row";

  msg::ImpExpInterface u = invoiceRequest("IU");
  u.invoice[0].invoiceLine[0].set_amount(Decimal::of("9"));
  EXPECT_EQ(test::entries(call(u)), Lines{kOk}) << "an update of one line stays one row to the program";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_InvoiceLine"), 1);
  EXPECT_GE(count("SELECT COUNT(*) FROM TRIGGER_LOG WHERE TABLENAME = 'LINE'"), 2);
}

// Every kind of text column the desktop product's tables may have, on a Turkish database (code
// page 1254): the wide ones keep any character; the narrow ones keep Turkish and never fail the
// statement for a character their code page lacks (the server stores '?').
TEST_F(SqlServerTest, TextRoundTripsThroughEveryKindOfTextColumn) {
  start(kTurkish, test::Schema::None);
  conn().execute(
      "CREATE TABLE TEXTS (ID INT IDENTITY(1,1) PRIMARY KEY, V VARCHAR(200), NV NVARCHAR(200), "
      "NVM NVARCHAR(MAX), T TEXT, NT NTEXT)");
  const std::string turkish = "şğİı ŞĞÇÖÜ çöü";
  const std::string foreign = "Привет Ωμέγα 中文 😀";
  const std::string longText = std::string(70000, 'x') + foreign + turkish;
  struct Case {
    const char* column;
    std::string value;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"V", turkish, true},  {"V", foreign, false},  {"T", turkish, true},   {"T", foreign, false},
      {"NV", turkish, true}, {"NV", foreign, true},  {"NVM", foreign, true}, {"NVM", longText, true},
      {"NT", foreign, true}, {"NT", longText, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.column) + ": " + k.value.substr(0, 40));
    db::RowSet rs = db::RowSet::forAppend(conn(), "TEXTS");
    rs.append();
    rs.set(k.column, k.value);
    ASSERT_NO_THROW(rs.post());
    db::RowSet back = db::RowSet::open(conn(), "TEXTS", "ID = ?", {rs.identity()});
    ASSERT_EQ(back.size(), 1u);
    if (k.exact) {
      EXPECT_TRUE(back.field(k.column).asText() == k.value) << back.field(k.column).asText().substr(0, 80);
    }
    EXPECT_EQ(conn().query(std::string("SELECT ") + k.column + " FROM TEXTS WHERE ID = ?", {rs.identity()})
                      .at(0, size_t{0})
                      .asText() == k.value,
              k.exact)
        << "a plain query reads the same";
  }
}

TEST_F(SqlServerTest, ForeignTextInACallIsStoredAndLoggedWhole) {
  start(kTurkish);
  msg::ImpExpInterface r = invoiceRequest("I");
  r.invoice[0].set_partners({seller("S-2", "ООО Ромашка 😀")});
  r.invoice[0].invoiceLine[0].item->set_itemDesc("Ωμέγα şğİı");
  EXPECT_EQ(test::entries(call(r)), Lines{kOk});
  EXPECT_EQ(text("SELECT ADI FROM ADRES WHERE FIRMAREFERANS = 'S-2'"), "ООО РОМАШКА 😀");
  EXPECT_EQ(text("SELECT itemDesc FROM DRV_InvoiceLine"), "Ωμέγα şğİı");
  EXPECT_NE(text("SELECT MessageXML FROM DRV_Message").find("ООО Ромашка 😀"), std::string::npos);
}

// Another call's uncommitted address makes this call's committed read of ADRES wait: the wait
// ends at the lock timeout with "002", and the call is logged.
TEST_F(SqlServerTest, ARowLockedLongerThanTheLockTimeoutFailsTheCallWith002) {
  start(kTurkish, test::Schema::Full, 2);
  std::unique_ptr<db::Connection> other = db_->connect();
  db::Transaction holding(*other);
  other->execute("INSERT INTO ADRES (FIRMAREFERANS, ADI) VALUES ('S-1', 'BEKLEYEN')");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(test::entries(call(invoiceRequest("I"))), Lines{k002});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "the wait was bounded";
  holding.rollback();
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE webServiceReqId = 'REQ-1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Invoice"), 0);
}

// On a case-sensitive database every catalogue name and identifier must be written as defined.
TEST_F(SqlServerTest, CaseSensitiveDatabaseUpgradesAndSavesAnInvoice) {
  start(kCaseSensitive, test::Schema::Base);
  for (int run = 1; run <= 2; ++run) {
    const schema::UpgradeResult upgraded = schema::runUpgrade(conn());
    EXPECT_TRUE(upgraded.ok) << "run " << run << ": " << upgraded.error;
  }
  db::Connection::clearCatalogCache();
  for (const schema::UpgradeColumn& c : schema::upgradeColumns()) {
    EXPECT_GE(conn().tableInfo(c.table).columnIndex(c.column), 0) << c.table << "." << c.column;
  }
  conn().execute("INSERT INTO ULKELER (KODU, ISO_KOD_A2) VALUES ('052', 'TR')");
  settings_ = db_->settings();
  endpoint_ = std::make_unique<test::HttpsEndpoint>(settings_, app::actionCodes());
  EXPECT_EQ(test::entries(call(invoiceRequest("I"))), Lines{kOk});
}

// Keys the database holds as equal ("FRT" and "frt", "1234" and "1234 " on a case-insensitive
// collation) are one row when a message sends them again in the other form.
TEST_F(SqlServerTest, KeysResentInAnotherCaseOrWithTrailingBlanksAreTheSameRow) {
  start(kTurkish);
  msg::ImpExpInterface first = invoiceRequest("I");
  msg::invoice& inv = first.invoice[0];
  msg::addCosts freight;
  freight.set_type_("FRT");
  freight.set_amount(Decimal::of("10"));
  inv.set_addCosts({freight});
  msg::additionalFields2 field;
  field.set_type_("IIKS");
  field.set_value("1");
  inv.set_additionalFields({field});
  inv.set_partners({seller("1234", "satıcı")});
  ASSERT_EQ(test::entries(call(first)), Lines{kOk});

  msg::ImpExpInterface again = first;
  again.set_actionCode("IU");
  msg::invoice& inv2 = again.invoice[0];
  inv2.addCosts[0].set_type_("frt");
  inv2.additionalFields[0].set_type_("iiks");
  inv2.partners[0].partnerAddress->set_addrNo("1234 ");
  ASSERT_EQ(test::entries(call(again)), Lines{kOk});
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_InvAddCosts"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_InvAdditionalFields"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Partners"), 1);
}

}  // namespace
}  // namespace drv
