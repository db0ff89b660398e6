/*
 * Turns the exception of a failed call into one console line and counts database errors by kind in
 * the process metrics. reportFailureCause() drives the rest: dbErrorKind() classifies by exception
 * type, codes and finally message text, safeDatabaseMessage() cuts the server's text where it
 * tends to quote values, and statementName() reduces the SQL to its verb and table. Nothing is
 * handed back to the caller, and a failure while reporting is swallowed.
 */
#include "service/failure_cause.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/ascii.h"
#include "common/console.h"
#include "service/key_locks.h"

namespace drv::service {
namespace {

using Kind = metrics::DbErrorKind;

// Longest database message kept on the line.
constexpr std::size_t kMessageLimit = 300;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// SQL Server errors whose message repeats a value it could not convert or store.
constexpr std::array<long, 9> kValueEchoingNatives{241, 242, 245, 295, 2628, 8114, 8115, 8152, 9809};

// Decides whether the message is cut at its first colon or quote. SQLSTATE class 22 is the
// standard's data exception; the number list catches SQL Server errors that arrive under another
// state.
bool isDataError(const db::DbError::Context& c) {
  if (startsWith(c.sqlState, "22")) return true;
  return std::find(kValueEchoingNatives.begin(), kValueEchoingNatives.end(), c.nativeCode) !=
         kValueEchoingNatives.end();
}

// SQLite's primary result codes.
constexpr long kSqliteBusy = 5, kSqliteLocked = 6, kSqliteInterrupt = 9, kSqliteConstraint = 19;

Kind sqliteKind(long code, std::string_view message) {
  // Extended result codes keep the primary code in the low byte: 2067 & 0xff is 19, a constraint
  // failure. The text is consulted only when that byte matches no case.
  switch (code & 0xff) {
    case kSqliteBusy:
    case kSqliteLocked:
      return Kind::LockTimeout;
    case kSqliteInterrupt:
      return Kind::StatementTimeout;
    case kSqliteConstraint:
      return Kind::Constraint;
    default:
      break;
  }
  if (contains(message, "database is locked") || contains(message, "database table is locked"))
    return Kind::LockTimeout;
  if (contains(message, "constraint failed")) return Kind::Constraint;
  return Kind::Other;
}

const char* kindText(Kind k) {
  switch (k) {
    case Kind::ConnectionLost:
      return "bağlantı koptu";
    case Kind::LockTimeout:
      return "kilit bekleme süresi doldu";
    case Kind::Deadlock:
      return "kilitlenme (deadlock)";
    case Kind::Constraint:
      return "kısıt ihlali";
    case Kind::StatementTimeout:
      return "komut süresi doldu";
    case Kind::Other:
      break;
  }
  return "veri tabanı hatası";
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.front())) != 0)) s.remove_prefix(1);
  // The cast matters because isspace is undefined for negative values, which bytes of UTF-8
  // letters become where char is signed.
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) != 0 || s.back() == ';'))
    s.remove_suffix(1);
  return std::string(s);
}

// `text` up to the first of `marks`.
std::string_view before(std::string_view text, std::string_view marks) {
  std::size_t at = text.find_first_of(marks);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string cutToLimit(std::string s) {
  if (s.size() <= kMessageLimit) return s;
  // s[end] is the first byte dropped. If it continues a UTF-8 character, the cut moves back to
  // that character's lead byte: a two-byte letter at 299 and 300 is dropped whole, leaving 299
  // bytes. The ellipsis comes on top of the limit.
  std::size_t end = kMessageLimit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s + "…";
}

}  // namespace

Kind dbErrorKind(const db::DbError& e) {
  // The exception's type settles this one, so its codes are not consulted.
  if (dynamic_cast<const KeyLockTimeout*>(&e)) return Kind::LockTimeout;
  const db::DbError::Context& c = e.context();
  const std::string& s = c.sqlState;
  const std::string_view message = e.what();
  if (c.backend == db::Backend::SQLite) return sqliteKind(c.nativeCode, message);
  // SQL Server's numbers first: its SQLSTATEs are coarse (23000, 40001, HY000).
  switch (c.nativeCode) {
    case 1205:
      return Kind::Deadlock;
    case 1222:
      return Kind::LockTimeout;
    case 515:
    case 547:
    case 2601:
    case 2627:
      return Kind::Constraint;
    default:
      break;
  }
  // From here SQLSTATEs decide, exact states before whole classes.
  if (s == "40P01") return Kind::Deadlock;
  if (s == "55P03") return Kind::LockTimeout;
  if (s == "57014" || s == "HYT00") return Kind::StatementTimeout;
  if (startsWith(s, "08") || s == "57P01" || s == "57P02" || s == "57P03" || s == "HYT01")
    return Kind::ConnectionLost;
  if (startsWith(s, "23")) return Kind::Constraint;
  // Asked after the states, so an error with a constraint or connection state keeps that kind even
  // when it is also flagged as timed out.
  if (e.timedOut()) return Kind::StatementTimeout;
  // Clients that lose the server without a SQLSTATE say so in fixed words.
  if (s.empty() &&
      (contains(message, "server closed the connection") ||
       contains(message, "no connection to the server") || contains(message, "connection is not open") ||
       contains(message, "could not connect") || contains(message, "connection to server")))
    return Kind::ConnectionLost;
  return Kind::Other;
}

