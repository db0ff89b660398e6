// The frame of every call: from the request to its answer (operation_frame.h).
#include "service/operation_frame.h"

#include <chrono>
#include <exception>
#include <optional>

#include "common/console.h"
#include "convert/validation.h"
#include "service/failure_cause.h"
#include "service/program_status.h"
#include "service/replay.h"

namespace drv::service {
namespace {

// The console line of a call answered "002" by the frame itself.
constexpr const char* kDatabaseErrorLine = "HATA:002 - Veritabanı işlemi esnasında bir hata oluştu!";

// What the frame was doing when a call failed, as its cause line names it.
constexpr std::string_view kStepConnection = "bağlantı";
constexpr std::string_view kStepProgramStatus = "program durumu";
constexpr std::string_view kStepKeys = "anahtar kilidi";
constexpr std::string_view kStepLookup = "tekrar kontrolü";
constexpr std::string_view kStepCheck = "kontrol";
constexpr std::string_view kStepWrite = "yazma";
constexpr std::string_view kStepCommit = "onay (commit)";
constexpr std::string_view kStepRollback = "geri alma";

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

// Counts the call as in progress; the error when the program status cannot be written.
std::exception_ptr enterInUse(std::optional<AppInUse>& inUse, db::Connection& c) {
  try {
    inUse.emplace(c);
    return nullptr;
  } catch (const std::exception&) {
    return std::current_exception();
  }
}

// The cause line of a failure caught as `error`.
void reportCause(const std::exception_ptr& error, std::string_view step, const std::string& tail,
                 bool connectionLost) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    reportFailureCause(e, step, tail, connectionLost);
  } catch (...) {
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

// The refusal of a request that no operation may run, with its console line; nullopt when the
// request goes on to `operation`, the one of its action code.
std::optional<msg::ImpExpInterface_Res> refusalOf(const msg::ImpExpInterface& request,
                                                  const std::string& tail,
                                                  const OperationRegistry& operations,
                                                  const Operation*& operation) {
  const std::string& ac = request.actionCode;
  if (ac.empty() || request.processType.empty()) {
    WriteConsol("HATA:999 - actionCode ve processType alanları boş olamaz!");
    return rejection("999", kEmptyActionOrProcessType);
  }
  operation = operations.find(ac);
  if (!operation) {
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
// connection. Returns false when the answer is the frame's own "002" (no connection, no program
// status, a transaction left open): such a call is logged as a refusal.
bool runOnConnection(TDraveltoWS& ws, Call& call, const Operation& operation,
                     std::optional<std::chrono::hours> replayWindow) {
  const msg::ImpExpInterface& request = call.request;
  bool answered = true;
  std::optional<AppInUse> inUse;
  std::exception_ptr statusError;
  if (!ws.OpenTavroDB(request.actionCode, request.webServiceReqId)) {
    WriteConsol("HATA:002 - Veritabanı bağlantısı kurulamadı!");
    reportCause(ws.openError(), kStepConnection, call.tail(), true);
    call.Sonuc = rejection(kDatabaseErrorCode, kNoConnectionText);
    answered = false;
  } else if ((statusError = enterInUse(inUse, ws.TavroDB()))) {
    // The program status could not be written on this connection: the call is answered and
    // logged as a database error instead of leaving as a fault with no trace in the log.
    WriteConsol(kDatabaseErrorLine);
    reportCause(statusError, kStepProgramStatus, call.tail(), !ws.TavroDB().alive());
    call.Sonuc = rejection(kDatabaseErrorCode, kDatabaseErrorText);
    answered = false;
  } else {
    db::Connection& c = ws.TavroDB();
    WriteConsol("Fonksiyon çağrılıyor. " + call.tail());
    bool leftOpen = false;
    {
      // Whatever the operation leaves open, returning or throwing, is rolled back here.
      db::Transaction left = db::Transaction::adopt(c);
      runOrReplay(call, operation, replayWindow);
      leftOpen = c.inTransaction();
    }
    // An operation that left its transaction open would have its writes undone silently by the
    // close and the program status written inside that transaction: refuse the result instead.
    if (leftOpen) {
      WriteConsol(kDatabaseErrorLine);
      WriteConsol("HATA:002 nedeni: işlem veri tabanı işlemini (transaction) açık bıraktı - " + call.tail());
      call.Sonuc = rejection(kDatabaseErrorCode, kDatabaseErrorText);
      answered = false;
    }
    leaveInUse(*inUse);
    WriteConsol("Fonksiyon çağrısı tamamlandı. " + call.tail());
  }
  ws.CloseTavroDB();
  return answered;
}

// Logs a refused request with relation type "FREE" on a connection opened for it (the operation's,
// when there was one, is closed: it may be what failed).
void logRefusal(TDraveltoWS& ws, const Call& call, bool xmlBuilt) {
  const msg::ImpExpInterface& request = call.request;
  if (!xmlBuilt) {
    WriteConsol("HATA:XXX - Mesajda muhtelif hatalar var! (NodeObject is nil) " + call.tail());
  } else if (ws.OpenTavroDB(request.actionCode, request.webServiceReqId, 2)) {
    // Two attempts: a connection can be lost while it is being opened.
    WriteConsol("HATA:XXX - Mesajda muhtelif hatalar var!");
    call.log(kRelationFree, {}, 0);
    try {
      AppInUse::resetIfIdle(ws.TavroDB());
    } catch (const std::exception& e) {
      WriteConsol(std::string("Program durumu yazılamadı: ") + e.what());
    }
  }
  ws.CloseTavroDB();
}

}  // namespace

std::string unknownActionCodeText(std::string_view actionCode) {
  return "Gönderilen actionCode için tanımlı bir işlem yok: " + std::string(actionCode);
}

msg::ImpExpInterface_Res osImpExpInterface(TDraveltoWS& ws, const msg::ImpExpInterface& request,
                                           const OperationRegistry& operations) {
  CloseOnExit closer{ws};
  RequestXml xml;
  Call call(ws, request, xml.text, operations.locks());
  WriteConsol("Interface çağrıldı. " + call.tail());

  std::optional<msg::ImpExpInterface_Res> refusal;
  try {
    WriteConsol("XML'e dönüştürülüyor. " + call.tail());
    xml.build(request);
  } catch (const std::exception& e) {
    WriteConsol(std::string("HATA:999 - ") + e.what());
    refusal = rejection("999", e.what());
  }
  const Operation* operation = nullptr;
  if (!refusal) refusal = refusalOf(request, call.tail(), operations, operation);
  if (refusal) {
    call.Sonuc = std::move(*refusal);
  } else if (runOnConnection(ws, call, *operation, operations.replayWindow())) {
    return std::move(call.Sonuc);
  }
  logRefusal(ws, call, xml.built);
  return std::move(call.Sonuc);
}

void runSteps(Call& call, const StepsFrame& frame, StepRun& run) {
  call.Sonuc.set_webServiceReqId(call.request.webServiceReqId);
  db::Connection& c = call.TavroDB();
  std::optional<HeldKeys> held;
  bool replayed = false;
  {
    std::string_view step = kStepKeys;
    try {
      std::vector<CallKey> keys = frame.keys ? frame.keys(call.request, c) : std::vector<CallKey>{};
      std::vector<db::Statement> lookup;
      if (call.replayWindow) {
        keys.push_back(requestKey(call));
        lookup.push_back(repeatLookup(call, c.dialect()));
      }
      held.emplace(call.locks(), c, std::move(keys),
                   std::chrono::seconds(std::max(1, c.commandTimeoutSeconds())), lookup);
      if (call.replayWindow) {
        step = kStepLookup;
        const std::vector<db::Rows>* read = held->reads();
        replayed = answerAgainIfRepeated(call, read ? &read->front() : nullptr);
      }
      step = kStepCheck;
      if (!replayed && run.check(call) == Next::Write) {
        step = kStepWrite;
        db::Transaction tx(c);
        if (run.write(call) == Outcome::Commit) {
          step = kStepCommit;
          tx.commit();
          if (frame.okOnCommit) call.succeed(frame.okTextOf ? frame.okTextOf(call.request) : kOkText);
        } else {
          step = kStepRollback;
          tx.rollback();
        }
      }
    } catch (const std::exception& e) {
      // The transaction was rolled back on the way out of its scope. The error's own text is not
      // reported to the caller (it may name tables and values); the operator reads its cause.
      call.refuse(kDatabaseErrorCode, kDatabaseErrorText);
      reportFailureCause(e, step, call.tail(), !c.alive());
    }
  }
  // The keys are given back once the log entry is committed, in its round trip where the database
  // allows: a copy of the request waiting on its key then finds the answer logged.
  std::vector<db::Statement> handBack = held ? held->handBack() : std::vector<db::Statement>{};
  std::int32_t messageId =
      call.log(replayed ? kRelationFree : frame.relationType, call.RelationRecordIDs, 0, &handBack);
  if (!handBack.empty()) held->handBackFailed();
  held.reset();
  if (!replayed) run.afterLog(call, messageId);
  WriteConsol(call.Sonuc.result + " - " + call.tail());
}

}  // namespace drv::service
