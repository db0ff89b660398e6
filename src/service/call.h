// One `ImpExpInterface` call as the frame and its operation see it: the request and its log XML, the
// call's connection, the answer under construction, the records the log relates the message to, and
// the one way its answer is logged. Created by the frame per call; not shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "messages/DraveltoWSIntf.h"
#include "service/key_locks.h"
#include "service/message_log.h"

namespace drv::service {

class TDraveltoWS;

// The answers of a database failure, wherever in the frame it happens.
inline constexpr const char* kDatabaseErrorCode = "002";
inline constexpr const char* kDatabaseErrorText = "Veri tabanı işlemi esnasında bir hata oluştu!";
inline constexpr const char* kNoConnectionText = "Veri tabanı bağlantısı kurulamadı!";
inline constexpr const char* kOkCode = "OK";
inline constexpr const char* kOkText = "İşlem Başarılı";

// `actionCode` + " - " + `webServiceReqId`: the ending of a call's console lines.
std::string consoleTail(const msg::ImpExpInterface& request);

class Call {
 public:
  // `ws`, `request`, `requestXml` and `locks` must outlive the call.
  Call(TDraveltoWS& ws, const msg::ImpExpInterface& request, const std::string& requestXml,
       KeyLockTable& locks);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const msg::ImpExpInterface& request;
  const std::string& requestXml;      // the request's "ImpExpInterface" element, as the log keeps it
  msg::ImpExpInterface_Res Sonuc;     // the answer under construction
  arrayOfRecordID RelationRecordIDs;  // the records the log relates the message to
  // What the call's new log entries offer a repeated call (MessageLogEntry::replayOf); an answer
  // that the log cannot give back exactly is offered as nothing.
  std::optional<std::int32_t> replayOf = std::nullopt;
  // Set when the call may repeat a logged one (replay.h): how far back its original may be.
  std::optional<std::chrono::hours> replayWindow = std::nullopt;

  // The call's own connection. While an operation runs it is open with no transaction and APPINUSE
  // set; the operation begins, commits or rolls back its one transaction on it and leaves none open.
  // REQUIRES: the connection is open.
  db::Connection& TavroDB() const;
  // The keys held by the calls of this service instance.
  KeyLockTable& locks() const { return locks_; }
  // consoleTail() of the request.
  const std::string& tail() const { return tail_; }

  // Sets `result` "ER", appends the entry and writes the console line code + "-" + text + " " + tail.
  void refuse(std::string_view code, std::string_view text);
  // As refuse() but leaves `result` as it is (a notice or warning).
  void notice(std::string_view code, std::string_view text);
  // Appends the entry, sets `result` "OK" and writes "OK-" + text + " " + tail.
  void succeed(std::string_view text = kOkText);
  // Writes text + " " + tail.
  void console(std::string_view text) const;

  // Writes the message log of this request with the answer as it stands (type "IMPEXP", direction
  // "GELEN", the request's action code, XML, processType and webServiceReqId), the relation type
  // and record identities; messageId 0 = a new entry. Returns the entry's MessageID, 0 when the log
  // failed. REQUIRES: the connection is open and no transaction is open on it.
  // `afterCommit`: as MessageLogEntry::afterCommit.
  std::int32_t log(std::string_view relationType, const arrayOfRecordID& ids, std::int32_t messageId,
                   std::vector<db::Statement>* afterCommit = nullptr) const;

 private:
  TDraveltoWS& ws_;
  KeyLockTable& locks_;
  std::string tail_;
};

}  // namespace drv::service
