#include "service/dispatcher.h"

#include <optional>

#include "common/console.h"
#include "convert/validation.h"
#include "service/message_log.h"
#include "service/program_status.h"

namespace drv::service {
namespace {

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

void rollbackQuietly(db::Connection& c) {
  if (!c.inTransaction()) return;
  try {
    c.rollback();
  } catch (...) {
  }
}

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

}  // namespace

std::string unknownActionCodeText(std::string_view actionCode) {
  return "Gönderilen actionCode için tanımlı bir işlem yok: " + std::string(actionCode);
}

msg::ImpExpInterface_Res osImpExpInterface(TDraveltoWS& ws, const msg::ImpExpInterface& request,
                                           const OperationRegistry& operations) {
  const std::string& ac = request.actionCode;
  const std::string& id = request.webServiceReqId;
  const std::string tail = ac + " - " + id;
  CloseOnExit closer{ws};

  WriteConsol("Interface çağrıldı. " + tail);
  msg::ImpExpInterface_Res answer;
  bool failed = false;
  RequestXml xml;
  try {
    WriteConsol("XML'e dönüştürülüyor. " + tail);
    xml.build(request);
  } catch (const std::exception& e) {
    answer = rejection("999", e.what());
    WriteConsol(std::string("HATA:999 - ") + e.what());
    failed = true;
  }
  const arrayOfRecordID RelationRecordIDs;

  if (!failed) {
    const Operation* operation = nullptr;
    if (ac.empty() || request.processType.empty()) {
      WriteConsol("HATA:999 - actionCode ve processType alanları boş olamaz!");
      answer = rejection("999", kEmptyActionOrProcessType);
      failed = true;
    } else if (!(operation = operations.find(ac))) {
      // Before the field rules: a code that nothing serves is answered as such, not with the fields
      // that its rules would ask for.
      answer = rejection("999", unknownActionCodeText(ac));
      WriteConsol("HATA:999 - " + unknownActionCodeText(ac));
      failed = true;
    } else {
      convert::FieldValidationType FieldValidations;
      convert::ImpExpInterfaceFieldValidation(request, FieldValidations);
      if (FieldValidations.notValidatedFieldsExists) {
        WriteConsol("999 - " + std::string(kMissingFieldsPrefix) + FieldValidations.notValidatedFields);
        answer = rejection("999", kMissingFieldsPrefix + FieldValidations.notValidatedFields);
        failed = true;
      }
      // Runs also after a missing field; its answer then replaces that one.
      if (!convert::InvoiceLineNoCheck(request)) {
        WriteConsol(std::string("999 - ") + kRepeatedLineNo);
        answer = rejection("999", kRepeatedLineNo);
        failed = true;
      }
    }

    if (!failed) {
      std::optional<AppInUse> inUse;
      if (!ws.OpenTavroDB(ac, id)) {
        WriteConsol("HATA:002 - Veritabanı bağlantısı kurulamadı!");
        answer = rejection("002", kNoConnection);
        failed = true;
      } else if (!enterInUse(inUse, ws.TavroDB())) {
        // The program status could not be written on this connection: the call is answered and
        // logged as a database error instead of leaving as a fault with no trace in the log.
        WriteConsol("HATA:002 - Veritabanı işlemi esnasında bir hata oluştu!");
        answer = rejection("002", kDatabaseError);
        failed = true;
      } else {
        db::Connection& c = ws.TavroDB();
        WriteConsol("Fonksiyon çağrılıyor. " + tail);
        CallContext ctx{c, request, xml.text,
                        [&](std::string_view relationType, const arrayOfRecordID& ids, std::int32_t messageId,
                            const msg::ImpExpInterface_Res& res) {
                          return DRV_MessageYaz(c, kMessageTypeImpExp, ac, ids, relationType, messageId, res,
                                                xml.text, kDirectionIncoming, request.processType, id);
                        },
                        operations.locks()};
        try {
          answer = (*operation)(ctx);
        } catch (...) {
          rollbackQuietly(c);
          throw;
        }
        // An operation that left its transaction open would have its writes undone silently by the
        // close and the program status written inside that transaction: refuse the result instead.
        if (c.inTransaction()) {
          rollbackQuietly(c);
          WriteConsol("HATA:002 - Veritabanı işlemi esnasında bir hata oluştu!");
          answer = rejection("002", kDatabaseError);
          failed = true;
        }
        leaveInUse(*inUse);
        WriteConsol("Fonksiyon çağrısı tamamlandı. " + tail);
      }
      ws.CloseTavroDB();
    }
  }

  if (failed) {
    if (!xml.built) {
      WriteConsol("HATA:XXX - Mesajda muhtelif hatalar var! (NodeObject is nil) " + tail);
    } else if (ws.OpenTavroDB(ac, id, 2)) {
      // Two attempts: a connection can be lost while it is being opened.
      WriteConsol("HATA:XXX - Mesajda muhtelif hatalar var!");
      DRV_MessageYaz(ws.TavroDB(), kMessageTypeImpExp, ac, RelationRecordIDs, kRelationFree, 0, answer,
                     xml.text, kDirectionIncoming, request.processType, id);
      try {
        AppInUse::resetIfIdle(ws.TavroDB());
      } catch (const std::exception& e) {
        WriteConsol(std::string("Program durumu yazılamadı: ") + e.what());
      }
    }
    ws.CloseTavroDB();
  }
  return answer;
}

}  // namespace drv::service
