// Rows read once and found again in memory by a key, as a read by that key would find them at that
// moment: after this call's own posts, with the database's comparison of texts.
#pragma once

#include <functional>
#include <string_view>

#include "db/db.h"
#include "service/child_rows.h"

namespace drv::joborder {

// Whether the text column of the current row equals `sent` as the database compares them in a
// condition on the column: a NULL column equals nothing.
bool keyEquals(const db::RowSet& row, std::string_view column, std::string_view sent,
               const service::KeyComparison& cmp);

// Whether the current row's `deleted` is 1 (NULL and any other value count as live).
bool markedDeleted(const db::RowSet& row);

// Makes the first row that `matches` accepts the current row of `rows`: a live one (`deleted`
// NULL or not 1) before a deleted one, then the lowest identity, judged on the rows as they stand
// now. False, and the position unchanged, when no row matches.
bool seekLiveFirst(db::RowSet& rows, const std::function<bool(const db::RowSet&)>& matches);

}  // namespace drv::joborder
