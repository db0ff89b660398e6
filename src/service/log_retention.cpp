#include "service/log_retention.h"

#include <thread>
#include <vector>

namespace drv::service {
namespace {

// The next batch after `after`, walking the primary key so that each batch starts where the last
// ended instead of scanning the table from its beginning (MessageTime has no index).
std::string nextBatchSql(db::Dialect d, int entries) {
  std::string n = std::to_string(entries);
  if (d == db::Dialect::SqlServer)
    return "SELECT TOP (" + n + ") MessageID FROM DRV_Message WHERE MessageID > ? AND MessageTime < ? " +
           "ORDER BY MessageID";
  return "SELECT MessageID FROM DRV_Message WHERE MessageID > ? AND MessageTime < ? ORDER BY MessageID "
         "LIMIT " +
         n;
}

std::string inList(std::size_t n) {
  std::string s = "(";
  for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s + ")";
}

}  // namespace

DateTime purgeLimit(int days) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 24 * 60 * 60;
  std::tm local{};
  localtime_r(&t, &local);
  return DateTime::fromTm(local);
}

PurgeResult purgeMessageLog(db::Connection& c, const DateTime& olderThan, const PurgeOptions& options) {
  PurgeResult r;
  const int entries = options.batchEntries > 0 ? options.batchEntries : 1;
  const db::Connection::StatementRender select = [entries](db::Dialect d) {
    return nextBatchSql(d, entries);
  };
  std::int32_t after = 0;
  try {
    for (;;) {
      if (options.stopRequested && options.stopRequested()) return r;
      db::Rows batch = c.query(select, {after, olderThan});
      if (batch.empty()) {
        r.complete = true;
        return r;
      }
      db::Params ids;
      ids.reserve(batch.size());
      for (std::size_t i = 0; i < batch.size(); ++i) ids.emplace_back(batch.at(i, 0).asInt());
      const std::string in = inList(ids.size());
      db::Transaction t(c);
      t.commitAfter({{"DELETE FROM DRV_MessageReturn WHERE MessageID IN " + in, ids},
                     {"DELETE FROM DRV_MessageRelation WHERE MessageID IN " + in, ids},
                     {"DELETE FROM DRV_Message WHERE MessageID IN " + in, ids}});
      r.entries += static_cast<std::int64_t>(ids.size());
      after = ids.back().integer();
      if (options.progress) options.progress(r.entries);
      if (options.pause.count() > 0) std::this_thread::sleep_for(options.pause);
    }
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

}  // namespace drv::service
