#include "service/message_log.h"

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
    return DRV_MessageYaz(conn(), kMessageTypeImpExp, "IU", ids, relationType, messageId, answer, xml,
                          kDirectionIncoming, "EX", reqId);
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
  EXPECT_EQ(log({}, kRelationFree, 0, answerOf("ER", {{"999", "a"}, {"999", "b"}})), 0);
  EXPECT_TRUE(KonsolList::take().empty());
  KonsolList::destroy();
  EXPECT_EQ(count("DRV_Message"), 0);
  EXPECT_EQ(count("DRV_MessageReturn"), 0);
  EXPECT_FALSE(conn().inTransaction());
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

  // A value longer than its column is never cut to fit: stored whole where the column allows it,
  // else the whole entry fails.
  const std::string longId(300, 'R');
  std::int32_t second = log({}, kRelationFree, 0, answerOf("ER", {{"999", "a"}}), "<x/>", longId);
  if (second == 0) {
    EXPECT_EQ(count("DRV_Message"), 1);
    EXPECT_EQ(count("DRV_MessageReturn"), 1);
  } else {
    EXPECT_EQ(
        conn().scalar("SELECT webServiceReqId FROM DRV_Message WHERE MessageID = ?", {second})->asText(),
        longId);
  }
}

DRV_INSTANTIATE_BACKENDS(MessageLogTest);

}  // namespace
}  // namespace drv::service
