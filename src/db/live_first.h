// "The first row by its business key, deleted rows included": several rows may carry one key (a
// cancelled row and its live successor, or duplicates written by older programs). The row chosen
// is a live one (`deleted` NULL or not 1) before a deleted one, then the lowest identity; a
// deleted row is chosen only when no live row exists. Every such read goes through here, so an
// operation can never mark, revive or read a deleted duplicate while the live row stays untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "db/db.h"

namespace drv::db {

// The condition that holds for a live row: `deleted` NULL or not 1, as markedDeleted() judges a row
// already read. `alias` qualifies the column ("il" gives "il.deleted"); empty for an unaliased table.
inline std::string liveRow(std::string_view alias = {}) {
  const std::string d = alias.empty() ? std::string("deleted") : std::string(alias) + ".deleted";
  return "(" + d + " <> 1 OR " + d + " IS NULL)";
}

// ORDER BY terms (without the keywords) that put the live-first row first. `alias` qualifies the
// columns ("il" gives "il.deleted"); empty for an unaliased table.
inline std::string liveFirstOrderBy(std::string_view identityColumn, std::string_view alias = {}) {
  std::string a = alias.empty() ? std::string() : std::string(alias) + ".";
  return "CASE WHEN " + a + "deleted = 1 THEN 1 ELSE 0 END, " + a + std::string(identityColumn);
}

// The identity of the row that a live-first read of `table` by `keyColumn` puts first, as an SQL
// expression that is NULL when no row has the key: a read of the rows that refer to that row can
// then go with the read of the row itself. Both of its parameters are the key.
inline std::string liveFirstIdentity(std::string_view table, std::string_view identityColumn,
                                     std::string_view keyColumn) {
  const std::string rows = "(SELECT MIN(" + std::string(identityColumn) + ") FROM " + std::string(table) +
                           " WITH (NOLOCK) WHERE " + std::string(keyColumn) + " = ?";
  return "COALESCE(" + rows + " AND " + liveRow() + "), " + rows + "))";
}

// The rows of `table` matching `where`, deleted rows included, live-first row first.
inline RowSet openLiveFirst(Connection& c, std::string_view table, std::string_view identityColumn,
                            std::string_view where, const Params& params, Lock lock = Lock::NoLock) {
  return RowSet::open(c, table, where, params, lock, liveFirstOrderBy(identityColumn));
}

// Whether a `deleted` value marks its row deleted: 1 (NULL and any other value count as live).
inline bool markedDeleted(const Field& deleted) {
  return !deleted.isNull() && deleted.asInt() == 1;
}
inline bool markedDeleted(const RowSet& row) {
  return markedDeleted(row.field("deleted"));
}

// The same choice among rows already read: makes the live-first row among those `matches` accepts
// the current row of `rows`, judged on the rows as they stand now (this call's own posts
// included). False, and the position unchanged, when no row matches.
template <class Matches>
bool seekLiveFirst(RowSet& rows, Matches matches) {
  const size_t at = rows.position();
  std::optional<std::tuple<bool, int32_t, size_t>> best;  // (deleted, identity, position)
  for (rows.first(); !rows.eof(); rows.next()) {
    if (!matches(static_cast<const RowSet&>(rows))) continue;
    const std::tuple<bool, int32_t, size_t> candidate{markedDeleted(rows), rows.identity(), rows.position()};
    if (!best || candidate < *best) best = candidate;
  }
  rows.seek(best ? std::get<2>(*best) : at);
  return best.has_value();
}

}  // namespace drv::db
