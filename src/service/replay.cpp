#include "service/replay.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "service/key_locks.h"
#include "service/message_log.h"

namespace drv::service {
namespace {

// The lookup is the one statement a call that is no replay pays for; the index on
// (webServiceReqId, MessageTime, MessageID) serves it. The text is compared here, not in SQL: a
// case-insensitive collation would take a request that differs in letter case for the same.
// Only the newest few answers to an id are looked at: a client that gives every message the same id
// would otherwise have each call fetch the text of every message it sent within the window.
constexpr int kCandidatesLookedAt = 8;
std::string answersOfRequest(db::Dialect d) {
  const std::string n = std::to_string(kCandidatesLookedAt);
  return std::string("SELECT ") + (d == db::Dialect::SqlServer ? "TOP " + n + " " : "") +
         "MessageID, Status, MessageXML FROM DRV_Message WHERE webServiceReqId = ? AND ReplayOf = 0 AND "
         "MessageTime >= ? ORDER BY MessageID DESC" +
         (d == db::Dialect::SqlServer ? "" : " LIMIT " + n);
}
constexpr const char* kEntriesOfAnswer =
    "SELECT errorCode, errorDescription FROM DRV_MessageReturn WHERE MessageID = ? ORDER BY ID";

// What DRV_MessageReturn.errorCode holds whole (its column length; counted in bytes here, which is
// never more than the column's characters).
constexpr std::size_t kStoredCodeLength = 20;

struct Entry {
  std::string code, description;
};

// The answer as the log keeps it: Status 1 is "OK", any other "ER"; the entries in their order.
msg::ImpExpInterface_Res answerOf(std::int32_t status, const std::string& webServiceReqId,
                                  std::vector<Entry> entries) {
  msg::ImpExpInterface_Res r;
  r.set_webServiceReqId(webServiceReqId);
  r.set_result(status == 1 ? "OK" : "ER");
  for (Entry& e : entries) r.AppendError(std::move(e.code), std::move(e.description));
  return r;
}

struct Original {
  std::int32_t messageId = 0;
  msg::ImpExpInterface_Res answer;
};

DateTime hoursAgo(std::chrono::hours window) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(window.count()) * 60 * 60;
  std::tm local{};
  localtime_r(&t, &local);
  return DateTime::fromTm(local);
}

db::Params lookupParams(const Call& call) {
  return {db::Value(call.request.webServiceReqId), db::Value(hoursAgo(*call.replayWindow))};
}

std::optional<Original> answeredBefore(db::Connection& c, const Call& call, const db::Rows& candidates) {
  const std::string& id = call.request.webServiceReqId;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates.at(i, 2).asText() != call.requestXml) continue;
    Original o;
    o.messageId = candidates.at(i, 0).asInt();
    db::Rows rows = c.query(kEntriesOfAnswer, {db::Value(o.messageId)});
    std::vector<Entry> entries;
    for (std::size_t r = 0; r < rows.size(); ++r)
      entries.push_back({rows.at(r, 0).asText(), rows.at(r, 1).asText()});
    o.answer = answerOf(candidates.at(i, 1).asInt(), id, std::move(entries));
    return o;
  }
  return std::nullopt;
}

bool logOffersReplays(db::Connection& c) {
  return c.tableInfo("DRV_Message").columnIndex("ReplayOf") >= 0;
}

}  // namespace

bool replayable(const msg::ImpExpInterface_Res& answer) {
  if (answer.result != "OK" && answer.result != "ER") return false;
  std::vector<Entry> entries;
  for (const msg::errors& e : answer.errors) {
    if (e.errorCode == kDatabaseErrorCode || e.errorCode.size() > kStoredCodeLength) return false;
    entries.push_back({e.errorCode, e.errorDescription});
  }
  return answerOf(answer.result == "OK" ? 1 : 10, answer.webServiceReqId, std::move(entries)) == answer;
}

void runOrReplay(Call& call, const Operation& operation, std::optional<std::chrono::hours> window) {
  // Whatever the operation logs is an operation's answer; entries written after it (the frame's
  // refusal of what it left behind) are not.
  struct Offer {
    Call& call;
    explicit Offer(Call& c) : call(c) { call.replayOf = 0; }
    ~Offer() {
      call.replayOf.reset();
      call.replayWindow.reset();
    }
  } offer(call);
  if (window && !call.request.webServiceReqId.empty() && logOffersReplays(call.TavroDB()))
    call.replayWindow = window;
  operation(call);
}

CallKey requestKey(const Call& call) {
  return {std::string(kKeyRequest), call.request.webServiceReqId};
}

db::Statement repeatLookup(const Call& call, db::Dialect d) {
  return {answersOfRequest(d), lookupParams(call)};
}

bool answerAgainIfRepeated(Call& call, const db::Rows* candidates) {
  db::Connection& c = call.TavroDB();
  std::optional<Original> original =
      candidates ? answeredBefore(c, call, *candidates)
                 : answeredBefore(c, call, c.query(answersOfRequest, lookupParams(call)));
  if (!original) return false;
  call.Sonuc = std::move(original->answer);
  call.console("Tekrarlanan çağrı: " + std::to_string(original->messageId) +
               " numaralı log kaydının cevabı tekrar veriliyor.");
  call.replayOf = original->messageId;
  return true;
}

}  // namespace drv::service
