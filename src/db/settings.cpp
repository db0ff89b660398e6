#include <algorithm>
#include <cctype>

#include "common/ascii.h"
#include "db/db.h"

namespace drv::db {

std::string_view toString(Backend b) {
  switch (b) {
    case Backend::SQLite:
      return "sqlite";
    case Backend::PostgreSQL:
      return "postgresql";
    case Backend::ODBC:
      return "odbc";
  }
  return "";
}

std::optional<Backend> parseBackend(std::string_view name) {
  const std::string l = lowerAscii(name);
  if (l == "sqlite" || l == "sqlite3") return Backend::SQLite;
  if (l == "postgresql" || l == "postgres" || l == "pg") return Backend::PostgreSQL;
  if (l == "odbc" || l == "sqlserver" || l == "mssql") return Backend::ODBC;
  return std::nullopt;
}

std::string odbcQuote(std::string_view v) {
  bool plain = !v.empty() && v.find_first_of(";{}= \t'\"") == std::string_view::npos;
  if (plain) return std::string(v);
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string odbcConnectionString(const ConnectionSettings& s) {
  const std::string driver = s.driver.empty() ? "FreeTDS" : s.driver;
  const std::string lowerDriver = lowerAscii(driver);
  const bool freetds = lowerDriver.find("freetds") != std::string::npos;
  const bool postgres = lowerDriver.find("postgres") != std::string::npos;

  std::string cs = "Driver=" + odbcQuote(driver) + ";";
  if (postgres) {
    cs += "Server=" + odbcQuote(s.server) + ";";
    if (!s.port.empty()) cs += "Port=" + odbcQuote(s.port) + ";";
  } else if (freetds) {
    cs += "Server=" + odbcQuote(s.server) + ";";
    if (!s.port.empty()) cs += "Port=" + odbcQuote(s.port) + ";";
    // TDS 7.x and UTF-8 on the client side, so Turkish text survives narrow-string binding.
    cs += "TDS_Version=7.4;ClientCharset=UTF-8;";
  } else {
    cs += "Server=" + odbcQuote(s.port.empty() ? s.server : s.server + "," + s.port) + ";";
  }
  cs += "Database=" + odbcQuote(s.database) + ";";
  if (s.user == kIntegratedSecurityUser) {
    cs += "Trusted_Connection=Yes;";
  } else {
    cs += "UID=" + odbcQuote(s.user) + ";";
    cs += "PWD=" + odbcQuote(s.password) + ";";
  }
  if (!s.odbcOptions.empty()) {
    cs += s.odbcOptions;
    if (cs.back() != ';') cs += ';';
  }
  return cs;
}

namespace {

// libpq keyword values: single-quoted with backslash escapes when they need quoting.
std::string pqQuote(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string backendConnectString(const ConnectionSettings& s) {
  switch (s.backend) {
    case Backend::SQLite: {
      // The sqlite3 client takes "db=<file> timeout=<s>", with double quotes around a name with blanks.
      std::string cs = "db=\"" + s.server + "\"";
      cs += " timeout=" + std::to_string(std::max(1, s.commandTimeoutSeconds));
      return cs;
    }
    case Backend::PostgreSQL: {
      std::string cs;
      if (!s.server.empty()) cs += "host=" + pqQuote(s.server) + " ";
      if (!s.port.empty()) cs += "port=" + pqQuote(s.port) + " ";
      // Several hosts (a primary and its standbys): the first, in order, that accepts writes.
      if (s.server.find(',') != std::string::npos) cs += "target_session_attrs=read-write ";
      cs += "dbname=" + pqQuote(s.database) + " ";
      if (!s.user.empty() && s.user != kIntegratedSecurityUser) cs += "user=" + pqQuote(s.user) + " ";
      if (!s.password.empty()) cs += "password=" + pqQuote(s.password) + " ";
      cs += "connect_timeout=" + std::to_string(std::max(2, s.connectTimeoutSeconds));
      cs += " client_encoding='UTF8'";
      // Session settings travel in the start-up message: no statement of their own.
      cs += " options=" +
            pqQuote("-c statement_timeout=" + std::to_string(std::max(1, s.commandTimeoutSeconds) * 1000) +
                    " -c client_min_messages=warning");
      return cs;
    }
    case Backend::ODBC:
      return odbcConnectionString(s);
  }
  return {};
}

std::string describe(const ConnectionSettings& s) {
  std::string d(toString(s.backend));
  d += ": ";
  if (s.backend == Backend::SQLite) return d + s.server;
  d += s.server;
  if (!s.port.empty()) d += ":" + s.port;
  d += "/" + s.database;
  if (!s.user.empty()) d += " as " + s.user;
  if (s.backend == Backend::ODBC) d += " (" + (s.driver.empty() ? std::string("FreeTDS") : s.driver) + ")";
  return d;
}

}  // namespace drv::db
