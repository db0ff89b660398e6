/*
 * Runs the service from a window and a notification-area icon. Buttons, menu entries and the
 * start-up timer lead to the same few methods, which act on one ServiceHost; updateControls then
 * derives the look of the window and the icon from whether that host is active. Two repeating
 * timers work beside them: one moves console lines from the shared buffer into the window, the
 * other asks whether the auto-close is due. Closing the window normally just hides it, and every
 * real exit goes through quitNow. The window does not end the program itself but emits
 * quitRequested, which its owner must connect.
 */
#include "app/gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui/auto_close_dialog.h"
#include "app/gui/operator_prompts.h"
#include "app/gui/pictures.h"
#include "app/startup.h"
#include "common/console.h"

namespace drv::app::gui {
namespace {

const QString kProgramName = QStringLiteral("DraveltoWS");
const QString kRunningText = QStringLiteral("Servis Çalışıyor");
const QString kStoppedText = QStringLiteral("Servis Çalışmıyor");
const QString kQuitQuestion = QStringLiteral("DraveltoWS Uygulamasını kapatmak istiyor musunuz?");
const QString kPortSavedText = QStringLiteral("BİLGİ: Port numarası kaydedildi!");

QString fromStd(const std::string& s) {
  return QString::fromStdString(s);
}

// The object name gives each button a fixed handle that does not depend on its visible text.
QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  return b;
}

}  // namespace

// autoClose_ is built from settingsFile_ and hooks_, not from the parameters, which have been
// moved from by then. Members are initialised in the order of their declaration, so both must stay
// declared before it.
TfrmMain::TfrmMain(const ServiceSettings& settings, std::filesystem::path settingsFile,
                   OperatorPrompts& prompts, DesktopHooks hooks, QWidget* parent)
    : QMainWindow(parent),
      settingsFile_(std::move(settingsFile)),
      prompts_(prompts),
      hooks_(std::move(hooks)),
      host_(std::make_unique<ServiceHost>(settings)),
      autoClose_(AutoCloseSchedule::besideSettings(settingsFile_), hooks_.clock) {
  setObjectName(QStringLiteral("TfrmMain"));
  setWindowTitle(QStringLiteral("Dravelto WS"));
  setWindowIcon(programIcon());
  buildControls();
  buildTray();
  // Needs buildControls to have run, and replaces the port that the field is created with.
  portEdit_->setText(fromStd(settings.port));

  resize(628, 397);
  // Must follow the resize, since it uses the window's size. On a free area of 1920 by 1040 at the
  // origin the centres are (959, 519) and (313, 198), so the window moves to (646, 321). Without a
  // screen the position is left to the system.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());

  // Only prepared here; armStartupTimer starts it. A window can thus be built without the service
  // starting by itself.
  startupTimer_.setSingleShot(true);
  startupTimer_.setInterval(kStartupDelay);
  connect(&startupTimer_, &QTimer::timeout, this, [this] {
    if (!StartServer()) return;  // the window stays for the operator
    // With no notification area a hidden window would have no icon to bring it back, so it is
    // minimised instead.
    if (trayAvailable())
      hide();
    else
      showMinimized();
  });
  transferTimer_.setInterval(kConsoleTransferInterval);
  connect(&transferTimer_, &QTimer::timeout, this, &TfrmMain::transferConsole);
  // Runs from construction on, so lines written before the service starts, such as settings
  // warnings, also reach the console.
  transferTimer_.start();
  closeTimer_.setInterval(kAutoCloseCheckInterval);
  connect(&closeTimer_, &QTimer::timeout, this, &TfrmMain::checkAutoClose);
  // Runs whether or not the service does, so the auto-close also ends a program whose service is
  // stopped. The first check comes one interval after construction, not at once.
  closeTimer_.start();
  // Touches both the window's controls and the tray's actions and icon, so it has to come after
  // both build methods.
  updateControls();
}

TfrmMain::~TfrmMain() = default;

