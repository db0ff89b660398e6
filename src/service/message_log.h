// The message log: every request that reaches an operation or is rejected after serialising, with
// its XML, identifiers, outcome, answer entries and the records it touched, in DRV_Message,
// DRV_MessageReturn and DRV_MessageRelation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "messages/DraveltoWSIntf.h"

namespace drv::service {

// Identities of the records a request touched (kind given by the relation type); zeros are skipped.
using arrayOfRecordID = std::vector<std::int32_t>;

inline constexpr std::string_view kMessageTypeImpExp = "IMPEXP";
inline constexpr std::string_view kDirectionIncoming = "GELEN";
// Relation types: invoices, job orders, pre-declarations, none.
inline constexpr std::string_view kRelationInvoice = "INV";
inline constexpr std::string_view kRelationJobOrder = "JO";
inline constexpr std::string_view kRelationDeclaration = "DECL";
inline constexpr std::string_view kRelationFree = "FREE";

// One call of the log: the request's identifiers and XML, its answer, and the records it touched.
struct MessageLogEntry {
  std::string_view messageType = kMessageTypeImpExp;
  std::string_view actionCode;
  std::string_view processType;
  std::string_view webServiceReqId;
  std::string_view direction = kDirectionIncoming;
  std::string_view messageXml;
  const msg::ImpExpInterface_Res& answer;
  std::string_view relationType = kRelationFree;
  arrayOfRecordID RelationRecordIDs = {};
  // For a new entry, what it offers a repeated call (replay.h): nullopt, nothing (a refusal of the
  // frame); 0, an operation's answer that may be given again; N, a replay of entry N.
  std::optional<std::int32_t> replayOf = std::nullopt;
  std::int32_t messageId = 0;  // 0: a new entry
  // Statements to run on `c` once the entry's first commit there has succeeded, with it (one round
  // trip where the database allows); emptied when they ran. Not run by a write on another connection.
  std::vector<db::Statement>* afterCommit = nullptr;
};

// Writes one log entry (messageId 0) or adds relation rows to the entry `messageId`, in a
// transaction of its own on `c`; when that fails, once more on a new connection, unless the first
// attempt's commit took effect (its acknowledgement lost): a new entry carries a token of its write
// by which the retry finds it, and relation rows count as added when the entry has rows of that
// relation type. So a retry never doubles an entry. A new entry gets Status 1 when the answer's result is
// exactly "OK", else 10, and one return row per answer entry in order. Returns the entry's MessageID, or 0
// when anything failed: then nothing is kept, nothing is written to the console and nothing thrown.
// A new entry keeps `replayOf` in ReplayOf where the table has that column.
// A messageId that matches no entry gives relation rows with MessageID 0 and the result 0.
// Texts longer than their column (ActionCode, processType, webServiceReqId, errorCode, ...) are
// stored cut to it at a character boundary, so that no client can keep its message out of the log.
// REQUIRES: no transaction open on `c`.
std::int32_t DRV_MessageYaz(db::Connection& c, const MessageLogEntry& e);

// For tests: called after each log transaction's commit has returned; an exception it throws stands
// for an acknowledgement lost after the commit took effect. nullptr: none (the default).
using LogCommittedHook = void (*)();
void setLogCommittedHookForTests(LogCommittedHook hook);

}  // namespace drv::service
