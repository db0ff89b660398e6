// Shared pieces of the SOAP endpoint tests: fake operations, a development certificate, envelopes,
// and a TLS client that cannot hang (every step has a deadline).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <pugixml.hpp>

#include "soap/idraveltows.h"

namespace drv::soap::test {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using namespace std::chrono_literals;

// Answers ServiceTest with `serviceTestCode`; osImpExpInterface echoes the request's webServiceReqId
// in an ImpExpInterface_Res. With hold() both block until release(). Either can be told to throw.
class FakeDraveltoWS : public IDraveltoWS {
 public:
  AnswerWriter osImpExpInterface(const pugi::xml_node& request, std::size_t, const RequestRead&) override;
  std::string ServiceTest() override;

  void hold();
  void release();
  // Waits until `n` calls are inside an operation; false on timeout.
  bool waitForEntered(int n, std::chrono::milliseconds timeout = 10s);

  std::string serviceTestCode = "00";
  std::string clientFault;  // non-empty: throw ClientFault with this text
  std::string serverError;  // non-empty: throw std::runtime_error with this text
  std::atomic<int> entered{0};

 private:
  void gate();
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
};

// Stands in for the message types' schema writer: the two global elements only.
void appendFakeTypes(pugi::xml_node schema);

// A self-signed P-256 certificate for localhost, made once per test run in a temporary folder.
struct DevCertificate {
  std::filesystem::path certificate, privateKey;
};
const DevCertificate& devCertificate();

std::string envelope(const std::string& bodyContent);

// The faultcode and faultstring of a fault envelope; empty strings when `xml` is no fault.
struct FaultInfo {
  std::string code, text;
};
FaultInfo faultOf(const std::string& xml);

// The value of one series ("name" or "name{labels}" exactly as exposed) in a Prometheus text page;
// -1 when the page does not have it.
double metricValue(const std::string& page, const std::string& series);

struct ClientTls {
  int minVersion = TLS1_2_VERSION;
  int maxVersion = TLS1_2_VERSION;
  std::string ciphers;     // TLS 1.2 and lower; empty: OpenSSL's default
  int securityLevel = -1;  // -1: OpenSSL's default (level 0 lets a client offer TLS 1.0/1.1)
  const std::filesystem::path* trustedCertificate = nullptr;  // verify the server and its name "localhost"
  // Presented when the server asks for a client certificate.
  const std::filesystem::path* clientCertificate = nullptr;
  const std::filesystem::path* clientKey = nullptr;
  // A session of an earlier connection to offer for resumption (not owned).
  SSL_SESSION* resume = nullptr;
};

class TestClient {
 public:
  // Connects to `address` (an IPv4 or IPv6 address), from `source` when it is not empty.
  explicit TestClient(unsigned short port, std::chrono::milliseconds deadline = 10s,
                      std::string address = "127.0.0.1", std::string source = {});

  // TCP connect only / TCP connect and TLS handshake.
  boost::system::error_code connect();
  boost::system::error_code handshake(const ClientTls& tls = {});

  // One request on the connection (keep-alive). Throws boost::system::system_error on failure.
  Response send(Request req);
  // Reads one response (also an interim one such as 100 Continue).
  Response read();
  Response send(boost::beast::http::verb method, const std::string& target, std::string body = {},
                const std::string& soapAction = {});

  // A copy of this connection's session (the caller frees it with SSL_SESSION_free), and whether the
  // handshake resumed an earlier one.
  SSL_SESSION* session();
  bool resumed();

  // The serial number of the server's certificate on this connection, upper-case hex.
  std::string serverSerial();

  // Raw bytes over TLS; the error of the write.
  boost::system::error_code write(const std::string& bytes);
  // Reads (over TLS, or over bare TCP when `tls` is false) until the server closes or `deadline`
  // passes without data; the error that ended the read.
  boost::system::error_code readUntilClosed(std::chrono::milliseconds deadline, bool tls = true);
  // The raw TCP socket, for tests that never start TLS.
  boost::beast::tcp_stream& tcp();

 private:
  template <class Start>
  boost::system::error_code run(Start&& start, std::chrono::milliseconds deadline);

  unsigned short port_;
  std::chrono::milliseconds deadline_;
  std::string address_, source_;
  boost::asio::io_context ioc_;
  boost::asio::ssl::context ctx_{boost::asio::ssl::context::tls_client};
  std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> stream_;
  boost::beast::flat_buffer buffer_;
  bool headRequest_ = false;  // the answer to a HEAD request has no body
};

}  // namespace drv::soap::test
