#include "service/message_log.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/console.h"
#include "support/db_test_env.h"

namespace drv::service {
namespace {

msg::ImpExpInterface_Res answerOf(const std::string& result,
                                  std::vector<std::pair<std::string, std::string>> errors) {
  msg::ImpExpInterface_Res r;
  r.set_result(result);
  for (auto& [code, text] : errors) r.AppendError(code, text);
  return r;
}

class MessageLogTest : public test::BackendTest {
 protected:
  std::int32_t log(const arrayOfRecordID& ids, std::string_view relationType, std::int32_t messageId,
                   const msg::ImpExpInterface_Res& answer, std::string_view xml = "<ImpExpInterface/>",
                   std::string_view reqId = "REQ-9") {
    return DRV_MessageYaz(conn(), {.actionCode = "IU",
                                   .processType = "EX",
                                   .webServiceReqId = reqId,
                                   .messageXml = xml,
                                   .answer = answer,
                                   .relationType = relationType,
                                   .RelationRecordIDs = ids,
                                   .messageId = messageId});
  }
  int count(const std::string& table) { return conn().scalar("SELECT COUNT(*) FROM " + table)->asInt(); }
  db::Rows returns(std::int32_t id) {
    return conn().query(
        "SELECT errorCode, errorDescription FROM DRV_MessageReturn WHERE MessageID = ? ORDER BY ID", {id});
  }
  db::Rows relations() {
    return conn().query(
        "SELECT MessageID, RelationType, RelationRecordId FROM DRV_MessageRelation ORDER BY "
        "MessageRelationID");
  }
};

TEST_P(MessageLogTest, ANewEntryHoldsTheRequestAndItsAnswer) {
  const DateTime before = DateTime::now();
  std::int32_t id =
      log({}, kRelationFree, 0, answerOf("OK", {{"OK", "İşlem Başarılı"}}), "<ImpExpInterface/>");
  ASSERT_GT(id, 0);
  db::Rows m = conn().query(
      "SELECT MessageTime, MessageType, ActionCode, webServiceReqId, processType, InOut, MessageXML, "
      "ResponseXML, "
      "insert_user, Status FROM DRV_Message WHERE MessageID = ?",
      {id});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at(0, "MessageType").asText(), "IMPEXP");
  EXPECT_EQ(m.at(0, "ActionCode").asText(), "IU");
  EXPECT_EQ(m.at(0, "webServiceReqId").asText(), "REQ-9");
  EXPECT_EQ(m.at(0, "processType").asText(), "EX");
  EXPECT_EQ(m.at(0, "InOut").asText(), "GELEN");
  EXPECT_EQ(m.at(0, "MessageXML").asText(), "<ImpExpInterface/>");
  EXPECT_FALSE(m.at(0, "ResponseXML").isNull());
  EXPECT_EQ(m.at(0, "ResponseXML").asText(), "");
  EXPECT_EQ(m.at(0, "insert_user").asInt(), 0);
  EXPECT_EQ(m.at(0, "Status").asInt(), 1);
  const DateTime at = m.at(0, "MessageTime").asDateTime();
  EXPECT_GE(at.toDbText(), before.toDbText());
  EXPECT_LE(at.toDbText(), DateTime::now().toDbText());

  db::Rows r = returns(id);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.at(0, "errorCode").asText(), "OK");
  EXPECT_EQ(r.at(0, "errorDescription").asText(), "İşlem Başarılı");
  EXPECT_EQ(count("DRV_MessageRelation"), 0);
}

TEST_P(MessageLogTest, StatusIsOneOnlyForAnExactOK) {
  struct Case {
    const char* result;
    int status;
  } cases[] = {{"OK", 1}, {"ER", 10}, {"ok", 10}, {"", 10}};
  for (const Case& c : cases) {
    std::int32_t id = log({}, kRelationFree, 0, answerOf(c.result, {}));
    ASSERT_GT(id, 0) << c.result;
    EXPECT_EQ(conn().scalar("SELECT Status FROM DRV_Message WHERE MessageID = ?", {id})->asInt(), c.status)
        << c.result;
    EXPECT_EQ(returns(id).size(), 0u) << "an answer without entries has no return rows";
  }
}

TEST_P(MessageLogTest, ReturnRowsFollowTheAnswersOrder) {
  std::int32_t id = log({}, kRelationFree, 0,
                        answerOf("ER", {{"999", "birinci"}, {"150", "ikinci ğüşiöç"}, {"002", "üçüncü"}}));
  ASSERT_GT(id, 0);
  EXPECT_EQ(conn().scalar("SELECT Status FROM DRV_Message WHERE MessageID = ?", {id})->asInt(), 10);
  db::Rows r = returns(id);
  ASSERT_EQ(r.size(), 3u);
  const char* codes[] = {"999", "150", "002"};
  const char* texts[] = {"birinci", "ikinci ğüşiöç", "üçüncü"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.at(i, "errorCode").asText(), codes[i]);
    EXPECT_EQ(r.at(i, "errorDescription").asText(), texts[i]);
  }
}

