#include "followup/keyed_rows.h"

#include <tuple>

#include "db/live_first.h"

namespace drv::followup {

KeyedRows::KeyedRows(db::RowSet rows, std::vector<std::string> keyColumns)
    : rows_(std::move(rows)), columns_(std::move(keyColumns)) {
  for (rows_.first(); !rows_.eof(); rows_.next()) {
    Key key;
    for (const std::string& column : columns_) {
      const db::Field& f = rows_.field(column);
      if (f.isNull()) break;
      key.push_back(f.asInt());
    }
    if (key.size() == columns_.size()) byKey_[key].push_back(rows_.position());
  }
}

bool KeyedRows::seek(const Key& key) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return false;
  const std::vector<size_t>& at = it->second;
  if (at.size() == 1) {
    rows_.seek(at.front());
    return true;
  }
  std::optional<std::tuple<bool, int32_t, size_t>> best;  // (deleted, identity, position)
  for (size_t position : at) {
    rows_.seek(position);
    const std::tuple<bool, int32_t, size_t> candidate{db::markedDeleted(rows_), rows_.identity(), position};
    if (!best || candidate < *best) best = candidate;
  }
  rows_.seek(std::get<2>(*best));
  return true;
}

void KeyedRows::append(const Key& key) {
  rows_.append();
  for (size_t i = 0; i < columns_.size(); ++i) rows_.set(columns_[i], db::Value(key[i]));
  appending_ = key;
}

void KeyedRows::post() {
  rows_.post();
  if (appending_) byKey_[*appending_].push_back(rows_.position());
  appending_.reset();
}

}  // namespace drv::followup
