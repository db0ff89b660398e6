// Mapping tables: how a message element lands in a column. A table is data, one row per column,
// read side by side with the mapping it implements; one loop applies it to a row set that the
// caller has put into append or edit state.
//
// A row is written when its update levels allow it (the update gate) and its presence test holds;
// an element that is absent leaves its column untouched. The value helpers below give the shared
// conversions: an empty decimal or date-time stores NULL, a date-time is stored in UTC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "common/decimal.h"
#include "db/db.h"

namespace drv::service {

// A level list: levels each closed by ";" ("1;", "1;2;", "2;3;", "1;2;3;"), read once where the
// list is written. Each run of characters closed by ";" is an entry; what follows the last ";" is
// not. An empty list holds every level.
class LevelList {
 public:
  constexpr LevelList() = default;
  constexpr LevelList(const char* text) : LevelList(std::string_view(text)) {}
  constexpr LevelList(std::string_view text) : every_(text.empty()) {
    size_t start = 0;
    for (size_t semi = text.find(';'); semi != std::string_view::npos; semi = text.find(';', start)) {
      const std::string_view entry = text.substr(start, semi - start);
      // The decimal text of a level 0..31, as the level would print; any other entry names no level.
      int level = 0;
      bool number = !entry.empty() && entry.size() <= 2 && !(entry.size() == 2 && entry[0] == '0');
      for (char ch : entry) {
        number = number && ch >= '0' && ch <= '9';
        level = level * 10 + (ch - '0');
      }
      if (number && level < 32) mask_ |= 1u << level;
      start = semi + 1;
    }
  }
  constexpr bool holds(int level) const {
    return every_ || (level >= 0 && level < 32 && (mask_ >> level & 1u) != 0);
  }

 private:
  bool every_ = true;
  std::uint32_t mask_ = 0;
};

// Which update levels may write a field. `status` 0 is a new record (every field is written),
// 1 an update at `level`.
struct UpdateGate {
  int status = 0;
  int level = 1;

  // True for a new record; for an update, when `levels` holds `level`.
  constexpr bool allows(LevelList levels) const { return status != 1 || levels.holds(level); }
};

template <class Source>
struct ColumnMapping {
  std::string_view column;
  LevelList levels;                            // empty: at every level
  std::function<bool(const Source&)> present;  // empty: always present
  std::function<db::Value(const Source&)> value;
};

template <class Source>
struct MappingTable {
  std::string_view table;  // the table the rows are written to
  std::vector<ColumnMapping<Source>> rows;
};

// Writes every row of `mapping` that `gate` and its presence test allow into the pending row.
template <class Source>
void applyMapping(db::RowSet& row, const Source& source, const MappingTable<Source>& mapping,
                  const UpdateGate& gate) {
  for (const ColumnMapping<Source>& m : mapping.rows) {
    if (!gate.allows(m.levels)) continue;
    if (m.present && !m.present(source)) continue;
    row.set(m.column, m.value(source));
  }
}

// The columns a mapping writes, for the check that each exists in the schema description.
struct MappedColumns {
  std::string_view table;
  std::vector<std::string_view> columns;
};
template <class Source>
MappedColumns mappedColumns(const MappingTable<Source>& mapping) {
  MappedColumns out{mapping.table, {}};
  for (const auto& m : mapping.rows) out.columns.push_back(m.column);
  return out;
}

// ---- shared conversions -------------------------------------------------------------------------

// An exact decimal; NULL when the element carried no value.
inline db::Value decimalOrNull(const std::optional<Decimal>& d) {
  return d ? db::Value(*d) : db::Value();
}
// The UTC value of a date-time; NULL when the element carried no value.
inline db::Value utcOrNull(const std::optional<DateTime>& t) {
  return t ? db::Value(t->toUtc()) : db::Value();
}
// Booleans stored as the texts "1" / "0".
inline db::Value flagText(bool b) {
  return db::Value(b ? "1" : "0");
}

// Row builders for the common shapes: the member as sent, guarded by its presence flag.
template <class Source, class T>
ColumnMapping<Source> asSent(std::string_view column, std::string_view levels, T Source::*member,
                             bool Source::*flag) {
  return {column, levels, [flag](const Source& s) { return s.*flag; },
          [member](const Source& s) { return db::Value(s.*member); }};
}
template <class Source>
ColumnMapping<Source> decimalColumn(std::string_view column, std::string_view levels,
                                    std::optional<Decimal> Source::*member, bool Source::*flag) {
  return {column, levels, [flag](const Source& s) { return s.*flag; },
          [member](const Source& s) { return decimalOrNull(s.*member); }};
}
template <class Source>
ColumnMapping<Source> utcColumn(std::string_view column, std::string_view levels,
                                std::optional<DateTime> Source::*member, bool Source::*flag) {
  return {column, levels, [flag](const Source& s) { return s.*flag; },
          [member](const Source& s) { return utcOrNull(s.*member); }};
}

}  // namespace drv::service
