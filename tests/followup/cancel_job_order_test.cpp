// "JC" (job-order cancellation) end to end over HTTPS, on every backend.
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

class CancelJobOrderTest : public FollowupTest {};

TEST_P(CancelJobOrderTest, JobOrderCancellationMarksTheHeaderAndTheNamedLines) {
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

TEST_P(CancelJobOrderTest, JobOrderCancellationRefusals) {
  test::InvoiceRef inv = f().invoice("G1");
  test::JobOrderRef declared = f().jobOrder("DECL");
  declared.line(1).uses(inv.line(1)).preDeclaration().inFile(f().file().registered("EX"));
  f().jobOrder("GONE").deleted();
  f().jobOrder("PRE").line(1).uses(inv.line(2)).preDeclaration();
  f().jobOrder("OLD")
      .deleted()
      .line(1)
      .uses(inv.line(3))
      .preDeclaration()
      .inFile(f().file().registered("IM"));
  // The live row is the job order: a deleted older row's declarations and pre-declarations are not its.
  f().jobOrder("TWO")
      .deleted()
      .line(1)
      .uses(inv.line(4))
      .preDeclaration()
      .inFile(f().file().registered("IM"));
  f().jobOrder("TWO").line(1).uses(inv.line(5)).preDeclaration().redressed();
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
      {"a pre-declaration without a declaration",
       "PRE",
       {"174|İptal edilmek istenen job order ön beyannameye bağlanmış"}},
      {"every refusal, in order",
       "OLD",
       {"174|İptal edilmek istenen job order tescil aşamasında",
        "174|İptal edilmek istenen job order ön beyannameye bağlanmış",
        "173|İptal edilmek istenen job order mevcut değil"}},
      {"a live row after a declared deleted one, its pre-declaration redressed",
       "TWO",
       {"OK|İşlem Başarılı"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg::ImpExpInterface_Res a = call(jobOrderRequest("JC", c.no, {1}));
    EXPECT_EQ(a.result, c.answer.front().starts_with("OK") ? "OK" : "ER");
    EXPECT_EQ(entries(a), c.answer);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_JobOrder WHERE deleted = 1 AND HVKJobOrderID IN ('DECL', 'PRE')"),
            0)
      << "a refused cancellation changes nothing";
}

// The job order's lines are read once per call and found by number live first, as they stand
// after the call's own marks: a number named twice finds the row marked the first time only
// while it is still the best of its number.
TEST_P(CancelJobOrderTest, JobOrderLinesOfSeveralInvoicesFoundByNumber) {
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

DRV_INSTANTIATE_BACKENDS(CancelJobOrderTest);

}  // namespace
}  // namespace drv::followup
