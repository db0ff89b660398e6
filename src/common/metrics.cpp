/*
 * Sorts finished calls into counters and renders the whole registry as text for a Prometheus
 * scrape. A caller turns its operation and action code into an index with actionIndex, then hands
 * that index to callEnded together with the result and the duration. The label arrays in the
 * header fix both the array sizes and the order of the output, so an index means the same when
 * counting and when printing. All updates and reads are relaxed, so one scrape may mix values from
 * slightly different moments.
 */
#include "common/metrics.h"

#include <cstdio>

namespace drv::metrics {
namespace {

// These three positions are counted from the end of kActionLabels: 11, 12 and 13 of its 14
// entries. New action codes must therefore go in front of "ServiceTest", and the last three labels
// must keep their order.
constexpr std::size_t kOther = kActionLabels.size() - 2;
constexpr std::size_t kNone = kActionLabels.size() - 1;
constexpr std::size_t kServiceTest = kActionLabels.size() - 3;

// Seconds as Prometheus reads them: shortest round-trip form, never in a locale's notation.
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", s);
  return buf;
}

// The help text is copied without escaping, so it must hold no line break or backslash.
void header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Labels arrive ready-made as name="value" pairs; an empty string leaves out the braces
// altogether.
void sample(std::string& out, std::string_view name, std::string_view labels, std::string value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(value).append("\n");
}

}  // namespace

std::size_t actionIndex(std::string_view operation, std::string_view actionCode) {
  if (operation.empty()) return kNone;
  if (operation == "ServiceTest") return kServiceTest;
  // The search stops before the three special labels, so an action code spelled "none" or
  // "ServiceTest" counts as other. "GPI" gives 2, an unknown code gives 12.
  for (std::size_t i = 0; i < kServiceTest; ++i)
    if (kActionLabels[i] == actionCode) return i;
  return kOther;
}

// Must follow exactly one callStarted, because it lowers the in-progress gauge that callStarted
// raised.
void ServiceMetrics::callEnded(std::size_t action, CallResult result, std::chrono::nanoseconds took) {
  // An index out of range is counted as other instead of writing past the array.
  if (action >= kActionLabels.size()) action = kOther;
  calls_[action][static_cast<std::size_t>(result)].fetch_add(1, std::memory_order_relaxed);
  double s = std::chrono::duration<double>(took).count();
  // Finds the first bound that is not below the duration, so a bound belongs to its own bucket, as
  // "le" requires. 0.03 s passes 0.005, 0.01 and 0.025 and lands in index 3 (0.05); 40 s passes
  // all twelve and lands in index 12, "+Inf".
  std::size_t b = 0;
  while (b < kLatencyBuckets.size() && s > kLatencyBuckets[b]) ++b;
  latencyBuckets_[b].fetch_add(1, std::memory_order_relaxed);
  // A negative duration adds zero; cast to unsigned it would add an enormous number.
  latencySumNs_.fetch_add(static_cast<std::uint64_t>(took.count() > 0 ? took.count() : 0),
                          std::memory_order_relaxed);
  callsInProgress_.fetch_sub(1, std::memory_order_relaxed);
}

std::string ServiceMetrics::prometheusText() const {
  std::string out;
  out.reserve(8192);
  auto load = [](const auto& a) { return std::to_string(a.load(std::memory_order_relaxed)); };

  header(out, "draveltows_soap_calls_total", "counter",
         "SOAP calls answered, by action code (ServiceTest, other, none: no operation reached) and result.");
  // Each pair of labels is printed even at zero, so every series exists from the first scrape on.
  for (std::size_t a = 0; a < kActionLabels.size(); ++a)
    for (std::size_t r = 0; r < kResultLabels.size(); ++r)
      sample(
          out, "draveltows_soap_calls_total",
          "action=\"" + std::string(kActionLabels[a]) + "\",result=\"" + std::string(kResultLabels[r]) + "\"",
          load(calls_[a][r]));

  // Buckets are kept apart and summed here, so that a scrape never sees a bucket below its predecessor.
  header(out, "draveltows_soap_call_duration_seconds", "histogram",
         "Time from taking a call slot to the finished answer.");
  std::uint64_t cumulative = 0;
  // Runs one step past the bounds to take in the "+Inf" slot. Stored counts 2, 0, 3 come out as 2,
  // 2, 5.
  for (std::size_t b = 0; b <= kLatencyBuckets.size(); ++b) {
    cumulative += latencyBuckets_[b].load(std::memory_order_relaxed);
    std::string le = b < kLatencyBuckets.size() ? seconds(kLatencyBuckets[b]) : "+Inf";
    sample(out, "draveltows_soap_call_duration_seconds_bucket", "le=\"" + le + "\"",
           std::to_string(cumulative));
  }
  sample(out, "draveltows_soap_call_duration_seconds_sum", "",
         seconds(static_cast<double>(latencySumNs_.load(std::memory_order_relaxed)) / 1e9));
  // Reuses the running sum instead of a separate counter, so the count equals the "+Inf" bucket of
  // the same scrape.
  sample(out, "draveltows_soap_call_duration_seconds_count", "", std::to_string(cumulative));

  header(out, "draveltows_soap_calls_in_progress", "gauge", "SOAP calls running now.");
  sample(out, "draveltows_soap_calls_in_progress", "", load(callsInProgress_));
  header(out, "draveltows_soap_busy_refusals_total", "counter",
         "SOAP calls answered 503 because the limit of calls in progress was reached.");
  sample(out, "draveltows_soap_busy_refusals_total", "", load(busyRefusals_));
  header(out, "draveltows_refused_connections_total", "counter",
         "Connections refused: address on no list of allowed clients, address not allowed for the path "
         "asked for, no acceptable client certificate.");
  for (std::size_t r = 0; r < kRefusalLabels.size(); ++r)
    sample(out, "draveltows_refused_connections_total", "reason=\"" + std::string(kRefusalLabels[r]) + "\"",
           load(refusedConnections_[r]));
  header(out, "draveltows_db_connections_in_use", "gauge", "Database connections held by calls now.");
  sample(out, "draveltows_db_connections_in_use", "", load(connectionsInUse_));
  header(out, "draveltows_db_connections_broken_total", "counter",
         "Database connections that could not be opened or were found broken.");
  sample(out, "draveltows_db_connections_broken_total", "", load(connectionsBroken_));
  header(out, "draveltows_message_log_write_failures_total", "counter",
         "Message-log entries that could not be written.");
  sample(out, "draveltows_message_log_write_failures_total", "", load(logWritesFailed_));
  header(out, "draveltows_db_errors_total", "counter",
         "Database errors that failed a call, by kind: connection lost, lock timeout, deadlock, constraint, "
         "statement timeout, other.");
  for (std::size_t k = 0; k < kDbErrorLabels.size(); ++k)
    sample(out, "draveltows_db_errors_total", "kind=\"" + std::string(kDbErrorLabels[k]) + "\"",
           load(dbErrors_[k]));
  header(out, "draveltows_monitor_login_failures_total", "counter",
         "Requests to the monitor pages refused for a wrong user or password.");
  sample(out, "draveltows_monitor_login_failures_total", "", load(monitorLoginFailures_));
  return out;
}

// The local static is built on the first call, and the language makes that initialisation safe
// between threads.
ServiceMetrics& process() {
  static ServiceMetrics m;
  return m;
}

}  // namespace drv::metrics
