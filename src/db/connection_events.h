// What a holder of database connections reports for monitoring: whoever hands connections to calls
// (the per-call service object, a pool) says when one is lent out, given back, or found broken (could
// not be opened, or failed and was discarded). Counting only; never throws.
#pragma once

#include "common/metrics.h"

namespace drv::db::events {

inline void connectionTaken() {
  metrics::process().connectionTaken();
}
inline void connectionReturned() {
  metrics::process().connectionReturned();
}
inline void connectionBroken() {
  metrics::process().connectionBroken();
}

}  // namespace drv::db::events
