#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace drv::app {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("drv-settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    unsetenv(kPasswordEnvVar);
    unsetenv("CREDENTIALS_DIRECTORY");
  }
  void TearDown() override {
    unsetenv("CREDENTIALS_DIRECTORY");
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::filesystem::path dir_;
};

TEST_F(SettingsTest, MissingFileIsCreatedWithDefaults) {
  ServiceSettings s = loadSettings(dir_ / kIniFileName);
  EXPECT_EQ(s.port, "8080");
  EXPECT_EQ(s.certificateFile, "norvessapublic.crt");
  EXPECT_EQ(s.privateKeyFile, "norvessaprivate.pem");
  EXPECT_EQ(s.database.backend, db::Backend::SQLite);
  EXPECT_EQ(s.database.server, (dir_ / "DraveltoWS.db").string());
  IniFile ini = IniFile::load(dir_ / kIniFileName);
  ASSERT_TRUE(ini.exists());
  EXPECT_EQ(ini.get("Default", "PortNumber", ""), "8080");
  EXPECT_EQ(ini.get("Certificate", "PublicCertificateFile", ""), "norvessapublic.crt");
  EXPECT_EQ(ini.get("Certificate", "PrivateKeyFile", ""), "norvessaprivate.pem");
}

TEST_F(SettingsTest, MissingKeysTakeDefaultsAndPasswordNeverComesFromTheIni) {
  write(kIniFileName,
        "[Default]\nPortNumber=9443\n[Database]\nBackend=odbc\nServer=db1\nDatabase=TavroDB\nUser=sa\n"
        "Password=inline\nPasswordFile=pw.txt\n");
  write("pw.txt", "s;e}cret \"x\n");
  std::filesystem::permissions(dir_ / "pw.txt",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ServiceSettings s = loadSettings(dir_ / kIniFileName);
  EXPECT_EQ(s.port, "9443");
  EXPECT_EQ(s.certificateFile, "norvessapublic.crt");
  EXPECT_EQ(s.database.password, "s;e}cret \"x");
  EXPECT_EQ(s.warnings.size(), 1u) << "the inline password is reported and ignored";
  IniFile ini = IniFile::load(dir_ / kIniFileName);
  EXPECT_FALSE(ini.get("Certificate", "PublicCertificateFile")) << "defaults are not written back";

  setenv(kPasswordEnvVar, "from-env", 1);
  EXPECT_EQ(loadSettings(dir_ / kIniFileName).database.password, "from-env");
}

TEST_F(SettingsTest, PasswordSourcesInOrderEnvironmentCredentialFile) {
  write(kIniFileName, "[Database]\nBackend=postgresql\nServer=h\nUser=u\nPasswordFile=pw.txt\n");
  write("pw.txt", "from-file\n");
  std::filesystem::permissions(dir_ / "pw.txt", std::filesystem::perms::owner_read);
  std::filesystem::create_directories(dir_ / "credentials");
  setenv("CREDENTIALS_DIRECTORY", (dir_ / "credentials").c_str(), 1);
  EXPECT_EQ(loadSettings(dir_ / kIniFileName).database.password, "from-file") << "no credential of that name";
  // The service manager's copy is readable by the service alone; its mode is the manager's business.
  write("credentials/" + std::string(kPasswordCredential), "from-credential\r\nsecond line\n");
  EXPECT_EQ(loadSettings(dir_ / kIniFileName).database.password, "from-credential");
  setenv(kPasswordEnvVar, "from-env", 1);
  EXPECT_EQ(loadSettings(dir_ / kIniFileName).database.password, "from-env");
}

TEST_F(SettingsTest, CommentsAfterValuesAreReportedByKey) {
  write(kIniFileName,
        "; comments on their own lines are fine\n[Default]\nPortNumber=8080\n"
        "[Certificate]\nPublicCertificateFile=norvessapublic.crt   ; PEM\n"
        "[Database]\nBackend=sqlite\t; sqlite | postgresql | odbc\nServer=a;b.db\n");
  ServiceSettings s = loadSettings(dir_ / kIniFileName);
  ASSERT_EQ(s.warnings.size(), 3u) << testing::PrintToString(s.warnings);
  EXPECT_NE(s.warnings[0].find("[Certificate] PublicCertificateFile"), std::string::npos) << s.warnings[0];
  EXPECT_NE(s.warnings[1].find("[Database] Backend"), std::string::npos) << s.warnings[1];
  EXPECT_NE(s.warnings[2].find("Unknown database backend"), std::string::npos) << s.warnings[2];
  EXPECT_FALSE(s.monitoring);

  write(kIniFileName, "[Database]\nServer=a;b.db\n[Monitoring]\nEnabled=1\n");
  s = loadSettings(dir_ / kIniFileName);
  EXPECT_TRUE(s.warnings.empty()) << "a \";\" inside a value is not a comment";
  EXPECT_TRUE(s.monitoring);
}

TEST_F(SettingsTest, RequestMemoryBudgetInMiBWithADefault) {
  struct {
    const char* limits;
    std::size_t budget;
    bool warned;
  } cases[] = {
      {"", kDefaultRequestMemoryMiB << 20, false},
      {"[Limits]\nRequestMemoryMB=256\n", std::size_t{256} << 20, false},
      {"[Limits]\nRequestMemoryMB=lots\n", kDefaultRequestMemoryMiB << 20, true},
      {"[Limits]\nRequestMemoryMB=0\n", kDefaultRequestMemoryMiB << 20, true},
  };
  for (const auto& c : cases) {
    write(kIniFileName, std::string("[Default]\nPortNumber=8080\n") + c.limits);
    ServiceSettings s = loadSettings(dir_ / kIniFileName);
    EXPECT_EQ(s.requestMemoryBudget, c.budget) << c.limits;
    EXPECT_EQ(!s.warnings.empty(), c.warned) << c.limits;
  }
}

TEST_F(SettingsTest, ReplayOfRepeatedCallsIsOffUnlessGivenHours) {
  struct {
    const char* messageLog;
    std::optional<int> hours;
    bool warned;
  } cases[] = {
      {"", std::nullopt, false},
      {"[MessageLog]\nReplayRepeatedCalls=\n", std::nullopt, false},
      {"[MessageLog]\nReplayRepeatedCalls=24\n", 24, false},
      {"[MessageLog]\nReplayRepeatedCalls=0\n", std::nullopt, true},
      {"[MessageLog]\nReplayRepeatedCalls=2h\n", std::nullopt, true},
      {"[MessageLog]\nReplayRepeatedCalls=9000\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    write(kIniFileName, std::string("[Default]\nPortNumber=8080\n") + c.messageLog);
    ServiceSettings s = loadSettings(dir_ / kIniFileName);
    EXPECT_EQ(s.replayRepeatedCallsHours, c.hours) << c.messageLog;
    EXPECT_EQ(!s.warnings.empty(), c.warned) << c.messageLog;
  }
}

TEST_F(SettingsTest, WhoMayCallIsOptInAndABadAddressNamesItsKey) {
  ServiceSettings plain = loadSettings(dir_ / kIniFileName);
  EXPECT_TRUE(plain.clientCaFile.empty());
  EXPECT_TRUE(plain.allowedClients.empty());
  EXPECT_TRUE(plain.monitoringClients.empty());

  write(kIniFileName,
        "[Certificate]\nClientCAFile=erp-ca.pem\nClientCRLFile=erp.crl\n"
        "[Security]\nAllowedClients=192.0.2.0/24, 2001:db8::7\nMonitoringClients=\n");
  ServiceSettings s = loadSettings(dir_ / kIniFileName);
  EXPECT_EQ(s.clientCaFile, "erp-ca.pem");
  EXPECT_EQ(s.clientCrlFile, "erp.crl");
  EXPECT_TRUE(s.allowedClients.contains(boost::asio::ip::make_address("192.0.2.200")));
  EXPECT_TRUE(s.monitoringClients.empty());
  EXPECT_TRUE(s.warnings.empty());

  write(kIniFileName, "[Certificate]\nClientCRLFile=erp.crl\n");
  EXPECT_EQ(loadSettings(dir_ / kIniFileName).warnings.size(), 1u) << "a revocation list without a CA";

  for (const char* key : {"AllowedClients", "MonitoringClients"}) {
    write(kIniFileName, std::string("[Security]\n") + key + "=10.0.0.0/8, erp.example\n");
    try {
      loadSettings(dir_ / kIniFileName);
      ADD_FAILURE() << key;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("[Security] ") + key +
                                           ": \"erp.example\" is not an IPv4 or IPv6 address or CIDR range");
    }
  }
}

TEST_F(SettingsTest, PasswordFileReadableByOthersIsRefused) {
  write(kIniFileName, "[Database]\nBackend=postgresql\nServer=h\nUser=u\nPasswordFile=pw.txt\n");
  write("pw.txt", "x\n");
  std::filesystem::permissions(dir_ / "pw.txt", std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  EXPECT_THROW(loadSettings(dir_ / kIniFileName), std::runtime_error);
}

TEST_F(SettingsTest, IntegratedSecurityNeedsNoPassword) {
  write(kIniFileName,
        "[Database]\nBackend=odbc\nServer=db1\nUser=windowsdomainuser\nPasswordFile=missing.txt\n");
  EXPECT_TRUE(loadSettings(dir_ / kIniFileName).databaseConfigured);
}

}  // namespace
}  // namespace drv::app
