// Start-up of the data module: connect once, bring the schema up to date, close, and open the
// console. Shared by the headless program and the operator window.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings.h"

namespace CLI {
class App;
}

namespace drv::app {

inline constexpr const char* kBuildNumber = "121";  // `Derleme`
inline constexpr const char* kConnectFailedText =
    "HATA: Veritabanı bağlantısı kurulamadı! Lütfen bağlantı ayarlarınızı kontrol ediniz...";

struct StartupResult {
  bool endProgram = false;            // the database could not be reached: the service never starts
  std::vector<std::string> messages;  // texts the operator must see (message boxes in the window)
};

// The options both programs take.
struct ProgramOptions {
  std::string configPath;  // empty: DraveltoWS.ini beside the executable
  bool devCertificate = false;
};
void addProgramOptions(CLI::App& cli, ProgramOptions& options);
// The settings file the options name.
std::filesystem::path settingsFile(const ProgramOptions& options, const char* argv0);

// The process locale as the operator set it, except numbers: client libraries format and parse
// them with the process locale, so LC_NUMERIC stays "C". The window calls it again after the
// toolkit has set the locale itself.
void useOperatorLocale();

// With a database configured: opens the data module's connection (a new embedded SQLite database
// gets the whole schema first), runs the start-up upgrade and closes the connection again. Creates
// the console buffer unless the upgrade failed. Without a database configured, nothing connects and
// the console buffer is not created.
StartupResult startDataModule(const ServiceSettings& settings);

// Creates every table of the schema in the configured database (idempotent). Throws on failure.
void createFreshDatabase(const ServiceSettings& settings);

}  // namespace drv::app
