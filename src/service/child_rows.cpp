/*
 * Matches entries to stored rows through text keys that are equal when the database would find the
 * values equal. The ChildRows constructor walks the row set once, and index() files each row's
 * position by key and by group; later calls move the row set's cursor to such a position and edit,
 * mark or append there. Keys from key() and from rowKey() are compared as plain strings, so both
 * must be built alike. Comparisons are shared by all threads through one map, guarded by gMutex.
 */
#include "service/child_rows.h"

#include <mutex>

#include "common/ascii.h"
#include "convert/Fonksiyonlar.h"
#include "db/live_first.h"
#include "db/sql_dialect.h"

namespace drv::service {
namespace {

std::mutex gMutex;
std::map<std::string, KeyComparison>& remembered() {
  static std::map<std::string, KeyComparison> byDatabase;
  return byDatabase;
}

// The lower-case partner of an upper-case letter of Latin-1 or Latin Extended-A; any other code
// point unchanged. The dotted and dotless i are the callers'.
char32_t lower(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  // Here capitals have even code points and their partner is the next one: 0x15E becomes 0x15F,
  // while 0x15F is odd and stays. The range also covers 0x130 and 0x131, so callers must deal with
  // those first. The next line is the odd-capital case: 0x179 becomes 0x17A.
  if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp % 2 == 0 ? cp + 1 : cp;
  if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return cp % 2 == 1 ? cp + 1 : cp;
  if (cp == 0x178) return 0xFF;
  return cp;
}
// Turkish: I pairs with ı, İ with i.
char32_t foldTurkish(char32_t cp) {
  if (cp == 'I') return 0x131;
  if (cp == 0x130) return 'i';
  return cp == 0x131 ? cp : lower(cp);
}
// Elsewhere I pairs with i; İ and ı stay letters of their own.
char32_t foldLatin(char32_t cp) {
  return cp == 0x130 || cp == 0x131 ? cp : lower(cp);
}

}  // namespace

KeyComparison KeyComparison::sqlServer(std::string_view collation) {
  const std::string name = upperAscii(collation);
  KeyComparison k;
  k.trimTrailingBlanks_ = true;
  k.foldCase_ = name.find("_CS") == std::string::npos && name.find("_BIN") == std::string::npos;
  k.turkish_ = name.starts_with("TURKISH");
  return k;
}

KeyComparison KeyComparison::of(db::Connection& c) {
  {
    // The lock ends with this block, before the query. remember() below takes the same
    // non-recursive mutex, so holding it on would deadlock. Two threads may both ask; the later
    // answer is stored.
    std::lock_guard lock(gMutex);
    auto it = remembered().find(c.identity());
    if (it != remembered().end()) return it->second;
  }
  if (c.dialect() != db::Dialect::SqlServer) return exact();
  std::optional<db::Field> name = c.scalar(db::sql::kSqlServerCollation);
  KeyComparison k = sqlServer(name ? name->asText() : std::string());
  remember(c, k);
  return k;
}

void KeyComparison::remember(const db::Connection& c, KeyComparison cmp) {
  std::lock_guard lock(gMutex);
  remembered().insert_or_assign(c.identity(), cmp);
}

void KeyComparison::forget(const db::Connection& c) {
  std::lock_guard lock(gMutex);
  remembered().erase(c.identity());
}

std::string KeyComparison::key(std::string_view text) const {
  if (trimTrailingBlanks_)
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!foldCase_) return std::string(text);
  return convert::mapCharacters(text, turkish_ ? foldTurkish : foldLatin);
}

ChildRows::ChildRows(db::Connection& c, std::string_view table, std::string_view identity,
                     std::string_view where, const db::Params& params, std::vector<KeyColumn> key,
                     std::string_view group)
    : ChildRows(c,
                db::RowSet::open(c, table, where, params, db::Lock::NoLock, db::liveFirstOrderBy(identity)),
                std::move(key), group) {}

ChildRows::ChildRows(db::Connection& c, db::RowSet rows, std::vector<KeyColumn> key, std::string_view group)
    : cmp_(KeyComparison::of(c)), columns_(std::move(key)), rows_(std::move(rows)), group_(group) {
  for (rows_.first(); !rows_.eof(); rows_.next()) index();
}

void ChildRows::index() {
  // try_emplace keeps an existing entry, so with duplicate keys the earliest position wins, which
  // is the live row given the live-first order. A row with a NULL key still joins its group.
  if (!keyIsNull()) first_.try_emplace(rowKey(), rows_.position());
  if (!group_.empty()) groups_[rows_.field(group_).asInt()].push_back(rows_.position());
}

bool ChildRows::keyIsNull() const {
  for (const KeyColumn& col : columns_)
    if (rows_.field(col.name).isNull()) return true;
  return false;
}

void ChildRows::markMissingOf(int32_t group, const std::set<std::string>& sent) {
  // The loop runs over the vector inside groups_. markDeleted() posts through rows_ and not
  // post(), so index() cannot grow that vector meanwhile.
  for (size_t i : rowsOf(group)) {
    rows_.seek(i);
    if (!sent.contains(rowKey())) markDeleted();
  }
}

const std::vector<size_t>& ChildRows::rowsOf(int32_t group) const {
  static const std::vector<size_t> kNone;
  auto it = groups_.find(group);
  return it == groups_.end() ? kNone : it->second;
}

std::string ChildRows::key(std::initializer_list<std::string_view> values) const {
  std::string k;
  for (std::string_view v : values) {
    // Separates columns, so ("ab", "c") and ("a", "bc") differ. Leading empty values add no
    // separator, yet with a fixed column count keys stay distinct: ("", "x") gives "x", ("x", "")
    // gives "x" plus the separator.
    if (!k.empty()) k += '\x1f';
    k += cmp_.key(v);
  }
  return k;
}

std::string ChildRows::rowKey() const {
  std::string k;
  for (const KeyColumn& col : columns_) {
    if (!k.empty()) k += '\x1f';
    const db::Field& f = rows_.field(col.name);
    // An integer is written in plain decimal, so a sent "7" matches a stored 7 but "07" does not.
    k += col.integer ? std::to_string(f.asInt()) : cmp_.key(f.asText());
  }
  return k;
}

void ChildRows::markDeleted() {
  if (db::markedDeleted(rows_)) return;  // marked already
  rows_.edit();
  rows_.set("deleted", db::Value::boolean(true));
  rows_.post();
}

bool ChildRows::editOrAppend(const std::string& key) {
  if (edit(key)) return false;
  append();
  return true;
}

bool ChildRows::seek(const std::string& key) {
  auto it = first_.find(key);
  if (it == first_.end()) return false;
  rows_.seek(it->second);
  return true;
}

bool ChildRows::edit(const std::string& key) {
  if (!seek(key)) return false;
  rows_.edit();
  appending_ = false;
  return true;
}

void ChildRows::append() {
  rows_.append();
  appending_ = true;
}

void ChildRows::post() {
  rows_.post();
  // Indexed only after the values are set, since the key is read from the row. An edited row is
  // skipped: indexing it again would list its position twice in its group.
  if (appending_) index();
  appending_ = false;
}

}  // namespace drv::service
