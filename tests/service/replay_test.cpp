#include "service/replay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/console.h"
#include "convert/validation_requests.h"
#include "service/operation_frame.h"
#include "support/console_lines.h"
#include "support/fixture_test.h"

namespace drv::service {
namespace {

using namespace std::chrono_literals;
using test::consoleTexts;

// An operation that writes one row per run and answers with a warning before its "OK", so that a
// replay must keep the entries' order. `failWrites` makes its write fail (answered "002").
struct Counter {
  std::atomic<bool> failWrites{false};
  std::chrono::milliseconds writeTakes{0};
};
Operation countingOperation(Counter& counter) {
  OperationSteps<int> steps;
  steps.relationType = kRelationInvoice;
  steps.keys = [](const msg::ImpExpInterface&, db::Connection&) {
    return std::vector<CallKey>{{std::string(kKeyInvoice), "G-1"}};
  };
  steps.write = [&counter](Call& call, int&) {
    call.TavroDB().execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES ('x')");
    if (counter.failWrites) call.TavroDB().execute("INSERT INTO NoSuchTable (x) VALUES (1)");
    std::this_thread::sleep_for(counter.writeTakes);
    call.notice("310", "Uyarı: ğüşiöç İ");
    call.RelationRecordIDs = {7};
    return Outcome::Commit;
  };
  return makeOperation(std::move(steps));
}

class ReplayTest : public test::FixtureTest {
 protected:
  void SetUp() override {
    test::FixtureTest::SetUp();
    KonsolList::create();
    table_.add("I", countingOperation(counter_));
    table_.setReplayWindow(1h);
  }
  void TearDown() override {
    KonsolList::destroy();
    test::FixtureTest::TearDown();
  }
  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& r, const OperationRegistry& table) {
    TDraveltoWS ws(database().settings());
    return osImpExpInterface(ws, r, table);
  }
  msg::ImpExpInterface_Res call(const msg::ImpExpInterface& r) { return call(r, table_); }
  int count(const std::string& sql) { return conn().scalar(sql)->asInt(); }
  // ReplayOf of every log entry in order, NULL as -1.
  std::vector<int> replayOfs() {
    db::Rows r = conn().query("SELECT ReplayOf FROM DRV_Message ORDER BY MessageID");
    std::vector<int> out;
    for (size_t i = 0; i < r.size(); ++i) out.push_back(r.at(i, 0).isNull() ? -1 : r.at(i, 0).asInt());
    return out;
  }

