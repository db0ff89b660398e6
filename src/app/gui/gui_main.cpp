// draveltows-gui: the operator window. The same service as draveltows, with the console in a window,
// an icon in the notification area and the auto-close dialog.
#include <QApplication>
#include <iostream>

#include <CLI/CLI.hpp>

#include "app/gui/main_window.h"
#include "app/gui/operator_prompts.h"
#include "app/gui/pictures.h"
#include "app/service_host.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "common/console.h"
#include "common/memory.h"

int main(int argc, char** argv) {
  using namespace drv;
  app::useOperatorLocale();
  tuneAllocatorForLargeRequests();

  CLI::App cli{"DraveltoWS operator window"};
  cli.allow_extras();  // the toolkit's own options (-platform, -display, ...)
  app::ProgramOptions options;
  app::addProgramOptions(cli, options);
  CLI11_PARSE(cli, argc, argv);
  std::filesystem::path ini = app::settingsFile(options, argv[0]);

  // A second start brings the running window forward and ends, before it opens a window of its own.
  auto instance = app::SingleInstance::acquire(app::kInstanceName);
  if (!instance) {
    if (!app::SingleInstance::notify(app::kInstanceName, app::kShowRequest))
      std::cerr << app::kAlreadyRunningText << '\n';
    return 0;
  }

  QApplication application(argc, argv);
  app::useOperatorLocale();  // the toolkit has set every category from the environment
  QApplication::setApplicationName(QStringLiteral("DraveltoWS"));
  QApplication::setWindowIcon(app::gui::programIcon());
  // The window hides instead of closing; only Quit and the auto-close end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  app::gui::MessageBoxPrompts prompts;

  app::ServiceSettings settings;
  try {
    settings = app::loadSettings(ini);
  } catch (const std::exception& e) {
    prompts.error(nullptr, QString::fromStdString(e.what()));
    return 1;
  }
  app::StartupResult start = app::startDataModule(settings);
  for (const auto& m : start.messages) prompts.error(nullptr, QString::fromStdString(m));
  if (start.endProgram) return 1;
  for (const auto& w : settings.warnings) WriteConsol(w);
  try {
    if (auto line = app::prepareDevelopmentCertificate(settings, options.devCertificate); !line.empty())
      WriteConsol(line);
  } catch (const std::exception& e) {
    prompts.error(nullptr, QString::fromStdString(e.what()));
  }

  int code = 0;
  {
    app::gui::TfrmMain window(settings, ini, prompts);
    QObject::connect(&window, &app::gui::TfrmMain::quitRequested, &application, &QApplication::quit);
    instance->serveRequests([&window](const std::string& request) {
      if (request == app::kShowRequest)
        QMetaObject::invokeMethod(
            &window, [&window] { window.bringToFront(); }, Qt::QueuedConnection);
    });
    window.show();
    window.armStartupTimer();
    code = QApplication::exec();
    instance.reset();  // no request may reach the window while it goes
  }
  KonsolList::destroy();
  return code;
}
