// The table of action codes: which operation serves which `actionCode` of an `ImpExpInterface`
// request. The dispatcher routes through it and knows no operation by name; an operation is added
// by registering it, nothing else changes.
//
// This header and the message log's depend only on the database layer and the message types, so
// that operations of any module can be written against CallContext.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "messages/DraveltoWSIntf.h"
#include "service/key_locks.h"
#include "service/message_log.h"

namespace drv::service {

// The answers of a database failure, wherever in the frame it happens.
inline constexpr const char* kDatabaseErrorCode = "002";
inline constexpr const char* kDatabaseErrorText = "Veri tabanı işlemi esnasında bir hata oluştu!";
inline constexpr const char* kNoConnectionText = "Veri tabanı bağlantısı kurulamadı!";

// `actionCode` + " - " + `webServiceReqId`: the ending of a call's console lines.
std::string consoleTail(const msg::ImpExpInterface& request);

// What an operation is given for one call.
struct CallContext {
  // The call's own connection: open, no transaction, APPINUSE set. The operation begins, commits or
  // rolls back its one transaction on it and must leave none open.
  db::Connection& TavroDB;
  const msg::ImpExpInterface& request;
  // The request's "ImpExpInterface" log element as XML text.
  const std::string& requestXml;
  // consoleTail() of the request.
  const std::string& tail;
  // The keys held by the calls of this service instance.
  KeyLockTable& locks;

  // Writes the message log for this request on TavroDB (type "IMPEXP", direction "GELEN", the
  // request's action code, XML, processType and webServiceReqId filled in) with `answer`, the
  // relation type and the record identities; messageId 0 = a new entry. Returns the entry's
  // MessageID, 0 when the log failed. Call it after the operation's transaction has ended.
  std::int32_t logMessage(std::string_view relationType, const arrayOfRecordID& RelationRecordIDs,
                          std::int32_t messageId, const msg::ImpExpInterface_Res& answer) const;
};

// Builds the answer of one request. Refusals and database failures are answers ("ER" with coded
// entries); an exception that escapes becomes a SOAP fault. Called from many threads at once.
using Operation = std::function<msg::ImpExpInterface_Res(CallContext&)>;

class OperationRegistry {
 public:
  // Registers `op` for `actionCode` (compared exactly, letter case included). Throws
  // std::invalid_argument for an empty code or a code already registered.
  OperationRegistry& add(std::string actionCode, Operation op) {
    if (actionCode.empty()) throw std::invalid_argument("empty action code");
    if (!op) throw std::invalid_argument("no operation for action code " + actionCode);
    if (!table_.emplace(actionCode, std::move(op)).second)
      throw std::invalid_argument("action code registered twice: " + actionCode);
    return *this;
  }

  // The operation of `actionCode`, or nullptr when none serves it.
  const Operation* find(std::string_view actionCode) const {
    auto it = table_.find(actionCode);
    return it == table_.end() ? nullptr : &it->second;
  }

  // The keys that the calls through this table hold (one table per service instance).
  KeyLockTable& locks() const { return *locks_; }

  std::vector<std::string> actionCodes() const {
    std::vector<std::string> codes;
    for (const auto& [code, op] : table_) codes.push_back(code);
    return codes;
  }

 private:
  std::map<std::string, Operation, std::less<>> table_;
  std::shared_ptr<KeyLockTable> locks_ = std::make_shared<KeyLockTable>();
};

}  // namespace drv::service
