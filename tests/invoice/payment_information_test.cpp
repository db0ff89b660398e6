// "GPI" end to end: SOAP over HTTPS through the real table of action codes, on every backend.
#include "invoice/payment_information.h"

#include <gtest/gtest.h>

#include "app/action_codes.h"
#include "common/console.h"
#include "convert/validation_requests.h"
#include "support/fixture_test.h"
#include "support/https_endpoint.h"

namespace drv::invoice {
namespace {

using Entries = std::vector<std::string>;  // "code|description"
using test::entries;

// The base is the first invoice of a complete GPI request, so a case changes only what it is
// about. An empty type leaves paymentType unset rather than set to an empty string; the case
// expecting 182 relies on that.
msg::invoice invoiceWithPayment(const std::string& guid, const std::string& type = "T") {
  msg::invoice inv = test::completeRequest("GPI", "IM").invoice[0];
  inv.set_invGUID(guid);
  msg::paymentInformation p;
  if (!type.empty()) p.set_paymentType(type);
  // 10:00 at +03:00 is 07:00 UTC, the value the later tests expect to read back from the row.
  p.set_paymentDate(*DateTime::parseXml("2024-06-01T10:00:00+03:00"));
  p.set_paymentBankCode("0010");
  p.set_paymentBankBranchCode("0042");
  p.set_paymentGroupNumber("PG-7");
  // Eighteen significant digits are more than a double can hold, so a detour through floating
  // point on the way to the column would show in the amount check.
  p.set_paymentGroupAmount(Decimal::of("12345678901234.5678"));
  inv.set_paymentInformation(p);
  return inv;
}

// Replaces the whole invoice list of the template, so an empty vector gives a request with no
// invoice at all.
msg::ImpExpInterface request(std::vector<msg::invoice> invoices) {
  msg::ImpExpInterface r = test::completeRequest("GPI", "IM");
  r.set_invoice(std::move(invoices));
  return r;
}

const std::string kClosing = "999|Pakette gönderilen tüm fatura ödeme bilgileri için işlem iptal edildi";
// This entry alone doesn't mean the data was kept: an invoice of a rolled back request can carry
// it too, followed by kClosing.
std::string ok(const std::string& g) {
  return "OK|İşlem Başarılı (InvGUID=" + g + ")";
}

class PaymentInformationTest : public test::EndToEndTest {
 protected:
  void SetUp() override {
    test::EndToEndTest::SetUp();
    // T becomes a known payment type here. NOPE has no row, which is what leads to 183.
    f().insert("ODEMESEKILLERI", {{"KODU", db::Value("T")}});
  }
  // Outside SQLite the amount is fetched as text, and the alias gives it the same column name on
  // both paths.
  db::Rows invoiceRow(const test::InvoiceRef& inv) {
    return conn().query(
        "SELECT paymentType, paymentDate, paymentBankCode, paymentGroupNumber, " +
            std::string(conn().dialect() == db::Dialect::SQLite ? "paymentGroupAmount"
                                                                : "CAST(paymentGroupAmount AS VARCHAR(40))") +
            " AS amount, BTBFormNo, BTBFormTarihi FROM DRV_Invoice WHERE InvoiceID = ?",
        {db::Value(inv.id())});
  }
};

// The cases share one database and the same two invoices. That works only because each of them
// must fail and leave both rows untouched; a case that succeeded would break the null checks of
// those after it.
TEST_P(PaymentInformationTest, AnswersForEveryBranch) {
  test::InvoiceRef g1 = f().invoice("G1");
  test::InvoiceRef g2 = f().invoice("G2");
  // The row exists but is marked deleted, so its 181 comes from the mark and not from a missing
  // row, unlike NONE.
  f().invoice("GD").deleted();
  msg::invoice noBlock = invoiceWithPayment("G2");
  noBlock.paymentInformation.reset();
  noBlock.paymentInformation_Specified = false;
  msg::invoice noBank = invoiceWithPayment("G1");
  // Only the texts are emptied; the _Specified flags are left alone. Both codes have to go to get
  // 185, since a branch code by itself is accepted in the next test.
  noBank.paymentInformation->paymentBankCode.clear();
  noBank.paymentInformation->paymentBankBranchCode.clear();

  struct Case {
    const char* name;
    std::vector<msg::invoice> invoices;
    std::string result;
    Entries answer;
  };
  // A bad field does not end the work on its invoice: for G2 with NOPE the answer holds 183, then
  // the OK entry, then the closing line. With 181 or a missing block no OK entry follows.
  const std::vector<Case> cases = {
      {"unknown payment type rolls back the first invoice too",
       {invoiceWithPayment("G1"), invoiceWithPayment("G2", "NOPE")},
       "ER",
       {ok("G1"), "183|Ödeme tipi hatalı gönderilmiş (NOPE) (InvGUID=G2)", ok("G2"), kClosing}},
      {"empty payment type",
       {invoiceWithPayment("G1", "")},
       "ER",
       {"182|Ödeme tipi bilgisi gönderilmemiş (InvGUID=G1)", ok("G1"), kClosing}},
      {"invoice not stored",
       {invoiceWithPayment("NONE")},
       "ER",
       {"181|Ödeme bilgisi gönderilen fatura mevcut değil (InvGUID=NONE)", kClosing}},
      {"a deleted invoice counts as not stored",
       {invoiceWithPayment("GD")},
       "ER",
       {"181|Ödeme bilgisi gönderilen fatura mevcut değil (InvGUID=GD)", kClosing}},
      {"stored, no payment block: no 181",
       {noBlock},
       "ER",
       {"999|Ödeme bilgisi paketinde PaymentInformation blok bulunamadı. (InvGUID=G2)", kClosing}},
      {"no bank code",
       {noBank},
       "ER",
       {"185|Ödeme banka kodu bilgisi gönderilmemiş (InvGUID=G1)", ok("G1"), kClosing}},
      // The required-field rules answer before the operation's own guard.
      {"no invoice at all", {}, "ER", {"999|Zorunlu alanlar eksik: invoice,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg::ImpExpInterface_Res a = call(request(c.invoices));
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(entries(a), c.answer);
    // G1 matters most in the first case, where it was answered OK before G2 failed: the request is
    // kept or dropped as a whole.
    EXPECT_TRUE(invoiceRow(g1).at(0, "paymentType").isNull()) << "nothing kept";
    EXPECT_TRUE(invoiceRow(g2).at(0, "paymentType").isNull()) << "nothing kept";
    EXPECT_TRUE(loggedRelations().empty());
  }
  // The message rows outlive the rollback of the invoice data, one for each case run above.
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Message WHERE Status = 10")->asInt(),
            static_cast<int>(cases.size()));
}

TEST_P(PaymentInformationTest, WritesEveryInvoiceOfTheRequest) {
  test::InvoiceRef g1 = f().invoice("G1");
  test::InvoiceRef g2 = f().invoice("G2");
  // The key is bank code and branch code joined: 0010 and 0042 give 00100042, which translates to
  // B9.
  f().insert("DRV_SABITLER",
             {{"GELENBANKAKODU", db::Value("00100042")}, {"CALISILANBANKAKODU", db::Value("B9")}});
  msg::invoice second = invoiceWithPayment("G2");
  // Three different values let BTBFormNo reveal which field was used. The lower-case one stands
  // first, so a match that ignored case would pick low instead of F-1.
  msg::additionalFields2 lower, eid1, eid2;
  lower.set_type_("eid");
  lower.set_value("low");
  eid1.set_type_("E-Id");
  eid1.set_value("F-1");
  eid2.set_type_("EID");
  eid2.set_value("F-2");
  second.set_additionalFields({lower, eid1, eid2});
  second.paymentInformation->paymentBankCode_Specified = false;  // only the branch code is sent
  second.paymentInformation->paymentBankCode.clear();

  msg::ImpExpInterface_Res a = call(request({invoiceWithPayment("G1"), second}));
  EXPECT_EQ(a.result, "OK");
  EXPECT_EQ(entries(a), (Entries{ok("G1"), ok("G2")}));
  EXPECT_EQ(loggedRelations(), (std::vector<int32_t>{g1.id(), g2.id()}));

  db::Rows r1 = invoiceRow(g1);
  EXPECT_EQ(r1.at(0, "paymentType").asText(), "T");
  EXPECT_EQ(r1.at(0, "paymentDate").asDateTime().toDbText(), "2024-06-01 07:00:00") << "stored in UTC";
  EXPECT_EQ(r1.at(0, "paymentBankCode").asText(), "B9") << "bank and branch code translated";
  EXPECT_EQ(r1.at(0, "paymentGroupNumber").asText(), "PG-7");
  EXPECT_EQ(r1.at(0, "amount").asDecimal()->normalized().text(), "12345678901234.5678");
  EXPECT_TRUE(r1.at(0, "BTBFormNo").isNull()) << "no electronic form field: unchanged";

  db::Rows r2 = invoiceRow(g2);
  EXPECT_TRUE(r2.at(0, "paymentBankCode").isNull()) << "only a branch code: the bank code is not written";
  EXPECT_EQ(r2.at(0, "BTBFormNo").asText(), "F-1/1") << "the first exact match, E-Id before EID";
  EXPECT_EQ(r2.at(0, "BTBFormTarihi").asDateTime().toDbText(), "2024-06-01 07:00:00");
}

// The three calls build on each other's stored row, so their order matters. A cleared flag means
// the date was not sent and the column stays; a set flag without a value writes null.
TEST_P(PaymentInformationTest, PaymentDateAbsentKeepsPresentButEmptyClears) {
  test::InvoiceRef g1 = f().invoice("G1");
  call(request({invoiceWithPayment("G1")}));
  msg::invoice absent = invoiceWithPayment("G1");
  absent.paymentInformation->paymentDate_Specified = false;
  absent.paymentInformation->paymentDate.reset();
  msg::additionalFields2 eid;
  eid.set_type_("EID");
  eid.set_value("F-9");
  // The first call carried no such field. This request has no date of its own, so the form date
  // can only come from the row stored earlier.
  absent.set_additionalFields({eid});
  EXPECT_EQ(call(request({absent})).result, "OK");
  db::Rows r = invoiceRow(g1);
  EXPECT_EQ(r.at(0, "paymentDate").asDateTime().toDbText(), "2024-06-01 07:00:00");
  EXPECT_EQ(r.at(0, "BTBFormTarihi").asDateTime().toDbText(), "2024-06-01 07:00:00")
      << "the form date follows the stored payment date";

  msg::invoice empty = invoiceWithPayment("G1");
  empty.paymentInformation->paymentDate.reset();  // present, no value
  EXPECT_EQ(call(request({empty})).result, "OK");
  EXPECT_TRUE(invoiceRow(g1).at(0, "paymentDate").isNull());
}

TEST_P(PaymentInformationTest, ADatabaseErrorIsAnswered002AndLogged) {
  f().invoice("G1");
  conn().execute("DROP TABLE ODEMESEKILLERI");
  // The cache is static and outlives the DROP, so it is emptied to keep the call from working with
  // table details read before it.
  db::Connection::clearCatalogCache();
  msg::ImpExpInterface_Res a = call(request({invoiceWithPayment("G1")}));
  EXPECT_EQ(a.result, "ER");
  // Stops the test here if the list is empty, because back() on an empty vector is undefined.
  ASSERT_FALSE(a.errors.empty());
  EXPECT_EQ(a.errors.back().errorCode, "002");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Message")->asInt(), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Invoice WHERE paymentType IS NOT NULL")->asInt(), 0);
}

// TEST_P only defines the test bodies; they run through this instantiation, once per backend
// parameter.
DRV_INSTANTIATE_BACKENDS(PaymentInformationTest);

}  // namespace
}  // namespace drv::invoice