// Creates the widgets and connects them. Each has a parent that deletes it, so the member pointers
// are for access and own nothing.
void TfrmMain::buildControls() {
  auto* central = new QWidget(this);
  auto* outer = new QHBoxLayout(central);
  outer->setContentsMargins(0, 0, 8, 4);

  auto* side = new QFrame(central);
  side->setObjectName(QStringLiteral("sidePanel"));
  side->setFixedWidth(150);
  // A plain child widget does not paint its own background by default; without this the white set
  // in the palette would not show.
  side->setAutoFillBackground(true);
  QPalette sidePalette = side->palette();
  sidePalette.setColor(QPalette::Window, Qt::white);
  side->setPalette(sidePalette);
  auto* sideLayout = new QVBoxLayout(side);
  auto* picture = new QLabel(side);
  picture->setObjectName(QStringLiteral("sidePicture"));
  picture->setPixmap(sidePicture(96));
  picture->setAlignment(Qt::AlignCenter);
  auto* title = new QLabel(QStringLiteral("DraveltoWS"), side);
  title->setObjectName(QStringLiteral("titleLabel"));
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(19);
  title->setFont(titleFont);
  title->setStyleSheet(QStringLiteral("color: blue;"));
  title->setAlignment(Qt::AlignCenter);
  auto* subtitle = new QLabel(QStringLiteral("Dravelto Web Service"), side);
  subtitle->setObjectName(QStringLiteral("subtitleLabel"));
  subtitle->setAlignment(Qt::AlignCenter);
  sideLayout->addSpacing(16);
  sideLayout->addWidget(picture);
  sideLayout->addWidget(title);
  sideLayout->addWidget(subtitle);
  sideLayout->addStretch();
  outer->addWidget(side);

  auto* right = new QVBoxLayout();
  right->setContentsMargins(0, 8, 0, 0);
  outer->addLayout(right, 1);

  startButton_ = button(QStringLiteral("Başlat"), "startButton", central);
  // The disabled rule is needed because the style sheet's colours would otherwise apply in both
  // states, and a disabled button would look like an enabled one.
  startButton_->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: #2e9e3e; color: white; font-weight: bold; padding: 6px 18px; }"
      "QPushButton:disabled { background-color: #a9cfae; color: #eef6ef; }"));
  stopButton_ = button(QStringLiteral("Durdur"), "stopButton", central);
  stopButton_->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: #c8282d; color: white; font-weight: bold; padding: 6px 18px; }"
      "QPushButton:disabled { background-color: #e3aeb0; color: #fbeeee; }"));
  portEdit_ = new QLineEdit(QStringLiteral("8080"), central);
  portEdit_->setObjectName(QStringLiteral("portEdit"));
  portEdit_->setMaximumWidth(90);
  saveButton_ = button(QStringLiteral("Kaydet"), "saveButton", central);
  saveButton_->setToolTip(QStringLiteral("Port numarasını kaydet"));
  statusField_ = new QLineEdit(kStoppedText, central);
  statusField_->setObjectName(QStringLiteral("statusField"));
  statusField_->setReadOnly(true);
  // Keeps the read-only field out of the tab order, so it does not look like something to type in.
  statusField_->setFocusPolicy(Qt::NoFocus);
  browserButton_ = button(QStringLiteral("Browser Aç"), "browserButton", central);
  clearButton_ = button(QStringLiteral("C"), "clearButton", central);
  clearButton_->setToolTip(QStringLiteral("Kosolu temizle"));
  clearButton_->setFixedWidth(32);
  autoCloseButton_ = button(QStringLiteral("AC"), "autoCloseButton", central);
  autoCloseButton_->setFixedWidth(40);

  auto* grid = new QGridLayout();
  grid->addWidget(startButton_, 0, 0);
  grid->addWidget(stopButton_, 0, 1);
  auto* portLabel = new QLabel(QStringLiteral("Servis Port (HTTPS://)"), central);
  portLabel->setObjectName(QStringLiteral("portLabel"));
  grid->addWidget(portLabel, 1, 0);
  auto* portRow = new QHBoxLayout();
  portRow->addWidget(portEdit_);
  portRow->addWidget(saveButton_);
  portRow->addStretch();
  grid->addLayout(portRow, 1, 1, 1, 2);
  auto* statusLabel = new QLabel(QStringLiteral("Servis Durumu"), central);
  statusLabel->setObjectName(QStringLiteral("statusLabel"));
  grid->addWidget(statusLabel, 2, 0);
  grid->addWidget(statusField_, 2, 1);
  grid->addWidget(browserButton_, 2, 2);
  grid->setColumnStretch(1, 1);
  right->addLayout(grid);

  auto* header = new QHBoxLayout();
  auto* consoleHeader = new QLabel(QStringLiteral("İşlemler"), central);
  consoleHeader->setObjectName(QStringLiteral("consoleHeader"));
  QFont headerFont = consoleHeader->font();
  headerFont.setBold(true);
  consoleHeader->setFont(headerFont);
  header->addWidget(consoleHeader);
  header->addStretch();
  header->addWidget(clearButton_);
  header->addWidget(autoCloseButton_);
  right->addLayout(header);

  console_ = new QPlainTextEdit(central);
  console_->setObjectName(QStringLiteral("console"));
  console_->setReadOnly(true);
  console_->setLineWrapMode(QPlainTextEdit::NoWrap);
  console_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette memo = console_->palette();
  // Background and text are both taken from the tooltip colours, a pair the theme chooses to be
  // readable together; changing just one could lose the contrast.
  memo.setColor(QPalette::Base, memo.color(QPalette::ToolTipBase));
  memo.setColor(QPalette::Text, memo.color(QPalette::ToolTipText));
  console_->setPalette(memo);
  right->addWidget(console_, 1);

  closeButton_ = button(QStringLiteral("&Kapat"), "closeButton", central);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch();
  bottom->addWidget(closeButton_);
  right->addLayout(bottom);
  setCentralWidget(central);

  buildLabel_ = new QLabel(QStringLiteral("Derleme: ") + QLatin1String(kBuildNumber), this);
  buildLabel_->setObjectName(QStringLiteral("buildLabel"));
  buildLabel_->setFixedWidth(300);
  statusBar()->addWidget(buildLabel_);
  statusBar()->setSizeGripEnabled(false);

  connect(startButton_, &QPushButton::clicked, this, [this] { StartServer(); });
  connect(stopButton_, &QPushButton::clicked, this, &TfrmMain::stopService);
  connect(saveButton_, &QPushButton::clicked, this, &TfrmMain::savePort);
  connect(browserButton_, &QPushButton::clicked, this, &TfrmMain::openBrowser);
  connect(clearButton_, &QPushButton::clicked, this, [this] {
    console_->clear();
    // The counter must go back with the text, or the next automatic clearing would come too early.
    consoleLines_ = 0;
  });
  connect(autoCloseButton_, &QPushButton::clicked, this, &TfrmMain::openAutoCloseDialog);
  connect(closeButton_, &QPushButton::clicked, this, &TfrmMain::closeToTray);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape goes through the button, so it hides the window to the notification area like a click,
  // or asks about quitting where there is none.
  connect(escape, &QShortcut::activated, closeButton_, &QPushButton::click);
}

