// draveltows: the service without a window. Reads DraveltoWS.ini, prepares the database, starts
// the HTTPS listener and prints the console until SIGINT or SIGTERM.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "app/action_codes.h"
#include "app/service_interface.h"
#include "app/service_manager.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "common/console.h"
#include "common/memory.h"
#include "messages/DraveltoWSIntf.h"
#include "soap/listener.h"
#include "soap/tls.h"

namespace {

namespace fs = std::filesystem;
using namespace drv;

fs::path executableFolder(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0);
  return self.parent_path();
}

void printLines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) std::cout << l << '\n';
  std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
  // Dates on the console and in alarm texts follow the operator's locale. Numbers stay in the "C"
  // convention: client libraries format and parse them with the process locale.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  tuneAllocatorForLargeRequests();

  CLI::App cli{"DraveltoWS: HTTPS SOAP service for customs data"};
  std::string configPath;
  bool devCertificate = false;
  cli.add_option("-c,--config", configPath, "settings file (default: DraveltoWS.ini beside the program)");
  cli.add_flag("--dev-certificate", devCertificate,
               "create a self-signed certificate for localhost when the certificate or key file is missing");
  auto* initDb = cli.add_subcommand("init-db", "create every table in the configured database and exit");
  initDb->fallthrough();  // --config also after the subcommand
  CLI11_PARSE(cli, argc, argv);

  fs::path ini =
      configPath.empty() ? executableFolder(argv[0]) / app::kIniFileName : fs::absolute(configPath);

  app::ServiceSettings settings;
  try {
    settings = app::loadSettings(ini);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  for (const auto& w : settings.warnings) std::cerr << w << '\n';

  if (*initDb) {
    try {
      app::createFreshDatabase(settings);
      std::cout << "Veritabanı oluşturuldu: " << db::describe(settings.database) << '\n';
      return 0;
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
      return 1;
    }
  }

  auto instance = app::SingleInstance::acquire("DRAVELTOWS");
  if (!instance) {
    std::cout << "DraveltoWS bu bilgisayarda zaten çalışıyor." << '\n';
    return 0;
  }

  // Signals are taken by sigwait below; block them before any thread starts so none steals them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  app::StartupResult start = app::startDataModule(settings);
  for (const auto& m : start.messages) std::cerr << m << '\n';
  if (start.endProgram) return 1;

  std::atomic<bool> printing{true};
  std::thread printer([&] {
    while (printing.load()) printLines(KonsolList::waitAndTake(std::chrono::milliseconds(200)));
    printLines(KonsolList::take());
  });
  auto finish = [&](int code) {
    printing = false;
    printer.join();
    KonsolList::destroy();
    return code;
  };

  soap::TypedDraveltoWS intf = app::serviceInterface(settings.database, app::actionCodes());
  soap::ListenerConfig config;
  config.certificateFile = settings.certificateFile;
  config.privateKeyFile = settings.privateKeyFile;
  config.monitoring.enabled = settings.monitoring;
  if (settings.databaseConfigured) config.monitoring.databaseAnswers = app::databaseProbe(settings.database);
  config.requestMemoryBudget = settings.requestMemoryBudget;
  try {
    int port = std::stoi(settings.port);
    if (port <= 0 || port > 65535) throw std::out_of_range("port");
    config.port = static_cast<unsigned short>(port);
  } catch (const std::exception&) {
    std::cerr << "'" << settings.port << "' is not a valid port number" << '\n';
    return finish(1);
  }
  try {
    if (devCertificate && soap::ensureDevelopmentCertificate(config.certificateFile, config.privateKeyFile))
      std::cerr << "Created a self-signed development certificate: " << config.certificateFile << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return finish(1);
  }

  soap::Listener listener(config, intf, &msg::appendXsdTypes);
  try {
    listener.start();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    if (config.port < 1024)
      std::cerr << "Ports below 1024 need the capability CAP_NET_BIND_SERVICE (see README, systemd unit)."
                << '\n';
    app::notifyServiceManager("STATUS=" + std::string(e.what()));
    return finish(1);
  }
  WriteConsol("Servis başlatıldı.");
  // Only now: the listening socket accepts connections, so a unit ordered after this one can call it.
  app::notifyServiceManager("READY=1\nSTATUS=Listening on port " + std::to_string(listener.port()));

  int sig = 0;
  sigwait(&stopSignals, &sig);
  app::notifyServiceManager("STOPPING=1");
  listener.stop();
  WriteConsol("Servis durduruldu.");
  return finish(0);
}
