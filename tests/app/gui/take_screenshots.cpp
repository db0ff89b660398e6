// Takes the README's pictures of the operator window on a real X display (scripts/screenshots.sh
// runs it under Xvfb): the window stopped, the window running with console lines written by real
// calls over HTTPS, the tray menu and the auto-close dialog.
// Usage: gui_screenshots <output folder>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <cstdlib>
#include <iostream>

#include "app/auto_close.h"
#include "app/gui/auto_close_dialog.h"
#include "app/gui/main_window.h"
#include "app/gui/operator_prompts.h"
#include "app/service_host.h"
#include "app/startup.h"
#include "common/console.h"

namespace {

namespace fs = std::filesystem;
using namespace drv::app;

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

bool grab(const fs::path& file, QRect area) {
  QScreen* screen = QGuiApplication::primaryScreen();
  area = area.intersected(screen->geometry());
  bool ok = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                .save(QString::fromStdString(file));
  std::cout << (ok ? "wrote " : "could not write ") << file << '\n';
  return ok;
}

void call(unsigned short port, const std::string& action, const std::string& body) {
  std::string cmd = "curl -sk -o /dev/null https://localhost:" + std::to_string(port) +
                    "/soap/IDraveltoWS -H 'Content-Type: text/xml; charset=utf-8' -H 'SOAPAction: "
                    "\"urn:DraveltoWSIntf-IDraveltoWS#" +
                    action +
                    "\"' --data '<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" +
                    body + "</s:Body></s:Envelope>'";
  if (std::system(cmd.c_str()) != 0) std::cerr << "call failed: " << action << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: gui_screenshots <output folder>\n";
    return 2;
  }
  fs::path out = fs::absolute(argv[1]);
  fs::create_directories(out);
  useOperatorLocale();
  QApplication application(argc, argv);
  useOperatorLocale();
  QApplication::setQuitOnLastWindowClosed(false);

  fs::path dir =
      fs::temp_directory_path() / ("drv-screenshots-" + std::to_string(QCoreApplication::applicationPid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  ServiceSettings settings = loadSettings(dir / kIniFileName);
  StartupResult start = startDataModule(settings);
  for (const auto& m : start.messages) std::cerr << m << '\n';
  prepareDevelopmentCertificate(settings, true);
  drv::KonsolList::take();

  drv::app::gui::MessageBoxPrompts prompts;
  int code = 0;
  {
    drv::app::gui::TfrmMain window(settings, dir / kIniFileName, prompts);
    window.show();
    settle(1500);
    if (!grab(out / "main-stopped.png", window.frameGeometry())) code = 1;

    if (!window.StartServer()) return 1;
    unsigned short port = window.servicePort();
    call(port, "ServiceTest", "<ServiceTest/>");
    call(port, "osImpExpInterface",
         "<osImpExpInterface xmlns=\"urn:DraveltoWSIntf-IDraveltoWS\"><ImpExpInterface "
         "xmlns=\"urn:DraveltoWSIntf\"><webServiceReqId>WS-0001</webServiceReqId><actionCode>I</actionCode>"
         "</ImpExpInterface></osImpExpInterface>");
    call(port, "ServiceTest", "<ServiceTest/>");
    settle(2500);
    if (!grab(out / "main-running.png", window.frameGeometry())) code = 1;

    QRect tray = window.trayIcon()->geometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    QPoint at = tray.isValid() ? tray.topLeft() : screen->geometry().bottomRight() - QPoint(240, 220);
    window.trayMenu()->popup(at);
    settle(1000);
    QRect menu = window.trayMenu()->geometry();
    if (tray.isValid()) menu = menu.united(tray);
    if (!grab(out / "tray-menu.png", menu.adjusted(-40, -20, 40, 20))) code = 1;
    window.trayMenu()->hide();

    AutoCloseSchedule schedule = AutoCloseSchedule::besideSettings(dir / kIniFileName);
    schedule.save({18, 30, 0});
    drv::app::gui::TfrmAutoClose dialog(schedule, prompts, localTimeOfDay, &window);
    dialog.show();
    settle(1000);
    if (!grab(out / "auto-close.png", dialog.frameGeometry())) code = 1;
    dialog.hide();
    window.stopService();
  }
  drv::KonsolList::destroy();
  fs::current_path(out);
  fs::remove_all(dir);
  return code;
}
