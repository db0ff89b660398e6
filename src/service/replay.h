// Exactly-once answers for retried calls. A client whose answer was lost after the commit (a cut
// connection, a balancer, a killed process) sends the same request again with the same
// `webServiceReqId`; when replay is on, that copy gets the first call's answer, entry for entry,
// without the operation running again.
//
// Contract of a replay:
//  - only a request with a non-empty `webServiceReqId` that the frame let through to its operation;
//  - the original is the newest log entry written for an operation's answer (DRV_Message.ReplayOf
//    0) with the same `webServiceReqId`, the exact same request text (MessageXML) and a MessageTime
//    within the window; refusals of the frame, answers the log cannot give back exactly and answers
//    with "002" (nothing was committed: the request runs again) are never originals, and neither are
//    replays, so that every copy names the call that really ran; only the newest 8 operation answers
//    to the id within the window are compared (a client reusing one id for every message);
//  - a key lock on the `webServiceReqId` (key_locks.h, so it holds across machines), taken with the
//    operation's own keys, is held from before the lookup through the operation's commit and its
//    log entry: a copy that arrives while the first is in flight waits and then replays;
//  - the replay is logged as an entry of its own (ReplayOf = the original's MessageID) with the
//    answer it gave, so the log still shows every message received.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "messages/DraveltoWSIntf.h"
#include "service/call.h"
#include "service/operation_registry.h"

namespace drv::service {

inline constexpr std::string_view kKeyRequest = "REQ";  // webServiceReqId

// Runs `operation` for `call`, its log entries saying what they offer a repeated call; with `window`
// set and a `webServiceReqId`, the operation's frame (operation_frame.h) takes the request's key
// and gives the answer of the call it repeats instead of running the steps (contract above).
// REQUIRES: the call's connection is open with no transaction.
void runOrReplay(Call& call, const Operation& operation, std::optional<std::chrono::hours> window);

// The key a call that may repeat another holds (REQUIRES: call.replayWindow).
CallKey requestKey(const Call& call);

// The read of the answers a call may repeat, as `d` takes it (REQUIRES: call.replayWindow).
db::Statement repeatLookup(const Call& call, db::Dialect d);

// Under requestKey(call): when the call repeats a logged one, sets its answer to that one's, writes
// the console line and marks the call a replay of it (Call::replayOf), and returns true; the caller
// logs it as an entry of its own. `candidates`: the rows of repeatLookup when read already (with the
// keys), else nullptr. Throws DbError when the log cannot be read.
bool answerAgainIfRepeated(Call& call, const db::Rows* candidates);

// True iff the log keeps what it takes to give `answer` back exactly (result "OK" or "ER", the
// request's id, entries the return rows hold whole) and the answer has no "002".
bool replayable(const msg::ImpExpInterface_Res& answer);

}  // namespace drv::service
