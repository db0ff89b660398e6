// The draveltows program as an operator runs it: settings created, database prepared, one copy per
// machine, clean stop on SIGTERM or at the daily auto-close (every call it took is answered); as
// the service manager runs it:
// readiness told only once the listener accepts connections; as monitoring sees it: counters and
// health over HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/beast/http.hpp>

#include "app/auto_close.h"
#include "app/settings.h"
#include "common/ini.h"
#include "soap_test_support.h"
#include "support/db_test_env.h"

namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  fs::path out;
};

// With `journal`, standard output is announced as the journal's stream (JOURNAL_STREAM), as the
// service manager does.
Child spawn(const fs::path& dir, const std::vector<std::string>& args, const std::string& outName,
            const std::string& notifySocket = {}, bool journal = false) {
  Child c;
  c.out = dir / outName;
  c.pid = fork();
  if (c.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (!notifySocket.empty()) setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
    FILE* f = freopen(c.out.c_str(), "w", stdout);
    if (!f || !freopen((c.out.string() + ".err").c_str(), "w", stderr)) _exit(121);
    if (journal) {
      struct stat st {};
      if (fstat(STDOUT_FILENO, &st) != 0) _exit(122);
      std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      setenv("JOURNAL_STREAM", stream.c_str(), 1);
    }
    std::vector<char*> argv;
    std::string exe = DRAVELTOWS_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return c;
}

int waitExit(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const fs::path& p, const std::string& text, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (slurp(p).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A folder with a settings file on a port of its own, so parallel test runs do not meet.
fs::path serviceFolder(const std::string& name, int portOffset) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  drv::IniFile ini = drv::IniFile::load(dir / "DraveltoWS.ini");
  ini.set("Default", "PortNumber", std::to_string(20000 + (getpid() + portOffset) % 20000));
  ini.set("Database", "Backend", "sqlite");
  ini.set("Database", "Server", "service.db");
  ini.save();
  return dir;
}

TEST(Headless, StartsOnceAndStopsCleanly) {
  fs::path dir = serviceFolder("drv-app", 0);

  Child first = spawn(dir, {"--config", "DraveltoWS.ini", "--dev-certificate"}, "first.txt");
  ASSERT_TRUE(waitFor(first.out, "> Servis başlatıldı.", std::chrono::seconds(30)))
      << slurp(first.out) << slurp(first.out.string() + ".err");
  EXPECT_TRUE(fs::exists(dir / "service.db"));
  EXPECT_TRUE(fs::exists(dir / "norvessapublic.crt"));

  Child second = spawn(dir, {"--config", "DraveltoWS.ini"}, "second.txt");
  EXPECT_EQ(waitExit(second.pid, std::chrono::seconds(20)), 0) << "a second copy ends at once with code 0";
  EXPECT_NE(slurp(second.out).find("zaten çalışıyor"), std::string::npos);

  // A later copy sets or clears the schedule that the running one reads at each check.
  std::setlocale(LC_TIME, "");  // the child's locale: the file holds its time format
  drv::app::AutoCloseSchedule schedule = drv::app::AutoCloseSchedule::besideSettings(dir / "DraveltoWS.ini");
  Child set = spawn(dir, {"--config", "DraveltoWS.ini", "--auto-close", "17:30"}, "set.txt");
  EXPECT_EQ(waitExit(set.pid, std::chrono::seconds(20)), 0);
  ASSERT_TRUE(schedule.read());
  EXPECT_EQ(schedule.read()->time, (drv::app::TimeOfDay{17, 30, 0}));
  EXPECT_NE(slurp(set.out).find("olarak ayarlanmıştır."), std::string::npos);
  Child bad = spawn(dir, {"--config", "DraveltoWS.ini", "--auto-close", "17.30h"}, "bad.txt");
  EXPECT_EQ(waitExit(bad.pid, std::chrono::seconds(20)), 2);
  EXPECT_NE(slurp(bad.out.string() + ".err").find("'17.30h'"), std::string::npos);
  EXPECT_EQ(schedule.read()->time, (drv::app::TimeOfDay{17, 30, 0}));
  Child clear = spawn(dir, {"--config", "DraveltoWS.ini", "--no-auto-close"}, "clear.txt");
  EXPECT_EQ(waitExit(clear.pid, std::chrono::seconds(20)), 0);
  EXPECT_FALSE(schedule.active());

  kill(first.pid, SIGTERM);
  EXPECT_EQ(waitExit(first.pid, std::chrono::seconds(20)), 0);
  EXPECT_NE(slurp(first.out).find("> Servis durduruldu."), std::string::npos);
  fs::remove_all(dir);
}

// The first check runs one interval after start; a start inside the scheduled minute ends there.
TEST(Headless, AutoCloseStopsTheServiceInTheScheduledMinute) {
  fs::path dir = serviceFolder("drv-app-close", 1);
  using namespace std::chrono;
  // Keep the first check clear of a minute's edge, so that it falls in the minute scheduled here.
  auto checkAt = [] { return system_clock::now() + drv::app::kAutoCloseCheckInterval; };
  auto secondOf = [](system_clock::time_point t) {
    std::time_t tt = system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    return local;
  };
  while (secondOf(checkAt()).tm_sec < 3 || secondOf(checkAt()).tm_sec > 50) std::this_thread::sleep_for(1s);
  std::tm at = secondOf(checkAt());
  char hhmm[8];
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", at.tm_hour, at.tm_min);

  Child c = spawn(dir, {"--config", "DraveltoWS.ini", "--dev-certificate", "--auto-close", hhmm}, "out.txt");
  ASSERT_TRUE(waitFor(c.out, "> Servis başlatıldı.", std::chrono::seconds(30)))
      << slurp(c.out.string() + ".err");
  EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(90)), 0);
  std::string out = slurp(c.out);
  size_t closing = out.find(std::string("> ") + drv::app::kAutoCloseStoppingText);
  ASSERT_NE(closing, std::string::npos) << out;
  EXPECT_NE(out.find("> Servis durduruldu.", closing), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(dir / "autoclose.ini")) << "the schedule stays for the next day";
  fs::remove_all(dir);
}