// Names a statement without its conditions or values: "DELETE FROM [dbo].[T] WHERE ID = 5" gives
// "DELETE dbo.T". When no table name is found, the verb stands alone; blank SQL gives an empty
// string.
std::string statementName(std::string_view sql) {
  // Reads the next word and moves `at` past it. Brackets and quotes are accepted while scanning
  // but left out of the result; a character such as '(' ends the word, so a word may be empty.
  auto word = [&](std::size_t& at) {
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at])) != 0) ++at;
    std::size_t begin = at;
    while (at < sql.size()) {
      const auto ch = static_cast<unsigned char>(sql[at]);
      if (std::isalnum(ch) == 0 && ch != '_' && ch != '.' && ch != '[' && ch != ']' && ch != '"') break;
      ++at;
    }
    std::string w;
    for (char ch : sql.substr(begin, at - begin))
      if (ch != '[' && ch != ']' && ch != '"') w += ch;
    return w;
  };
  auto upper = [](std::string w) { return upperAscii(w); };
  std::size_t at = 0;
  const std::string verb = upper(word(at));
  if (verb.empty()) return {};
  std::string_view marker;
  if (verb == "INSERT") marker = "INTO";
  if (verb == "DELETE" || verb == "SELECT") marker = "FROM";
  if (verb == "UPDATE") return verb + " " + word(at);
  if (marker.empty()) return verb;
  // The first marker word outside parentheses.
  int depth = 0;
  for (std::size_t i = at; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (depth != 0 || std::isalpha(static_cast<unsigned char>(ch)) == 0) continue;
    // Only the start of a word may match, so the tail of a column such as VALID_FROM is not taken
    // for the marker. The depth test above skips subqueries: "SELECT (SELECT MAX(x) FROM a) FROM
    // b" gives "SELECT b".
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(sql[i - 1])) != 0 || sql[i - 1] == '_')) continue;
    std::size_t next = i;
    if (upper(word(next)) == marker) {
      // Empty when a parenthesis follows, as in "FROM (SELECT ...".
      const std::string table = word(next);
      return table.empty() ? verb : verb + " " + table;
    }
  }
  return verb;
}

// Keeps the first line and shortens it step by step. The "ERROR:" prefix has to go before the
// data-error cut, which would otherwise stop at the prefix's own colon: `ERROR: invalid input
// syntax for type integer: "abc"` becomes "invalid input syntax for type integer".
std::string safeDatabaseMessage(const db::DbError& e) {
  std::string_view text = e.what();
  text = before(text, "\r\n");
  // Server prefixes that say nothing: libpq's "ERROR:  ", psqlODBC's "ERROR: ".
  if (startsWith(text, "ERROR:")) text.remove_prefix(6);
  // Where servers repeat a key or a row of values, in words they always use.
  for (std::string_view mark :
       {"The duplicate key value is", "Truncated value:", "Failing row contains", "DETAIL:", "Key ("}) {
    // Each mark is sought in what the earlier ones left, so the text ends at the leftmost mark
    // whatever their order.
    std::size_t at = text.find(mark);
    if (at != std::string_view::npos) text = text.substr(0, at);
  }
  // A conversion or range error names the value it failed on, quoted or after a colon.
  if (isDataError(e.context())) text = before(text, ":\"'");
  // Trimmed before measuring, so blanks do not use up the limit. The result may be empty; the
  // caller then omits the message.
  return cutToLimit(trimmed(text));
}

void reportFailureCause(const std::exception& failure, std::string_view step, std::string_view tail,
                        bool connectionLost) {
  try {
    std::string line = "HATA:002 nedeni: ";
    if (const auto* e = dynamic_cast<const db::DbError*>(&failure)) {
      // The caller's knowledge that the connection is gone outranks the error's own codes.
      // Counting follows at once, so the metric stands even if building the line fails.
      const Kind kind = connectionLost ? Kind::ConnectionLost : dbErrorKind(*e);
      metrics::process().dbError(kind);
      const db::DbError::Context& c = e->context();
      line += kindText(kind);
      if (!c.sqlState.empty()) line += " - SQLSTATE " + c.sqlState;
      if (c.nativeCode != 0)
        line += (c.sqlState.empty() ? " - hata no " : " / hata no ") + std::to_string(c.nativeCode);
      const std::string message = safeDatabaseMessage(*e);
      if (!message.empty()) line += " - " + message;
      line += " - adım: ";
      line += step;
      const std::string statement = statementName(c.statement);
      if (!statement.empty()) line += ", komut: " + statement;
    } else {
      // Not the database's: the program's own fault. Its text may quote message data after a colon
      // or in quotes ("not a decimal: ..."): only what comes before is told.
      line += "beklenmeyen hata - ";
      line += trimmed(before(failure.what(), ":\"'"));
      line += " - adım: ";
      line += step;
    }
    line += " - ";
    line += tail;
    WriteConsol(line);
  } catch (...) {
    // Telling the cause must never change the call's answer.
  }
}

}  // namespace drv::service
