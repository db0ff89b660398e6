#include "db/odbc_session.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <charconv>
#include <cstdio>
#include <mutex>

#include "common/utf8.h"

namespace drv::db::detail {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters are UTF-16");

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else {
      const std::size_t len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
      if (len && i + len <= s.size()) {
        char32_t v = b & (0x3F >> (len - 1));
        bool ok = true;
        for (std::size_t k = 1; k < len && ok; ++k) {
          const auto cont = static_cast<unsigned char>(s[i + k]);
          ok = (cont & 0xC0) == 0x80;
          v = (v << 6) | (cont & 0x3F);
        }
        const bool shortest = (len == 3 && v >= 0x800) || (len == 4 && v >= 0x10000) || len == 2;
        if (ok && shortest && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          c = v;
          n = len;
        }
      }
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

namespace {

SQLWCHAR* wide(std::u16string& s) {
  return reinterpret_cast<SQLWCHAR*>(s.data());
}

// The first diagnostic record of a handle, as DbError.
DbError diagnostic(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  std::u16string message(1024, u'\0');
  SQLSMALLINT length = 0;
  DbError::Context context;
  std::string text;
  const SQLRETURN rc = SQLGetDiagRecW(type, handle, 1, state, &native, wide(message),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
  if (SQL_SUCCEEDED(rc)) {
    message.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                         message.size() - 1));
    text = toUtf8(message);
    for (SQLWCHAR c : state)
      if (c) context.sqlState += static_cast<char>(c);
    context.nativeCode = native;
  }
  if (text.empty()) text = std::string(what) + " failed";
  const std::string& s = context.sqlState;
  context.timedOut = s == "HYT00" || s == "HYT01" || s == "57014" || s == "55P03" ||
                     (native == 1222 && s != "08S01");  // 1222: SQL Server's lock request time-out
  return DbError(text, std::move(context));
}

void checkRc(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) throw diagnostic(type, handle, what);
}

// SQL Server's error 266: a procedure call (a batch with parameters travels as one) ended with
// another transaction count than it began with.
constexpr SQLINTEGER kTransactionCountChanged = 266;

// True when every diagnostic record of the statement is that notice.
bool onlyTransactionCountNotice(SQLHSTMT h) {
  SQLSMALLINT i = 1;
  for (;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[8];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, h, i, state, &native, message, 8, &length);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc) || native != kTransactionCountChanged) return false;
  }
  return i > 1;
}

// One environment for the process (ODBC 3 behaviour).
SQLHENV environment() {
  static const SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e)))
      throw DbError("cannot allocate an ODBC environment");
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  return env;
}

// The PostgreSQL ODBC driver sets and reads the process locale (setlocale, which is not
// thread-safe) while it connects: two connects at once read a freed locale name. Connects
// through ODBC therefore take turns; statements on open connections do not.
std::mutex& connectTurn() {
  static std::mutex m;
  return m;
}

// A statement handle, freed on every path.
struct Statement {
  SQLHSTMT h = SQL_NULL_HSTMT;
  explicit Statement(SQLHDBC dbc) {
    detail::checkRc(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc, "allocating a statement");
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
  void check(SQLRETURN rc, const char* what) const { detail::checkRc(rc, SQL_HANDLE_STMT, h, what); }
};

bool isText(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

// A text value read whole: in pieces until the driver has no more (a buffer sized by the declared
// column length would cut multi-byte text).
Field textOf(const Statement& st, SQLUSMALLINT col) {
  std::u16string out;
  char16_t buf[2048];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(st.h, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;  // the last piece was read already
    st.check(rc, "reading a text value");
    if (ind == SQL_NULL_DATA) return Field(true, {});
    constexpr auto whole = static_cast<SQLLEN>(sizeof buf - sizeof(char16_t));
    if (ind != SQL_NO_TOTAL && ind <= whole) {
      out.append(buf, static_cast<std::size_t>(ind) / sizeof(char16_t));
      break;
    }
    out.append(buf, std::size(buf) - 1);  // full, with its terminator
  }
  return Field(false, toUtf8(out));
}

// A value that is not text, in the driver's character form (digits, a date, a GUID).
Field charactersOf(const Statement& st, SQLUSMALLINT col) {
  std::string out;
  char buf[512];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(st.h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    st.check(rc, "reading a value");
    if (ind == SQL_NULL_DATA) return Field(true, {});
    if (ind != SQL_NO_TOTAL && ind < static_cast<SQLLEN>(sizeof buf)) {
      out.append(buf, static_cast<std::size_t>(ind));
      break;
    }
    out.append(buf, sizeof buf - 1);
  }
  return Field(false, std::move(out));
}

template <class T>
bool fixed(const Statement& st, SQLUSMALLINT col, SQLSMALLINT cType, T& v) {
  SQLLEN ind = 0;
  st.check(SQLGetData(st.h, col, cType, &v, sizeof v, &ind), "reading a value");
  return ind != SQL_NULL_DATA;
}

// The forms the other backends give a plain query: dates without fractions, floating and decimal
// columns through a double, integers as digits.
Field typedOf(const Statement& st, SQLUSMALLINT col, SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT t{};
      if (!fixed(st, col, SQL_C_TYPE_TIMESTAMP, t)) return Field(true, {});
      char b[64];
      std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
      return Field(false, b);
    }
    case SQL_DOUBLE:
    case SQL_DECIMAL:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_NUMERIC: {
      double d = 0;
      if (!fixed(st, col, SQL_C_DOUBLE, d)) return Field(true, {});
      return Field(false, doubleText(d));
    }
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      SQLBIGINT i = 0;
      if (!fixed(st, col, SQL_C_SBIGINT, i)) return Field(true, {});
      return Field(false, std::to_string(i));
    }
    default:
      return isText(sqlType) ? textOf(st, col) : charactersOf(st, col);
  }
}