TEST(Headless, UnreachableDatabaseEndsTheProgram) {
  fs::path dir = fs::temp_directory_path() / ("drv-app-db-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  drv::IniFile ini = drv::IniFile::load(dir / "DraveltoWS.ini");
  ini.set("Database", "Backend", "postgresql");
  ini.set("Database", "Server", "127.0.0.1");
  ini.set("Database", "Port", "1");
  ini.set("Database", "Database", "none");
  ini.save();
  Child c = spawn(dir, {"--config", "DraveltoWS.ini"}, "out.txt");
  EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(30)), 1);
  EXPECT_NE(slurp(c.out.string() + ".err").find("HATA: Veritabanı bağlantısı kurulamadı!"),
            std::string::npos);
  fs::remove_all(dir);
}

// A stand-in for the service manager's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }
  ~NotifySocket() { close(fd_); }
  const fs::path& path() const { return path_; }
  // The next datagram; empty after `limit` without one.
  std::string receive(std::chrono::seconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count() * 1000)) != 1) return {};
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

namespace http = boost::beast::http;
using drv::soap::test::envelope;
using drv::soap::test::metricValue;
using drv::soap::test::TestClient;

// A port nobody listens on now (the system's choice for port 0).
unsigned short freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  return ntohs(addr.sin_port);
}

