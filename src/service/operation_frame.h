// The frame of every `ImpExpInterface` call, `osImpExpInterface`, from the request to its answer:
//  1. logs the call on the console and serialises the request for the message log;
//  2. refuses it when `actionCode` or `processType` is empty, when no operation serves its action
//     code, when required fields are missing or when its first invoice repeats a line number;
//  3. opens the call's connection, marks the program in use and hands the request to the operation
//     of its action code (or, with replay on, gives a repeated call its first answer: replay.h);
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
//     f. writes the message log with the operation's relation type and record identities, gives the
//        keys back with its commit, and writes the last console line
//        `result - actionCode - webServiceReqId`;
//  5. rolls back what an operation left open, counts the call out of the program status and
//     closes the connection. Refused requests are answered "ER" with one entry and logged with
//     relation type "FREE" through the same call (on a connection opened again for the log).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "messages/DraveltoWSIntf.h"
#include "service/call.h"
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

// The answer for an action code that no operation serves.
std::string unknownActionCodeText(std::string_view actionCode);

// Runs one request on `ws` (whose connection is opened and closed here). Every connection is closed
// before it returns. An exception from an operation or from writing the program status escapes
// (the endpoint answers a SOAP fault); the call is still counted out of the program status and its
// transaction rolled back.
msg::ImpExpInterface_Res osImpExpInterface(TDraveltoWS& ws, const msg::ImpExpInterface& request,
                                           const OperationRegistry& operations);

enum class Next { Write, Answer };        // after the check: go on to the write step, or answer now
enum class Outcome { Commit, Rollback };  // after the write step

// What the steps of every operation share, whatever its state.
struct StepsFrame {
  // Relation type of the log entry ("INV", "JO").
  std::string_view relationType;
  // The keys the call must hold, from the request (may read the database, e.g. which partners are
  // not yet in the address book). Empty function or list: nothing to hold.
  std::function<std::vector<CallKey>(const msg::ImpExpInterface&, db::Connection&)> keys;
  // Whether a commit appends "OK" "İşlem Başarılı" and sets `result` "OK" (false when the
  // operation reports its successes itself).
  bool okOnCommit = true;
  // The text of that "OK" entry when it is not "İşlem Başarılı".
  std::function<std::string_view(const msg::ImpExpInterface&)> okTextOf;
};

// The steps of one operation. `State` is the operation's own per-call state (a fresh value per
// call), shared by its steps.
template <class State>
struct OperationSteps : StepsFrame {
  // Reads and refuses; writes nothing. Empty function: always Write.
  std::function<Next(Call&, State&)> check;
  // Runs inside the call's one transaction. Rollback: the operation has put its refusal in the
  // answer; the frame rolls back and adds nothing.
  std::function<Outcome(Call&, State&)> write;
  // Runs after the log entry was written, with its MessageID (0 when the log failed).
  std::function<void(Call&, State&, std::int32_t messageId)> afterLog;
};

// One run of an operation's steps with a state of its own (makeOperation builds one per call).
class StepRun {
 public:
  virtual Next check(Call& call) = 0;
  virtual Outcome write(Call& call) = 0;
  virtual void afterLog(Call& call, std::int32_t messageId) = 0;

 protected:
  ~StepRun() = default;
};

// Runs steps a-f of the frame (see the top of this file) for `call`.
void runSteps(Call& call, const StepsFrame& frame, StepRun& run);

// The operation of an action code, for the table of action codes.
template <class State>
Operation makeOperation(OperationSteps<State> steps) {
  if (!steps.write) throw std::invalid_argument("an operation needs a write step");
  return [steps = std::move(steps)](Call& call) {
    struct Run final : StepRun {
      explicit Run(const OperationSteps<State>& s) : steps(s) {}
      Next check(Call& c) override { return steps.check ? steps.check(c, state) : Next::Write; }
      Outcome write(Call& c) override { return steps.write(c, state); }
      void afterLog(Call& c, std::int32_t id) override {
        if (steps.afterLog) steps.afterLog(c, state, id);
      }
      const OperationSteps<State>& steps;
      State state{};
    } run(steps);
    runSteps(call, steps, run);
  };
}

}  // namespace drv::service