// The current result set, whole.
void readRows(const Statement& st, SQLSMALLINT count, bool typed, bool firstOnly, Result& out) {
  std::vector<SQLSMALLINT> types(static_cast<std::size_t>(count));
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    st.check(SQLDescribeColW(st.h, static_cast<SQLUSMALLINT>(i), name, 256, &nameLength, &type, &size,
                             &digits, &nullable),
             "describing a result column");
    out.columns.push_back(
        toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name),
                                   static_cast<std::size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, 255)))));
    types[static_cast<std::size_t>(i - 1)] = type;
  }
  for (;;) {
    SQLRETURN rc = SQLFetch(st.h);
    if (rc == SQL_NO_DATA) break;
    st.check(rc, "fetching a row");
    std::vector<Field> row;
    row.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
      const auto col = static_cast<SQLUSMALLINT>(i + 1);
      if (typed)
        row.push_back(typedOf(st, col, types[i]));
      else
        row.push_back(isText(types[i]) ? textOf(st, col) : charactersOf(st, col));
    }
    out.rows.push_back(std::move(row));
    if (firstOnly) break;  // the next SQLMoreResults drops the rest
  }
}

constexpr SQLULEN kTimestampChars = 23;  // "YYYY-MM-DD HH:MM:SS.fff"
constexpr SQLSMALLINT kTimestampFractionDigits = 3;

// Values bound to one statement; they stay in place until it has run.
struct Bound {
  std::u16string text;
  SQLINTEGER integer = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};
  SQLLEN ind = 0;
};

void bindParams(const Statement& st, const EncodedParams& params, std::vector<Bound>& bound) {
  bound.resize(params.items().size());  // never grows after this: the driver keeps the addresses
  for (std::size_t i = 0; i < bound.size(); ++i) {
    const Param& p = params.items()[i];
    Bound& b = bound[i];
    const auto n = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_SUCCESS;
    switch (p.kind) {
      case Param::Kind::Null:
        b.ind = SQL_NULL_DATA;
        rc = SQLBindParameter(st.h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, &b.integer, 0,
                              &b.ind);
        break;
      case Param::Kind::Text: {
        b.text = toUtf16(*p.text);
        const std::size_t units = b.text.size();
        const bool longText = units > OdbcSession::kLongTextUnits;
        b.ind = static_cast<SQLLEN>(units * sizeof(char16_t));
        // Short texts are all declared NVARCHAR(4000), not their own length: the server caches one
        // plan per statement and declaration, and a length per value would fill its cache.
        rc = SQLBindParameter(st.h, n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                              longText ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                              longText ? static_cast<SQLULEN>(units) : OdbcSession::kLongTextUnits, 0,
                              wide(b.text), b.ind, &b.ind);
        break;
      }
      case Param::Kind::Int:
        b.integer = p.integer;
        rc = SQLBindParameter(st.h, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &b.integer, 0,
                              &b.ind);
        break;
      case Param::Kind::DateTime:
        b.timestamp.year = static_cast<SQLSMALLINT>(p.tm.tm_year + 1900);
        b.timestamp.month = static_cast<SQLUSMALLINT>(p.tm.tm_mon + 1);
        b.timestamp.day = static_cast<SQLUSMALLINT>(p.tm.tm_mday);
        b.timestamp.hour = static_cast<SQLUSMALLINT>(p.tm.tm_hour);
        b.timestamp.minute = static_cast<SQLUSMALLINT>(p.tm.tm_min);
        b.timestamp.second = static_cast<SQLUSMALLINT>(p.tm.tm_sec);
        b.timestamp.fraction = static_cast<SQLUINTEGER>(p.millis) * 1'000'000u;  // nanoseconds
        b.ind = sizeof b.timestamp;
        // Declared with three digits of fraction: a driver that holds to the declaration sends the
        // milliseconds (and refuses a fraction it has no digits for); FreeTDS sends DATETIME2(7) in
        // any case. A DATETIME column keeps the value to its 1/300 s.
        rc = SQLBindParameter(st.h, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                              kTimestampChars, kTimestampFractionDigits, &b.timestamp, sizeof b.timestamp,
                              &b.ind);
        break;
    }
    st.check(rc, "binding a parameter");
  }
}

}  // namespace

