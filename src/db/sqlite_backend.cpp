// SQLite through SOCI, and its C API for the queued posts: one prepared statement per shape.
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <deque>
#include <map>

#include "db/session_backend.h"
#include "db/sql_dialect.h"

namespace drv::db::detail {
namespace {

class SqliteBackend final : public SessionBackend {
 public:
  explicit SqliteBackend(Connection& owner) : owner_(owner) {
    session_.open(soci::sqlite3, backendConnectString(owner.settings()));
    // WAL lets readers run beside the one writer; the busy timeout makes writers queue.
    session_.once << "PRAGMA journal_mode=WAL";
    session_.once << "PRAGMA synchronous=NORMAL";
  }

  Dialect dialect() const override { return Dialect::SQLite; }
  bool isOpen() const override { return session_.get_backend() != nullptr; }

  Result run(const Command& command) override {
    EncodedParams params(command.params);
    owner_.noteBound(params.bytes());
    return runSoci(session_, Dialect::SQLite, command, params);
  }

  void begin() override {
    requireOpen();
    // A deferred BEGIN that reads and then writes fails at once with "database is locked" when
    // another writer got there first (the lock upgrade could deadlock, so the busy timeout is not
    // applied). Taking the write lock up front makes writers queue behind the busy timeout.
    session_.once << "BEGIN IMMEDIATE";
  }
  void commit() override {
    requireOpen();
    session_.commit();
  }
  void rollback() override {
    requireOpen();
    session_.rollback();
  }

  std::vector<Result> write(std::vector<QueuedWrite>& batch) override;

  bool alive() const override { return true; }
  void close(bool inTransaction) noexcept override {
    if (!isOpen()) return;
    if (inTransaction) {
      try {
        session_.rollback();
      } catch (...) {
      }
    }
    try {
      session_.close();
    } catch (...) {
    }
  }
  soci::session* sociSession() override { return &session_; }

 private:
  void requireOpen() const {
    if (!isOpen()) throw DbError("connection is not open");
  }

  Connection& owner_;
  mutable soci::session session_;  // get_backend() is not const
};

std::vector<Result> SqliteBackend::write(std::vector<QueuedWrite>& batch) {
  using namespace sqlite_api;
  sqlite3* db = static_cast<soci::sqlite3_session_backend*>(session_.get_backend())->conn_;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::map<const WriteShape*, std::unique_ptr<sqlite3_stmt, Finalize>> prepared;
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
      const std::string text = sql::adapt(Dialect::SQLite, w.shape->sql, "");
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
    EncodedParams params(w.params);
    owner_.noteBound(params.bytes());
    std::deque<std::string> texts;  // date-times, alive until the step
    int n = 0;
    for (const Param& p : params.items()) {
      ++n;
      int rc = SQLITE_OK;
      switch (p.kind) {
        case Param::Kind::Null:
          rc = sqlite3_bind_null(s, n);
          break;
        case Param::Kind::Text:
          rc = sqlite3_bind_text(s, n, p.text->data(), static_cast<int>(p.text->size()), SQLITE_STATIC);
          break;
        case Param::Kind::Int:
          rc = sqlite3_bind_int(s, n, p.integer);
          break;
        case Param::Kind::DateTime:
          texts.push_back(dateTimeText(p));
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

}  // namespace

std::unique_ptr<SessionBackend> openSqlite(Connection& owner) {
  return std::make_unique<SqliteBackend>(owner);
}

}  // namespace drv::db::detail
