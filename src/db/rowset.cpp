// Updatable row sets: rows of one table read whole, edited and appended one at a time.
#include "db/detail.h"
#include "db/sql_dialect.h"

namespace drv::db {

using detail::fieldOf;

RowSet RowSet::open(Connection& c, std::string_view table, std::string_view where, const Params& params,
                    Lock lock, std::string_view orderBy) {
  RowSet rs;
  rs.conn_ = &c;
  rs.info_ = &c.tableInfo(table);
  // ODBC: decimal columns through a text cast, exact whatever the driver makes of them.
  const bool odbc = c.backend() == Backend::ODBC;
  const TableInfo& info = *rs.info_;
  const Connection::StatementRender render = [&](Dialect d) {
    return sql::selectRows(info, where, lock, orderBy, d, odbc || d == Dialect::SqlServer);
  };
  const std::string q = render(c.dialect());
  rs.rows_ = c.run({q, params, detail::Read::RowsAsText, info.columns.size(), &render}).rows;
  return rs;
}

std::vector<RowSet> RowSet::openAll(Connection& c, const std::vector<Query>& queries) {
  const bool odbc = c.backend() == Backend::ODBC;
  std::vector<const TableInfo*> infos;
  std::vector<Statement> reads;
  std::vector<std::size_t> columns;
  for (const Query& q : queries) {
    infos.push_back(&c.tableInfo(q.table));
    reads.push_back({sql::selectRows(*infos.back(), q.where, q.lock, q.orderBy, c.dialect(),
                                     odbc || c.dialect() == Dialect::SqlServer),
                     q.params});
    columns.push_back(infos.back()->columns.size());
  }
  const Connection::StatementRender render = [&](Dialect d) {
    std::vector<Statement> as;
    for (std::size_t i = 0; i < queries.size(); ++i)
      as.push_back({sql::selectRows(*infos[i], queries[i].where, queries[i].lock, queries[i].orderBy, d,
                                    odbc || d == Dialect::SqlServer),
                    {}});
    return sql::readBatch(d, as);
  };
  std::vector<detail::Result> results = c.readAll(reads, columns, render);
  std::vector<RowSet> out(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    out[i].conn_ = &c;
    out[i].info_ = infos[i];
    out[i].rows_ = std::move(results[i].rows);
  }
  return out;
}

RowSet RowSet::tryOpen(Connection& c, std::string_view table, std::string_view where, const Params& params,
                       Lock lock, std::string_view orderBy) {
  try {
    return open(c, table, where, params, lock, orderBy);
  } catch (const std::exception& e) {
    RowSet rs;
    rs.conn_ = &c;
    rs.error_ = e.what();
    return rs;
  }
}

RowSet RowSet::forAppend(Connection& c, std::string_view table) {
  RowSet rs;
  rs.conn_ = &c;
  rs.info_ = &c.tableInfo(table);
  return rs;
}

void RowSet::requireOpen() const {
  if (!info_) throw DbError(error_.empty() ? "result set is not open" : error_);
}

const TableInfo& RowSet::info() const {
  requireOpen();
  return *info_;
}

size_t RowSet::size() const {
  requireOpen();
  return rows_.size();
}

bool RowSet::eof() const {
  requireOpen();
  return pos_ >= rows_.size();
}

std::vector<bool> RowSet::keyValues(Params& params) const {
  if (info_->primaryKey.empty()) throw DbError("table " + info_->name + " has no key to identify a row by");
  settle(pos_);
  std::vector<bool> isNull;
  for (const auto& k : info_->primaryKey) {
    const Field& f = rows_[pos_][static_cast<size_t>(info_->columnIndex(k))];
    isNull.push_back(f.isNull());
    if (f.isNull()) continue;
    // An identity key is bound as an integer: some drivers will not compare int to text.
    if (k == info_->identity)
      params.push_back(Value(f.asInt()));
    else
      params.push_back(Value(f.raw()));
  }
  return isNull;
}

void RowSet::remove() {
  if (eof()) throw DbError("no current row to delete in " + info_->name);
  cancel();
  if (landing_) {  // row indexes are about to move
    conn_->flushWrites();
    settle();
  }
  Params params;
  std::vector<bool> isNull = keyValues(params);
  long long n = conn_->execute(sql::deleteRow(info_->name, info_->primaryKey, isNull), params);
  if (n == 0) throw DbError("row cannot be located for deleting in " + info_->name);
  rows_.erase(rows_.begin() + static_cast<long>(pos_));
}

const Field& RowSet::field(std::string_view column) const {
  requireOpen();
  int idx = info_->columnIndex(column);
  if (idx < 0) throw DbError("unknown column " + std::string(column) + " in " + info_->name);
  if (mode_ != Mode::Browse) {
    const auto i = static_cast<size_t>(idx);
    if (changes_[i]) pending_[i] = fieldOf(Value(*changes_[i]));
    return pending_[i];
  }
  if (eof()) throw DbError("no current row in " + info_->name);
  if (landing_ && idx == info_->columnIndex(info_->identity)) settle(pos_);
  return rows_[pos_][static_cast<size_t>(idx)];
}

void RowSet::append() {
  requireOpen();
  mode_ = Mode::Append;
  pending_.assign(info_->columns.size(), Field());
  changes_.assign(info_->columns.size(), std::nullopt);
}

void RowSet::edit() {
  if (eof()) throw DbError("no current row to edit in " + info_->name);
  settle(pos_);
  mode_ = Mode::Edit;
  pending_ = rows_[pos_];
  changes_.assign(info_->columns.size(), std::nullopt);
}

void RowSet::set(std::string_view column, Value v) {
  requireOpen();
  if (mode_ == Mode::Browse) edit();
  int idx = info_->columnIndex(column);
  if (idx < 0) throw DbError("unknown column " + std::string(column) + " in " + info_->name);
  if (info_->columns[static_cast<size_t>(idx)] == info_->identity && !info_->identity.empty())
    throw DbError("identity column " + info_->identity + " cannot be written");
  // Kept once, as the value; read through field() it is copied into the pending row.
  changes_[static_cast<size_t>(idx)] = std::move(v);
}

void RowSet::cancel() {
  mode_ = Mode::Browse;
  changes_.clear();
  pending_.clear();
}

void RowSet::deferPosts() {
  requireOpen();
  if (!landing_) landing_ = std::make_shared<detail::Landing>();
}

void RowSet::settle() const {
  if (!landing_ || landing_->arrived.empty()) return;
  const auto id = static_cast<size_t>(info_->columnIndex(info_->identity));
  for (auto& [row, value] : landing_->arrived)
    if (row < rows_.size()) rows_[row][id] = std::move(value);
  landing_->arrived.clear();
}

void RowSet::settle(size_t row) const {
  if (!landing_) return;
  if (landing_->waiting.contains(row)) conn_->flushWrites();
  settle();
}

void RowSet::queuePost(const std::vector<size_t>& changed, Params& params) {
  if (conn_->writeError_) throw *conn_->writeError_;
  const bool append = mode_ == Mode::Append;
  std::vector<bool> keyIsNull;
  if (!append) keyIsNull = keyValues(params);
  const detail::WriteShape::Kind kind =
      append ? detail::WriteShape::Kind::Insert : detail::WriteShape::Kind::Update;
  auto sameShape = [&] {
    if (!shape_ || shape_->kind != kind || shape_->columns.size() != changed.size() ||
        shape_->keyIsNull != keyIsNull)
      return false;
    for (size_t k = 0; k < changed.size(); ++k)
      if (shape_->columns[k] != info_->columns[changed[k]] || shape_->kinds[k] != params[k].kind())
        return false;
    return true;
  };
  if (!sameShape()) {
    auto shape = std::make_shared<detail::WriteShape>();
    shape->kind = kind;
    shape->table = info_->name;
    for (size_t k = 0; k < changed.size(); ++k) {
      shape->columns.push_back(info_->columns[changed[k]]);
      shape->kinds.push_back(params[k].kind());
    }
    if (append) {
      shape->identity = info_->identity;
    } else {
      shape->keys = info_->primaryKey;
      shape->keyIsNull = keyIsNull;
    }
    shape->sql = shape->render(conn_->dialect());
    shape_ = std::move(shape);
  }
  // The row shows the values at once; the statement keeps its own copy until it is written.
  for (size_t k = 0; k < changed.size(); ++k) pending_[changed[k]] = fieldOf(Value(params[k]));
  const size_t row = append ? rows_.size() : pos_;
  conn_->queueWrite(detail::QueuedWrite{shape_, std::move(params), landing_, row});
  if (append) {
    if (shape_->returnsIdentity()) landing_->waiting.insert(row);
    rows_.push_back(std::move(pending_));
    pos_ = rows_.size() - 1;
  } else {
    rows_[pos_] = std::move(pending_);
  }
}

void RowSet::post() {
  requireOpen();
  if (mode_ == Mode::Browse) return;
  std::vector<std::string> cols;
  std::vector<Value::Kind> kinds;
  // The values move into the statement and from there into the row: a large text is never copied.
  Params params;
  std::vector<size_t> changed;
  for (size_t i = 0; i < changes_.size(); ++i) {
    if (!changes_[i]) continue;
    cols.push_back(info_->columns[i]);
    kinds.push_back(changes_[i]->kind());
    params.push_back(std::move(*changes_[i]));
    changed.push_back(i);
  }
  auto intoRow = [&] {
    for (size_t k = 0; k < changed.size(); ++k) pending_[changed[k]] = fieldOf(std::move(params[k]));
  };
  const Dialect d = conn_->dialect();
  const bool queue = landing_ && conn_->inTransaction() && (mode_ == Mode::Append || !changed.empty());
  try {
    if (queue) {
      queuePost(changed, params);
    } else if (mode_ == Mode::Append) {
      const Connection::StatementRender render = [&](Dialect to) {
        return sql::insertRow(to, info_->name, cols, kinds, info_->identity);
      };
      const std::string q = render(d);
      const bool readId = !info_->identity.empty();
      detail::Result r =
          conn_->run({q, params, readId ? detail::Read::FirstValue : detail::Read::Count, 0, &render});
      if (readId) {
        if (r.rows.empty() || r.rows[0].empty() || r.rows[0][0].isNull() || r.rows[0][0].raw().empty())
          throw DbError("no identity returned for " + info_->name);
        pending_[static_cast<size_t>(info_->columnIndex(info_->identity))] = std::move(r.rows[0][0]);
      }
      intoRow();
      rows_.push_back(std::move(pending_));
      pos_ = rows_.size() - 1;
    } else {
      if (cols.empty()) {
        cancel();
        return;
      }
      std::vector<bool> keyIsNull = keyValues(params);
      const Connection::StatementRender render = [&](Dialect to) {
        return sql::updateRow(to, info_->name, cols, kinds, info_->primaryKey, keyIsNull);
      };
      const std::string q = render(d);
      const long long n = conn_->run({q, params, detail::Read::Count, 0, &render}).affected;
      if (n == 0) throw DbError("row cannot be located for updating in " + info_->name);
      if (n > 1)
        throw DbError("update of one row in " + info_->name + " changed " + std::to_string(n) + " rows");
      intoRow();
      rows_[pos_] = std::move(pending_);
    }
  } catch (...) {
    for (size_t k = 0; k < changed.size(); ++k) changes_[changed[k]] = std::move(params[k]);  // as before
    conn_->fail("post " + info_->name);
  }
  mode_ = Mode::Browse;
  changes_.clear();
  pending_.clear();
}

int32_t RowSet::identity() const {
  requireOpen();
  if (info_->identity.empty() || eof()) return 0;
  settle(pos_);
  return rows_[pos_][static_cast<size_t>(info_->columnIndex(info_->identity))].asInt();
}

}  // namespace drv::db
