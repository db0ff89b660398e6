// A connection through the ODBC API itself (SQL Server in production, PostgreSQL through its ODBC
// driver in tests). Internal to the database layer.
//
//  - Text travels wide: every text parameter is bound as UTF-16 (SQL_C_WCHAR, declared
//    SQL_WVARCHAR(n), SQL_WLONGVARCHAR beyond kLongTextUnits), so the server receives NVARCHAR and
//    no character depends on the database's code page; text columns are read as UTF-16 whole, in
//    pieces, and returned as UTF-8.
//  - Date-times travel with their milliseconds (SQL_TYPE_TIMESTAMP of 3 fraction digits).
//  - Every statement is executed directly (one round trip; the SQL Server driver sends it as
//    sp_executesql) with the query timeout; the login has its own timeout.
//  - A failure throws DbError with the first diagnostic's SQLSTATE, native code and text; timedOut
//    is set for a query or login timeout (HYT00, HYT01) and for SQL Server's lock timeout (1222).
#pragma once

#include <memory>
#include <string>

#include "db/detail.h"

namespace drv::db::detail {

class OdbcSession {
 public:
  // Text parameters longer than this (in UTF-16 units) are bound as long text: NVARCHAR(MAX).
  static constexpr std::size_t kLongTextUnits = 4000;

  // Connects within loginTimeoutSeconds (connects take turns: see the .cpp). Throws DbError.
  OdbcSession(const std::string& connectString, int loginTimeoutSeconds);
  ~OdbcSession();
  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;

  // The server's SQL, from the driver's DBMS name.
  Dialect dialect() const { return dialect_; }
  // Runs `sql` ('?' parameter markers) with the parameters. Result sets after the first are read
  // and dropped, so that an error raised later in a batch is not lost (Read::EachFirstValue: the
  // first value of every result set is kept, in order). `opensOrEndsTransaction`: the batch begins a
  // transaction that outlives it, or ends one begun before it; SQL Server then reports that the
  // transaction count changed across the call (error 266, a notice that changes nothing) when the
  // batch travels as a procedure call, which is no failure here.
  Result run(const std::string& sql, const EncodedParams& params, Read read, int queryTimeoutSeconds,
             bool opensOrEndsTransaction = false);
  void setAutocommit(bool on);
  void endTransaction(bool commit);
  // The driver's dead-connection flag (no round trip).
  bool dead() const;

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
  Dialect dialect_ = Dialect::SqlServer;
};

// UTF-8 to UTF-16 (a malformed sequence becomes U+FFFD) and back. Exposed for tests.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

}  // namespace drv::db::detail
