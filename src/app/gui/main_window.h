// `TfrmMain`: the operator window. Starts and stops the service, sets its port, shows the console,
// lives in the notification area and applies the daily auto-close.
//
// Everything here runs on the UI thread. The listener's threads reach the window only through the
// console buffer, which the transfer timer empties into the memo.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/auto_close.h"
#include "app/service_host.h"
#include "app/settings.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;

namespace drv::app::gui {

class OperatorPrompts;

inline constexpr int kConsoleMaxLines = 2000;  // one more clears the memo
inline constexpr std::chrono::milliseconds kStartupDelay{10};
inline constexpr std::chrono::milliseconds kConsoleTransferInterval{1000};

struct DesktopHooks {
  LocalClock clock = localTimeOfDay;
  // Whether the desktop has a notification area to hide into. Without one the window minimises
  // instead, so that it never becomes unreachable.
  std::function<bool()> trayAvailable;  // empty: QSystemTrayIcon::isSystemTrayAvailable
};

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // `settingsFile` is the file `settings` came from; "Kaydet" writes the port there and the
  // auto-close file lives beside it. `prompts` must outlive the window.
  TfrmMain(const ServiceSettings& settings, std::filesystem::path settingsFile, OperatorPrompts& prompts,
           DesktopHooks hooks = {}, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Starts the listener shortly after the event loop runs, then leaves the window to the tray (or
  // minimised without one). When the start fails the operator sees why and the window stays.
  void armStartupTimer();

  // `StartServer`: starts the listener on the port field's port; does nothing while it runs. Shows
  // the error in a message box and returns false when it cannot start.
  bool StartServer();
  void stopService();
  // Moves the lines of the console buffer into the memo.
  void transferConsole();
  // The close timer's check: when the scheduled minute has come, stops and ends without asking.
  void checkAutoClose();
  void savePort();
  void openBrowser();
  void openAutoCloseDialog();
  // "Programı &Kapat": asks, then stops and ends.
  void quitWithConfirmation();
  // Shows the window: restores it when minimised, raises and activates it.
  void bringToFront();
  // "&Kapat", Escape and the close box: to the tray; without a tray, ends the program on Yes.
  void closeToTray();

  bool serviceActive() const;
  unsigned short servicePort() const;
  QSystemTrayIcon* trayIcon() const { return tray_; }
  QMenu* trayMenu() const { return trayMenu_; }
  const AutoCloseCheck& autoClose() const { return autoClose_; }

 signals:
  // The program is to end: the listener is stopped already. The application quits on it.
  void quitRequested();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void buildTray();
  // What the listener's state decides: enabled controls, status text, tray entries and icon.
  void updateControls();
  void appendConsoleLine(const QString& line);
  void quitNow();
  bool trayAvailable() const;

  std::filesystem::path settingsFile_;
  OperatorPrompts& prompts_;
  DesktopHooks hooks_;
  std::unique_ptr<ServiceHost> host_;
  AutoCloseCheck autoClose_;
  int consoleLines_ = 0;
  bool quitting_ = false;

  QPushButton* startButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QLineEdit* portEdit_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QLineEdit* statusField_ = nullptr;
  QPushButton* browserButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QPushButton* autoCloseButton_ = nullptr;
  QPlainTextEdit* console_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QLabel* buildLabel_ = nullptr;

  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QAction* showAction_ = nullptr;
  QAction* startAction_ = nullptr;
  QAction* stopAction_ = nullptr;
  QAction* reloadCertificatesAction_ = nullptr;
  QAction* quitAction_ = nullptr;

  QTimer startupTimer_;
  QTimer transferTimer_;
  QTimer closeTimer_;
};

}  // namespace drv::app::gui
