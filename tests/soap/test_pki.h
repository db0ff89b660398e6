// Certificates made at test time: a CA, server and client certificates it signs, and a revocation
// list. P-256 keys unless RSA-2048 is asked for; every file is PEM, in a folder removed with the object.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace drv::soap::test {

class TestPki {
 public:
  struct Issued {
    std::filesystem::path certificate, privateKey;
    long serial = 0;
  };
  enum class Keys { P256, Rsa2048 };
  // `commonName` names the CA; certificates it issues get serials from `firstSerial` on. The CA's
  // key and those of the certificates it issues are of the kind `keys`.
  explicit TestPki(const std::string& commonName, long firstSerial = 1, Keys keys = Keys::P256);
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::filesystem::path& caCertificate() const { return caCertificate_; }

  // A certificate for "localhost" (DNS and 127.0.0.1) fit for a TLS server.
  Issued server();
  // A certificate for a TLS client with subject "CN=<commonName>,O=DraveltoWS Test", valid from
  // `notBeforeDays` to `notAfterDays` days from now (negative: in the past).
  Issued client(const std::string& commonName, long notBeforeDays = -1, long notAfterDays = 30);
  // A revocation list signed by this CA that lists `serials`, current for a day.
  std::filesystem::path revocationList(const std::vector<long>& serials);

 private:
  struct Impl;
  Issued issue(const std::string& subject, bool server, long notBeforeDays, long notAfterDays);

  std::filesystem::path dir_;
  std::filesystem::path caCertificate_;
  long nextSerial_;
  Keys keys_;
  Impl* impl_;
};

}  // namespace drv::soap::test
