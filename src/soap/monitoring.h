// Monitoring paths of the endpoint, off unless the operator turns them on:
//   GET "/health"   200 "OK" while the listener runs and a database connection answers, else 503
//   GET "/metrics"  the process's counters (common/metrics.h) in the Prometheus text format
// Off, both paths get the service-information page like every other unknown path.
#pragma once

#include <functional>

namespace drv::soap {

struct Monitoring {
  bool enabled = false;
  // True iff a database connection answers. Runs on a call thread and may block for as long as a
  // connection attempt takes. Null: no database is configured, so the service is not healthy.
  std::function<bool()> databaseAnswers;
};

}  // namespace drv::soap
