// "IC" end to end over HTTPS, on every backend.
#include "invoice/cancel_invoice.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/action_codes.h"
#include "common/console.h"
#include "convert/validation_requests.h"
#include "support/console_lines.h"
#include "support/fixture_test.h"
#include "support/https_endpoint.h"

namespace drv::invoice {
namespace {

using Entries = std::vector<std::string>;
using test::entries;

msg::ImpExpInterface cancelRequest(std::vector<std::string> guids) {
  msg::ImpExpInterface r = test::completeRequest("IC", "IM");
  std::vector<msg::invoice> invoices;
  for (const std::string& g : guids) {
    msg::invoice inv = r.invoice[0];
    inv.set_invGUID(g);
    invoices.push_back(inv);
  }
  r.set_invoice(invoices);
  return r;
}

class CancelInvoiceTest : public test::EndToEndTest {
 protected:
  int deletedFlag(const std::string& table, const std::string& key, int32_t id) {
    auto v = conn().scalar("SELECT deleted FROM " + table + " WHERE " + key + " = ?", {db::Value(id)});
    return v && !v->isNull() ? v->asInt() : 0;
  }
};

TEST_P(CancelInvoiceTest, CancelsHeaderAndLinesAndRaisesTheAlarmForPreDeclarations) {
  test::InvoiceRef inv = f().invoice("G1").no("F-100");
  test::InvoiceLineRef l1 = inv.line(1);
  test::InvoiceLineRef l2 = inv.line(2);
  l2.preDeclaration();  // no live declaration: cancellable, but affected
  int32_t partner = f().insert(
      "DRV_Partners",
      {{"InvoiceID", db::Value(inv.id())}, {"partnerType", db::Value("SE")}, {"addrNo", db::Value("1")}});
  (void)partner;
  // A second invoice of many lines in the same request, each line in a pre-declaration.
  test::InvoiceRef second = f().invoice("G2").no("F-200");
  test::PreDeclarationRef shared = second.line(1).preDeclaration();
  for (int32_t n = 2; n <= 40; ++n) second.line(n).in(shared);
  msg::ImpExpInterface_Res a = call(cancelRequest({"G1", "G2"}));
  EXPECT_EQ(a.result, "OK");
  EXPECT_EQ(entries(a), Entries{"OK|İşlem Başarılı"});
  EXPECT_EQ(deletedFlag("DRV_Invoice", "InvoiceID", inv.id()), 1);
  EXPECT_EQ(deletedFlag("DRV_InvoiceLine", "InvoiceLineID", l1.id()), 1);
  EXPECT_EQ(deletedFlag("DRV_InvoiceLine", "InvoiceLineID", l2.id()), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Partners WHERE deleted = 1")->asInt(), 0)
      << "partners untouched";
  EXPECT_EQ(conn()
                .scalar("SELECT COUNT(*) FROM DRV_InvoiceLine WHERE InvoiceID = ? AND deleted = 1",
                        {db::Value(second.id())})
                ->asInt(),
            40);
  EXPECT_EQ(loggedRelations(), (std::vector<int32_t>{inv.id(), second.id()}));
  db::Rows alarms =
      conn().query("SELECT AlarmID, AlarmMesaj, IlgiTipi, IlgiliRecordID FROM DRV_Alarm ORDER BY AlarmID");
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms.at(0, "AlarmMesaj").asText(),
            "F-100 nolu fatura silindi. Etkilenen ön beyanname ve beyannameler mevcut!");
  EXPECT_EQ(alarms.at(0, "IlgiliRecordID").asInt(), inv.id());
  EXPECT_EQ(alarms.at(1, "IlgiliRecordID").asInt(), second.id());
  EXPECT_EQ(conn()
                .scalar("SELECT COUNT(*) FROM DRV_AlarmEtkilenen WHERE AlarmID = ?",
                        {db::Value(alarms.at(0, "AlarmID").asInt())})
                ->asInt(),
            1);
  EXPECT_EQ(conn()
                .scalar("SELECT COUNT(*) FROM DRV_AlarmEtkilenen WHERE AlarmID = ?",
                        {db::Value(alarms.at(1, "AlarmID").asInt())})
                ->asInt(),
            1)
      << "the pre-declaration all 40 lines share is listed once";
}

TEST_P(CancelInvoiceTest, RefusalsRollBackEveryInvoice) {
  test::InvoiceRef free = f().invoice("FREE");
  free.line(1);
  test::InvoiceRef used = f().invoice("USED");
  f().jobOrder("JO1").line(1).uses(used.line(1));
  f().invoice("GONE").deleted();
  test::InvoiceRef goneUsed = f().invoice("GONEUSED");
  f().jobOrder("JO2").line(1).uses(goneUsed.line(1));
  goneUsed.deleted();
  // A deleted duplicate ahead of the live invoice: the live one is the one cancelled.
  test::InvoiceRef dup = f().invoice("DUP");
  dup.deleted();
  test::InvoiceRef dupLive = f().invoice("DUP");
  test::InvoiceRef twice = f().invoice("TWICE");

  struct Case {
    const char* name;
    std::vector<std::string> guids;
    Entries answer;
  };
  const std::vector<Case> cases = {
      {"used by a job order",
       {"USED"},
       {"154|İptal edilmek fatura iş emrine bağlı yada beyanname mevcut (USED)"}},
      {"not stored", {"NONE"}, {"153|İptal edilmek istenen fatura mevcut değil (NONE)"}},
      {"stored only as a deleted row", {"GONE"}, {"153|İptal edilmek istenen fatura mevcut değil (GONE)"}},
      {"deleted and used",
       {"GONEUSED"},
       {"154|İptal edilmek fatura iş emrine bağlı yada beyanname mevcut (GONEUSED)",
        "153|İptal edilmek istenen fatura mevcut değil (GONEUSED)"}},
      {"the same invoice twice: gone for the second",
       {"TWICE", "TWICE"},
       {"153|İptal edilmek istenen fatura mevcut değil (TWICE)"}},
      {"the second is used: the first is rolled back",
       {"FREE", "USED"},
       {"154|İptal edilmek fatura iş emrine bağlı yada beyanname mevcut (USED)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KonsolList::take();
    msg::ImpExpInterface_Res a = call(cancelRequest(c.guids));
    EXPECT_EQ(a.result, "ER");
    EXPECT_EQ(entries(a), c.answer);
    EXPECT_EQ(deletedFlag("DRV_Invoice", "InvoiceID", free.id()), 0);
    EXPECT_TRUE(test::hasLine(test::consoleTexts(), "ER-Transaction geri sarıldı. IC - REQ-1"));
  }
  EXPECT_EQ(deletedFlag("DRV_Invoice", "InvoiceID", twice.id()), 0);
  // The log of the last mixed request still relates the invoice marked before the rollback.
  EXPECT_EQ(conn()
                .scalar("SELECT COUNT(*) FROM DRV_MessageRelation WHERE RelationRecordId = ?",
                        {db::Value(free.id())})
                ->asInt(),
            1);

  EXPECT_EQ(call(cancelRequest({"DUP"})).result, "OK");
  EXPECT_EQ(deletedFlag("DRV_Invoice", "InvoiceID", dupLive.id()), 1) << "the live row is cancelled";
}

TEST_P(CancelInvoiceTest, ConcurrentCancellationsCancelOnce) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  test::InvoiceRef inv = f().invoice("G1");
  inv.line(1);
  inv.line(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { call(cancelRequest({"G1"})); });
  for (auto& t : threads) t.join();
  // Exactly one call found the invoice live and cancelled it; the others found nothing to cancel.
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Message WHERE Status = 1")->asInt(), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_InvoiceLine WHERE deleted = 1")->asInt(), 2);
}

DRV_INSTANTIATE_BACKENDS(CancelInvoiceTest);

}  // namespace
}  // namespace drv::invoice
