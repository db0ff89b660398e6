/*
 * Gives the SOAP tests both ends of a conversation: a fake service whose calls can be held or made
 * to fail, and a client that speaks HTTP over TLS. The fake's calls pass through a gate that
 * shares one mutex and condition variable with the methods tests use to hold, release and await
 * them. The client turns asynchronous operations into blocking ones with a deadline, all through
 * one helper. A connection has to be opened first, by handshake() or by connect() alone, because
 * sending, reading and the TLS queries work on the stream it creates.
 */
#include "soap_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "soap/binding.h"
#include "soap/tls.h"

namespace drv::soap::test {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

// The gate comes first, so a held call fails or answers only after release. If both errors are
// set, clientFault wins. The returned writer keeps its own copy of the id and so does not depend
// on the request node.
AnswerWriter FakeDraveltoWS::osImpExpInterface(const pugi::xml_node& request, std::size_t,
                                               const RequestRead&) {
  gate();
  if (!clientFault.empty()) throw ClientFault(clientFault);
  if (!serverError.empty()) throw std::runtime_error(serverError);
  std::string id = request.child_value("webServiceReqId");
  return [id](pugi::xml_node body) {
    auto res = body.append_child("ns1:ImpExpInterface_Res");
    res.append_attribute("xmlns:ns1") = std::string(kTypesNamespace).c_str();
    res.append_child("webServiceReqId").text() = id.c_str();
    res.append_child("result").text() = "OK";
  };
}

// Finds the value of a series in a metrics page, or -1 if it is absent. A match counts only at the
// start of a line: for "up" in "# HELP up x\nup 1", the match at offset 7 follows a space and is
// passed over, and the one after the newline gives 1.
double metricValue(const std::string& page, const std::string& series) {
  std::size_t at = 0;
  while ((at = page.find(series + " ", at)) != std::string::npos) {
    if (at == 0 || page[at - 1] == '\n') return std::stod(page.substr(at + series.size() + 1));
    at += series.size();
  }
  return -1;
}

std::string FakeDraveltoWS::ServiceTest() {
  gate();
  if (!serverError.empty()) throw std::runtime_error(serverError);
  return serviceTestCode;
}

// Counts the call before it waits, so waitForEntered() also sees calls that are being held.
// Without a hold the wait returns at once.
void FakeDraveltoWS::gate() {
  std::unique_lock lock(mutex_);
  ++entered;
  cv_.notify_all();
  cv_.wait(lock, [this] { return !held_; });
}

void FakeDraveltoWS::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeDraveltoWS::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  // Several calls may be held at once, and waitForEntered() sleeps on the same variable, so all
  // waiters are woken.
  cv_.notify_all();
}

// Returns false on timeout. A call that leaves the gate is not subtracted, so n is compared with a
// running total and not with the calls held now.
bool FakeDraveltoWS::waitForEntered(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return entered.load() >= n; });
}

void appendFakeTypes(pugi::xml_node schema) {
  for (const char* name : {"ImpExpInterface", "ImpExpInterface_Res"}) {
    auto element = schema.append_child("xs:element");
    element.append_attribute("name") = name;
    element.append_attribute("type") = "xs:anyType";
  }
}

// The certificate is made on first use and shared by the whole process; its folder is removed at
// exit. The process id in the folder name keeps test programs running side by side apart.
const DevCertificate& devCertificate() {
  struct Folder {
    Folder() {
      auto dir = std::filesystem::temp_directory_path() / ("drv-soap-test-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir);
      files = {dir / "public.crt", dir / "private.pem"};
      ensureDevelopmentCertificate(files.certificate, files.privateKey);
    }
    ~Folder() { std::filesystem::remove_all(files.certificate.parent_path()); }
    DevCertificate files;
  };
  static const Folder folder;
  return folder.files;
}

// The content is inserted as it is, so it must already be well-formed XML.
std::string envelope(const std::string& bodyContent) {
  return R"(<?xml version="1.0" encoding="utf-8"?>)"
         R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>)" +
         bodyContent + "</soap:Body></soap:Envelope>";
}

// Matches by local name, so the envelope's prefix does not matter. Both fields are empty if the
// text does not parse or holds no Fault.
FaultInfo faultOf(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) return {};
  auto fault =
      doc.select_node("/*[local-name()='Envelope']/*[local-name()='Body']/*[local-name()='Fault']").node();
  return {fault.child_value("faultcode"), fault.child_value("faultstring")};
}

TestClient::TestClient(unsigned short port, std::chrono::milliseconds deadline, std::string address,
                       std::string source)
    : port_(port), deadline_(deadline), address_(std::move(address)), source_(std::move(source)) {}

// Runs one operation to its end and returns its error. The handler ignores further arguments, so
// it fits connects, reads and writes alike. The restart is needed because an io_context that has
// run out of work stays stopped, and the next run() would return at once.
template <class Start>
error_code TestClient::run(Start&& start, std::chrono::milliseconds deadline) {
  error_code result = net::error::would_block;
  beast::get_lowest_layer(*stream_).expires_after(deadline);
  start([&result](error_code ec, auto&&...) { result = ec; });
  ioc_.restart();
  ioc_.run();
  return result;
}

