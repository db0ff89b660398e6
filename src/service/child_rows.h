// The child rows of one parent (an invoice's additional fields, partners, costs, lines), matched to
// the entries of a message by their natural key within the parent.
//
// Keys are compared as the database compares them: a key the database finds equal to a stored one
// is that row, whatever its bytes. On SQL Server the usual collations ignore letter case and
// trailing blanks ("FRT" stored and "frt " sent are one row); SQLite and PostgreSQL compare text
// exactly.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace drv::service {

// How the database compares two texts of a key column, as a text that is equal for two keys exactly
// when the database finds them equal.
class KeyComparison {
 public:
  // Byte for byte (SQLite, PostgreSQL's varchar).
  static KeyComparison exact() { return {}; }
  // SQL Server under the collation of that name: trailing blanks never count; letter case counts
  // under a case-sensitive (_CS) or binary (_BIN, _BIN2) collation and is ignored otherwise, with
  // Turkish collations pairing I with ı and İ with i. Case is folded for the letters of Latin-1 and
  // Latin Extended-A (the Turkish letters among them); other letters compare as sent.
  static KeyComparison sqlServer(std::string_view collation);
  // The comparison of the connection's database; on SQL Server its collation is asked once per
  // database (connection identity) and remembered for the process.
  static KeyComparison of(db::Connection& c);
  // Makes `cmp` the comparison of the connection's database for the rest of the process.
  static void remember(const db::Connection& c, KeyComparison cmp);
  // Drops what was remembered for the connection's database: the next of() asks again.
  static void forget(const db::Connection& c);

  std::string key(std::string_view text) const;

 private:
  bool trimTrailingBlanks_ = false;
  bool foldCase_ = false;
  bool turkish_ = false;
};

// The rows of one table that `where` selects, read once, with the first row per key live-first (a
// live row before a deleted one, then the lowest identity), as a read by that key would return it.
// A row with a NULL key column is no row of any key (a read by key never returns it).
class ChildRows {
 public:
  struct KeyColumn {
    std::string_view name;
    bool integer = false;  // compared as a number; otherwise as text, under the database's comparison
  };

  // `group` names an integer column (the parent's identity when the rows of many parents are read
  // at once) by which markMissingOf() and rowsOf() take the rows apart; empty for none.
  ChildRows(db::Connection& c, std::string_view table, std::string_view identity, std::string_view where,
            const db::Params& params, std::vector<KeyColumn> key, std::string_view group = {});
  // Over rows already read live-first, or over none (db::RowSet::forAppend) for a parent that this
  // call has just added and that nothing can refer to yet.
  ChildRows(db::Connection& c, db::RowSet rows, std::vector<KeyColumn> key, std::string_view group = {});

  // The key of sent values, one per key column in order (an integer column: its decimal text).
  std::string key(std::initializer_list<std::string_view> values) const;

  // Marks deleted every row that `only` accepts and whose key is not in `sent` (keys from key()).
  template <class Only>
  void markMissing(const std::set<std::string>& sent, Only only) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      rows_.seek(i);
      if (!only(rows_) || sent.contains(rowKey())) continue;
      markDeleted();
    }
  }
  void markMissing(const std::set<std::string>& sent) {
    markMissing(sent, [](const db::RowSet&) { return true; });
  }
  // Marks deleted every row of `group` whose key is not in `sent`.
  void markMissingOf(int32_t group, const std::set<std::string>& sent);
  // The positions in row() of the rows of `group`, appended ones included.
  const std::vector<size_t>& rowsOf(int32_t group) const;

  // Puts the first row of `key` into edit state, or appends a row when there is none. Returns
  // true when it appended.
  bool editOrAppend(const std::string& key);
  // Puts the first row of `key` into edit state; false (nothing changed) when there is none.
  bool edit(const std::string& key);
  // Makes the first row of `key` the current row; false (nothing changed) when there is none.
  bool seek(const std::string& key);
  // Starts a new row; post() makes it the first of its key.
  void append();
  // Posts the pending row; an appended row becomes the first of its key.
  void post();
  // Posts from now on are queued on the connection and written together (db::RowSet::deferPosts).
  void deferPosts() { rows_.deferPosts(); }
  db::RowSet& row() { return rows_; }

 private:
  std::string rowKey() const;
  bool keyIsNull() const;
  // Enters the current row in first_ (unless its key has a first row) and in its group.
  void index();
  void markDeleted();

  KeyComparison cmp_;
  std::vector<KeyColumn> columns_;
  db::RowSet rows_;
  std::map<std::string, size_t> first_;
  std::string group_;
  std::map<int32_t, std::vector<size_t>> groups_;
  bool appending_ = false;
};

}  // namespace drv::service