// A folder with a settings file for SQLite and a port of its own; removed at the end.
struct ServiceFolder {
  fs::path dir;
  unsigned short port;
  explicit ServiceFolder(const std::string& name, bool monitoring, unsigned short portNumber)
      : port(portNumber) {
    dir = fs::temp_directory_path() / (name + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    drv::IniFile ini = drv::IniFile::load(dir / "DraveltoWS.ini");
    ini.set("Default", "PortNumber", std::to_string(port));
    ini.set("Database", "Backend", "sqlite");
    ini.set("Database", "Server", "service.db");
    if (monitoring) ini.set("Monitoring", "Enabled", "1");
    ini.save();
  }
  ~ServiceFolder() { fs::remove_all(dir); }
};

drv::soap::test::Response call(unsigned short port, http::verb method, const std::string& target,
                               const std::string& body = {}) {
  TestClient c(port, std::chrono::seconds(30));
  auto ec = c.handshake();
  EXPECT_FALSE(ec) << ec.message();
  return c.send(method, target, body);
}

TEST(Headless, TellsTheServiceManagerReadyOnlyWhenItAcceptsConnectionsReloadingAndStopping) {
  ServiceFolder folder("drv-app-notify-", false, freePort());
  NotifySocket notify(folder.dir / "notify.sock");
  Child c = spawn(folder.dir, {"--config", "DraveltoWS.ini", "--dev-certificate"}, "out.txt", notify.path());

  std::string ready = notify.receive(std::chrono::seconds(60));
  ASSERT_NE(ready.find("READY=1"), std::string::npos) << ready << slurp(c.out.string() + ".err");
  EXPECT_NE(ready.find("STATUS=Listening on port " + std::to_string(folder.port)), std::string::npos)
      << ready;
  // No waiting: the first connection after READY is served.
  auto res = call(folder.port, http::verb::post, "/soap/IDraveltoWS", envelope("<ServiceTest/>"));
  EXPECT_NE(res.body().find("<return>00</return>"), std::string::npos) << res.body();

  // SIGHUP: the certificate files are read again; a key that no longer loads keeps the old pair.
  kill(c.pid, SIGHUP);
  EXPECT_EQ(notify.receive(std::chrono::seconds(20)), "RELOADING=1");
  EXPECT_EQ(notify.receive(std::chrono::seconds(20)), "READY=1");
  EXPECT_TRUE(
      waitFor(c.out, "> Sertifikalar yeniden yüklendi. Sertifika seri no: ", std::chrono::seconds(10)))
      << slurp(c.out);
  fs::resize_file(folder.dir / "norvessaprivate.pem", 20);
  kill(c.pid, SIGHUP);
  EXPECT_TRUE(waitFor(c.out, "> Sertifikalar yeniden yüklenemedi, kullanılan sertifikalar değişmedi: ",
                      std::chrono::seconds(10)))
      << slurp(c.out);
  res = call(folder.port, http::verb::post, "/soap/IDraveltoWS", envelope("<ServiceTest/>"));
  EXPECT_NE(res.body().find("<return>00</return>"), std::string::npos) << res.body();
  EXPECT_EQ(notify.receive(std::chrono::seconds(20)), "RELOADING=1");
  EXPECT_EQ(notify.receive(std::chrono::seconds(20)), "READY=1");

  kill(c.pid, SIGTERM);
  EXPECT_EQ(notify.receive(std::chrono::seconds(20)), "STOPPING=1");
  EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(20)), 0);
}