// Each connection gets a new TLS stream, and bytes left over from the last one are dropped so that
// they are not parsed as part of a new response.
error_code TestClient::connect() {
  stream_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc_, ctx_);
  buffer_.clear();
  const tcp::endpoint target(net::ip::make_address(address_), port_);
  // Binding needs an open socket, so it is opened here for the target's protocol; the source must
  // be of the same address family. Port 0 leaves the local port to the system.
  if (!source_.empty()) {
    auto& socket = beast::get_lowest_layer(*stream_).socket();
    error_code ec;
    socket.open(target.protocol(), ec);
    if (!ec) socket.bind(tcp::endpoint(net::ip::make_address(source_), 0), ec);
    if (ec) return ec;
  }
  return run(
      [&](auto handler) { beast::get_lowest_layer(*stream_).async_connect(target, std::move(handler)); },
      deadline_);
}

// Most settings go on this connection's own SSL object and end with it. The trusted certificate is
// loaded into the shared context and stays for later connections.
error_code TestClient::handshake(const ClientTls& tls) {
  if (auto ec = connect()) return ec;
  SSL* native = stream_->native_handle();
  // Comes before the certificate is loaded, because OpenSSL checks its key against the level at
  // that point. A negative value keeps the default.
  if (tls.securityLevel >= 0) SSL_set_security_level(native, tls.securityLevel);
  SSL_set_min_proto_version(native, tls.minVersion);
  SSL_set_max_proto_version(native, tls.maxVersion);
  if (!tls.ciphers.empty() && SSL_set_cipher_list(native, tls.ciphers.c_str()) != 1)
    throw std::runtime_error("client cipher list rejected: " + tls.ciphers);
  if (tls.trustedCertificate) {
    ctx_.load_verify_file(tls.trustedCertificate->string());
    stream_->set_verify_mode(ssl::verify_peer);
    SSL_set1_host(native, "localhost");
    SSL_set_tlsext_host_name(native, "localhost");
  }
  // clientKey must be set whenever clientCertificate is.
  if (tls.clientCertificate &&
      (SSL_use_certificate_chain_file(native, tls.clientCertificate->c_str()) != 1 ||
       SSL_use_PrivateKey_file(native, tls.clientKey->c_str(), SSL_FILETYPE_PEM) != 1))
    throw std::runtime_error("client certificate not usable: " + tls.clientCertificate->string());
  if (tls.resume && SSL_set_session(native, tls.resume) != 1) throw std::runtime_error("session not usable");
  return run([&](auto handler) { stream_->async_handshake(ssl::stream_base::client, std::move(handler)); },
             deadline_);
}

// The caller owns the copy and frees it with SSL_SESSION_free. Under TLS 1.3 tickets arrive after
// the handshake, so something must be read before the session can be resumed.
SSL_SESSION* TestClient::session() {
  // A copy: OpenSSL marks the connection's own session unfit for resumption when the connection is
  // dropped without a goodbye, as tests do.
  return SSL_SESSION_dup(SSL_get0_session(stream_->native_handle()));
}

bool TestClient::resumed() {
  return SSL_session_reused(stream_->native_handle()) == 1;
}

// Gives the serial in upper-case hex, so 255 becomes "FF", or an empty string without a
// certificate. The certificate is only borrowed, while the number and its text must be freed here.
std::string TestClient::serverSerial() {
  X509* cert = SSL_get0_peer_certificate(stream_->native_handle());
  if (!cert) return {};
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(serial);
  std::string out(hex);
  OPENSSL_free(hex);
  BN_free(serial);
  return out;
}

Response TestClient::send(Request req) {
  req.prepare_payload();
  // An answer to HEAD may announce a length but carries no body; read() uses this flag so that it
  // does not wait for one.
  headRequest_ = req.method() == http::verb::head;
  if (auto ec = run([&](auto handler) { http::async_write(*stream_, req, std::move(handler)); }, deadline_))
    throw boost::system::system_error(ec, "write");
  return read();
}

// Bytes read beyond this response stay in buffer_ for the next call. The parser's default size
// limit is lifted so that large bodies can be read.
Response TestClient::read() {
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.skip(headRequest_);
  if (auto ec = run([&](auto handler) { http::async_read(*stream_, buffer_, parser, std::move(handler)); },
                    deadline_))
    throw boost::system::system_error(ec, "read");
  return parser.release();
}

Response TestClient::send(http::verb method, const std::string& target, std::string body,
                          const std::string& soapAction) {
  Request req{method, target, 11};
  req.set(http::field::host, "localhost:" + std::to_string(port_));
  if (method == http::verb::post) req.set(http::field::content_type, "text/xml; charset=utf-8");
  if (!soapAction.empty()) req.set(http::field::soapaction, soapAction);
  req.body() = std::move(body);
  return send(std::move(req));
}

// Sends the bytes as they are, so a test can write partial or malformed requests. headRequest_
// keeps its value from the last send().
error_code TestClient::write(const std::string& bytes) {
  return run([&](auto handler) { net::async_write(*stream_, net::buffer(bytes), std::move(handler)); },
             deadline_);
}

// Discards what arrives until a read fails, then returns that error, which is a timeout if the
// peer goes quiet without closing. The deadline starts afresh with each read. With tls false it
// reads the socket beneath the TLS layer.
error_code TestClient::readUntilClosed(std::chrono::milliseconds deadline, bool tls) {
  std::string sink;
  auto buffer = net::dynamic_buffer(sink);
  for (;;) {
    auto ec = run(
        [&](auto handler) {
          auto done = [&, handler](error_code ec, std::size_t n) mutable {
            buffer.commit(n);
            handler(ec);
          };
          if (tls)
            stream_->async_read_some(buffer.prepare(4096), std::move(done));
          else
            tcp().async_read_some(buffer.prepare(4096), std::move(done));
        },
        deadline);
    if (ec) return ec;
  }
}

beast::tcp_stream& TestClient::tcp() {
  return beast::get_lowest_layer(*stream_);
}

}  // namespace drv::soap::test