struct OdbcSession::Handles {
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  ~Handles() {
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
};

OdbcSession::OdbcSession(const std::string& connectString, int loginTimeoutSeconds)
    : h_(std::make_unique<Handles>()) {
  const SQLHENV env = environment();
  checkRc(SQLAllocHandle(SQL_HANDLE_DBC, env, &h_->dbc), SQL_HANDLE_ENV, env, "allocating a connection");
  const auto timeout = static_cast<SQLULEN>(std::max(1, loginTimeoutSeconds));
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), SQL_IS_UINTEGER);
  std::u16string cs = toUtf16(connectString);
  {
    std::lock_guard turn(connectTurn());
    SQLSMALLINT outLength = 0;
    checkRc(SQLDriverConnectW(h_->dbc, nullptr, wide(cs), static_cast<SQLSMALLINT>(cs.size()), nullptr, 0,
                              &outLength, SQL_DRIVER_NOPROMPT),
            SQL_HANDLE_DBC, h_->dbc, "connecting");
  }
  h_->connected = true;
  char name[128] = {};
  SQLSMALLINT length = 0;
  SQLGetInfo(h_->dbc, SQL_DBMS_NAME, name, sizeof name, &length);
  const std::string_view dbms(name);
  if (dbms.find("PostgreSQL") != std::string_view::npos)
    dialect_ = Dialect::PostgreSQL;
  else if (dbms.find("SQLite") != std::string_view::npos)
    dialect_ = Dialect::SQLite;
  else
    dialect_ = Dialect::SqlServer;
}

OdbcSession::~OdbcSession() = default;

Result OdbcSession::run(const std::string& sql, const EncodedParams& params, Read read,
                        int queryTimeoutSeconds, bool opensOrEndsTransaction) {
  Statement st(h_->dbc);
  const auto timeout = static_cast<SQLULEN>(std::max(1, queryTimeoutSeconds));
  SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), SQL_IS_UINTEGER);
  std::vector<Bound> bound;
  bindParams(st, params, bound);
  std::u16string text = toUtf16(sql);
  SQLRETURN rc = SQLExecDirectW(st.h, wide(text), static_cast<SQLINTEGER>(text.size()));
  Result out;
  bool read1 = false;  // the first result set has been read
  bool counted = false;
  bool noticeSeen = false;
  while (rc != SQL_NO_DATA) {
    if (rc == SQL_ERROR && opensOrEndsTransaction && !noticeSeen && onlyTransactionCountNotice(st.h)) {
      noticeSeen = true;
      rc = SQLMoreResults(st.h);
      continue;
    }
    st.check(rc, "executing");
    SQLSMALLINT count = 0;
    st.check(SQLNumResultCols(st.h, &count), "counting result columns");
    if (count > 0 && (read == Read::EachRows || read == Read::EachRowsAsText)) {
      Result set;
      readRows(st, count, read == Read::EachRows, false, set);
      out.sets.push_back(std::move(set));
    } else if (count > 0 && read == Read::EachFirstValue) {
      Result set;
      readRows(st, count, false, true, set);
      out.rows.push_back(set.rows.empty() ? std::vector<Field>{} : std::move(set.rows[0]));
    } else if (count > 0 && !read1) {
      read1 = true;
      Result set;
      readRows(st, count, read == Read::Rows, read == Read::FirstValue || read == Read::CountRow, set);
      if (read == Read::CountRow) {
        if (!set.rows.empty() && !set.rows[0].empty()) out.affected = set.rows[0][0].asInt64();
        counted = true;
      } else {
        out.columns = std::move(set.columns);
        out.rows = std::move(set.rows);
      }
    } else if (count == 0 && !counted) {
      SQLLEN n = -1;
      if (SQL_SUCCEEDED(SQLRowCount(st.h, &n)) && n >= 0 && out.affected == 0) out.affected = n;
    }
    rc = SQLMoreResults(st.h);
  }
  return out;
}

void OdbcSession::setAutocommit(bool on) {
  checkRc(SQLSetConnectAttr(h_->dbc, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, h_->dbc, "setting autocommit");
}

void OdbcSession::endTransaction(bool commit) {
  checkRc(SQLEndTran(SQL_HANDLE_DBC, h_->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_HANDLE_DBC, h_->dbc,
          commit ? "committing" : "rolling back");
}

bool OdbcSession::dead() const {
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(h_->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

}  // namespace drv::db::detail