TEST(Headless, MetricsCountTheCallsAndHealthFollowsTheDatabase) {
  ServiceFolder folder("drv-app-monitor-", true, freePort());
  NotifySocket notify(folder.dir / "notify.sock");
  Child c = spawn(folder.dir, {"--config", "DraveltoWS.ini", "--dev-certificate"}, "out.txt", notify.path());
  ASSERT_NE(notify.receive(std::chrono::seconds(60)).find("READY=1"), std::string::npos)
      << slurp(c.out.string() + ".err");

  auto scrape = [&] { return call(folder.port, http::verb::get, "/metrics").body(); };
  std::string before = scrape();
  for (int i = 0; i < 2; ++i)
    call(folder.port, http::verb::post, "/soap/IDraveltoWS", envelope("<ServiceTest/>"));
  // No action code: refused "ER" by the frame, which opens a connection to log it.
  call(folder.port, http::verb::post, "/soap/IDraveltoWS",
       envelope("<drv:ImpExpInterface xmlns:drv=\"urn:DraveltoWSIntf\"><webServiceReqId>7</webServiceReqId>"
                "</drv:ImpExpInterface>"));
  std::string after = scrape();
  auto moved = [&](const std::string& series) {
    return metricValue(after, series) - metricValue(before, series);
  };
  EXPECT_EQ(moved("draveltows_soap_calls_total{action=\"ServiceTest\",result=\"OK\"}"), 2) << after;
  EXPECT_EQ(moved("draveltows_soap_calls_total{action=\"other\",result=\"ER\"}"), 1) << after;
  EXPECT_EQ(moved("draveltows_soap_call_duration_seconds_count"), 3) << after;
  EXPECT_EQ(metricValue(after, "draveltows_db_connections_in_use"), 0) << after;
  EXPECT_EQ(moved("draveltows_db_connections_broken_total"), 0) << after;
  EXPECT_EQ(moved("draveltows_message_log_write_failures_total"), 0) << after;

  auto healthBecomes = [&](http::status want) {
    for (int i = 0; i < 100; ++i) {
      if (call(folder.port, http::verb::get, "/health").result() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  EXPECT_TRUE(healthBecomes(http::status::ok));
  fs::rename(folder.dir / "service.db", folder.dir / "service.db.away");  // the database is gone
  EXPECT_TRUE(healthBecomes(http::status::service_unavailable));
  EXPECT_FALSE(fs::exists(folder.dir / "service.db")) << "the probe does not create an empty database";
  fs::rename(folder.dir / "service.db.away", folder.dir / "service.db");
  EXPECT_TRUE(healthBecomes(http::status::ok));

  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(20)), 0);
}

// Under the service manager every console line carries its journal priority, so that
// `journalctl -p err` shows the refusals; elsewhere the lines stay as they are.
TEST(Headless, ConsoleLinesCarryTheirJournalPriorityOnlyOnTheJournalStream) {
  for (bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "journal" : "terminal");
    ServiceFolder folder("drv-app-journal-", false, freePort());
    NotifySocket notify(folder.dir / "notify.sock");
    Child c = spawn(folder.dir, {"--config", "DraveltoWS.ini", "--dev-certificate"}, "out.txt", notify.path(),
                    journal);
    ASSERT_NE(notify.receive(std::chrono::seconds(60)).find("READY=1"), std::string::npos)
        << slurp(c.out.string() + ".err");
    call(folder.port, http::verb::post, "/soap/IDraveltoWS",
         envelope("<drv:ImpExpInterface xmlns:drv=\"urn:DraveltoWSIntf\"><webServiceReqId>7</webServiceReqId>"
                  "</drv:ImpExpInterface>"));
    kill(c.pid, SIGTERM);
    ASSERT_EQ(waitExit(c.pid, std::chrono::seconds(20)), 0);

    std::istringstream lines(slurp(c.out));
    std::string line;
    int errors = 0, infos = 0;
    while (std::getline(lines, line)) {
      bool refusal = line.find("> HATA:") != std::string::npos || line.find("> ER - ") != std::string::npos;
      if (!journal) {
        EXPECT_NE(line[0], '<') << line;
        continue;
      }
      ASSERT_GE(line.size(), 3u);
      std::string prefix = line.substr(0, 3);
      EXPECT_EQ(prefix, refusal ? "<3>" : "<6>") << line;
      (prefix == "<3>" ? errors : infos)++;
    }
    if (journal) {
      EXPECT_GE(errors, 1) << slurp(c.out);  // the refusal
      EXPECT_GE(infos, 3) << slurp(c.out);   // started, the call's first lines, stopped
    }
  }
}

TEST(Headless, VersionNamesTheProjectVersionAndTheSourceRevision) {
  fs::path dir = fs::temp_directory_path() / ("drv-app-version-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Child c = spawn(dir, {"--version"}, "out.txt");
  EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(20)), 0);
  EXPECT_THAT(slurp(c.out), ::testing::MatchesRegex("draveltows [0-9]+\\.[0-9]+\\.[0-9]+ \\([^ ()]+\\)\n"));
  EXPECT_FALSE(fs::exists(dir / "DraveltoWS.ini")) << "--version reads no settings";
  fs::remove_all(dir);
}

