/*
 * Builds the OpenSSL context for the listener and reads certificate facts back out of contexts and
 * connections. makeServerContext fixes protocol and ciphers, loads the certificate and then its
 * key, and turns on client verification only when a CA file is named. OpenSSL failures mostly pass
 * through fail(), which turns the pending error queue into an exception, so it has to run before
 * another OpenSSL call changes that queue. ensureDevelopmentCertificate builds and signs in memory
 * and touches the disk only at its end.
 */
#include "soap/tls.h"

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace drv::soap {
namespace ssl = boost::asio::ssl;
namespace fs = std::filesystem;

namespace {

// Browsers and TLS libraries refuse server certificates valid for longer than 398 days; the hour of
// back-dating (for clocks slightly behind) counts toward that.
constexpr long kDevelopmentCertificateDays = 397;

// Makes an OpenSSL free function usable as a unique_ptr deleter, so objects are also released when
// fail() throws halfway through a sequence.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Reports the oldest queued error, usually the root cause, and drops the rest so that a later
// failure does not report a stale one.
std::string opensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + opensslError());
}

// Fits only calls that return exactly 1 on success. X509_sign returns the signature's size
// instead, so its result is compared with 0 where it is called.
void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

std::string pem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("Cannot encode PEM");
  char* data = nullptr;
  // The bytes still belong to the BIO, so they are copied out before it is freed on return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

void writeFile(const fs::path& path, const std::string& content, bool ownerOnly) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot create '" + path.string() + "'");
  // The mode is narrowed while the file is still empty; the key is written only afterwards.
  if (ownerOnly)
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  out << content;
  // Closing flushes the buffer, so a full disk may show only here; the stream is tested after it
  // for that reason.
  out.close();
  if (!out) throw std::runtime_error("Cannot write '" + path.string() + "'");
}

}  // namespace

namespace {

void requireFile(const std::string& kind, const std::string& file) {
  if (file.empty()) throw std::runtime_error(kind + " file is not set");
  std::error_code fsError;
  // With the error_code overload, a path that cannot be examined is reported as not found instead
  // of throwing a filesystem_error.
  if (!fs::is_regular_file(file, fsError)) throw std::runtime_error(kind + " file '" + file + "' not found");
}

void useClientCertificates(SSL_CTX* native, const TlsFiles& files) {
  requireFile("Client CA", files.clientCaFile);
  const char* ca = files.clientCaFile.c_str();
  if (SSL_CTX_load_verify_locations(native, ca, nullptr) != 1)
    fail("Client CA file '" + files.clientCaFile + "' cannot be used");
  // The names sent in the certificate request, so that a client with several certificates picks one of these.
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca);
  if (!names) fail("Client CA file '" + files.clientCaFile + "' cannot be used");
  // The context takes ownership of the list, so it is not freed here.
  SSL_CTX_set_client_CA_list(native, names);
  // Replaces the verify_none set earlier by makeServerContext. The first flag requests a
  // certificate, the second ends the handshake when none comes; on a server the second has no
  // effect without the first.
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  check(SSL_CTX_set_purpose(native, X509_PURPOSE_SSL_CLIENT), "Cannot set the client certificate purpose");
  // Without an id context OpenSSL refuses to resume a session whose client was verified.
  static constexpr unsigned char kSessionContext[] = "draveltows";
  // The length leaves out the terminating zero: 10 bytes for "draveltows".
  check(SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1),
        "Cannot set the session id context");

  if (files.clientCrlFile.empty()) return;
  requireFile("Client CRL", files.clientCrlFile);
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  // The loader returns the number of lists read, so 0 is a failure as well.
  if (!lookup || X509_load_crl_file(lookup, files.clientCrlFile.c_str(), X509_FILETYPE_PEM) <= 0)
    fail("Client CRL file '" + files.clientCrlFile + "' cannot be used");
  // This flag checks the client's own certificate against the lists, not the CAs above it.
  check(X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK), "Cannot turn on the revocation check");
}

}  // namespace

