// The frame of every call: from the request to its answer (operation_frame.h).
#include "service/operation_frame.h"

#include <chrono>
#include <optional>

#include "common/console.h"
#include "convert/validation.h"
#include "service/program_status.h"

namespace drv::service {
namespace {

// The console line of a call answered "002" by the frame itself.
constexpr const char* kDatabaseErrorLine = "HATA:002 - Veritabanı işlemi esnasında bir hata oluştu!";

msg::ImpExpInterface_Res rejection(std::string code, std::string text) {
  msg::ImpExpInterface_Res r;
  r.set_result("ER");
  r.AppendError(std::move(code), std::move(text));
  return r;
}

// The request as the message log keeps it: an unprefixed "ImpExpInterface" element without type
// attributes or empty nodes, indented, as it prints under Root/Parent of a document of its own. The
// text is written directly from the message (no document is built: a large request's log costs
// its own size).
struct RequestXml {
  std::string text;
  bool built = false;

  void build(const msg::ImpExpInterface& request) {
    text = msg::logText(request);
    built = true;
  }
};

// Counts the call as in progress; false when the program status cannot be written.
bool enterInUse(std::optional<AppInUse>& inUse, db::Connection& c) {
  try {
    inUse.emplace(c);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// After the call's answer is logged, a failure to write the program status changes nothing for
// the caller.
void leaveInUse(AppInUse& inUse) {
  try {
    inUse.leave();
  } catch (const std::exception& e) {
    WriteConsol(std::string("Program durumu yazılamadı: ") + e.what());
  }
}

// Closes the call's connection however the frame is left.
struct CloseOnExit {
  TDraveltoWS& ws;
  ~CloseOnExit() { ws.CloseTavroDB(); }
};

// The log entry of this request with its answer.
MessageLogEntry logEntry(const msg::ImpExpInterface& request, std::string_view xml,
                         const msg::ImpExpInterface_Res& answer, std::string_view relationType,
                         const arrayOfRecordID& ids, std::int32_t messageId) {
  return {.actionCode = request.actionCode,
          .processType = request.processType,
          .webServiceReqId = request.webServiceReqId,
          .messageXml = xml,
          .answer = answer,
          .relationType = relationType,
          .RelationRecordIDs = ids,
          .messageId = messageId};
}

// The refusal of a request that no operation may run, with its console line; nullopt when the
// request goes on to the operation of its action code.
std::optional<msg::ImpExpInterface_Res> refusalOf(const msg::ImpExpInterface& request,
                                                  const std::string& tail,
                                                  const OperationRegistry& operations) {
  const std::string& ac = request.actionCode;
  if (ac.empty() || request.processType.empty()) {
    WriteConsol("HATA:999 - actionCode ve processType alanları boş olamaz!");
    return rejection("999", kEmptyActionOrProcessType);
  }
  if (!operations.find(ac)) {
    // Before the field rules: a code that nothing serves is answered as such, not with the fields
    // that its rules would ask for.
    WriteConsol("HATA:999 - " + unknownActionCodeText(ac));
    return rejection("999", unknownActionCodeText(ac));
  }
  std::optional<msg::ImpExpInterface_Res> refusal;
  convert::FieldValidationType FieldValidations;
  convert::ImpExpInterfaceFieldValidation(request, FieldValidations, tail);
  if (FieldValidations.notValidatedFieldsExists) {
    WriteConsol("999 - " + std::string(kMissingFieldsPrefix) + FieldValidations.notValidatedFields);
    refusal = rejection("999", kMissingFieldsPrefix + FieldValidations.notValidatedFields);
  }
  // Runs also after a missing field; its answer then replaces that one.
  if (!convert::InvoiceLineNoCheck(request)) {
    WriteConsol(std::string("999 - ") + kRepeatedLineNo);
    refusal = rejection("999", kRepeatedLineNo);
  }
  return refusal;
}

// Runs the operation on the call's own connection, counted in the program status, and closes the
// connection. Sets `refused` when the answer is the frame's own "002" (no connection, no program
// status, a transaction left open): such a call is logged as a refusal.
msg::ImpExpInterface_Res runOnConnection(TDraveltoWS& ws, const msg::ImpExpInterface& request,
                                         const std::string& xml, const std::string& tail,
                                         const Operation& operation, const OperationRegistry& operations,
                                         bool& refused) {
  msg::ImpExpInterface_Res answer;
  std::optional<AppInUse> inUse;
  if (!ws.OpenTavroDB(request.actionCode, request.webServiceReqId)) {
    WriteConsol("HATA:002 - Veritabanı bağlantısı kurulamadı!");
    answer = rejection(kDatabaseErrorCode, kNoConnectionText);
    refused = true;
  } else if (!enterInUse(inUse, ws.TavroDB())) {
    // The program status could not be written on this connection: the call is answered and
    // logged as a database error instead of leaving as a fault with no trace in the log.
    WriteConsol(kDatabaseErrorLine);
    answer = rejection(kDatabaseErrorCode, kDatabaseErrorText);
    refused = true;
  } else {
    db::Connection& c = ws.TavroDB();
    WriteConsol("Fonksiyon çağrılıyor. " + tail);
    CallContext ctx{c, request, xml, tail, operations.locks()};
    bool leftOpen = false;
    {
      // Whatever the operation leaves open, returning or throwing, is rolled back here.
      db::Transaction left = db::Transaction::adopt(c);
      answer = operation(ctx);
      leftOpen = c.inTransaction();
    }
    // An operation that left its transaction open would have its writes undone silently by the
    // close and the program status written inside that transaction: refuse the result instead.
    if (leftOpen) {
      WriteConsol(kDatabaseErrorLine);
      answer = rejection(kDatabaseErrorCode, kDatabaseErrorText);
      refused = true;
    }
    leaveInUse(*inUse);
    WriteConsol("Fonksiyon çağrısı tamamlandı. " + tail);
  }
  ws.CloseTavroDB();
  return answer;
}

// Logs a refused request with relation type "FREE" on a connection of its own.
void logRefusal(TDraveltoWS& ws, const msg::ImpExpInterface& request, const RequestXml& xml,
                const msg::ImpExpInterface_Res& answer, const std::string& tail) {
  if (!xml.built) {
    WriteConsol("HATA:XXX - Mesajda muhtelif hatalar var! (NodeObject is nil) " + tail);
  } else if (ws.OpenTavroDB(request.actionCode, request.webServiceReqId, 2)) {
    // Two attempts: a connection can be lost while it is being opened.
    WriteConsol("HATA:XXX - Mesajda muhtelif hatalar var!");
    DRV_MessageYaz(ws.TavroDB(), logEntry(request, xml.text, answer, kRelationFree, {}, 0));
    try {
      AppInUse::resetIfIdle(ws.TavroDB());
    } catch (const std::exception& e) {
      WriteConsol(std::string("Program durumu yazılamadı: ") + e.what());
    }
  }
  ws.CloseTavroDB();
}

}  // namespace

std::string consoleTail(const msg::ImpExpInterface& request) {
  return callTail(request.actionCode, request.webServiceReqId);
}

std::string unknownActionCodeText(std::string_view actionCode) {
  return "Gönderilen actionCode için tanımlı bir işlem yok: " + std::string(actionCode);
}

msg::ImpExpInterface_Res osImpExpInterface(TDraveltoWS& ws, const msg::ImpExpInterface& request,
                                           const OperationRegistry& operations) {
  const std::string tail = consoleTail(request);
  CloseOnExit closer{ws};
  WriteConsol("Interface çağrıldı. " + tail);

  std::optional<msg::ImpExpInterface_Res> refusal;
  RequestXml xml;
  try {
    WriteConsol("XML'e dönüştürülüyor. " + tail);
    xml.build(request);
  } catch (const std::exception& e) {
    WriteConsol(std::string("HATA:999 - ") + e.what());
    refusal = rejection("999", e.what());
  }
  if (!refusal) refusal = refusalOf(request, tail, operations);
  if (!refusal) {
    bool refused = false;
    msg::ImpExpInterface_Res answer = runOnConnection(
        ws, request, xml.text, tail, *operations.find(request.actionCode), operations, refused);
    if (!refused) return answer;
    refusal = std::move(answer);
  }
  logRefusal(ws, request, xml, *refusal, tail);
  return *refusal;
}

std::int32_t CallContext::logMessage(std::string_view relationType, const arrayOfRecordID& RelationRecordIDs,
                                     std::int32_t messageId, const msg::ImpExpInterface_Res& answer) const {
  return DRV_MessageYaz(TavroDB,
                        logEntry(request, requestXml, answer, relationType, RelationRecordIDs, messageId));
}

// The operation's own part of the frame.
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
