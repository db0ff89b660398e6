// TLS for the listener: the server context (TLS 1.2 only) and a self-signed development certificate.
#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace drv::soap {

// ECDHE key exchange with AEAD ciphers only.
inline constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// A server context that speaks TLS 1.2 and nothing else, without compression or renegotiation, and
// requests no client certificate. `certificateFile` (PEM, may hold a chain) and `privateKeyFile`
// (PEM, not encrypted: the password callback answers with an empty text) are used as given, so a
// name without a folder is relative to the current directory.
// Throws std::runtime_error naming the file and OpenSSL's reason when either cannot be used.
boost::asio::ssl::context makeServerContext(const std::string& certificateFile,
                                            const std::string& privateKeyFile);

// Creates a self-signed P-256/SHA-256 certificate for "localhost" (subjectAltName DNS:localhost,
// IP:127.0.0.1) and its private key when either file is missing; the key file is readable by its
// owner only. Returns true iff it wrote the files. Throws std::runtime_error on failure.
bool ensureDevelopmentCertificate(const std::filesystem::path& certificateFile,
                                  const std::filesystem::path& privateKeyFile);

}  // namespace drv::soap
