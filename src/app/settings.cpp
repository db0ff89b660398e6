#include "app/settings.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace drv::app {
namespace {

constexpr const char* kDb = "Database";
// A year: longer windows keep every id unusable for a new message longer than any ERP remembers one.
constexpr int kMaxReplayHours = 24 * 366;

std::string firstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// The password the service manager handed over, if it did: the credential's directory belongs to
// this service alone, so its permissions need no check here.
std::optional<std::string> credentialPassword() {
  const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
  if (!dir || !*dir) return std::nullopt;
  std::filesystem::path p = std::filesystem::path(dir) / kPasswordCredential;
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return std::nullopt;
  std::ifstream in(p);
  if (!in) throw std::runtime_error("cannot read the credential " + p.string());
  return firstLine(in);
}

bool truthy(const std::string& v) {
  return v == "1" || v == "true" || v == "True" || v == "TRUE" || v == "yes" || v == "Yes" || v == "on";
}

// INI files have comments on lines of their own only; text after a value stays part of the value.
void warnAboutTrailingComments(const IniFile& ini, std::vector<std::string>& warnings) {
  for (const auto& [section, keys] : ini.sections())
    for (const auto& [key, value] : keys)
      if (value.find(" ;") != std::string::npos || value.find("\t;") != std::string::npos)
        warnings.push_back("[" + section + "] " + key + ": the value \"" + value +
                           "\" contains \" ;\"; comments belong on a line of their own (starting with ;)");
}

}  // namespace

std::string readPassword(const IniFile& ini) {
  if (const char* env = std::getenv(kPasswordEnvVar); env && *env) return env;
  if (auto pw = credentialPassword()) return *pw;
  auto file = ini.get(kDb, "PasswordFile");
  if (!file || file->empty()) return {};
  std::filesystem::path p(*file);
  if (p.is_relative()) p = ini.path().parent_path() / p;
#ifndef _WIN32
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("password file not found: " + p.string());
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    throw std::runtime_error("password file " + p.string() +
                             " must be readable by its owner only (chmod 600)");
#endif
  std::ifstream in(p);
  if (!in) throw std::runtime_error("cannot read password file " + p.string());
  return firstLine(in);
}

ServiceSettings loadSettings(const std::filesystem::path& iniPath, bool createMissing) {
  ServiceSettings s;
  IniFile ini = IniFile::load(iniPath);
  if (!ini.exists()) {
    ini.set("Default", "PortNumber", kDefaultPort);
    ini.set("Certificate", "PublicCertificateFile", kDefaultCertificateFile);
    ini.set("Certificate", "PrivateKeyFile", kDefaultPrivateKeyFile);
    ini.set(kDb, "Backend", "sqlite");
    ini.set(kDb, "Server", kDefaultSqliteFile);
    if (createMissing) ini.save();
  }
  warnAboutTrailingComments(ini, s.warnings);
  s.port = ini.get("Default", "PortNumber", kDefaultPort);
  s.certificateFile = ini.get("Certificate", "PublicCertificateFile", kDefaultCertificateFile);
  s.privateKeyFile = ini.get("Certificate", "PrivateKeyFile", kDefaultPrivateKeyFile);
  s.clientCaFile = ini.get("Certificate", "ClientCAFile", "");
  s.clientCrlFile = ini.get("Certificate", "ClientCRLFile", "");
  if (!s.clientCrlFile.empty() && s.clientCaFile.empty())
    s.warnings.push_back(
        "[Certificate] ClientCRLFile is ignored: no ClientCAFile is set, so no client "
        "certificate is asked for");
  for (auto [key, list] : {std::pair{"AllowedClients", &s.allowedClients},
                           std::pair{"MonitoringClients", &s.monitoringClients}}) {
    try {
      *list = soap::AddressList::parse(ini.get("Security", key, ""));
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(std::string("[Security] ") + key + ": " + e.what());
    }
  }
  s.monitoring = truthy(ini.get("Monitoring", "Enabled", "0"));
  s.monitorPages = truthy(ini.get("Monitoring", "Pages", "0"));
  if (s.monitorPages) {
    auto users = ini.get("Monitoring", "UsersFile", "");
    if (users.empty())
      throw std::runtime_error(
          "[Monitoring] Pages=1 needs UsersFile (entries made by: draveltows monitor-user NAME)");
    std::filesystem::path p(users);
    if (p.is_relative()) p = iniPath.parent_path() / p;
    try {
      s.monitorUsers = monitor::readUsersFile(p);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(std::string("[Monitoring] UsersFile: ") + e.what());
    }
  }

  if (auto mib = ini.get("Limits", "RequestMemoryMB")) {
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(mib->data(), mib->data() + mib->size(), value);
    if (ec == std::errc() && end == mib->data() + mib->size() && value > 0 && value < (std::size_t{1} << 24))
      s.requestMemoryBudget = value << 20;
    else
      s.warnings.push_back("[Limits] RequestMemoryMB \"" + *mib + "\" is not a number of MiB; using " +
                           std::to_string(kDefaultRequestMemoryMiB));
  }

  if (auto days = ini.get("MessageLog", "KeepDays"); days && !days->empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(days->data(), days->data() + days->size(), value);
    if (ec == std::errc() && end == days->data() + days->size() && value > 0)
      s.keepMessageDays = value;
    else
      s.warnings.push_back("[MessageLog] KeepDays \"" + *days +
                           "\" is not a number of days; the message log keeps every entry");
  }

  if (auto hours = ini.get("MessageLog", "ReplayRepeatedCalls"); hours && !hours->empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(hours->data(), hours->data() + hours->size(), value);
    if (ec == std::errc() && end == hours->data() + hours->size() && value > 0 && value <= kMaxReplayHours)
      s.replayRepeatedCallsHours = value;
    else
      s.warnings.push_back("[MessageLog] ReplayRepeatedCalls \"" + *hours +
                           "\" is not a number of hours up to " + std::to_string(kMaxReplayHours) +
                           "; repeated calls run again");
  }

  db::ConnectionSettings& d = s.database;
  std::string backend = ini.get(kDb, "Backend", "sqlite");
  if (auto b = db::parseBackend(backend)) {
    d.backend = *b;
  } else {
    s.warnings.push_back("Unknown database backend \"" + backend + "\"");
    return s;
  }
  d.server = ini.get(kDb, "Server", "");
  d.database = ini.get(kDb, "Database", "");
  d.user = ini.get(kDb, "User", "");
  d.port = ini.get(kDb, "Port", "");
  d.driver = ini.get(kDb, "Driver", "");
  d.odbcOptions = ini.get(kDb, "OdbcOptions", "");
  if (ini.get(kDb, "Password"))
    s.warnings.push_back("A password in " + iniPath.filename().string() +
                         " is ignored; use the environment variable " + kPasswordEnvVar + " or PasswordFile");
  if (d.backend == db::Backend::SQLite && !d.server.empty()) {
    std::filesystem::path f(d.server);
    if (f.is_relative()) d.server = (iniPath.parent_path() / f).lexically_normal().string();
  }
  if (d.backend != db::Backend::SQLite && d.user != db::kIntegratedSecurityUser)
    d.password = readPassword(ini);
  s.databaseConfigured = !d.server.empty();
  return s;
}

void savePort(const std::filesystem::path& iniPath, const std::string& port) {
  IniFile ini = IniFile::load(iniPath);
  ini.set("Default", "PortNumber", port);
  ini.save();
}

}  // namespace drv::app
