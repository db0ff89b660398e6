// Rows read once and found again in memory by a key, as a read by that key would find them at that
// moment: after this call's own posts, with the database's comparison of texts.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "service/child_rows.h"

namespace drv::joborder {

// Whether the text column of the current row equals `sent` as the database compares them in a
// condition on the column: a NULL column equals nothing.
bool keyEquals(const db::RowSet& row, std::string_view column, std::string_view sent,
               const service::KeyComparison& cmp);

// Row-set reads gathered from the steps that need them and opened together (db::RowSet::openAll:
// one round trip where the database layer makes one); each read's rows go to the step's taker.
class ReadBatch {
 public:
  using Taker = std::function<void(db::RowSet)>;
  void add(db::RowSet::Query query, Taker take);
  bool empty() const { return queries_.empty(); }
  // Opens every read added and hands each its rows, in the order added; then holds none.
  void open(db::Connection& c);

 private:
  std::vector<db::RowSet::Query> queries_;
  std::vector<Taker> takers_;
};

}  // namespace drv::joborder
