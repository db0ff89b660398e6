#include "service/call.h"

#include "common/console.h"
#include "service/draveltows.h"
#include "service/replay.h"

namespace drv::service {

std::string consoleTail(const msg::ImpExpInterface& request) {
  return callTail(request.actionCode, request.webServiceReqId);
}

Call::Call(TDraveltoWS& ws, const msg::ImpExpInterface& request, const std::string& requestXml,
           KeyLockTable& locks)
    : request(request), requestXml(requestXml), ws_(ws), locks_(locks), tail_(consoleTail(request)) {}

db::Connection& Call::TavroDB() const {
  return ws_.TavroDB();
}

void Call::refuse(std::string_view code, std::string_view text) {
  Sonuc.set_result("ER");
  notice(code, text);
}

void Call::notice(std::string_view code, std::string_view text) {
  Sonuc.AppendError(std::string(code), std::string(text));
  console(std::string(code) + "-" + std::string(text));
}

void Call::succeed(std::string_view text) {
  Sonuc.set_result("OK");
  notice(kOkCode, text);
}

void Call::console(std::string_view text) const {
  WriteConsol(std::string(text) + " " + tail_);
}

std::int32_t Call::log(std::string_view relationType, const arrayOfRecordID& ids, std::int32_t messageId,
                       std::vector<db::Statement>* afterCommit) const {
  return DRV_MessageYaz(TavroDB(), {.actionCode = request.actionCode,
                                    .processType = request.processType,
                                    .webServiceReqId = request.webServiceReqId,
                                    .messageXml = requestXml,
                                    .answer = Sonuc,
                                    .relationType = relationType,
                                    .RelationRecordIDs = ids,
                                    .replayOf = replayOf == 0 && !replayable(Sonuc) ? std::nullopt : replayOf,
                                    .messageId = messageId,
                                    .afterCommit = afterCommit});
}

}  // namespace drv::service
