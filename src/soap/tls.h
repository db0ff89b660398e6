// TLS for the listener: the server context (TLS 1.2 only, client certificates when asked for) and a
// self-signed development certificate.
#pragma once

#include <filesystem>
#include <string>

#include <openssl/types.h>

#include <boost/asio/ssl/context.hpp>

namespace drv::soap {

// ECDHE key exchange with AEAD ciphers only.
inline constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The files of a server context. Names are used as given, so a name without a folder is relative to
// the current directory.
struct TlsFiles {
  std::string certificateFile;  // PEM, may hold a chain
  std::string privateKeyFile;   // PEM, not encrypted: the password callback answers with an empty text
  // PEM bundle of the CAs whose client certificates are accepted. Empty: no client certificate is
  // requested. Set: the handshake requires a client certificate that chains to one of them, is
  // within its validity and is fit for a TLS client (OpenSSL's purpose "sslclient", its default depth).
  std::string clientCaFile;
  // PEM revocation lists, only with clientCaFile: a client certificate listed there is refused, and
  // so is every client certificate whose issuer has no current list in the file.
  std::string clientCrlFile;
};

// A server context that speaks TLS 1.2 and nothing else, without compression or renegotiation.
// Throws std::runtime_error naming the file and OpenSSL's reason when a file cannot be used, or when
// the key does not match the certificate.
boost::asio::ssl::context makeServerContext(const TlsFiles& files);
inline boost::asio::ssl::context makeServerContext(const std::string& certificateFile,
                                                   const std::string& privateKeyFile) {
  return makeServerContext(TlsFiles{certificateFile, privateKeyFile, {}, {}});
}

// True iff `ctx` requires client certificates.
bool requiresClientCertificate(boost::asio::ssl::context& ctx);

// The serial number of the context's server certificate, in upper-case hex.
std::string certificateSerial(boost::asio::ssl::context& ctx);

// The subject of the client certificate that `ssl`'s handshake verified, one line in the RFC 2253
// form ("CN=erp,O=Example"); empty when there is none.
std::string peerSubject(SSL* ssl);

// Creates a self-signed P-256/SHA-256 certificate for "localhost" (subjectAltName DNS:localhost,
// IP:127.0.0.1) and its private key when either file is missing; the key file is readable by its
// owner only. Returns true iff it wrote the files. Throws std::runtime_error on failure.
bool ensureDevelopmentCertificate(const std::filesystem::path& certificateFile,
                                  const std::filesystem::path& privateKeyFile);

}  // namespace drv::soap
