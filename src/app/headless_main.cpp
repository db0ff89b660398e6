// draveltows: the service without a window. Reads DraveltoWS.ini, prepares the database, starts
// the HTTPS listener and prints the console until SIGINT or SIGTERM, or until the daily auto-close.
// SIGHUP reads the TLS certificate, key and client CA and CRL files again.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "app/auto_close.h"
#include "app/check.h"
#include "app/log_purge.h"
#include "app/sample_data.h"
#include "app/service_host.h"
#include "app/service_manager.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/version.h"
#include "common/console.h"
#include "common/memory.h"
#include "monitor/auth.h"

namespace {

namespace fs = std::filesystem;
using namespace drv;

// Standard error for a line of the given priority, which stands in front of the line when standard
// error is the journal's stream.
std::ostream& diag(ConsolePriority priority = ConsolePriority::Error) {
  static const bool journal = isJournalStream(2);
  if (journal) std::cerr << '<' << static_cast<int>(priority) << '>';
  return std::cerr;
}

// Console lines on standard output; on the journal's stream each carries its priority.
void printLines(const std::vector<std::string>& lines, bool journal) {
  for (const auto& l : lines) std::cout << (journal ? journalLine(l) : l) << '\n';
  std::cout.flush();
}

// Adds the sample rows on a connection of its own and prints what it added.
void addSampleRows(const app::ServiceSettings& settings) {
  auto c = db::Connection::open(settings.database);
  auto added = app::addSampleData(*c);
  for (const auto& line : added) std::cout << "Sample data added: " << line << '\n';
  if (added.empty()) std::cout << "Sample data: every row is there already.\n";
  std::cout.flush();
}

// Waits for SIGINT or SIGTERM, running the auto-close check every interval from now on and `reload`
// at each SIGHUP. Returns when either asks for the end.
void waitForStop(const sigset_t& signals, app::AutoCloseCheck& autoClose,
                 const std::function<void()>& reload) {
  using Clock = std::chrono::steady_clock;
  auto nextCheck = Clock::now() + app::kAutoCloseCheckInterval;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(nextCheck - Clock::now());
    if (left.count() > 0) {
      timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                    static_cast<long>(left.count() % 1'000'000'000)};
      int sig = sigtimedwait(&signals, nullptr, &wait);
      if (sig == SIGHUP) {
        reload();
        continue;
      }
      if (sig > 0) return;
      if (sig < 0 && errno != EAGAIN) continue;  // EINTR: wait for the rest
      if (Clock::now() < nextCheck) continue;
    }
    nextCheck += app::kAutoCloseCheckInterval;
    if (autoClose.due()) return;
  }
}

// --auto-close / --no-auto-close. Returns the exit code when the option could not be applied.
std::optional<int> changeSchedule(const app::AutoCloseSchedule& schedule, const std::string& at,
                                  bool cancel) {
  try {
    if (!at.empty()) {
      auto t = app::parseTimeOfDay(at);
      if (!t) {
        diag() << app::invalidTimeText(at) << '\n';
        return 2;
      }
      std::cout << app::scheduleSavedText(app::formatTimeOfDay(schedule.save(*t))) << '\n';
    }
    if (cancel && schedule.cancel()) std::cout << app::kScheduleCancelledText << '\n';
  } catch (const std::exception& e) {
    diag() << e.what() << '\n';
    return 1;
  }
  return std::nullopt;
}

// One line of standard input; on a terminal without echo, after `prompt` on standard error.
std::optional<std::string> readSecretLine(const char* prompt) {
  const bool terminal = isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << '\n';
  }
  if (!read) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// draveltows monitor-user NAME: prints the users-file line "NAME:hash" for a password read from
// standard input (asked twice on a terminal).
int makeMonitorUser(const std::string& name) {
  if (!monitor::isValidUserName(name)) {
    diag() << "The user name must be 1 to 64 printable characters without ':' or blanks." << '\n';
    return 2;
  }
  auto password = readSecretLine("Parola: ");
  if (!password || password->empty()) {
    diag() << "No password given." << '\n';
    return 2;
  }
  if (isatty(STDIN_FILENO)) {
    auto again = readSecretLine("Parola (tekrar): ");
    if (!again || *again != *password) {
      diag() << "The passwords differ." << '\n';
      return 2;
    }
  }
  try {
    std::cout << name << ':' << monitor::hashPassword(*password) << '\n';
  } catch (const std::exception& e) {
    diag() << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  app::useOperatorLocale();
  tuneAllocatorForLargeRequests();

  CLI::App cli{"DraveltoWS: HTTPS SOAP service for customs data"};
  cli.set_version_flag("--version", app::versionText("draveltows"));
  app::ProgramOptions options;
  app::addProgramOptions(cli, options);
  bool sampleData = false;
  cli.add_flag("--sample-data", sampleData,
               "add the sample rows the messages of examples/ need at start and as the example invoice "
               "arrives (for trying the service, not for production)");
  std::string autoCloseAt;
  bool noAutoClose = false;
  auto* setClose =
      cli.add_option("--auto-close", autoCloseAt,
                     "end the program every day at HH:MM (writes autoclose.ini beside the settings "
                     "file; a running copy takes it up within a minute)");
  auto* clearClose =
      cli.add_flag("--no-auto-close", noAutoClose, "cancel the daily end (deletes autoclose.ini)");
  setClose->excludes(clearClose);
  auto* initDb = cli.add_subcommand("init-db", "create every table in the configured database and exit");
  initDb->fallthrough();  // --config and --sample-data also after the subcommand
  auto* check =
      cli.add_subcommand("check",
                         "check settings, port, certificate and database without changing anything; "
                         "exit 0 only when the service would start and serve");
  check->fallthrough();
  int purgeDays = 0;
  auto* purgeLog =
      cli.add_subcommand("purge-log", "delete message-log entries older than DAYS days and exit");
  purgeLog->add_option("--older-than", purgeDays, "DAYS")->required()->check(CLI::PositiveNumber);
  purgeLog->fallthrough();
  std::string monitorUser;
  auto* monitorUserCmd = cli.add_subcommand(
      "monitor-user",
      "print a users-file line \"NAME:hash\" for the monitor pages ([Monitoring] UsersFile); the password "
      "is read from standard input");
  monitorUserCmd->add_option("NAME", monitorUser, "the user name")->required();
  CLI11_PARSE(cli, argc, argv);

  if (*monitorUserCmd) return makeMonitorUser(monitorUser);

  if (*check) return app::checkConfiguration(app::settingsFile(options, argv[0]), std::cout) ? 0 : 1;

  fs::path ini = app::settingsFile(options, argv[0]);
  app::ServiceSettings settings;
  try {
    settings = app::loadSettings(ini);
  } catch (const std::exception& e) {
    diag() << e.what() << '\n';
    return 1;
  }
  for (const auto& w : settings.warnings) diag(ConsolePriority::Warning) << w << '\n';

  if (*initDb) {
    try {
      app::createFreshDatabase(settings);
      std::cout << "Veritabanı oluşturuldu: " << db::describe(settings.database) << '\n';
      if (sampleData) addSampleRows(settings);
      return 0;
    } catch (const std::exception& e) {
      diag() << e.what() << '\n';
      return 1;
    }
  }

  if (*purgeLog) {
    if (!settings.databaseConfigured) {
      diag() << "No database configured ([Database] Server)." << '\n';
      return 1;
    }
    auto r = app::runLogPurge(settings.database, purgeDays,
                              [](const std::string& line) { std::cout << line << std::endl; });
    return r.error.empty() ? 0 : 1;
  }

  // Before the single-instance check: a running copy reads the file at each check.
  app::AutoCloseSchedule schedule = app::AutoCloseSchedule::besideSettings(ini);
  if (auto failed = changeSchedule(schedule, autoCloseAt, noAutoClose)) return *failed;

  auto instance = app::SingleInstance::acquire(app::kInstanceName);
  if (!instance) {
    std::cout << app::kAlreadyRunningText << '\n';
    return 0;
  }

  // Signals are taken by sigtimedwait below; block them before any thread starts so none steals them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  app::StartupResult start = app::startDataModule(settings);
  for (const auto& m : start.messages) diag() << m << '\n';
  if (start.endProgram) return 1;
  if (sampleData && settings.databaseConfigured) {
    try {
      addSampleRows(settings);
    } catch (const std::exception& e) {
      diag() << "Sample data could not be added: " << e.what() << '\n';
      return 1;
    }
  }

  const bool journal = isJournalStream(1);
  std::atomic<bool> printing{true};
  std::thread printer([&] {
    while (printing.load()) printLines(KonsolList::waitAndTake(std::chrono::milliseconds(200)), journal);
    printLines(KonsolList::take(), journal);
  });
  auto finish = [&](int code) {
    printing = false;
    printer.join();
    KonsolList::destroy();
    return code;
  };

  try {
    if (auto line = app::prepareDevelopmentCertificate(settings, options.devCertificate); !line.empty())
      diag(ConsolePriority::Info) << line << '\n';
  } catch (const std::exception& e) {
    diag() << e.what() << '\n';
    return finish(1);
  }

  app::ServiceHost host(settings, sampleData);
  try {
    host.start(settings.port);
  } catch (const std::exception& e) {
    diag() << e.what() << '\n';
    if (auto port = std::atoi(settings.port.c_str()); port > 0 && port < 1024)
      diag() << "Ports below 1024 need the capability CAP_NET_BIND_SERVICE (see README, systemd unit)."
             << '\n';
    app::notifyServiceManager("STATUS=" + std::string(e.what()));
    return finish(1);
  }
  // Only now: the listening socket accepts connections, so a unit ordered after this one can call it.
  app::notifyServiceManager("READY=1\nSTATUS=Listening on port " + std::to_string(host.port()));

  app::AutoCloseCheck autoClose(schedule);
  waitForStop(signals, autoClose, [&] {
    app::notifyServiceManager("RELOADING=1");
    host.reloadCertificates();
    app::notifyServiceManager("READY=1");
  });
  app::notifyServiceManager("STOPPING=1");
  host.stop();
  return finish(0);
}
