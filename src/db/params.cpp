#include <charconv>
#include <cstdio>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "common/ascii.h"
#include "db/detail.h"

namespace drv::db::detail {

EncodedParams::EncodedParams(const Params& params) {
  items_.reserve(params.size());
  auto text = [&](std::string s) {
    owned_.push_back(std::move(s));
    Param p;
    p.kind = Param::Kind::Text;
    p.text = &owned_.back();
    return p;
  };
  for (const Value& v : params) {
    Param p;
    switch (v.kind()) {
      case Value::Kind::Null:
        break;
      case Value::Kind::Text:
        p.kind = Param::Kind::Text;
        p.text = &v.text();
        bytes_ += v.text().size();
        break;
      case Value::Kind::Int:
        p.kind = Param::Kind::Int;
        p.integer = v.integer();
        break;
      case Value::Kind::Bool:
        p.kind = Param::Kind::Int;
        p.integer = v.boolean() ? 1 : 0;
        break;
      case Value::Kind::Decimal:
        p = text(v.decimal().text());
        break;
      case Value::Kind::Double:
        p = text(doubleText(v.number()));
        break;
      case Value::Kind::DateTime:
        p.kind = Param::Kind::DateTime;
        p.tm = v.dateTime().toTm();
        p.millis = v.dateTime().millis;
        break;
    }
    items_.push_back(p);
  }
}

std::string tmText(const std::tm& t, int millis) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  // Whole seconds keep the text they always had (SQLite compares date-times as text).
  if (millis > 0 && millis < 1000 && n > 0 && n < 50) std::snprintf(buf + n, sizeof buf - n, ".%03d", millis);
  return buf;
}

std::string dateTimeText(const Param& p) {
  return tmText(p.tm, p.millis);
}

std::string doubleText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string lowerAscii(std::string_view s) {
  return drv::lowerAscii(s);
}

Field fieldOf(Value&& v) {
  if (v.isNull()) return Field(true, {});
  switch (v.kind()) {
    case Value::Kind::Text:
      return Field(false, v.takeText());
    case Value::Kind::Bool:
      return Field(false, v.boolean() ? "1" : "0");
    default:
      return Field(false, v.debugString());
  }
}

void rethrow(Backend backend, std::string_view statement, std::string_view what) {
  DbError::Context context;
  context.backend = backend;
  context.statement = std::string(statement);
  try {
    throw;
  } catch (const DbError& e) {
    if (e.context().backend) throw;
    DbError::Context own = e.context();
    own.backend = backend;
    if (own.statement.empty()) own.statement = context.statement;
    throw DbError(e.what(), std::move(own));
  } catch (const soci::postgresql_soci_error& e) {
    context.sqlState = e.sqlstate();
    // 57014: statement_timeout or a cancel; 55P03: lock_timeout
    context.timedOut = context.sqlState == "57014" || context.sqlState == "55P03";
    throw DbError(e.get_error_message().empty() ? e.what() : e.get_error_message(), std::move(context));
  } catch (const soci::sqlite3_soci_error& e) {
    context.nativeCode = e.result();  // SQLite's result code: busy, constraint, ...
    std::string msg = e.get_error_message();
    throw DbError(msg.empty() ? e.what() : msg, std::move(context));
  } catch (const soci::soci_error& e) {
    std::string msg = e.get_error_message();
    if (msg.empty()) msg = e.what();
    throw DbError(msg, std::move(context));
  } catch (const std::exception& e) {
    throw DbError(std::string(what) + ": " + e.what(), std::move(context));
  }
}

}  // namespace drv::db::detail
