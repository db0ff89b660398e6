#include "joborder/stored_rows.h"

namespace drv::joborder {

bool keyEquals(const db::RowSet& row, std::string_view column, std::string_view sent,
               const service::KeyComparison& cmp) {
  const db::Field& f = row.field(column);
  return !f.isNull() && cmp.key(f.raw()) == cmp.key(sent);
}

}  // namespace drv::joborder