// The settings file may be named before or after the subcommand.
TEST(Headless, InitDbTakesTheConfigOnEitherSide) {
  const std::vector<std::vector<std::string>> orders = {{"--config", "DraveltoWS.ini", "init-db"},
                                                        {"init-db", "--config", "DraveltoWS.ini"}};
  for (const auto& args : orders) {
    fs::path dir = fs::temp_directory_path() / ("drv-app-init-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    drv::IniFile ini = drv::IniFile::load(dir / "DraveltoWS.ini");
    ini.set("Database", "Backend", "sqlite");
    ini.set("Database", "Server", "init.db");
    ini.save();
    Child c = spawn(dir, args, "out.txt");
    EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(60)), 0) << args[0] << "\n"
                                                            << slurp(c.out.string() + ".err");
    EXPECT_TRUE(fs::exists(dir / "init.db")) << args[0];
    fs::remove_all(dir);
  }
}

}  // namespace

namespace {

// "I" of the example invoice under a GUID and request id of its own.
std::string newInvoiceCall(const std::string& id) {
  static const std::string example = slurp(fs::path(DRV_EXAMPLES_DIR) / "I.xml");
  std::string call = example;
  auto replace = [&](const std::string& from) {
    auto at = call.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) call.replace(at, from.size(), id);
  };
  replace("9b2f4c1e-6a55-4d1e-9a0c-2026000000a1");
  replace("ERP-2026-000101");
  return call;
}

}  // namespace

// SIGTERM in the middle of a load of new invoices: the program answers every call it took before
// it ends, so the invoices saved are exactly those answered "OK".
TEST(Headless, StopDuringALoadAnswersEveryCallItTook) {
  const auto backends = drv::test::backends();
  if (std::find(backends.begin(), backends.end(), "postgresql") == backends.end())
    GTEST_SKIP() << "needs PostgreSQL (DRV_TEST_PG_PORT)";
  drv::test::TestDatabase database("postgresql");
  const auto& db = database.settings();
  ServiceFolder folder("drv-app-drain-", false, freePort());
  drv::IniFile ini = drv::IniFile::load(folder.dir / "DraveltoWS.ini");
  ini.set("Database", "Backend", "postgresql");
  ini.set("Database", "Server", db.server);
  ini.set("Database", "Database", db.database);
  ini.set("Database", "User", db.user);
  ini.set("Database", "Port", db.port);
  ini.save();
  if (!db.password.empty()) setenv(drv::app::kPasswordEnvVar, db.password.c_str(), 1);
  NotifySocket notify(folder.dir / "notify.sock");
  Child c = spawn(folder.dir, {"--config", "DraveltoWS.ini", "--dev-certificate"}, "out.txt", notify.path());
  ASSERT_NE(notify.receive(std::chrono::seconds(60)).find("READY=1"), std::string::npos)
      << slurp(c.out.string() + ".err");

  constexpr int kClients = 16;
  std::atomic<int> answeredOk{0}, answeredOther{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      // Kept-alive connections, a new one after each close, until the program takes none.
      for (int n = 0;;) {
        TestClient client(folder.port, std::chrono::seconds(60));
        if (client.handshake()) return;
        try {
          for (;; ++n) {
            auto res = client.send(http::verb::post, "/soap/IDraveltoWS",
                                   newInvoiceCall("drain-" + std::to_string(i) + "-" + std::to_string(n)),
                                   "\"urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface\"");
            ++(res.body().find("<result>OK</result>") != std::string::npos ? answeredOk : answeredOther);
            if (!res.keep_alive()) break;
          }
        } catch (const std::exception&) {  // closed without an answer: nothing of the call ran
        }
        ++n;
      }
    });
  }
  for (int i = 0; i < 600 && answeredOk < 4 * kClients; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(c.pid, SIGTERM);
  for (auto& t : clients) t.join();
  EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(60)), 0);

  auto conn = database.connect();
  const int saved = conn->scalar("SELECT COUNT(*) FROM DRV_Invoice")->asInt();
  EXPECT_GT(answeredOk, 0) << slurp(c.out);
  EXPECT_EQ(answeredOk, saved) << "answered otherwise: " << answeredOther << "\n" << slurp(c.out);
  std::string out = slurp(c.out);
  EXPECT_EQ(out.find("Durdurma süresi doldu"), std::string::npos) << out;
  EXPECT_NE(out.find("Servis durduruldu."), std::string::npos) << out;
}
