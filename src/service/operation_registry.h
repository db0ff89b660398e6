// The table of action codes: which operation serves which `actionCode` of an `ImpExpInterface`
// request. The dispatcher routes through it and knows no operation by name; an operation is added
// by registering it, nothing else changes.
//
// This header and the call's depend only on the database layer and the message types, so that
// operations of any module can be written against Call.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/call.h"
#include "service/key_locks.h"

namespace drv::service {

// Builds the answer of one request in `Call::Sonuc`. Refusals and database failures are answers
// ("ER" with coded entries); an exception that escapes becomes a SOAP fault. Called from many
// threads at once.
using Operation = std::function<void(Call&)>;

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
  // How long a call's answer is given again to a copy of the call instead of running it again
  // (replay.h); none: never (the default).
  std::optional<std::chrono::hours> replayWindow() const { return replayWindow_; }
  void setReplayWindow(std::optional<std::chrono::hours> window) { replayWindow_ = window; }

  std::vector<std::string> actionCodes() const {
    std::vector<std::string> codes;
    for (const auto& [code, op] : table_) codes.push_back(code);
    return codes;
  }

 private:
  std::map<std::string, Operation, std::less<>> table_;
  std::shared_ptr<KeyLockTable> locks_ = std::make_shared<KeyLockTable>();
  std::optional<std::chrono::hours> replayWindow_;
};

}  // namespace drv::service
