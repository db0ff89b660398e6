#include "test_pki.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace drv::soap::test {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("test PKI: ") + what);
}

void writePem(const fs::path& path, auto&& write) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) fail("cannot create a file");
  const bool ok = write(f) == 1;
  std::fclose(f);
  if (!ok) fail("cannot write PEM");
}

void addName(X509_NAME* name, const char* field, const std::string& value) {
  if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1)
    fail("cannot set a name");
}

void addExtensions(X509* cert, X509* issuer, std::initializer_list<std::pair<int, const char*>> extensions) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) fail("cannot add an extension");
    X509_EXTENSION_free(ext);
  }
}

EVP_PKEY* newKey(TestPki::Keys keys) {
  return keys == TestPki::Keys::Rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
}

}  // namespace

struct TestPki::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestPki::TestPki(const std::string& commonName, long firstSerial, Keys keys)
    : nextSerial_(firstSerial), keys_(keys), impl_(new Impl) {
  static std::atomic<int> next{0};
  dir_ = fs::temp_directory_path() / ("drv-pki-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  fs::create_directories(dir_);
  impl_->key = newKey(keys_);
  impl_->cert = X509_new();
  if (!impl_->key || !impl_->cert) fail("cannot create the CA");
  X509* ca = impl_->cert;
  X509_set_version(ca, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(ca), 1000);
  X509_gmtime_adj(X509_getm_notBefore(ca), -86400);
  X509_gmtime_adj(X509_getm_notAfter(ca), 365L * 86400);
  X509_set_pubkey(ca, impl_->key);
  addName(X509_get_subject_name(ca), "CN", commonName);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  addExtensions(ca, ca,
                {{NID_basic_constraints, "critical,CA:TRUE"},
                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                 {NID_subject_key_identifier, "hash"}});
  if (X509_sign(ca, impl_->key, EVP_sha256()) <= 0) fail("cannot sign the CA");
  caCertificate_ = dir_ / "ca.crt";
  writePem(caCertificate_, [&](FILE* f) { return PEM_write_X509(f, ca); });
}

TestPki::~TestPki() {
  delete impl_;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

TestPki::Issued TestPki::issue(const std::string& commonName, bool server, long notBeforeDays,
                               long notAfterDays) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(newKey(keys_), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) fail("cannot create a certificate");
  const long serial = nextSerial_++;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterDays * 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!server) addName(name, "O", "DraveltoWS Test");
  addName(name, "CN", commonName);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert));
  if (server)
    addExtensions(cert.get(), impl_->cert,
                  {{NID_basic_constraints, "critical,CA:FALSE"},
                   {NID_key_usage, "critical,digitalSignature"},
                   {NID_ext_key_usage, "serverAuth"},
                   {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"}});
  else
    addExtensions(cert.get(), impl_->cert,
                  {{NID_basic_constraints, "critical,CA:FALSE"},
                   {NID_key_usage, "critical,digitalSignature"},
                   {NID_ext_key_usage, "clientAuth"}});
  if (X509_sign(cert.get(), impl_->key, EVP_sha256()) <= 0) fail("cannot sign a certificate");

  Issued out;
  out.serial = serial;
  out.certificate = dir_ / (std::to_string(serial) + ".crt");
  out.privateKey = dir_ / (std::to_string(serial) + ".key");
  writePem(out.certificate, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  writePem(out.privateKey, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

TestPki::Issued TestPki::server() {
  return issue("localhost", true, -1, 30);
}

TestPki::Issued TestPki::client(const std::string& commonName, long notBeforeDays, long notAfterDays) {
  return issue(commonName, false, notBeforeDays, notAfterDays);
}

fs::path TestPki::revocationList(const std::vector<long>& serials) {
  std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), X509_CRL_free);
  if (!crl) fail("cannot create a CRL");
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(impl_->cert));
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(X509_gmtime_adj(nullptr, -60), ASN1_TIME_free);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> next(X509_gmtime_adj(nullptr, 86400), ASN1_TIME_free);
  X509_CRL_set1_lastUpdate(crl.get(), now.get());
  X509_CRL_set1_nextUpdate(crl.get(), next.get());
  for (long serial : serials) {
    X509_REVOKED* revoked = X509_REVOKED_new();
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ASN1_INTEGER_set(number, serial);
    X509_REVOKED_set_serialNumber(revoked, number);
    X509_REVOKED_set_revocationDate(revoked, now.get());
    X509_CRL_add0_revoked(crl.get(), revoked);
    ASN1_INTEGER_free(number);
  }
  X509_CRL_sort(crl.get());
  if (X509_CRL_sign(crl.get(), impl_->key, EVP_sha256()) <= 0) fail("cannot sign the CRL");
  static std::atomic<int> nextList{0};
  auto path = dir_ / ("crl-" + std::to_string(nextList++) + ".pem");
  writePem(path, [&](FILE* f) { return PEM_write_X509_CRL(f, crl.get()); });
  return path;
}

}  // namespace drv::soap::test
