#include "joborder/stored_rows.h"

#include <utility>

namespace drv::joborder {

bool keyEquals(const db::RowSet& row, std::string_view column, std::string_view sent,
               const service::KeyComparison& cmp) {
  const db::Field& f = row.field(column);
  return !f.isNull() && cmp.key(f.raw()) == cmp.key(sent);
}

void ReadBatch::add(db::RowSet::Query query, Taker take) {
  queries_.push_back(std::move(query));
  takers_.push_back(std::move(take));
}

void ReadBatch::open(db::Connection& c) {
  if (queries_.empty()) return;
  std::vector<db::RowSet::Query> queries = std::move(queries_);
  std::vector<Taker> takers = std::move(takers_);
  queries_.clear();
  takers_.clear();
  std::vector<db::RowSet> rows;
  if (queries.size() == 1) {
    const db::RowSet::Query& q = queries.front();
    rows.push_back(db::RowSet::open(c, q.table, q.where, q.params, q.lock, q.orderBy));
  } else {
    rows = db::RowSet::openAll(c, queries);
  }
  for (size_t i = 0; i < rows.size(); ++i) takers[i](std::move(rows[i]));
}

}  // namespace drv::joborder
