// Counters of the running service for monitoring, served in the Prometheus text format when the
// operator turns monitoring on. Always counted (every update is one relaxed atomic operation, so
// counting costs nothing worth switching off); one registry per process.
//
// Thread-safety: every method may be called from any thread at any time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace drv::metrics {

enum class CallResult { OK, ER, Fault };

// Label values of a SOAP call: the action codes, "ServiceTest", "other" (an action code that is not
// one of these, or none) and "none" (no operation was reached: the envelope was refused).
inline constexpr std::array<std::string_view, 14> kActionLabels{
    "I", "IU", "GPI", "IC", "J", "JU", "JC", "R", "DC", "BWH", "UBWH", "ServiceTest", "other", "none"};
inline constexpr std::array<std::string_view, 3> kResultLabels{"OK", "ER", "fault"};
// Why a connection was refused: its address is on no list of allowed clients (closed before TLS); its
// address may not reach the path it asked for (403: a monitoring path, or any other); the handshake
// found no acceptable client certificate.
enum class Refusal { Address, Path, ClientCertificate };
inline constexpr std::array<std::string_view, 3> kRefusalLabels{"address", "path", "client_certificate"};
// Kinds of database errors that failed a call.
enum class DbErrorKind { ConnectionLost, LockTimeout, Deadlock, Constraint, StatementTimeout, Other };
inline constexpr std::array<std::string_view, 6> kDbErrorLabels{
    "connection_lost", "lock_timeout", "deadlock", "constraint", "statement_timeout", "other"};
// Upper bounds of the latency histogram, in seconds; the last bucket ("+Inf") is implicit.
inline constexpr std::array<double, 12> kLatencyBuckets{0.005, 0.01, 0.025, 0.05, 0.1,  0.25,
                                                        0.5,   1.0,  2.5,   5.0,  10.0, 30.0};

// The index into kActionLabels for a call: `operation` "ServiceTest" or "osImpExpInterface" with its
// `actionCode`; an empty operation is "none".
std::size_t actionIndex(std::string_view operation, std::string_view actionCode);

class ServiceMetrics {
 public:
  // A SOAP call entered an operation slot / left it with its result and time.
  void callStarted() { callsInProgress_.fetch_add(1, std::memory_order_relaxed); }
  void callEnded(std::size_t action, CallResult result, std::chrono::nanoseconds took);
  // A call refused with 503 because the limit of calls in progress was reached.
  void busyRefused() { busyRefusals_.fetch_add(1, std::memory_order_relaxed); }

  void connectionRefused(Refusal why) {
    refusedConnections_[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t refusedConnections(Refusal why) const {
    return refusedConnections_[static_cast<std::size_t>(why)].load(std::memory_order_relaxed);
  }

  // Database connections held by calls (and pooled ones lent out): taken, given back, broken
  // (could not be opened, or found unusable and discarded).
  void connectionTaken() { connectionsInUse_.fetch_add(1, std::memory_order_relaxed); }
  void connectionReturned() { connectionsInUse_.fetch_sub(1, std::memory_order_relaxed); }
  void connectionBroken() { connectionsBroken_.fetch_add(1, std::memory_order_relaxed); }

  // A message-log entry that could not be written.
  void logWriteFailed() { logWritesFailed_.fetch_add(1, std::memory_order_relaxed); }

  // A database error that failed a call.
  void dbError(DbErrorKind kind) {
    dbErrors_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t dbErrors(DbErrorKind kind) const {
    return dbErrors_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
  }

  // A request to the monitor pages with a wrong user or password (or none where one was sent).
  void monitorLoginFailed() { monitorLoginFailures_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t monitorLoginFailures() const { return monitorLoginFailures_.load(std::memory_order_relaxed); }

  // Every metric in the Prometheus text exposition format (version 0.0.4).
  std::string prometheusText() const;

  std::uint64_t calls(std::size_t action, CallResult result) const {
    return calls_[action][static_cast<std::size_t>(result)].load(std::memory_order_relaxed);
  }
  std::int64_t connectionsInUse() const { return connectionsInUse_.load(std::memory_order_relaxed); }
  std::int64_t callsInProgress() const { return callsInProgress_.load(std::memory_order_relaxed); }

 private:
  using Counter = std::atomic<std::uint64_t>;
  std::array<std::array<Counter, kResultLabels.size()>, kActionLabels.size()> calls_{};
  std::array<Counter, kLatencyBuckets.size() + 1> latencyBuckets_{};  // not cumulative; last is +Inf
  Counter latencySumNs_{0};
  std::atomic<std::int64_t> callsInProgress_{0};
  Counter busyRefusals_{0};
  std::array<Counter, kRefusalLabels.size()> refusedConnections_{};
  std::atomic<std::int64_t> connectionsInUse_{0};
  Counter connectionsBroken_{0};
  Counter logWritesFailed_{0};
  std::array<Counter, kDbErrorLabels.size()> dbErrors_{};
  Counter monitorLoginFailures_{0};
};

// The process's registry.
ServiceMetrics& process();

}  // namespace drv::metrics
