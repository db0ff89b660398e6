#include "db/sql_dialect.h"
#include "common/ascii.h"

#include <algorithm>
#include <cctype>

namespace drv::db::sql {
namespace {

bool ieq(char a, char b) {
  return asciiLower(a) == asciiLower(b);
}

// Matches "WITH", blanks, "(", blanks, "NOLOCK", blanks, ")" at s[i]; returns its length or 0.
size_t matchNolock(std::string_view s, size_t i) {
  auto word = [&](size_t& p, std::string_view w) {
    if (p + w.size() > s.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (!ieq(s[p + k], w[k])) return false;
    p += w.size();
    return true;
  };
  auto blanks = [&](size_t& p) {
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
  };
  size_t p = i;
  if (!word(p, "with")) return 0;
  blanks(p);
  if (!word(p, "(")) return 0;
  blanks(p);
  if (!word(p, "nolock")) return 0;
  blanks(p);
  if (!word(p, ")")) return 0;
  return p - i;
}

// "k1 = ? AND k2 IS NULL ..." for one row's key.
std::string keyCondition(const std::vector<std::string>& keys, const std::vector<bool>& keyIsNull) {
  std::string q;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) q += " AND ";
    q += keys[i];
    q += keyIsNull[i] ? " IS NULL" : " = ?";
  }
  return q;
}

}  // namespace

std::string adapt(Dialect d, std::string_view s, std::string_view marker) {
  std::string out;
  out.reserve(s.size() + 16);
  int n = 0;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '[') {
      quote = c == '[' ? ']' : c;
      out += c;
      continue;
    }
    if (c == '?') {
      if (marker.empty()) {
        out += c;
      } else {
        out += marker;
        out += std::to_string(++n);
      }
      continue;
    }
    if (d != Dialect::SqlServer && (c == 'w' || c == 'W') &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
      if (size_t len = matchNolock(s, i)) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        i += len - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string placeholder(Dialect d, Value::Kind kind) {
  if (d == Dialect::PostgreSQL) {
    switch (kind) {
      case Value::Kind::Decimal:
        return "CAST(? AS NUMERIC)";
      case Value::Kind::DateTime:
        return "CAST(? AS TIMESTAMP)";
      case Value::Kind::Double:
        return "CAST(? AS DOUBLE PRECISION)";
      default:
        break;
    }
  }
  return "?";
}

std::string selectRows(const TableInfo& t, std::string_view where, Lock lock, std::string_view orderBy,
                       Dialect d, bool castDecimals) {
  std::string q = "SELECT ";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) q += ", ";
    if (castDecimals && i < t.decimal.size() && t.decimal[i])
      q += decimalAsText(d, t.columns[i]) + " AS " + t.columns[i];
    else
      q += t.columns[i];
  }
  q += " FROM ";
  q += t.name;
  if (lock == Lock::NoLock) q += " WITH (NOLOCK)";
  if (!where.empty()) {
    q += " WHERE ";
    q += where;
  }
  if (!orderBy.empty()) {
    q += " ORDER BY ";
    q += orderBy;
  }
  return q;
}

std::string insertRow(Dialect d, std::string_view table, const std::vector<std::string>& columns,
                      const std::vector<Value::Kind>& kinds, std::string_view identity) {
  std::string q = "INSERT INTO ";
  q += table;
  if (!columns.empty()) {
    q += " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) q += ", ";
      q += columns[i];
    }
    q += ")";
  }
  if (columns.empty()) {
    q += " DEFAULT VALUES";
  } else {
    q += " VALUES (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) q += ", ";
      q += placeholder(d, kinds[i]);
    }
    q += ")";
  }
  if (identity.empty()) return q;
  // SQL Server refuses OUTPUT without INTO on a table with a trigger; SCOPE_IDENTITY() sees this
  // batch's insert only, not one a trigger made.
  if (d == Dialect::SqlServer) return q + "; SELECT SCOPE_IDENTITY() AS " + std::string(identity);
  return q + " RETURNING " + std::string(identity);
}

std::string updateRow(Dialect d, std::string_view table, const std::vector<std::string>& columns,
                      const std::vector<Value::Kind>& kinds, const std::vector<std::string>& keys,
                      const std::vector<bool>& keyIsNull) {
  std::string q = "UPDATE ";
  q += table;
  q += " SET ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) q += ", ";
    q += columns[i];
    q += " = ";
    q += placeholder(d, kinds[i]);
  }
  return q + " WHERE " + keyCondition(keys, keyIsNull);
}

std::string deleteRow(std::string_view table, const std::vector<std::string>& keys,
                      const std::vector<bool>& keyIsNull) {
  return "DELETE FROM " + std::string(table) + " WHERE " + keyCondition(keys, keyIsNull);
}

std::string decimalAsText(Dialect d, std::string_view column) {
  switch (d) {
    case Dialect::SqlServer:
      // Style 2: money with its four decimals (the default style rounds to two).
      return "CONVERT(varchar(64), " + std::string(column) + ", 2)";
    case Dialect::PostgreSQL:
      return "CAST(" + std::string(column) + " AS VARCHAR(64))";
    case Dialect::SQLite:
      return "CAST(" + std::string(column) + " AS TEXT)";
  }
  return std::string(column);
}

std::string counted(Dialect d, std::string_view s) {
  if (d != Dialect::SqlServer) return std::string(s);
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  std::size_t j = i;
  while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
  const std::string verb = upperAscii(s.substr(i, j - i));
  if (verb != "INSERT" && verb != "UPDATE" && verb != "DELETE") return std::string(s);
  return std::string(s) + "; SELECT @@ROWCOUNT";
}

std::string sqlServerSessionSettings(int lockTimeoutSeconds) {
  return "SET NOCOUNT ON; SET LOCK_TIMEOUT " + std::to_string(std::max(1, lockTimeoutSeconds) * 1000);
}

std::string commitBatch(Dialect d, const std::vector<Statement>& statements, bool begin) {
  std::string batch = d == Dialect::SqlServer ? "SET XACT_ABORT ON; " : "";
  if (begin) batch += kSqlServerBegin;
  for (const Statement& s : statements) batch += adapt(d, s.sql, "") + "; ";
  return batch.append(kSqlServerCommit);
}

std::string atomicBatch(Dialect d, const std::vector<Statement>& statements, std::vector<bool>* counted) {
  const bool sqlServer = d == Dialect::SqlServer;
  std::string batch = sqlServer ? "SET XACT_ABORT ON; " : "";
  batch += kSqlServerBegin;
  for (const Statement& s : statements) {
    const std::string text = adapt(d, s.sql, "");
    const std::string withCount = sql::counted(d, text);
    if (counted) counted->push_back(withCount.size() != text.size());
    batch += withCount + "; ";
  }
  batch += kSqlServerCommit;
  // A batch without parameters is not a procedure call: its SET would outlast it.
  return sqlServer ? batch + "; SET XACT_ABORT OFF" : batch;
}

std::string readBatch(Dialect d, const std::vector<Statement>& reads) {
  std::string batch;
  for (const Statement& s : reads) batch += (batch.empty() ? "" : "; ") + adapt(d, s.sql, "");
  return batch;
}

bool isPlainIdentifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

}  // namespace drv::db::sql
