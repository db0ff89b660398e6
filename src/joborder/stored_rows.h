// Rows read once and found again in memory by a key, as a read by that key would find them at that
// moment: after this call's own posts, with the database's comparison of texts.
#pragma once

#include <string_view>

#include "db/db.h"
#include "service/child_rows.h"

namespace drv::joborder {

// Whether the text column of the current row equals `sent` as the database compares them in a
// condition on the column: a NULL column equals nothing.
bool keyEquals(const db::RowSet& row, std::string_view column, std::string_view sent,
               const service::KeyComparison& cmp);

}  // namespace drv::joborder