TEST_P(MessageLogTest, RelationRowsSkipZerosAndKeepListOrder) {
  std::int32_t id = log({7, 0, 5, 0}, kRelationInvoice, 0, answerOf("OK", {{"OK", "İşlem Başarılı"}}));
  ASSERT_GT(id, 0);
  db::Rows r = relations();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.at(0, "RelationRecordId").asInt(), 7);
  EXPECT_EQ(r.at(1, "RelationRecordId").asInt(), 5);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.at(i, "MessageID").asInt(), id);
    EXPECT_EQ(r.at(i, "RelationType").asText(), "INV");
  }
}

TEST_P(MessageLogTest, AnExistingEntryGainsRelationsOnly) {
  std::int32_t first = log({3}, kRelationInvoice, 0, answerOf("ER", {{"999", "x"}}));
  ASSERT_GT(first, 0);
  EXPECT_EQ(log({11, 0, 12}, kRelationDeclaration, first, answerOf("ER", {{"999", "x"}, {"998", "y"}})),
            first);
  EXPECT_EQ(count("DRV_Message"), 1);
  EXPECT_EQ(count("DRV_MessageReturn"), 1) << "the answer is not stored again";
  db::Rows r = relations();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r.at(1, "RelationType").asText(), "DECL");
  EXPECT_EQ(r.at(1, "RelationRecordId").asInt(), 11);
  EXPECT_EQ(r.at(2, "RelationRecordId").asInt(), 12);
  EXPECT_EQ(r.at(2, "MessageID").asInt(), first);

  // A message id of no entry: nothing to attach to, the result is 0.
  EXPECT_EQ(log({13}, kRelationDeclaration, first + 100, answerOf("ER", {})), 0);
  EXPECT_EQ(count("DRV_Message"), 1);
}

TEST_P(MessageLogTest, AFailedLogLeavesNoRowsSaysNothingAndReturnsZero) {
  conn().execute("DROP TABLE DRV_MessageRelation");
  db::Connection::clearCatalogCache();
  KonsolList::create();
  // The entry and its answer are written before the relation that fails: all are undone.
  EXPECT_EQ(log({5}, kRelationFree, 0, answerOf("ER", {{"999", "a"}, {"999", "b"}})), 0);
  EXPECT_TRUE(KonsolList::take().empty());
  KonsolList::destroy();
  EXPECT_EQ(count("DRV_Message"), 0);
  EXPECT_EQ(count("DRV_MessageReturn"), 0);
  EXPECT_FALSE(conn().inTransaction());
}

// A request answered while the database can be written keeps its entry also when the call's own
// connection is gone (its backend terminated, the server restarted meanwhile).
TEST_P(MessageLogTest, AnEntryWhoseConnectionWasLostIsWrittenOnAFreshOne) {
  auto lost = database().connect();
  if (backend().endsSessions) {
    backend().endSession(conn(), backend().sessionId(*lost));
  } else {
    lost->close();
  }
  std::int32_t id = DRV_MessageYaz(*lost, {.actionCode = "IU",
                                           .processType = "EX",
                                           .webServiceReqId = "LOST-1",
                                           .messageXml = "<x/>",
                                           .answer = answerOf("ER", {{"002", "x"}})});
  EXPECT_GT(id, 0);
  EXPECT_EQ(conn().scalar("SELECT webServiceReqId FROM DRV_Message WHERE MessageID = ?", {id})->asText(),
            "LOST-1");
  EXPECT_EQ(returns(id).size(), 1u);
}

// The call's connection lost while the server refuses new connections for a moment (as while it
// restarts, right after the call's work was committed): the entry is written once it accepts them.
TEST_P(MessageLogTest, AnEntryWaitsForTheServerToAcceptConnectionsAgain) {
  if (!backend().refusesConnections) GTEST_SKIP() << "needs a server that can refuse new connections";
  auto lost = database().connect();
  backend().allowConnections(conn(), false);
  backend().endSession(conn(), backend().sessionId(*lost));
  std::thread reopen([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    backend().allowConnections(conn(), true);
  });
  std::int32_t id = DRV_MessageYaz(*lost, {.actionCode = "I",
                                           .processType = "IM",
                                           .webServiceReqId = "RESTART-1",
                                           .messageXml = "<x/>",
                                           .answer = answerOf("OK", {{"OK", "İşlem Başarılı"}})});
  reopen.join();
  ASSERT_GT(id, 0);
  EXPECT_EQ(conn().scalar("SELECT webServiceReqId FROM DRV_Message WHERE MessageID = ?", {id})->asText(),
            "RESTART-1");
}

// The first attempt's commit takes effect but is reported failed (its acknowledgement lost): the
// retry on a fresh connection finds what it wrote and writes nothing again.
std::atomic<int> g_commitsToFail{0};
void failAfterCommit() {
  if (g_commitsToFail.fetch_sub(1) > 0) throw db::DbError("connection lost after the commit");
}