void TfrmMain::buildTray() {
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName(QStringLiteral("trayMenu"));
  QAction* titleItem = trayMenu_->addAction(programIcon(), kProgramName);
  QFont bold = titleItem->font();
  bold.setBold(true);
  titleItem->setFont(bold);
  trayMenu_->addSeparator();
  showAction_ = trayMenu_->addAction(QStringLiteral("Ekranı &Aç..."), this, &TfrmMain::bringToFront);
  trayMenu_->addSeparator();
  startAction_ =
      trayMenu_->addAction(startIcon(), QStringLiteral("Servisi &Başlat"), this, [this] { StartServer(); });
  stopAction_ =
      trayMenu_->addAction(stopIcon(), QStringLiteral("Servisi &Durdur"), this, &TfrmMain::stopService);
  // As SIGHUP does for the service without a window: renewed certificates without a restart.
  reloadCertificatesAction_ = trayMenu_->addAction(QStringLiteral("Sertifikaları &Yeniden Yükle"), this,
                                                   [this] { host_->reloadCertificates(); });
  trayMenu_->addSeparator();
  quitAction_ =
      trayMenu_->addAction(QStringLiteral("Programı &Kapat"), this, &TfrmMain::quitWithConfirmation);

  tray_ = new QSystemTrayIcon(stopIcon(), this);
  tray_->setToolTip(kProgramName);
  // The icon does not take ownership of the menu; the window, as its parent, deletes it.
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // The context-menu reason is left out because the menu opens by itself. A double click may
    // arrive as both reasons, which does no harm: bringing the window forward twice ends in the
    // same state.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) bringToFront();
  });
  // Shown also while no notification area exists: the icon appears when one starts later (a
  // desktop's panel often starts after the programs of the session).
  tray_->show();
}

// Call it once the window is shown: on success the timer's handler hides or minimises the window,
// on failure it leaves it open beside the error message.
void TfrmMain::armStartupTimer() {
  startupTimer_.start();
}

// Starts on the port in the field, saved or not. With 8080 in the settings and 8443 typed, the
// service gets 8443, but the next program start uses 8080 unless the port is saved. A failure is
// shown to the operator here, so callers only need the result to decide whether to go on.
bool TfrmMain::StartServer() {
  bool started = true;
  try {
    host_->start(portEdit_->text().toStdString());
  } catch (const std::exception& e) {
    started = false;
    prompts_.error(this, fromStd(e.what()));
  }
  updateControls();
  return started;
}

void TfrmMain::stopService() {
  host_->stop();
  updateControls();
}

