// The frame of every `ImpExpInterface` call, `osImpExpInterface`, from the request to its answer:
//  1. logs the call on the console and serialises the request for the message log;
//  2. refuses it when `actionCode` or `processType` is empty, when no operation serves its action
//     code, when required fields are missing or when its first invoice repeats a line number;
//  3. opens the call's connection, marks the program in use and hands the request to the operation
//     of its action code;
//  4. the operation runs in the frame too (makeOperation), so that an operation is only its keys, a
//     check step, a write step and its mapping tables:
//     a. creates the answer and copies `webServiceReqId` into it;
//     b. takes the operation's keys (see key_locks.h) before the first check;
//     c. runs the check step: refusals are entries in the answer, not exceptions;
//     d. when the check lets it, runs the write step inside one database transaction whose commit
//        is the last step that can fail, and on commit appends "OK" "İşlem Başarılı" (unless the
//        operation reports its own successes);
//     e. turns an error anywhere in b-d into `result` "ER" with "002" "Veri tabanı işlemi esnasında
//        bir hata oluştu!" and its console line, rolling the transaction back;
//     f. gives the keys back, writes the message log with the operation's relation type and record
//        identities, and writes the last console line `result - actionCode - webServiceReqId`;
//  5. rolls back what an operation left open, counts the call out of the program status and
//     closes the connection. Refused requests are answered "ER" with one entry and logged with
//     relation type "FREE".
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "messages/DraveltoWSIntf.h"
#include "service/draveltows.h"
#include "service/key_locks.h"
#include "service/message_log.h"
#include "service/operation_registry.h"

namespace drv::service {

// Answer texts of the frame's own refusals.
inline constexpr const char* kEmptyActionOrProcessType =
    "Gönderilen pakette actionCode ve processType alanları boş olamaz!";
inline constexpr const char* kMissingFieldsPrefix = "Zorunlu alanlar eksik: ";
inline constexpr const char* kRepeatedLineNo =
    "Fatura içerisinde aynı kalem numarası birden fazla tekrarlanmış satırlar var.";
inline constexpr const char* kOkCode = "OK";
inline constexpr const char* kOkText = "İşlem Başarılı";

// The answer for an action code that no operation serves.
std::string unknownActionCodeText(std::string_view actionCode);

// Runs one request on `ws` (whose connection is opened and closed here). Every connection is closed
// before it returns. An exception from an operation or from writing the program status escapes
// (the endpoint answers a SOAP fault); the call is still counted out of the program status and its
// transaction rolled back.
msg::ImpExpInterface_Res osImpExpInterface(TDraveltoWS& ws, const msg::ImpExpInterface& request,
                                           const OperationRegistry& operations);

// What the check and write steps of one call work with.
class OperationCall {
 public:
  OperationCall(CallContext& ctx, msg::ImpExpInterface_Res& answer);

  db::Connection& TavroDB;
  const msg::ImpExpInterface& request;
  const std::string& requestXml;      // the request's "ImpExpInterface" element, as the log keeps it
  msg::ImpExpInterface_Res& Sonuc;    // the answer under construction
  arrayOfRecordID RelationRecordIDs;  // the records the log relates the message to

  // `actionCode` + " - " + `webServiceReqId`: the ending of the operation's console lines.
  const std::string& tail() const { return ctx_.tail; }
  // Sets `result` "ER", appends the entry and writes the console line code + "-" + text + " " + tail.
  void refuse(std::string_view code, std::string_view text);
  // As refuse() but leaves `result` as it is (a notice or warning).
  void notice(std::string_view code, std::string_view text);
  // Appends the entry, sets `result` "OK" and writes "OK-" + text + " " + tail.
  void succeed(std::string_view text = kOkText);
  // Writes text + " " + tail.
  void console(std::string_view text) const;
  // Another log call on this request (e.g. relation rows added to the entry just written).
  std::int32_t log(std::string_view relationType, const arrayOfRecordID& ids, std::int32_t messageId) const;

 private:
  CallContext& ctx_;
};
enum class Next { Write, Answer };        // after the check: go on to the write step, or answer now
enum class Outcome { Commit, Rollback };  // after the write step

// The steps of one operation. `State` is the operation's own per-call state (a fresh value per
// call), shared by its steps.
template <class State>
struct OperationSteps {
  // Relation type of the log entry ("INV", "JO").
  std::string_view relationType;
  // The keys the call must hold, from the request (may read the database, e.g. which partners are
  // not yet in the address book). Empty function or list: nothing to hold.
  std::function<std::vector<CallKey>(const msg::ImpExpInterface&, db::Connection&)> keys;
  // Reads and refuses; writes nothing. Empty function: always Write.
  std::function<Next(OperationCall&, State&)> check;
  // Runs inside the call's one transaction. Rollback: the operation has put its refusal in the
  // answer; the frame rolls back and adds nothing.
  std::function<Outcome(OperationCall&, State&)> write;
  // Whether a commit appends "OK" "İşlem Başarılı" and sets `result` "OK" (false when the
  // operation reports its successes itself).
  bool okOnCommit = true;
  // The text of that "OK" entry when it is not "İşlem Başarılı".
  std::function<std::string_view(const msg::ImpExpInterface&)> okTextOf;
  // Runs after the log entry was written, with its MessageID (0 when the log failed).
  std::function<void(OperationCall&, State&, std::int32_t messageId)> afterLog;
};

// The steps with the state bound, as the frame runs them.
struct BoundSteps {
  std::string_view relationType;
  const std::function<std::vector<CallKey>(const msg::ImpExpInterface&, db::Connection&)>& keys;
  std::function<Next(OperationCall&)> check;
  std::function<Outcome(OperationCall&)> write;
  bool okOnCommit;
  const std::function<std::string_view(const msg::ImpExpInterface&)>& okTextOf;
  std::function<void(OperationCall&, std::int32_t)> afterLog;
};

msg::ImpExpInterface_Res runOperation(const BoundSteps& steps, CallContext& ctx);

// The operation of an action code, for the table of action codes.
template <class State>
Operation makeOperation(OperationSteps<State> steps) {
  if (!steps.write) throw std::invalid_argument("an operation needs a write step");
  return [steps = std::move(steps)](CallContext& ctx) {
    State state{};
    BoundSteps bound{steps.relationType, steps.keys,     nullptr, nullptr,
                     steps.okOnCommit,   steps.okTextOf, nullptr};
    if (steps.check) bound.check = [&](OperationCall& c) { return steps.check(c, state); };
    bound.write = [&](OperationCall& c) { return steps.write(c, state); };
    if (steps.afterLog)
      bound.afterLog = [&](OperationCall& c, std::int32_t id) { steps.afterLog(c, state, id); };
    return runOperation(bound, ctx);
  };
}

}  // namespace drv::service