TEST_P(MessageLogTest, ACommitReportedFailedAfterItTookEffectIsNotWrittenTwice) {
  setLogCommittedHookForTests(&failAfterCommit);
  struct Reset {
    ~Reset() {
      setLogCommittedHookForTests(nullptr);
      g_commitsToFail = 0;
    }
  } reset;
  g_commitsToFail = 1;
  const std::int32_t id = log({5, 6}, kRelationInvoice, 0, answerOf("OK", {{"OK", "İşlem Başarılı"}}));
  EXPECT_GT(id, 0);
  EXPECT_EQ(count("DRV_Message"), 1);
  EXPECT_EQ(count("DRV_MessageReturn"), 1);
  EXPECT_EQ(count("DRV_MessageRelation"), 2);

  // Relation rows added to that entry: the same.
  g_commitsToFail = 1;
  EXPECT_EQ(log({8}, kRelationDeclaration, id, answerOf("OK", {})), id);
  EXPECT_EQ(count("DRV_MessageRelation"), 3);

  // Two entries logged one after the other are two, each with a token of its own.
  EXPECT_GT(log({}, kRelationFree, 0, answerOf("ER", {{"999", "x"}})), id);
  EXPECT_EQ(conn().scalar("SELECT COUNT(DISTINCT LogToken) FROM DRV_Message")->asInt(), 2);
}

TEST_P(MessageLogTest, TextsAreStoredWholeInUnicodeOrNotAtAll) {
  std::string xml = "<ImpExpInterface><invoice>";
  while (xml.size() < 100'000)
    xml += "<item><itemDesc>Çelik boru, ığdır şişesi — ÖĞÜŞİ ₺ 𝄞</itemDesc></item>";
  xml += "</invoice></ImpExpInterface>";
  const std::string longText(9000, 'x');
  std::int32_t id = log({}, kRelationFree, 0, answerOf("ER", {{"999", "Zorunlu alanlar eksik: " + longText}}),
                        xml, "İstek-ğüşöç");
  ASSERT_GT(id, 0);
  db::Rows m = conn().query("SELECT MessageXML, webServiceReqId FROM DRV_Message WHERE MessageID = ?", {id});
  EXPECT_EQ(m.at(0, "MessageXML").asText(), xml);
  EXPECT_EQ(m.at(0, "webServiceReqId").asText(), "İstek-ğüşöç");
  EXPECT_EQ(returns(id).at(0, "errorDescription").asText(), "Zorunlu alanlar eksik: " + longText);
}

// A value longer than its column is stored cut to it, at a character boundary (counted in UTF-16
// units, as NVARCHAR counts), so that no client can keep its message out of the log; the request
// itself stays whole in MessageXML.
TEST_P(MessageLogTest, ValuesLongerThanTheirColumnAreStoredCutToIt) {
  const std::string a254(254, 'a');
  struct {
    const char* name;
    std::string actionCode, processType, reqId, errorCode;
    std::string storedAction, storedProcess, storedId, storedCode;
  } cases[] = {
      {"reqId of 300", "IU", "EX", std::string(300, 'R'), "999", "IU", "EX", std::string(255, 'R'), "999"},
      {"reqId ending in a character of two units", "IU", "EX", a254 + "𝄞", "999", "IU", "EX", a254, "999"},
      {"reqId ending in a two-byte character", "IU", "EX", a254 + "şx", "999", "IU", "EX", a254 + "ş", "999"},
      {"actionCode and processType", "ABCDEFGHIJKL", "ççççççççççxx", "R", "999", "ABCDEFGHIJ", "çççççççççç",
       "R", "999"},
      {"errorCode", "IU", "EX", "R", std::string(25, '9'), "IU", "EX", "R", std::string(20, '9')},
  };
  for (const auto& c : cases) {
    const std::string xml =
        "<ImpExpInterface><webServiceReqId>" + c.reqId + "</webServiceReqId></ImpExpInterface>";
    std::int32_t id = DRV_MessageYaz(conn(), {.actionCode = c.actionCode,
                                              .processType = c.processType,
                                              .webServiceReqId = c.reqId,
                                              .messageXml = xml,
                                              .answer = answerOf("ER", {{c.errorCode, "d"}})});
    ASSERT_GT(id, 0) << c.name;
    // Compared in the database: a client library may read a narrow column back shorter than it is.
    EXPECT_EQ(conn()
                  .scalar("SELECT COUNT(*) FROM DRV_Message WHERE MessageID = ? AND ActionCode = ? AND "
                          "processType = ? AND webServiceReqId = ?",
                          {id, c.storedAction, c.storedProcess, c.storedId})
                  ->asInt(),
              1)
        << c.name;
    EXPECT_EQ(conn().scalar("SELECT MessageXML FROM DRV_Message WHERE MessageID = ?", {id})->asText(), xml)
        << c.name;
    EXPECT_EQ(conn()
                  .scalar("SELECT COUNT(*) FROM DRV_MessageReturn WHERE MessageID = ? AND errorCode = ?",
                          {id, c.storedCode})
                  ->asInt(),
              1)
        << c.name;
  }
}

DRV_INSTANTIATE_BACKENDS(MessageLogTest);

}  // namespace
}  // namespace drv::service
