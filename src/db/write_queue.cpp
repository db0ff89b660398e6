// Posts queued by row sets that defer them, written together by the backend (one round trip on
// PostgreSQL, a few batches on SQL Server, one prepared statement per shape on SQLite); their
// results checked here.
#include "db/detail.h"
#include "db/session_backend.h"
#include "db/sql_dialect.h"

namespace drv::db {

namespace detail {

std::string WriteShape::render(Dialect d) const {
  if (kind == Kind::Insert) {
    std::string q = sql::insertRow(d, table, columns, kinds, identity);
    return identity.empty() ? sql::counted(d, q) : q;
  }
  return sql::counted(d, sql::updateRow(d, table, columns, kinds, keys, keyIsNull));
}

std::vector<std::size_t> batchEnds(const std::vector<QueuedWrite>& writes, std::size_t maxParams) {
  std::vector<std::size_t> ends;
  std::size_t params = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::size_t n = writes[i].params.size();
    if (params > 0 && params + n > maxParams) {
      ends.push_back(i);
      params = 0;
    }
    params += n;
  }
  if (!writes.empty()) ends.push_back(writes.size());
  return ends;
}

std::string sqlServerBatch(const std::vector<QueuedWrite>& writes, std::size_t begin, std::size_t end,
                           Dialect d) {
  std::string text;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) text += "; ";
    text += writes[i].shape->render(d);
  }
  return text;
}

}  // namespace detail

using detail::QueuedWrite;
using detail::Result;

std::size_t Connection::queuedWrites() const {
  return queued_.size();
}

void Connection::queueWrite(QueuedWrite&& write) {
  if (writeError_) throw *writeError_;
  for (const Value& v : write.params)
    queuedBytes_ += sizeof(Value) + (v.kind() == Value::Kind::Text ? v.text().size() : 0);
  queued_.push_back(std::move(write));
  if (queuedBytes_ >= kQueuedBytes) flushWrites();
}

void Connection::dropQueuedWrites() {
  queued_.clear();
  queuedBytes_ = 0;
  writeError_.reset();
}

void Connection::flushWrites() {
  if (writeError_) throw *writeError_;
  if (queued_.empty()) return;
  std::vector<QueuedWrite> batch = std::move(queued_);
  queued_.clear();
  queuedBytes_ = 0;
  if (traces()) {
    // Seen as the batches a SQL Server connection sends.
    const std::vector<std::size_t> ends = detail::batchEnds(batch, detail::kSqlServerBatchValues);
    std::size_t begin = 0;
    for (std::size_t end : ends) {
      detail::trace([&](Dialect d) { return detail::sqlServerBatch(batch, begin, end, d); });
      begin = end;
    }
  }
  try {
    if (!isOpen()) throw DbError("connection is not open");
    std::vector<Result> results = backend_->write(batch);
    if (results.size() != batch.size())
      throw DbError("a batch of " + std::to_string(batch.size()) + " writes returned " +
                    std::to_string(results.size()) + " results");
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const QueuedWrite& w = batch[i];
      Result& r = results[i];
      const std::string& table = w.shape->table;
      if (w.shape->returnsIdentity()) {
        if (r.rows.empty() || r.rows[0].empty() || r.rows[0][0].isNull() || r.rows[0][0].raw().empty())
          throw DbError("no identity returned for " + table);
        w.landing->arrived.emplace_back(w.row, std::move(r.rows[0][0]));
        w.landing->waiting.erase(w.row);
      } else if (w.shape->kind == detail::WriteShape::Kind::Update) {
        if (r.affected == 0) throw DbError("row cannot be located for updating in " + table);
        if (r.affected > 1)
          throw DbError("update of one row in " + table + " changed " + std::to_string(r.affected) + " rows");
      }
    }
  } catch (...) {
    try {
      failed(batch.empty() ? std::string_view() : batch.front().shape->sql, "post");
    } catch (const DbError& e) {
      writeError_ = e;
      throw;
    }
  }
}

}  // namespace drv::db
