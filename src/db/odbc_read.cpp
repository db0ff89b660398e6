#include "db/odbc_read.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include <soci/odbc/soci-odbc.h>

namespace drv::db::detail {
namespace {

void check(SQLRETURN rc, SQLHSTMT h, const char* what) {
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) throw soci::odbc_soci_error(SQL_HANDLE_STMT, h, what);
}

Field textOf(SQLHSTMT h, SQLUSMALLINT col) {
  std::string out;
  char buf[4096];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;  // the last piece was read already
    check(rc, h, "reading a text value");
    if (ind == SQL_NULL_DATA) return Field(true, {});
    if (ind != SQL_NO_TOTAL && ind < static_cast<SQLLEN>(sizeof buf)) {
      out.append(buf, static_cast<size_t>(ind));
      break;
    }
    // More follows: the buffer holds as much as fits and its terminator.
    out.append(buf, strnlen(buf, sizeof buf - 1));
  }
  return Field(false, std::move(out));
}

template <class T>
bool fixed(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT cType, T& v) {
  SQLLEN ind = 0;
  check(SQLGetData(h, col, cType, &v, sizeof v, &ind), h, "reading a value");
  return ind != SQL_NULL_DATA;
}

Field typedOf(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT t{};
      if (!fixed(h, col, SQL_C_TYPE_TIMESTAMP, t)) return Field(true, {});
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
      if (!fixed(h, col, SQL_C_DOUBLE, d)) return Field(true, {});
      char b[64];
      auto r = std::to_chars(b, b + sizeof b, d);
      return Field(false, std::string(b, r.ptr));
    }
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      SQLBIGINT i = 0;
      if (!fixed(h, col, SQL_C_SBIGINT, i)) return Field(true, {});
      return Field(false, std::to_string(i));
    }
    default:
      return textOf(h, col);
  }
}

}  // namespace

OdbcResult readWhole(soci::statement& st, OdbcText mode) {
  SQLHSTMT h = static_cast<soci::odbc_statement_backend*>(st.get_backend())->hstmt_;
  OdbcResult result;
  SQLSMALLINT count = 0;
  check(SQLNumResultCols(h, &count), h, "counting result columns");
  std::vector<SQLSMALLINT> types(static_cast<size_t>(count));
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[256];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    check(SQLDescribeCol(h, static_cast<SQLUSMALLINT>(i), name, sizeof name, &nameLength, &type, &size,
                         &digits, &nullable),
          h, "describing a result column");
    result.columns.emplace_back(reinterpret_cast<const char*>(name));
    types[static_cast<size_t>(i - 1)] = type;
  }
  for (;;) {
    SQLRETURN rc = SQLFetch(h);
    if (rc == SQL_NO_DATA) break;
    check(rc, h, "fetching a row");
    std::vector<Field> row;
    row.reserve(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
      const auto col = static_cast<SQLUSMALLINT>(i + 1);
      row.push_back(mode == OdbcText::Typed ? typedOf(h, col, types[i]) : textOf(h, col));
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace drv::db::detail
