// The draveltows program as an operator runs it: settings created, database prepared, one copy per
// machine, clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/ini.h"

namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  fs::path out;
};

// Starts the program in dir, with stdout going to outName and stderr to the same name plus ".err".
// The caller must collect the child with waitExit.
Child spawn(const fs::path& dir, const std::vector<std::string>& args, const std::string& outName) {
  Child c;
  c.out = dir / outName;
  c.pid = fork();
  if (c.pid == 0) {
    // The child leaves through _exit on failure, so it never runs the test program's exit handlers
    // or continues its tests. The codes 120, 121 and 127 tell a failed chdir, redirection and
    // execv apart.
    if (chdir(dir.c_str()) != 0) _exit(120);
    FILE* f = freopen(c.out.c_str(), "w", stdout);
    if (!f || !freopen((c.out.string() + ".err").c_str(), "w", stderr)) _exit(121);
    std::vector<char*> argv;
    std::string exe = DRAVELTOWS_EXE;
    argv.push_back(exe.data());
    // execv takes non-const pointers; these strings must stay alive and unchanged until the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return c;
}

// Polls every 50 ms and returns the exit code, or 128 plus the signal number: death by SIGTERM
// (15) gives 143. After the limit the child is killed and collected, and the result is -1.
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

// Rereads the whole file on each pass, because the child is still writing it. A file not yet
// created reads as empty text.
bool waitFor(const fs::path& p, const std::string& text, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (slurp(p).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Headless, StartsOnceAndStopsCleanly) {
  fs::path dir = fs::temp_directory_path() / ("drv-app-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A port of our own so parallel test runs do not meet.
  drv::IniFile ini = drv::IniFile::load(dir / "DraveltoWS.ini");
  // Gives a port from 20000 to 39999; process 45678 gets 25678.
  ini.set("Default", "PortNumber", std::to_string(20000 + getpid() % 20000));
  ini.set("Database", "Backend", "sqlite");
  ini.set("Database", "Server", "service.db");
  ini.save();

  Child first = spawn(dir, {"--config", "DraveltoWS.ini", "--dev-certificate"}, "first.txt");
  // The second copy may start only after this line appears, when the first is known to be running.
  ASSERT_TRUE(waitFor(first.out, "> Servis başlatıldı.", std::chrono::seconds(30)))
      << slurp(first.out) << slurp(first.out.string() + ".err");
  EXPECT_TRUE(fs::exists(dir / "service.db"));
  EXPECT_TRUE(fs::exists(dir / "norvessapublic.crt"));

  Child second = spawn(dir, {"--config", "DraveltoWS.ini"}, "second.txt");
  EXPECT_EQ(waitExit(second.pid, std::chrono::seconds(20)), 0) << "a second copy ends at once with code 0";
  EXPECT_NE(slurp(second.out).find("zaten çalışıyor"), std::string::npos);

  kill(first.pid, SIGTERM);
  // Code 0 means the program handled the signal itself; being killed by it would give 143.
  EXPECT_EQ(waitExit(first.pid, std::chrono::seconds(20)), 0);
  EXPECT_NE(slurp(first.out).find("> Servis durduruldu."), std::string::npos);
  fs::remove_all(dir);
}

TEST(Headless, UnreachableDatabaseEndsTheProgram) {
  fs::path dir = fs::temp_directory_path() / ("drv-app-db-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  drv::IniFile ini = drv::IniFile::load(dir / "DraveltoWS.ini");
  ini.set("Database", "Backend", "postgresql");
  ini.set("Database", "Server", "127.0.0.1");
  // Nothing normally listens on port 1 of the loopback address, so connecting should fail without
  // any outside server.
  ini.set("Database", "Port", "1");
  ini.set("Database", "Database", "none");
  ini.save();
  Child c = spawn(dir, {"--config", "DraveltoWS.ini"}, "out.txt");
  // Code 1 is the program's own ending, distinct from the -1 of a timeout.
  EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(30)), 1);
  EXPECT_NE(slurp(c.out.string() + ".err").find("HATA: Veritabanı bağlantısı kurulamadı!"),
            std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