void TfrmMain::transferConsole() {
  // Taken under the buffer's lock, appended after it is released.
  for (const std::string& line : KonsolList::take()) appendConsoleLine(fromStd(line));
  // The timer thus also refreshes the controls, which brings in changes of the service's state
  // that no button of this window caused.
  updateControls();
}

void TfrmMain::appendConsoleLine(const QString& line) {
  console_->appendPlainText(line);
  // The console is emptied as a whole instead of losing its oldest line. The line that passes the
  // limit goes too, and counting starts again at 0. An entry counts as one even if it contains
  // line breaks.
  if (++consoleLines_ > kConsoleMaxLines) {
    console_->clear();
    consoleLines_ = 0;
  }
}

void TfrmMain::checkAutoClose() {
  if (!autoClose_.due()) return;
  // A minute can see two checks: at 17:30:05 and again at 17:30:50, both match a stored 17:30.
  // Stopping the timer keeps the second from starting another shutdown while the first is under
  // way.
  closeTimer_.stop();
  quitNow();
}

void TfrmMain::savePort() {
  try {
    // The qualification is required: the member of the same name hides the namespace function, and
    // an unqualified call would not compile with two arguments.
    app::savePort(settingsFile_, portEdit_->text().toStdString());
  } catch (const std::exception& e) {
    prompts_.error(this, fromStd(e.what()));
    return;
  }
  prompts_.information(this, kPortSavedText);
}

void TfrmMain::openBrowser() {
  // StartServer has already shown the reason for a failure, so this just leaves the browser
  // closed.
  if (!StartServer()) return;
  QDesktopServices::openUrl(QUrl(QStringLiteral("https://localhost:") + portEdit_->text()));
}

void TfrmMain::openAutoCloseDialog() {
  // The dialog works on the same file as the checks, so nothing has to be handed back when it
  // closes.
  TfrmAutoClose dialog(autoClose_.schedule(), prompts_, hooks_.clock, this);
  dialog.exec();
}

void TfrmMain::quitWithConfirmation() {
  if (prompts_.confirm(this, kQuitQuestion)) quitNow();
}

// Asks nothing, so the auto-close can use it unattended; the menu path asks beforehand. The
// service is stopped first, while the event loop still runs.
void TfrmMain::quitNow() {
  stopService();
  // Has to be set before the signal: quitting can send the window a close event, and closeEvent
  // would ignore it without the flag and keep the program alive.
  quitting_ = true;
  emit quitRequested();
}

void TfrmMain::bringToFront() {
  // Clears only the minimised bit, so a window that was maximised comes back maximised. show() is
  // needed as well, since the window may be hidden and not just minimised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TfrmMain::closeToTray() {
  if (trayAvailable())
    hide();
  else
    quitWithConfirmation();
}

bool TfrmMain::serviceActive() const {
  return host_->active();
}

unsigned short TfrmMain::servicePort() const {
  return host_->port();
}

bool TfrmMain::trayAvailable() const {
  // A hook, if set, replaces the system's answer. The question is put anew on each call, so a
  // notification area that appears later is taken into account.
  return hooks_.trayAvailable ? hooks_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TfrmMain::updateControls() {
  bool active = host_->active();
  startButton_->setEnabled(!active);
  stopButton_->setEnabled(active);
  // The port can be edited only while the service is stopped, so the field cannot be changed away
  // from the port of a running service, which openBrowser relies on for its address.
  portEdit_->setEnabled(!active);
  saveButton_->setEnabled(!active);
  startAction_->setEnabled(!active);
  stopAction_->setEnabled(active);
  const QString& text = active ? kRunningText : kStoppedText;
  // Called on each console tick, so text, colours and icon are set only on a change. The empty
  // style sheet marks the first call: the field is created with the stopped text, and comparing
  // texts alone would leave it uncoloured until the first start.
  if (statusField_->text() != text || statusField_->styleSheet().isEmpty()) {
    statusField_->setText(text);
    statusField_->setStyleSheet(active
                                    ? QStringLiteral("QLineEdit { background-color: black; color: lime; }")
                                    : QStringLiteral("QLineEdit { background-color: black; color: red; }"));
    // The tray icon shows the state: the start image while the service runs.
    tray_->setIcon(active ? startIcon() : stopIcon());
  }
}

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && trayAvailable()) {
    // Hiding inside the state change confuses some window managers: do it right after.
    QTimer::singleShot(0, this, [this] {
      // Asked again because the window may have been restored before the event loop came round to
      // this.
      if (isMinimized()) hide();
    });
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  // The close itself is refused; what happens instead is decided by closeToTray, which hides the
  // window or, with no notification area, asks whether to quit.
  event->ignore();
  closeToTray();
}

}  // namespace drv::app::gui
