// Rows of one table read once by a call and then found in memory by an integer key, as a read by
// that key ordered live first (db/live_first.h) would find them at that moment: after this call's
// own posts, so a row the call marked deleted gives way to a live row of the same key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace drv::followup {

class KeyedRows {
 public:
  using Key = std::vector<int32_t>;  // one value per key column, in order

  // `keyColumns`: integer columns; a row with a NULL among them is found by no key.
  KeyedRows(db::RowSet rows, std::vector<std::string> keyColumns);

  db::RowSet& rows() { return rows_; }
  // Makes the live-first row of `key` current; false (position unchanged) when there is none.
  bool seek(const Key& key);
  // Starts a new row with the key columns set to `key`.
  void append(const Key& key);
  // Posts the pending row; an appended row becomes one of its key's rows.
  void post();

 private:
  db::RowSet rows_;
  std::vector<std::string> columns_;
  std::map<Key, std::vector<size_t>> byKey_;  // positions in rows_
  std::optional<Key> appending_;
};

}  // namespace drv::followup
