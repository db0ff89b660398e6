// The service's settings file "DraveltoWS.ini": listener port, TLS files and the database.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/ini.h"
#include "db/db.h"
#include "monitor/auth.h"
#include "soap/address_list.h"

namespace drv::app {

inline constexpr const char* kIniFileName = "DraveltoWS.ini";
inline constexpr const char* kDefaultPort = "8080";
inline constexpr const char* kDefaultCertificateFile = "norvessapublic.crt";
inline constexpr const char* kDefaultPrivateKeyFile = "norvessaprivate.pem";
inline constexpr std::size_t kDefaultRequestMemoryMiB = 1024;
inline constexpr const char* kDefaultSqliteFile = "DraveltoWS.db";
// The database password comes from this environment variable, else from the service manager's
// credential of this name (in $CREDENTIALS_DIRECTORY), else from the file named by the [Database]
// key "PasswordFile" (readable by the service's user only). Never from the INI itself.
inline constexpr const char* kPasswordEnvVar = "DRAVELTOWS_DB_PASSWORD";
inline constexpr const char* kPasswordCredential = "db-password";

struct ServiceSettings {
  std::string port = kDefaultPort;  // text, as the operator typed it
  std::string certificateFile = kDefaultCertificateFile;
  std::string privateKeyFile = kDefaultPrivateKeyFile;
  // [Certificate] ClientCAFile, ClientCRLFile: client certificates required when set (soap/tls.h).
  std::string clientCaFile, clientCrlFile;
  // [Security] AllowedClients, MonitoringClients: who may connect (soap/listener.h); empty: anyone.
  soap::AddressList allowedClients, monitoringClients;
  // [Limits] RequestMemoryMB: memory for all requests in flight (bodies and what they are parsed into).
  std::size_t requestMemoryBudget = kDefaultRequestMemoryMiB << 20;
  db::ConnectionSettings database;
  bool databaseConfigured = false;  // a server name (or SQLite file) is set
  bool monitoring = false;          // [Monitoring] Enabled: GET /health and GET /metrics
  // [Monitoring] Pages: the message monitor under /monitor (monitor/monitor_pages.h), for the users
  // of [Monitoring] UsersFile (read at start; required with Pages=1).
  bool monitorPages = false;
  std::vector<monitor::User> monitorUsers;
  // [MessageLog] KeepDays: message-log entries older than this many days are purged daily; none
  // (the key empty or missing) keeps every entry.
  std::optional<int> keepMessageDays;
  // [MessageLog] ReplayRepeatedCalls: a request repeating one answered within this many hours (same
  // webServiceReqId, same text) gets that answer again (service/replay.h); none (empty or missing): off.
  std::optional<int> replayRepeatedCallsHours;
  std::vector<std::string> warnings;  // problems found while reading, for the console
};

// Reads the settings file. A missing file is created with the defaults (port, TLS files and an
// embedded SQLite database next to the file); a missing key takes its default and is not written
// back. Relative SQLite file names are taken against the settings file's folder. Throws
// std::runtime_error naming the key when an address list holds an entry that is no address or range,
// or when the monitor pages are on and their users file is missing, unreadable, readable by others
// than its owner, or malformed.
// A value holding
// a blank followed by ";" (a comment after the value, which INI files do not have) is kept as it is
// and reported in `warnings`, naming its key. Without `createMissing` a missing file is read as
// empty (every key its default) and not created.
ServiceSettings loadSettings(const std::filesystem::path& iniPath, bool createMissing = true);

// Reads the password for the database settings (sources above, first one present wins). Throws
// std::runtime_error when the credential or the password file cannot be read, or when the password
// file is readable by others than its owner.
std::string readPassword(const IniFile& ini);

// Writes the port to "Default"/"PortNumber", creating the file if needed.
void savePort(const std::filesystem::path& iniPath, const std::string& port);

}  // namespace drv::app
