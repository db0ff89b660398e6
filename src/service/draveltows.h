// TDraveltoWS: the per-call service object. One instance per SOAP call; it holds the call's
// database connection from OpenTavroDB to CloseTavroDB (or its own destruction), taken from the
// service's connection pool and given back to it.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "db/db.h"
#include "db/pool.h"

namespace drv::service {

class TDraveltoWS {
 public:
  // Connections from `pool`, which must outlive this object.
  explicit TDraveltoWS(db::ConnectionPool& pool) : pool_(&pool) {}
  // A connection of its own per OpenTavroDB, closed by CloseTavroDB (no pooling).
  explicit TDraveltoWS(const db::ConnectionSettings& settings)
      : ownPool_(std::make_unique<db::ConnectionPool>(settings, db::PoolOptions{.maxIdle = 0})),
        pool_(ownPool_.get()) {}
  ~TDraveltoWS() { CloseTavroDB(); }
  TDraveltoWS(const TDraveltoWS&) = delete;
  TDraveltoWS& operator=(const TDraveltoWS&) = delete;

  // Opens the call's connection. Console line "Veritabanı bağlatısı kuruldu. <action> - <reqId>" on
  // success, "Veritabanı bağlantısı kurulamadı! - <error>" on failure (once, after the last of
  // `attempts`). Returns true when open.
  bool OpenTavroDB(std::string_view actionCode, std::string_view webServiceReqId, int attempts = 1);
  // Why the last OpenTavroDB failed; null after a success.
  const std::exception_ptr& openError() const { return openError_; }
  // Releases the connection (rolling back an open transaction) back to the pool. Safe when never
  // opened.
  void CloseTavroDB();

  // Tests that the database can be written and read: "00" success, "10" no connection,
  // "11" the test table cannot be read, written or emptied. No transaction, no program status, no log.
  std::string ServiceTest();

  // The call's connection. REQUIRES: OpenTavroDB returned true.
  db::Connection& TavroDB() { return *TavroDB_; }
  bool hasConnection() const { return static_cast<bool>(TavroDB_); }
  const db::ConnectionSettings& settings() const { return pool_->settings(); }

 private:
  std::unique_ptr<db::ConnectionPool> ownPool_;
  db::ConnectionPool* pool_;
  db::ConnectionPool::Lease TavroDB_;
  std::exception_ptr openError_;
};

// Writes APPINUSE of the PROGRAMSTATUS rows named `name`, creating the row on first use. No
// transaction of its own; errors pass to the caller.
void SetAppInUse(db::Connection& c, std::string_view name, int value);

inline constexpr const char* kProgramName = "DraveltoWS";

// True iff a new connection opens and answers a query on PROGRAMSTATUS (so it is the service's
// database, not an empty one). A missing SQLite file is not created. No console line; never throws.
bool DatabaseAnswers(const db::ConnectionSettings& settings);

}  // namespace drv::service
