#include "joborder/stored_rows.h"

#include <optional>
#include <tuple>

namespace drv::joborder {

bool keyEquals(const db::RowSet& row, std::string_view column, std::string_view sent,
               const service::KeyComparison& cmp) {
  const db::Field& f = row.field(column);
  return !f.isNull() && cmp.key(f.raw()) == cmp.key(sent);
}

bool markedDeleted(const db::RowSet& row) {
  const db::Field& d = row.field("deleted");
  return !d.isNull() && d.asInt() == 1;
}

bool seekLiveFirst(db::RowSet& rows, const std::function<bool(const db::RowSet&)>& matches) {
  const size_t at = rows.position();
  std::optional<std::tuple<bool, int32_t, size_t>> best;  // (deleted, identity, position)
  for (rows.first(); !rows.eof(); rows.next()) {
    if (!matches(rows)) continue;
    const std::tuple<bool, int32_t, size_t> candidate{markedDeleted(rows), rows.identity(), rows.position()};
    if (!best || candidate < *best) best = candidate;
  }
  rows.seek(best ? std::get<2>(*best) : at);
  return best.has_value();
}

}  // namespace drv::joborder
