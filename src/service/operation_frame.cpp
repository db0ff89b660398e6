#include "service/operation_frame.h"

#include <chrono>
#include <optional>

#include "common/console.h"

namespace drv::service {

OperationCall::OperationCall(CallContext& ctx, msg::ImpExpInterface_Res& answer)
    : TavroDB(ctx.TavroDB), request(ctx.request), requestXml(ctx.requestXml), Sonuc(answer), ctx_(ctx) {}

void OperationCall::refuse(std::string_view code, std::string_view text) {
  Sonuc.set_result("ER");
  notice(code, text);
}

void OperationCall::notice(std::string_view code, std::string_view text) {
  Sonuc.AppendError(std::string(code), std::string(text));
  console(std::string(code) + "-" + std::string(text));
}

void OperationCall::succeed(std::string_view text) {
  Sonuc.set_result("OK");
  notice(kOkCode, text);
}

void OperationCall::console(std::string_view text) const {
  WriteConsol(std::string(text) + " " + ctx_.tail);
}

std::int32_t OperationCall::log(std::string_view relationType, const arrayOfRecordID& ids,
                                std::int32_t messageId) const {
  return ctx_.logMessage(relationType, ids, messageId, Sonuc);
}

msg::ImpExpInterface_Res runOperation(const BoundSteps& steps, CallContext& ctx) {
  msg::ImpExpInterface_Res answer;
  answer.set_webServiceReqId(ctx.request.webServiceReqId);
  OperationCall call(ctx, answer);
  {
    std::optional<HeldKeys> held;
    try {
      std::vector<CallKey> keys = steps.keys ? steps.keys(ctx.request, ctx.TavroDB) : std::vector<CallKey>{};
      held.emplace(ctx.locks, ctx.TavroDB, std::move(keys),
                   std::chrono::seconds(std::max(1, ctx.TavroDB.commandTimeoutSeconds())));
      Next next = steps.check ? steps.check(call) : Next::Write;
      if (next == Next::Write) {
        db::Transaction tx(ctx.TavroDB);
        Outcome outcome = steps.write(call);
        if (outcome == Outcome::Commit) {
          tx.commit();
          if (steps.okOnCommit) call.succeed(steps.okTextOf ? steps.okTextOf(ctx.request) : kOkText);
        } else {
          tx.rollback();
        }
      }
    } catch (const std::exception&) {
      // The transaction was rolled back on the way out of its scope. The error's own text is not
      // reported to the caller (it may name tables and values).
      call.refuse(kDatabaseErrorCode, kDatabaseErrorText);
    }
  }  // keys given back before the log is written
  std::int32_t messageId = call.log(steps.relationType, call.RelationRecordIDs, 0);
  if (steps.afterLog) steps.afterLog(call, messageId);
  WriteConsol(answer.result + " - " + ctx.tail);
  return answer;
}

}  // namespace drv::service
