#include "soap/tls.h"

#include <fstream>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "soap_test_support.h"

namespace drv::soap::test {
namespace {
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir()
      : path_(fs::temp_directory_path() /
              ("drv-tls-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  static inline int next_ = 0;
  fs::path path_;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DevelopmentCertificate, IsSelfSignedP256ForLocalhost) {
  TempDir dir;
  ASSERT_TRUE(ensureDevelopmentCertificate(dir / "c.crt", dir / "k.pem"));
  EXPECT_EQ(fs::status(dir / "k.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  FILE* f = std::fopen((dir / "c.crt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  char group[64] = {};
  EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(X509_verify(cert, key), 1);
  X509_free(cert);

  EXPECT_NO_THROW(makeServerContext((dir / "c.crt").string(), (dir / "k.pem").string()));
}

TEST(DevelopmentCertificate, WritesOnlyWhenAFileIsMissing) {
  TempDir dir;
  ASSERT_TRUE(ensureDevelopmentCertificate(dir / "c.crt", dir / "k.pem"));
  auto firstKey = readFile(dir / "k.pem");
  EXPECT_FALSE(ensureDevelopmentCertificate(dir / "c.crt", dir / "k.pem"));
  EXPECT_EQ(readFile(dir / "k.pem"), firstKey);

  fs::remove(dir / "c.crt");
  ASSERT_TRUE(ensureDevelopmentCertificate(dir / "c.crt", dir / "k.pem"));
  EXPECT_NE(readFile(dir / "k.pem"), firstKey);  // a pair that matches again
  EXPECT_NO_THROW(makeServerContext((dir / "c.crt").string(), (dir / "k.pem").string()));
}

TEST(ServerContext, RefusesUnusableFilesWithTheirNames) {
  TempDir dir;
  TempDir other;
  ensureDevelopmentCertificate(dir / "c.crt", dir / "k.pem");
  ensureDevelopmentCertificate(other / "c.crt", other / "k.pem");
  std::ofstream(dir / "garbage.crt") << "not a certificate";
  {
    // An encrypted key must fail at once instead of asking for a password on the terminal.
    FILE* in = std::fopen((dir / "k.pem").c_str(), "r");
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    FILE* out = std::fopen((dir / "encrypted.pem").c_str(), "w");
    PEM_write_PrivateKey(out, key, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>("secret"));
    std::fclose(out);
    EVP_PKEY_free(key);
  }
  const std::string cert = (dir / "c.crt").string(), key = (dir / "k.pem").string();
  const std::string ca = (other / "c.crt").string(), garbage = (dir / "garbage.crt").string();
  struct {
    TlsFiles files;
    std::string expected;
  } cases[] = {
      {{(dir / "missing.crt").string(), key, {}, {}}, "missing.crt' not found"},
      {{cert, (dir / "missing.pem").string(), {}, {}}, "missing.pem' not found"},
      {{garbage, key, {}, {}}, "garbage.crt' cannot be used"},
      {{cert, (dir / "encrypted.pem").string(), {}, {}}, "encrypted.pem' cannot be used"},
      {{cert, (other / "k.pem").string(), {}, {}}, "key values mismatch"},
      {{cert, key, (dir / "missing-ca.pem").string(), {}},
       "Client CA file '" + (dir / "missing-ca.pem").string() + "' not found"},
      {{cert, key, garbage, {}}, "Client CA file '" + garbage + "' cannot be used"},
      {{cert, key, ca, (dir / "missing.crl").string()},
       "Client CRL file '" + (dir / "missing.crl").string() + "' not found"},
      {{cert, key, ca, garbage}, "Client CRL file '" + garbage + "' cannot be used"},
  };
  for (const auto& c : cases) {
    try {
      makeServerContext(c.files);
      ADD_FAILURE() << c.expected;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(ServerContext, RelativeNamesAreTakenFromTheCurrentDirectory) {
  TempDir dir;
  ensureDevelopmentCertificate(dir / "c.crt", dir / "k.pem");
  auto previous = fs::current_path();
  fs::current_path(dir / ".");
  EXPECT_NO_THROW(makeServerContext("c.crt", "k.pem"));
  fs::current_path(previous);
}

}  // namespace
}  // namespace drv::soap::test