  Counter counter_;
  OperationRegistry table_;
};

TEST_P(ReplayTest, ARepeatedCallGetsTheFirstAnswerAndIsLoggedAsItsReplay) {
  const msg::ImpExpInterface r = test::completeRequest("I", "IM");
  const msg::ImpExpInterface_Res first = call(r);
  ASSERT_EQ(first.result, "OK");
  ASSERT_EQ(first.errors.size(), 2u);
  const int original = count("SELECT MAX(MessageID) FROM DRV_Message");
  consoleTexts();

  EXPECT_EQ(call(r), first) << "every field and flag of the answer, entries in order";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_DBTEST"), 1) << "the operation did not run again";
  const std::vector<std::string> lines = consoleTexts();
  EXPECT_TRUE(test::hasLine(lines, "Tekrarlanan çağrı: " + std::to_string(original) +
                                       " numaralı log kaydının cevabı tekrar veriliyor. I - REQ-1"));
  EXPECT_TRUE(test::hasLine(lines, "OK - I - REQ-1"));

  // A third copy names the call that ran, not the replay before it.
  EXPECT_EQ(call(r), first);
  EXPECT_EQ(replayOfs(), (std::vector<int>{0, original, original}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE Status = 1"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_MessageReturn"), 6) << "each entry logs the answer it gave";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_MessageRelation"), 1)
      << "the records stay with the call that ran";
}

TEST_P(ReplayTest, WhatIsNotAnOperationsAnswerWithinTheWindowRunsAgain) {
  struct Case {
    const char* name;
    std::optional<std::chrono::hours> window;
    std::function<void(msg::ImpExpInterface&)> second;  // how the second copy differs
    bool firstFails;                                    // the first is answered "002"
    const char* afterFirst;                             // a statement run between the copies
    bool refused;                                       // both copies are refused by the frame
  };
  const std::vector<Case> cases = {
      {"replay off", std::nullopt, nullptr, false, nullptr, false},
      {"same id, other text", 1h, [](msg::ImpExpInterface& r) { r.invoice[0].set_company("Başka"); }, false,
       nullptr, false},
      {"same id, text differing in letter case only", 1h,
       [](msg::ImpExpInterface& r) { r.invoice[0].set_company("c1"); }, false, nullptr, false},
      {"first answered 002", 1h, nullptr, true, nullptr, false},
      {"first outside the window", 1h, nullptr, false, "UPDATE DRV_Message SET MessageTime = ?", false},
      {"refused by the frame", 1h, nullptr, false, nullptr, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const char* t : {"DRV_DBTEST", "DRV_MessageReturn", "DRV_MessageRelation", "DRV_Message"})
      conn().execute(std::string("DELETE FROM ") + t);
    table_.setReplayWindow(k.window);
    msg::ImpExpInterface r = test::completeRequest("I", "IM");
    r.invoice[0].set_company("C1");
    if (k.refused) r.cb.clear();
    counter_.failWrites = k.firstFails;
    const msg::ImpExpInterface_Res first = call(r);
    counter_.failWrites = false;
    if (k.afterFirst) conn().execute(k.afterFirst, {db::Value(*DateTime::parseXml("2020-01-01T00:00:00"))});
    if (k.second) k.second(r);
    consoleTexts();
    const msg::ImpExpInterface_Res second = call(r);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_DBTEST"), k.refused ? 0 : k.firstFails ? 1 : 2);
    EXPECT_EQ(second.result, k.refused ? "ER" : "OK");
    EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE ReplayOf > 0"), 0);
    for (const std::string& line : consoleTexts())
      EXPECT_FALSE(line.starts_with("Tekrarlanan çağrı")) << line;
    if (k.refused) {
      EXPECT_EQ(replayOfs(), (std::vector<int>{-1, -1})) << "a refusal is no original";
    }
    if (k.firstFails) {
      EXPECT_EQ(replayOfs(), (std::vector<int>{-1, 0})) << "an answer with 002 is no original";
    }
  }
}

TEST_P(ReplayTest, CopiesInFlightTogetherRunOnceAndTheOthersReplay) {
  if (!backend().racesRun) GTEST_SKIP() << "races run on a database server";
  // Two tables stand for two service instances on one database: they meet only in its locks.
  OperationRegistry other;
  other.add("I", countingOperation(counter_));
  other.setReplayWindow(1h);
  counter_.writeTakes = 30ms;  // the first copy is still in flight when the others arrive
  const msg::ImpExpInterface r = test::completeRequest("I", "IM");
  constexpr int kCopies = 8;
  std::vector<msg::ImpExpInterface_Res> answers(kCopies);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCopies; ++i)
    threads.emplace_back([&, i] { answers[i] = call(r, i % 2 ? other : table_); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_DBTEST"), 1);
  ASSERT_EQ(answers[0].result, "OK");
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message"), kCopies);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_Message WHERE ReplayOf > 0"), kCopies - 1);
}

TEST(Replayable, OnlyAnswersTheLogGivesBackExactly) {
  auto answer = [](const char* result, std::vector<std::pair<const char*, const char*>> entries) {
    msg::ImpExpInterface_Res a;
    a.set_webServiceReqId("R");
    if (result) a.set_result(result);
    for (auto [code, text] : entries) a.AppendError(code, text);
    return a;
  };
  EXPECT_TRUE(replayable(answer("OK", {{"310", "uyarı"}, {"OK", "İşlem Başarılı"}})));
  EXPECT_TRUE(replayable(answer("ER", {{"150", "Eklenmek istenen fatura mevcut"}})));
  EXPECT_FALSE(replayable(answer("ER", {{"002", "Veri tabanı işlemi esnasında bir hata oluştu!"}})));
  EXPECT_FALSE(replayable(answer(nullptr, {{"310", "uyarı"}}))) << "no result: the log would say ER";
  EXPECT_FALSE(replayable(answer("ER", {{"123456789012345678901", "a code longer than its column"}})));
  msg::ImpExpInterface_Res noId = answer("OK", {});
  noId.webServiceReqId_Specified = false;
  EXPECT_FALSE(replayable(noId));
}

DRV_INSTANTIATE_BACKENDS(ReplayTest);

}  // namespace
}  // namespace drv::service