ssl::context makeServerContext(const TlsFiles& files) {
  ssl::context ctx(ssl::context::tls_server);
  SSL_CTX* native = ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1)
    fail("Cannot restrict TLS to version 1.2");
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_compression);
  // Adds to the options set on the line before; it does not replace them.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  check(SSL_CTX_set_cipher_list(native, kTls12Ciphers), "Cannot set the TLS cipher list");
  // The starting state without client certificates; useClientCertificates must run after this
  // line, or its mode would be overwritten.
  ctx.set_verify_mode(ssl::verify_none);
  // An encrypted key must fail to load, never prompt on the terminal.
  ctx.set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(); });

  // Loads one file through `load`, with the existence check first so that a missing file gets a
  // plainer message than OpenSSL's.
  auto use = [](const std::string& kind, const std::string& file, auto&& load) {
    requireFile(kind, file);
    boost::system::error_code ec;
    load(ec);
    if (ec) throw std::runtime_error(kind + " file '" + file + "' cannot be used: " + ec.message());
  };
  use("Certificate", files.certificateFile,
      [&](auto& ec) { ctx.use_certificate_chain_file(files.certificateFile, ec); });
  use("Private key", files.privateKeyFile,
      [&](auto& ec) { ctx.use_private_key_file(files.privateKeyFile, ssl::context::pem, ec); });
  if (SSL_CTX_check_private_key(native) != 1)
    fail("Private key file '" + files.privateKeyFile + "' does not match certificate file '" +
         files.certificateFile + "'");
  if (!files.clientCaFile.empty()) useClientCertificates(native, files);
  return ctx;
}

// Reads the answer from the context itself, so it holds for the mode in force and needs no copy of
// TlsFiles.
bool requiresClientCertificate(ssl::context& ctx) {
  return (SSL_CTX_get_verify_mode(ctx.native_handle()) & SSL_VERIFY_FAIL_IF_NO_PEER_CERT) != 0;
}

// Empty when the context has no certificate or the conversion fails. Digits come in pairs: serial
// 10 reads "0A".
std::string certificateSerial(ssl::context& ctx) {
  X509* cert = SSL_CTX_get0_certificate(ctx.native_handle());
  if (!cert) return {};
  BnPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!serial) return {};
  char* hex = BN_bn2hex(serial.get());
  if (!hex) return {};
  std::string out(hex);
  // BN_bn2hex allocates with OpenSSL's allocator, so the text goes back through OPENSSL_free.
  OPENSSL_free(hex);
  return out;
}

std::string peerSubject(SSL* ssl) {
  X509* cert = SSL_get0_peer_certificate(ssl);
  // Both tests are needed: the verify result is also X509_V_OK when the peer sent no certificate.
  if (!cert || SSL_get_verify_result(ssl) != X509_V_OK) return {};
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Dropping ASN1_STRFLGS_ESC_MSB leaves non-ASCII letters as UTF-8 instead of backslash escapes;
  // control characters stay escaped, which keeps the subject on one line.
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool ensureDevelopmentCertificate(const fs::path& certificateFile, const fs::path& privateKeyFile) {
  // One file alone is not enough: both are then written anew, since the remaining half would not
  // match a new key.
  if (fs::exists(certificateFile) && fs::exists(privateKeyFile)) return false;

  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("Cannot generate a P-256 key");
  X509Ptr cert(X509_new());
  if (!cert) fail("Cannot create a certificate");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  check(X509_set_version(cert.get(), 2), "Cannot set the certificate version");

  BnPtr serial(BN_new());
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    fail("Cannot set the certificate serial number");
  // From one hour ago to 397 days ahead is 397 days and 1 hour, still under the 398-day limit.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kDevelopmentCertificateDays * 24 * 3600))
    fail("Cannot set the certificate validity");
  check(X509_set_pubkey(cert.get(), key.get()), "Cannot set the certificate key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0),
        "Cannot set the certificate subject");
  // Issuer equals subject because the certificate is signed with its own key.
  check(X509_set_issuer_name(cert.get(), name), "Cannot set the certificate issuer");

  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // The certificate is both issuer and subject. The "hash" key identifier below is computed from
  // its public key, so the key must already be set.
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  static constexpr std::pair<int, const char*> kExtensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
  };
  for (auto [nid, value] : kExtensions) {
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
    if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) fail("Cannot add a certificate extension");
  }
  // Comes after the last extension, because the signature covers them all.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) fail("Cannot sign the certificate");

  // Both texts are encoded before the first write, so an encoding failure leaves existing files
  // untouched.
  auto keyPem = pem(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  auto certPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  writeFile(privateKeyFile, keyPem, true);
  writeFile(certificateFile, certPem, false);
  return true;
}

}  // namespace drv::soap
