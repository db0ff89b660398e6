// "R" (redress) and "DC" (declaration cancellation) end to end over HTTPS, on every backend.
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

class RedressTest : public FollowupTest {};

TEST_P(RedressTest, RedressAndDeclarationCancellationAreRecorded) {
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

TEST_P(RedressTest, RedressRefusals) {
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

TEST_P(RedressTest, ConcurrentRedressesKeepEveryPrefix) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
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

DRV_INSTANTIATE_BACKENDS(RedressTest);

}  // namespace
}  // namespace drv::followup
