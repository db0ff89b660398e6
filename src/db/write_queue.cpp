// Posts queued by row sets that defer them, written together: one round trip on PostgreSQL, a few
// batches on SQL Server, one prepared statement per shape on SQLite.
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <map>

#include "db/detail.h"
#include "db/odbc_session.h"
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

namespace {
// The driver sends a batch as a procedure call with two parameters of its own: the text and the
// parameters' declarations.
constexpr std::size_t kBatchValues = Connection::kSqlServerBatchParameters - 2;
}  // namespace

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
  if (detail::tracing()) {
    // Seen as the batches a SQL Server connection sends.
    const std::vector<std::size_t> ends = detail::batchEnds(batch, kBatchValues);
    std::size_t begin = 0;
    for (std::size_t end : ends) {
      detail::trace([&](Dialect d) { return detail::sqlServerBatch(batch, begin, end, d); });
      begin = end;
    }
  }
  try {
    if (!isOpen()) throw DbError("connection is not open");
    std::vector<Result> results = writeQueued(batch);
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

std::vector<Result> Connection::writeQueued(std::vector<QueuedWrite>& batch) {
  switch (settings_.backend) {
    case Backend::PostgreSQL:
      return pgWrite(batch);
    case Backend::SQLite:
      return sqliteWrite(batch);
    case Backend::ODBC:
      return odbcWrite(batch);
  }
  throw DbError("unknown backend");
}

std::vector<Result> Connection::odbcWrite(std::vector<QueuedWrite>& batch) {
  std::vector<Result> out;
  out.reserve(batch.size());
  const int timeout = settings_.commandTimeoutSeconds;
  if (dialect_ != Dialect::SqlServer) {
    for (QueuedWrite& w : batch) {
      detail::EncodedParams params(w.params);
      noteBound(params.bytes());
      const std::string text = sql::adapt(dialect_, w.shape->sql, "");
      out.push_back(odbc_->run(text, params,
                               w.shape->returnsIdentity() ? detail::Read::FirstValue : detail::Read::Count,
                               timeout));
    }
    return out;
  }
  // Every post selects its one result (an identity or its own row count): the batch's result sets
  // come back in the order of its statements.
  std::size_t begin = 0;
  for (std::size_t end : detail::batchEnds(batch, kBatchValues)) {
    Params params;
    for (std::size_t i = begin; i < end; ++i)
      for (Value& v : batch[i].params) params.push_back(std::move(v));
    detail::EncodedParams encoded(params);
    noteBound(encoded.bytes());
    const std::string text = sql::adapt(dialect_, detail::sqlServerBatch(batch, begin, end), "");
    Result r = odbc_->run(text, encoded, detail::Read::EachFirstValue, timeout);
    if (r.rows.size() != end - begin)
      throw DbError("a batch of " + std::to_string(end - begin) + " writes returned " +
                    std::to_string(r.rows.size()) + " results");
    for (std::size_t i = begin; i < end; ++i) {
      Result one;
      if (batch[i].shape->returnsIdentity())
        one.rows.push_back(std::move(r.rows[i - begin]));
      else
        one.affected = r.rows[i - begin].empty() ? 0 : r.rows[i - begin][0].asInt64();
      out.push_back(std::move(one));
    }
    begin = end;
  }
  return out;
}

std::vector<Result> Connection::sqliteWrite(std::vector<QueuedWrite>& batch) {
  using namespace sqlite_api;
  sqlite3* db = static_cast<soci::sqlite3_session_backend*>(session_->get_backend())->conn_;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::map<const detail::WriteShape*, std::unique_ptr<sqlite3_stmt, Finalize>> prepared;
  auto failure = [&] {
    DbError::Context context;
    context.nativeCode = sqlite3_extended_errcode(db);
    return DbError(sqlite3_errmsg(db), std::move(context));
  };
  std::vector<Result> out;
  out.reserve(batch.size());
  for (QueuedWrite& w : batch) {
    auto& st = prepared[w.shape.get()];
    if (!st) {
      const std::string text = sql::adapt(dialect_, w.shape->sql, "");
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        throw failure();
      }
      st.reset(s);
    }
    sqlite3_stmt* s = st.get();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    detail::EncodedParams params(w.params);
    noteBound(params.bytes());
    std::deque<std::string> texts;  // date-times, alive until the step
    int n = 0;
    for (const detail::Param& p : params.items()) {
      ++n;
      int rc = SQLITE_OK;
      switch (p.kind) {
        case detail::Param::Kind::Null:
          rc = sqlite3_bind_null(s, n);
          break;
        case detail::Param::Kind::Text:
          rc = sqlite3_bind_text(s, n, p.text->data(), static_cast<int>(p.text->size()), SQLITE_STATIC);
          break;
        case detail::Param::Kind::Int:
          rc = sqlite3_bind_int(s, n, p.integer);
          break;
        case detail::Param::Kind::DateTime:
          texts.push_back(detail::dateTimeText(p));
          rc = sqlite3_bind_text(s, n, texts.back().data(), static_cast<int>(texts.back().size()),
                                 SQLITE_STATIC);
          break;
      }
      if (rc != SQLITE_OK) throw failure();
    }
    Result r;
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      r.rows.push_back(
          {text ? Field(false, std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, 0))))
                : Field(true, {})});
      while (rc == SQLITE_ROW) rc = sqlite3_step(s);
    }
    if (rc != SQLITE_DONE) throw failure();
    r.affected = sqlite3_changes(db);
    sqlite3_reset(s);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace drv::db
