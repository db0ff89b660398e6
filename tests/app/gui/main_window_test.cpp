// The operator window on the offscreen platform: its controls and texts, Start and Stop, the port,
// the console, the tray entries, the auto-close dialog and the close check under a test clock.
#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrl>
#include <clocale>
#include <deque>
#include <fstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/auto_close.h"
#include "app/gui/auto_close_dialog.h"
#include "app/gui/main_window.h"
#include "app/gui/operator_prompts.h"
#include "app/service_host.h"
#include "common/console.h"
#include "common/ini.h"

namespace drv::app::gui {
namespace {

namespace fs = std::filesystem;

// Answers the message boxes: records what was shown, answers questions from a script (No when
// the script is empty).
class ScriptedPrompts : public OperatorPrompts {
 public:
  // kind is the name of the method that was called, which is also what texts() filters by.
  struct Shown {
    QString kind, text;
  };
  void information(QWidget*, const QString& text) override { shown.push_back({"information", text}); }
  void error(QWidget*, const QString& text) override { shown.push_back({"error", text}); }
  // The question is recorded before the answer is chosen, so a test can check its text even when
  // it scripted no answer. Each question uses up one entry of answers, front first.
  bool confirm(QWidget*, const QString& question) override {
    shown.push_back({"confirm", question});
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  // Keeps the order in which the boxes were shown, so index 0 is the first of its kind.
  QStringList texts(const QString& kind) const {
    QStringList out;
    for (const auto& s : shown)
      if (s.kind == kind) out << s.text;
    return out;
  }
  std::vector<Shown> shown;
  std::deque<bool> answers;
};

// A port nobody listens on right now.
unsigned short freePort() {
  // The zeroed address asks for port 0, so the system picks a free one at bind and getsockname
  // reads it back. Once the socket is closed nothing holds the port, so callers use it right away.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

// Qt Test runs the private slots as tests, each between init() and cleanup(), so each starts with
// a new window, an empty prompt record and no settings file. The directory and its certificate are
// shared by all of them, so a test that changes the key has to put it back.
class MainWindowTest : public QObject {
  Q_OBJECT

 public slots:
  // Public so that Qt Test does not run it as a test. setUrlHandler finds it by the string
  // "openUrl", so a rename here has to be made there too; the compiler will not notice.
  void openUrl(const QUrl& url) { opened_ << url; }

 private slots:
  void initTestCase() {
    std::setlocale(LC_TIME, "C");  // "%X" is "HH:MM:SS"
    // The process id keeps parallel runs apart; what an earlier process with the same id left
    // behind is removed first.
    dir_ = fs::temp_directory_path() / ("drv-gui-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_.certificateFile = (dir_ / "cert.pem").string();
    settings_.privateKeyFile = (dir_ / "key.pem").string();
    // The paths have to be set before this call. It is done once, since each window is built with
    // the same settings.
    prepareDevelopmentCertificate(settings_, true);
    KonsolList::create();
    // Catches https addresses, so that the browser button fills opened_ and no real browser
    // starts.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
  }
  void cleanupTestCase() {
    // The handler points at this object, so it is taken back before the object goes away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    KonsolList::destroy();
    fs::remove_all(dir_);
  }
  // Qt calls this before each test; launchStartsTheServiceAndLeavesTheWindow also calls it by hand
  // to get a new window. The files are removed before the window is built, so it starts on the
  // default port 8080 and without a schedule.
  void init() {
    fs::remove(dir_ / kAutoCloseFileName);
    fs::remove(iniPath());
    // Drops the lines that the previous test left in the buffer, which would otherwise spoil the
    // line counts.
    KonsolList::take();
    // Assigned in place: the window works with this same object, so what it shows can be read here
    // and answers can be set at any time.
    prompts_ = ScriptedPrompts();
    opened_.clear();
    now_ = {10, 0, 0};
    tray_ = false;
    // The hooks read now_ and tray_ at each call, so a test moves the clock or removes the tray
    // just by setting the field, even after the window is built.
    DesktopHooks hooks;
    hooks.clock = [this] { return now_; };
    hooks.trayAvailable = [this] { return tray_; };
    window_ = std::make_unique<TfrmMain>(settings_, iniPath(), prompts_, hooks);
  }
  // Runs after a failed test too, so a window with a running service does not reach the next one.
  void cleanup() { window_.reset(); }

  void controlsCarryTheirTexts() {
    QCOMPARE(window_->windowTitle(), QStringLiteral("Dravelto WS"));
    QCOMPARE(window_->objectName(), QStringLiteral("TfrmMain"));
    // Pairs of object name and text. The other tests find their controls by these names, so a
    // renamed control breaks them as well.
    struct Control {
      const char* name;
      const char* text;
    } controls[] = {
        {"startButton", "Başlat"},
        {"stopButton", "Durdur"},
        {"saveButton", "Kaydet"},
        {"browserButton", "Browser Aç"},
        {"clearButton", "C"},
        {"autoCloseButton", "AC"},
        {"closeButton", "&Kapat"},
        {"titleLabel", "DraveltoWS"},
        {"subtitleLabel", "Dravelto Web Service"},
        {"portLabel", "Servis Port (HTTPS://)"},
        {"statusLabel", "Servis Durumu"},
        {"consoleHeader", "İşlemler"},
        {"buildLabel", "Derleme: 121"},
        {"portEdit", "8080"},
        {"statusField", "Servis Çalışmıyor"},
    };
    for (const auto& c : controls) {
      QWidget* w = window_->findChild<QWidget*>(QLatin1String(c.name));
      QVERIFY2(w, c.name);
      // Labels, buttons and line edits share no base class with a text() method, but each has a
      // "text" property, so one loop can read them all.
      QString text = w->property("text").toString();
      QCOMPARE(text, QString::fromUtf8(c.text));
    }
    QCOMPARE(button("saveButton")->toolTip(), QStringLiteral("Port numarasını kaydet"));
    QCOMPARE(button("clearButton")->toolTip(), QStringLiteral("Kosolu temizle"));
    QVERIFY(edit("statusField")->isReadOnly());
    QVERIFY(edit("statusField")->styleSheet().contains("color: red"));
    auto* title = window_->findChild<QLabel*>("titleLabel");
    QVERIFY(title->font().bold());
    QCOMPARE(title->font().pixelSize(), 19);
    QCOMPARE(window_->findChild<QLabel*>("buildLabel")->width(), 300);
    QVERIFY(console()->isReadOnly());
    QCOMPARE(console()->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(window_->size(), QSize(628, 397));

    QCOMPARE(window_->trayIcon()->toolTip(), QStringLiteral("DraveltoWS"));
    QStringList entries;
    // Separators are written as "-", so the comparison fixes the grouping and the order along with
    // the texts. The "&" marks count: trayAction() looks entries up by the same strings.
    for (QAction* a : window_->trayMenu()->actions())
      entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(entries,
             (QStringList{"DraveltoWS", "-", "Ekranı &Aç...", "-", "Servisi &Başlat", "Servisi &Durdur",
                          "Sertifikaları &Yeniden Yükle", "-", "Programı &Kapat"}));
  }

  void reloadEntryReadsTheCertificatesAgainAndKeepsThemWhenBroken() {
    edit("portEdit")->setText(QString::number(freePort()));
    QVERIFY(window_->StartServer());
    const QString key = QString::fromStdString(settings_.privateKeyFile);
    // The key is needed again by later tests, so a copy is kept before it is damaged.
    QFile::copy(key, key + ".kept");
    trayAction("Sertifikaları &Yeniden Yükle")->trigger();
    // Cut to 10 bytes, the file can no longer be read as a key, so the second reload has to fail.
    QFile::resize(key, 10);
    trayAction("Sertifikaları &Yeniden Yükle")->trigger();
    // QFile::rename does not overwrite, so the damaged key is removed first. The good one is back
    // before the first check on the lines, so a failure there does not harm the tests that follow.
    QFile::remove(key);
    QFile::rename(key + ".kept", key);
    window_->transferConsole();
    QStringList lines = consoleLines();
    QCOMPARE(lines.size(), 3);  // started, reloaded, not reloaded
    QVERIFY2(lines[1].contains(kCertificatesReloadedText), qPrintable(lines[1]));
    QVERIFY2(lines[2].contains(kCertificatesNotReloadedText), qPrintable(lines[2]));
    // The failed reload neither stops the service nor opens a message box; the operator sees it in
    // the console alone.
    QVERIFY(window_->serviceActive());
    QVERIFY(prompts_.shown.empty());
  }

  void startAndStopWriteTheirLines() {
    // Goes through Start and Stop by button, by method and by tray entry. Each way has to leave
    // the buttons, the port field, the status text and the tray entries in agreement.
    unsigned short port = freePort();
    edit("portEdit")->setText(QString::number(port));
    QTest::mouseClick(button("startButton"), Qt::LeftButton);
    QVERIFY(window_->serviceActive());
    QCOMPARE(window_->servicePort(), port);
    QVERIFY(!button("startButton")->isEnabled());
    QVERIFY(button("stopButton")->isEnabled());
    QVERIFY(!edit("portEdit")->isEnabled());
    QVERIFY(!button("saveButton")->isEnabled());
    QCOMPARE(edit("statusField")->text(), QStringLiteral("Servis Çalışıyor"));
    QVERIFY(edit("statusField")->styleSheet().contains("color: lime"));
    QVERIFY(!trayAction("Servisi &Başlat")->isEnabled());
    QVERIFY(trayAction("Servisi &Durdur")->isEnabled());

    QVERIFY2(window_->StartServer(), "Start while running does nothing");
    window_->transferConsole();
    // Two starts, one line: the second call returned true without starting again.
    QCOMPARE(consoleLines().size(), 1);
    QVERIFY(consoleLines()[0].endsWith("> Servis başlatıldı."));

    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    QVERIFY(!window_->serviceActive());
    QCOMPARE(edit("statusField")->text(), QStringLiteral("Servis Çalışmıyor"));
    QVERIFY(button("startButton")->isEnabled());
    QVERIFY(edit("portEdit")->isEnabled());
    QVERIFY(trayAction("Servisi &Başlat")->isEnabled());
    QVERIFY(!trayAction("Servisi &Durdur")->isEnabled());
    // Qt ignores trigger() on a disabled action, so this adds no line and the count below stays at
    // 3: one start, the Stop click and the direct stopService().
    trayAction("Servisi &Durdur")->trigger();  // disabled: nothing
    window_->stopService();                    // Stop while stopped still writes its line
    window_->transferConsole();
    QStringList lines = consoleLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].endsWith("> Servis durduruldu."));
    QVERIFY(lines[2].endsWith("> Servis durduruldu."));

    trayAction("Servisi &Başlat")->trigger();
    QVERIFY(window_->serviceActive());
    trayAction("Servisi &Durdur")->trigger();
    QVERIFY(!window_->serviceActive());
    QVERIFY(prompts_.shown.empty());
  }

  void startFailureIsShownAndWritesNoLine() {
    // Not a number, zero, above 65535 and empty: each is refused with one message box, which makes
    // the 4 counted below.
    for (QString port : {QStringLiteral("abc"), QStringLiteral("0"), QStringLiteral("70000"), QString()}) {
      edit("portEdit")->setText(port);
      QTest::mouseClick(button("startButton"), Qt::LeftButton);
      QVERIFY(!window_->serviceActive());
    }
    QCOMPARE(prompts_.texts("error").size(), 4);
    QVERIFY(prompts_.texts("error")[0].contains("'abc'"));

    // Takes a port for itself, on all IPv6 addresses and chosen by the system, so that the number
    // is valid and just the listening fails. The socket has to stay open until StartServer has
    // returned.
    int busy = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    ::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(busy, 1);
    socklen_t len = sizeof a;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
    edit("portEdit")->setText(QString::number(ntohs(a.sin6_port)));
    QVERIFY(!window_->StartServer());
    ::close(busy);
    QCOMPARE(prompts_.texts("error").size(), 5);
    QCOMPARE(edit("statusField")->text(), QStringLiteral("Servis Çalışmıyor"));
    window_->transferConsole();
    // The failures are told by message box alone; a console line would claim a start that did not
    // happen.
    QVERIFY(consoleLines().isEmpty());
  }

  void portIsSavedOnlyByKaydet() {
    QTest::keyClicks(edit("portEdit"), QStringLiteral("1"));  // "80801": typed, not saved
    QVERIFY(!fs::exists(iniPath()));
    edit("portEdit")->setText(QStringLiteral("9443"));
    QTest::mouseClick(button("saveButton"), Qt::LeftButton);
    // Read back from the file itself, so the check does not depend on what the window remembers.
    QCOMPARE(IniFile::load(iniPath()).get("Default", "PortNumber", ""), std::string("9443"));
    QCOMPARE(prompts_.texts("information"), QStringList{"BİLGİ: Port numarası kaydedildi!"});

    unsigned short port = freePort();
    edit("portEdit")->setText(QString::number(port));  // not saved: used until the program ends
    QVERIFY(window_->StartServer());
    QCOMPARE(window_->servicePort(), port);
    // The service ran on the new port, but the file still says 9443: starting does not save.
    QCOMPARE(IniFile::load(iniPath()).get("Default", "PortNumber", ""), std::string("9443"));
    window_->stopService();
  }

  void consoleTakesLinesInOrderAndClearsPastTheLimit() {
    WriteConsol("bir");
    WriteConsol("iki");
    // The event loop does not run between these lines, so the transfer timer cannot have moved
    // them yet.
    QVERIFY2(consoleLines().isEmpty(), "lines wait for the transfer");
    window_->transferConsole();
    QStringList lines = consoleLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith("> bir") && lines[1].endsWith("> iki"));

    // Starts at 2 because "bir" and "iki" are already there: with a limit of 2000 it adds 1998
    // lines and fills the memo exactly, which must not clear it yet.
    for (int i = 2; i < kConsoleMaxLines; ++i) WriteConsol("satır " + std::to_string(i));
    window_->transferConsole();
    QCOMPARE(consoleLines().size(), kConsoleMaxLines);
    for (const char* t : {"2001", "2002", "2003"}) WriteConsol(t);
    window_->transferConsole();
    lines = consoleLines();
    // the 2001st line empties the memo; later lines stay
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith("> 2002") && lines[1].endsWith("> 2003"));

    // This line is still in the buffer when C is clicked, so it shows up with the next transfer.
    WriteConsol("kalır");
    QTest::mouseClick(button("clearButton"), Qt::LeftButton);
    QVERIFY(consoleLines().isEmpty());
    window_->transferConsole();
    // C clears the memo, not the buffer
    QCOMPARE(consoleLines().size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(consoleLines().size(), 1, 100);
    WriteConsol("zamanlayıcı");
    // No transferConsole() here: the wait runs the event loop, and the timer has to bring the line
    // by itself.
    QTRY_COMPARE_WITH_TIMEOUT(consoleLines().size(), 2, 3000);  // the transfer timer
  }

  // Three dialogs one after the other on the same schedule file: without a file, with a stored
  // time, and with a text that is no time. Each block relies on the state in which the one before
  // it left the file.
  void autoCloseDialogFlows() {
    // The 42 seconds tell the two cases apart: the current time is shown with its seconds, a saved
    // time has 00.
    now_ = {8, 15, 42};
    AutoCloseSchedule schedule = AutoCloseSchedule::besideSettings(iniPath());
    {
      TfrmAutoClose dialog(schedule, prompts_, [this] { return now_; });
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Otomatik Kapatma"));
      QCOMPARE(dialog.findChild<QWidget*>("autoCloseGroup")->property("title").toString(),
               QStringLiteral(" Otomatik Kapatma Bilgileri "));
      QCOMPARE(dialog.findChild<QLabel*>("timeLabel")->text(), QStringLiteral("Otomatik Kapanma Zamanı"));
      auto* save = dialog.findChild<QPushButton*>("saveButton");
      QCOMPARE(save->text(), QStringLiteral("Otomatik Kapatma Zamanı Ka&ydet"));
      QVERIFY(save->isDefault());
      QCOMPARE(dialog.findChild<QPushButton*>("cancelButton")->text(),
               QStringLiteral("Otomatik Kapatma İptal"));
      QCOMPARE(dialog.findChild<QPushButton*>("closeButton")->text(), QStringLiteral("&Kapat"));
      // no file: the current time
      QCOMPARE(dialog.timeField()->text(), QStringLiteral("08:15:42"));
      QCOMPARE(dialog.statusLine()->text(), QStringLiteral("OTOMATİK KAPATMA YOK"));
      QVERIFY(dialog.statusLine()->styleSheet().contains("blue"));

      QTest::mouseClick(dialog.findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
      QVERIFY2(prompts_.shown.empty(), "cancel without the file asks nothing");

      // The seconds are dropped before the question, not just at saving: 17:30:45 is asked as
      // 17:30:00, so the operator confirms the time that is stored.
      dialog.timeField()->setText(QStringLiteral("17:30:45"));
      prompts_.answers = {false};
      QTest::mouseClick(save, Qt::LeftButton);
      QCOMPARE(prompts_.texts("confirm"),
               QStringList{"17:30:00 zamanını otomatik kapatma zamanı olarak ayarlamak istiyor musunuz?"});
      QVERIFY2(!schedule.active(), "No writes nothing");
      QCOMPARE(dialog.statusLine()->text(), QStringLiteral("OTOMATİK KAPATMA YOK"));

      prompts_.answers = {true};
      QTest::mouseClick(save, Qt::LeftButton);
      // seconds are stored as 0
      QCOMPARE(schedule.read()->text, std::string("17:30:00"));
      QCOMPARE(dialog.timeField()->text(), QStringLiteral("17:30:00"));
      QCOMPARE(prompts_.texts("information"),
               QStringList{"BİLGİ Otomatik kapatma zamanı 17:30:00 olarak ayarlanmıştır."});
      QCOMPARE(dialog.statusLine()->text(),
               QStringLiteral("OTOMATİK KAPATMA AKTİF! Kapatma Zamanı : 17:30:00"));
      QVERIFY(dialog.statusLine()->styleSheet().contains("red"));

      dialog.timeField()->setText(QStringLiteral("6:05"));
      prompts_.answers = {false};
      QTest::mouseClick(save, Qt::LeftButton);
      QCOMPARE(schedule.read()->text, std::string("17:30:00"));
      // No leaves the status line as it was
      QCOMPARE(dialog.statusLine()->text(),
               QStringLiteral("OTOMATİK KAPATMA AKTİF! Kapatma Zamanı : 17:30:00"));

      // Emptied so that the size below counts this click alone: one error and no question.
      prompts_.shown.clear();
      dialog.timeField()->setText(QStringLiteral("25:99"));
      QTest::mouseClick(save, Qt::LeftButton);
      // an unreadable time asks nothing
      QCOMPARE(prompts_.shown.size(), size_t(1));
      QVERIFY(prompts_.texts("error")[0].startsWith("HATA: "));
      QVERIFY(prompts_.texts("error")[0].contains("25:99"));
      QCOMPARE(schedule.read()->text, std::string("17:30:00"));
    }
    {
      // A new dialog on the same file, which shows that the time came from the file and not from
      // the first dialog.
      TfrmAutoClose dialog(schedule, prompts_, [this] { return now_; });
      // the stored time
      QCOMPARE(dialog.timeField()->text(), QStringLiteral("17:30:00"));
      prompts_.shown.clear();
      // One answer for each of the two clicks: No keeps the file, Yes deletes it.
      prompts_.answers = {false, true};
      auto* cancel = dialog.findChild<QPushButton*>("cancelButton");
      QTest::mouseClick(cancel, Qt::LeftButton);
      QVERIFY(schedule.active());
      QTest::mouseClick(cancel, Qt::LeftButton);
      QVERIFY(!schedule.active());
      QCOMPARE(prompts_.texts("confirm"), QStringList({"Otomatik kapatmayı iptal etmek istiyor musunuz?",
                                                       "Otomatik kapatmayı iptal etmek istiyor musunuz?"}));
      QCOMPARE(prompts_.texts("information"),
               QStringList{"Otomatik kapatma dosyası silinmiştir ve otomatik kapatma iptal edilmiştir!"});
      QCOMPARE(dialog.statusLine()->text(), QStringLiteral("OTOMATİK KAPATMA YOK"));
    }
    {
      // The cancel above deleted the file, so this writes a new one. The dialog falls back to the
      // clock for the time field but says in the status line that the stored time could not be
      // read.
      std::ofstream(schedule.file()) << "[Main]\nAutoCloseTime=yarım saat sonra\n";
      TfrmAutoClose dialog(schedule, prompts_, [this] { return now_; });
      QCOMPARE(dialog.timeField()->text(), QStringLiteral("08:15:42"));
      QVERIFY(dialog.statusLine()->text().startsWith("OTOMATİK KAPATMA ZAMANI OKUNAMADI"));
      QSignalSpy rejected(&dialog, &QDialog::rejected);
      QTest::mouseClick(dialog.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
      QCOMPARE(rejected.count(), 1);
    }
  }

  void closeCheckEndsTheProgramInTheScheduledMinute() {
    QSignalSpy quit(window_.get(), &TfrmMain::quitRequested);
    edit("portEdit")->setText(QString::number(freePort()));
    QVERIFY(window_->StartServer());
    AutoCloseSchedule schedule = AutoCloseSchedule::besideSettings(iniPath());

    // The file has an entry that is no time. It is checked twice, yet the console gets one line
    // about it, as the count of 4 further down shows.
    std::ofstream(schedule.file()) << "[Main]\nAutoCloseTime=??\n";
    now_ = {10, 0, 30};
    window_->checkAutoClose();
    window_->checkAutoClose();
    // an unreadable time never closes
    QCOMPARE(quit.count(), 0);
    QVERIFY(!window_->autoClose().autoCloseTime());

    // Saved while the window is running: the next check reads the file again and takes over 10:01.
    // The clock still says 10:00:30, so nothing closes yet.
    schedule.save({10, 1, 0});
    window_->checkAutoClose();
    QCOMPARE(quit.count(), 0);
    QCOMPARE(window_->autoClose().autoCloseTime(), (TimeOfDay{10, 1, 0}));
    // The last second of the scheduled minute still counts: hour and minute have to match, the
    // seconds do not. A check that compared full times would miss it.
    now_ = {10, 1, 59};
    window_->checkAutoClose();
    QCOMPARE(quit.count(), 1);
    QVERIFY(!window_->serviceActive());
    window_->transferConsole();
    QStringList lines = consoleLines();
    // Started, unreadable time, stopping for the schedule, stopped. The service is stopped by the
    // time the quit request can be seen.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[1].contains("autoclose.ini") && lines[1].contains("\"??\""));
    QVERIFY(lines[2].endsWith(QString("> ") + kAutoCloseStoppingText));
    QVERIFY(lines[3].endsWith("> Servis durduruldu."));
    QVERIFY2(fs::exists(schedule.file()), "the schedule stays for the next day");
    QVERIFY2(prompts_.shown.empty(), "no question");
  }

  void quitAsksFirst() {
    QSignalSpy quit(window_.get(), &TfrmMain::quitRequested);
    edit("portEdit")->setText(QString::number(freePort()));
    QVERIFY(window_->StartServer());
    // No answer is scripted, so the question gets No and the program goes on. The second try gets
    // Yes, stops the service and asks to quit once.
    trayAction("Programı &Kapat")->trigger();
    QCOMPARE(prompts_.texts("confirm"), QStringList{"DraveltoWS Uygulamasını kapatmak istiyor musunuz?"});
    QCOMPARE(quit.count(), 0);
    prompts_.answers = {true};
    trayAction("Programı &Kapat")->trigger();
    QCOMPARE(quit.count(), 1);
    QVERIFY(!window_->serviceActive());
  }

  void hidesToTheTrayOnlyWhenThereIsOne() {
    QSignalSpy quit(window_.get(), &TfrmMain::quitRequested);
    window_->show();
    // Set after the window was built and shown; the window asks the hook when it needs to know, so
    // the change counts at once.
    tray_ = true;
    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    QVERIFY(!window_->isVisible());
    trayAction("Ekranı &Aç...")->trigger();
    QVERIFY(window_->isVisible());
    window_->close();  // the close box
    QVERIFY(!window_->isVisible());
    QCOMPARE(quit.count(), 0);
    window_->bringToFront();
    window_->showMinimized();
    // Minimizing turns into hiding through the event loop, so the check waits for it, while the
    // close paths above hide at once.
    QTRY_VERIFY(!window_->isVisible());
    window_->bringToFront();
    QVERIFY(window_->isVisible() && !window_->isMinimized());
    QVERIFY(prompts_.shown.empty());

    tray_ = false;  // no tray: never hidden; closing asks whether to end the program
    // Escape takes the same way as the close box. The unscripted question gets No, so the window
    // stays.
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QVERIFY(window_->isVisible());
    QCOMPARE(prompts_.texts("confirm"), QStringList{"DraveltoWS Uygulamasını kapatmak istiyor musunuz?"});
    window_->showMinimized();
    // Gives a wrongly planned hide the time to happen; without the wait the next check would pass
    // too early.
    QTest::qWait(20);
    QVERIFY(window_->isVisible() && window_->isMinimized());
    prompts_.answers = {true};
    window_->close();
    QCOMPARE(quit.count(), 1);
  }

  void launchStartsTheServiceAndLeavesTheWindow() {
    for (bool tray : {true, false}) {
      // Qt calls init() once per test, but each round needs a window that has not started yet. It
      // also resets tray_ to false, so tray_ is set after it.
      init();
      tray_ = tray;
      edit("portEdit")->setText(QString::number(freePort()));
      window_->show();
      window_->armStartupTimer();
      QTRY_VERIFY(window_->serviceActive());
      // With a tray the window disappears, without one it is just minimized, so that the operator
      // can still reach it.
      if (tray)
        QTRY_VERIFY(!window_->isVisible());
      else
        QTRY_VERIFY(window_->isMinimized() && window_->isVisible());
      window_->stopService();
    }
    init();
    // "x" is no port, so the timed start fails and shows its error.
    edit("portEdit")->setText(QStringLiteral("x"));
    window_->show();
    window_->armStartupTimer();
    QTRY_COMPARE(prompts_.texts("error").size(), 1);
    QVERIFY2(window_->isVisible() && !window_->isMinimized(),
             "a failed start leaves the window for the operator");
  }

  void browserButtonStartsTheServiceAndOpensItsPage() {
    unsigned short port = freePort();
    edit("portEdit")->setText(QString::number(port));
    QTest::mouseClick(button("browserButton"), Qt::LeftButton);
    QVERIFY(window_->serviceActive());
    // The service was stopped before the click, and the address carries the port from the field,
    // which was never saved.
    QCOMPARE(opened_, QList<QUrl>{QUrl(QString("https://localhost:%1").arg(port))});
    window_->stopService();
  }

 private:
  // The schedule file lies in the same directory, which is why besideSettings() takes this path.
  fs::path iniPath() const { return dir_ / "DraveltoWS.ini"; }
  // Gives null when no button has this name; a control of another class under the name does not
  // count.
  QPushButton* button(const char* name) const {
    return window_->findChild<QPushButton*>(QLatin1String(name));
  }
  QLineEdit* edit(const char* name) const { return window_->findChild<QLineEdit*>(QLatin1String(name)); }
  QPlainTextEdit* console() const { return window_->findChild<QPlainTextEdit*>("console"); }
  QStringList consoleLines() const {
    QString text = console()->toPlainText();
    // Splitting an empty text would give one empty line, so an empty memo is handled apart and
    // counts as 0 lines.
    return text.isEmpty() ? QStringList() : text.split('\n');
  }
  // Compares the whole text, "&" included, and returns null when no entry matches.
  QAction* trayAction(const QString& text) const {
    for (QAction* a : window_->trayMenu()->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  fs::path dir_;
  ServiceSettings settings_;
  ScriptedPrompts prompts_;
  TimeOfDay now_;
  bool tray_ = false;
  QList<QUrl> opened_;
  // Declared last, so it is destroyed first, while the prompts, the clock and the settings it was
  // given still exist.
  std::unique_ptr<TfrmMain> window_;
};

}  // namespace drv::app::gui

// Stands outside the namespace because it defines main(). It creates the application object that
// widgets need before running the slots.
QTEST_MAIN(drv::app::gui::MainWindowTest)
#include "main_window_test.moc"
