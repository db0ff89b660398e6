/*
 * Locates the settings file, sets the process locale and prepares the database before the service
 * runs. startDataModule holds one connection for table creation and upgrade, and hands the
 * operator texts back in its result rather than showing them. Its early returns leave the console
 * buffer uncreated.
 */
#include "app/startup.h"

#include <clocale>

#include <CLI/CLI.hpp>

#include "common/console.h"
#include "service/schema/tables.h"
#include "service/schema/upgrade.h"

namespace drv::app {

void addProgramOptions(CLI::App& cli, ProgramOptions& options) {
  cli.add_option("-c,--config", options.configPath,
                 "settings file (default: DraveltoWS.ini beside the program)");
  cli.add_flag("--dev-certificate", options.devCertificate,
               "create a self-signed certificate for localhost when the certificate or key file is missing");
}

std::filesystem::path settingsFile(const ProgramOptions& options, const char* argv0) {
  namespace fs = std::filesystem;
  if (!options.configPath.empty()) return fs::absolute(options.configPath);
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc link, the program's own name is resolved against the current
  // directory.
  if (ec) self = fs::absolute(argv0);
  return self.parent_path() / kIniFileName;
}

void useOperatorLocale() {
  // Order matters: LC_ALL overwrites every category, so LC_NUMERIC must be set back afterwards.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

StartupResult startDataModule(const ServiceSettings& settings) {
  StartupResult r;
  // Runs before the early return, so the keys are registered even with no database configured.
  schema::registerNaturalKeys();
  if (!settings.databaseConfigured) return r;
  std::unique_ptr<db::Connection> c;
  try {
    c = db::Connection::open(settings.database);
  } catch (const std::exception& e) {
    // Only a failed connection ends the program; the later failures add a message and leave this
    // false.
    r.endProgram = true;
    r.messages.push_back(kConnectFailedText);
    r.messages.push_back(e.what());
    return r;
  }
  try {
    // The embedded database has no desktop product beside it: the service creates every table.
    if (settings.database.backend == db::Backend::SQLite && !c->tableExists("DRV_Invoice"))
      schema::createDatabase(*c);
  } catch (const std::exception& e) {
    r.messages.push_back(e.what());
    return r;
  }
  schema::UpgradeResult up = schema::runUpgrade(*c);
  if (!up.ok) {
    // The connection stays as it is and the console is not created; the service can still start.
    r.messages.push_back(up.error);
    return r;
  }
  c->close();
  KonsolList::create();
  return r;
}

void createFreshDatabase(const ServiceSettings& settings) {
  schema::registerNaturalKeys();
  auto c = db::Connection::open(settings.database);
  schema::createDatabase(*c);
}

}  // namespace drv::app
