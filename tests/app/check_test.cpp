/*
 * Tests the configuration check against a real service folder built anew for each test. The
 * fixture writes certificates, settings and an SQLite database, and check() returns the verdict
 * and collects the printed report. One test expects a sound folder to pass untouched; the other
 * damages one thing at a time and looks for the matching error. Settings always travel through the
 * ini file, so changes must be saved before the check or loadSettings can see them.
 */
#include "app/check.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "app/startup.h"
#include "common/ini.h"
#include "soap/tls.h"

namespace drv::app {
namespace {

namespace fs = std::filesystem;

// A socket listening on a port the system chose; closed at the end.
struct HeldPort {
  // Close-on-exec keeps a program started meanwhile from inheriting the socket and holding the
  // port.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unsigned short port = 0;
  HeldPort() {
    sockaddr_in a{};
    // Port and address stay zero: the system picks a free port, on all local addresses.
    // getsockname then tells which one, in network byte order.
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~HeldPort() { close(fd); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A service folder that would start: certificate and key, an SQLite database with every table, a
// free port. Each case breaks one thing.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drv-check-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "other");
    soap::ensureDevelopmentCertificate(dir_ / "public.crt", dir_ / "private.pem");
    // A second, unrelated pair, whose key serves as the wrong key for the first certificate.
    soap::ensureDevelopmentCertificate(dir_ / "other/public.crt", dir_ / "other/private.pem");
    IniFile ini = IniFile::load(ini_());
    {
      // The inner block ends the socket's life before the check tries to bind the same port.
      HeldPort p;  // closed again: free now
      port_ = p.port;
    }
    ini.set("Default", "PortNumber", std::to_string(port_));
    ini.set("Certificate", "PublicCertificateFile", (dir_ / "public.crt").string());
    ini.set("Certificate", "PrivateKeyFile", (dir_ / "private.pem").string());
    ini.set("Database", "Backend", "sqlite");
    ini.set("Database", "Server", "check.db");
    ini.save();
    // Must follow save(), because loadSettings reads the database location from the file.
    createFreshDatabase(loadSettings(ini_()));
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path ini_() const { return dir_ / "DraveltoWS.ini"; }
  // Loads and saves the file on every call, so earlier changes and the other keys are kept.
  void set(const char* section, const char* key, const std::string& value) {
    IniFile ini = IniFile::load(ini_());
    ini.set(section, key, value);
    ini.save();
  }
  bool check(std::string& out) {
    std::ostringstream s;
    bool ok = checkConfiguration(ini_(), s);
    out = s.str();
    return ok;
  }

  fs::path dir_;
  unsigned short port_ = 0;
};

TEST_F(CheckTest, AGoodFolderPassesAndNothingChanges) {
  // The file is compared as raw bytes, so even a rewrite with the same settings but another layout
  // would show.
  const std::string settingsBefore = slurp(ini_());
  std::string out;
  EXPECT_TRUE(check(out)) << out;
  EXPECT_NE(out.find("ok: certificate " + (dir_ / "public.crt").string() + ": CN = localhost, expires "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("days left)"), std::string::npos) << out;
  EXPECT_NE(out.find("ok: every table and column the program needs is there"), std::string::npos) << out;
  EXPECT_EQ(out.find("error: "), std::string::npos) << out;
  EXPECT_NE(out.find("The service would start and serve."), std::string::npos) << out;
  EXPECT_EQ(slurp(ini_()), settingsBefore);

  // A new embedded database is created at start: fine, and the check does not create it.
  set("Database", "Server", "new.db");
  EXPECT_TRUE(check(out)) << out;
  EXPECT_FALSE(fs::exists(dir_ / "new.db"));
}

TEST_F(CheckTest, EachBrokenSettingIsNamedAndFails) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::string expected;
  };
  // Holds its port until the test ends. It comes before the table because the last case uses its
  // number in the expected text.
  HeldPort busy;
  const Case cases[] = {
      {"key of another certificate",
       [&] { set("Certificate", "PrivateKeyFile", (dir_ / "other/private.pem").string()); },
       "error: Private key file '" + (dir_ / "other/private.pem").string() + "'"},
      {"a table missing",
       [&] {
         auto c = db::Connection::open(loadSettings(ini_()).database);
         c->execute("DROP TABLE ODEMESEKILLERI");
       },
       "error: missing table ODEMESEKILLERI"},
      {"port in use", [&] { set("Default", "PortNumber", std::to_string(busy.port)); },
       "error: port " + std::to_string(busy.port) + " cannot be bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the folder, so the damage of one case does not reach the next. The expected texts
    // were made earlier and stay right because dir_ depends only on the process id.
    SetUp();
    c.breakIt();
    // Comes after breakIt, so that nothing cached while the folder was built or damaged hides the
    // dropped table.
    db::Connection::clearCatalogCache();
    std::string out;
    EXPECT_FALSE(check(out)) << out;
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    // Exactly one problem: a single fault must not cause further errors in the report.
    EXPECT_NE(out.find("1 problem found"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace drv::app
