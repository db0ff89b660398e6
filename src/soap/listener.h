// The HTTPS listener of the SOAP endpoint: TLS 1.2, HTTP/1.1 with keep-alive, `TWebModule1` behind it.
//
// Threads: a few I/O threads run every connection asynchronously, so a slow or idle client holds
// no thread; each SOAP call (and each health check, which asks the database) runs on a pool of
// maxCalls threads, taking a slot only once its request has been read completely and giving it back
// before its answer is written. Every read and write has a deadline. Calls beyond maxCalls are
// answered 503 at once. A small call that is refused before its operation (a fault) is answered on
// its I/O thread and takes no slot.
//
// Memory: a request is charged kRequestCostPerBodyByte per body byte against requestMemoryBudget
// from its header (declared length) or as its chunks arrive, until its answer is ready; a request
// beyond the budget, or beyond maxBodyReads connections already receiving a body, is answered 503
// with Retry-After and the connection closed. Body buffers grow with the bytes received.
//
// Stop: the listening socket closes at once and connections idle between calls are closed; a call
// in progress finishes and its answer goes out (with Connection: close); a request completed after
// the stop began is answered 503 with Retry-After and Connection: close, before any operation runs.
// After drainTimeout the remaining connections are closed and the answers still owed are counted
// as cut.
//
// Who may call: a peer whose address is on neither allowedClients nor monitoringClients is closed
// before TLS; a peer may reach the monitoring paths when it is on monitoringClients (or, with that
// list empty, on allowedClients) and every other path when it is on allowedClients; a request for a
// path its peer may not reach is answered 403 and the connection closed. Each refusal is counted
// (common/metrics.h); the console gets at most one line a minute about them. With clientCaFile set the
// handshake requires a client certificate (soap/tls.h), and each SOAP call writes its subject on the
// console (soap/web_module.h).
//
// Certificates: reloadCertificates() reads the files again while the listener runs; connections
// open at that moment keep the certificate they were made with.
//
// Framing: a Transfer-Encoding whose last coding is not chunked (or that names any other coding),
// Transfer-Encoding in HTTP/1.0, and an HTTP/1.1 request without exactly one Host are answered 400
// (501 for an unknown coding before chunked) and the connection is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "soap/address_list.h"
#include "soap/monitoring.h"
#include "soap/tls.h"
#include "soap/wsdl.h"

namespace drv::soap {

class IDraveltoWS;

// What a request may cost in memory per byte of its body, from the first byte received until its
// answer is ready: the body, the parsed document and the message objects (the dispatcher refuses
// requests whose shape would cost more; see dispatcher.h).
inline constexpr std::size_t kRequestCostPerBodyByte = 8;
inline constexpr std::size_t kDefaultRequestMemoryBudget = std::size_t{1} << 30;

struct ListenerConfig {
  unsigned short port = 8080;                          // 0 picks a free port (see Listener::port())
  std::string certificateFile = "norvessapublic.crt";  // PEM; relative to the current directory
  std::string privateKeyFile = "norvessaprivate.pem";  // PEM, not encrypted
  std::string clientCaFile;                            // empty: no client certificate is asked for
  std::string clientCrlFile;                           // only with clientCaFile
  AddressList allowedClients;                          // empty: every address
  AddressList monitoringClients;                       // empty: as allowedClients
  std::size_t bodyLimit = 64 * 1024 * 1024;            // larger bodies: 413
  std::size_t headerLimit = 8 * 1024;                  // larger headers: 431
  unsigned maxCalls = 32;                              // SOAP calls in progress; one more: 503
  std::size_t requestMemoryBudget = kDefaultRequestMemoryBudget;  // bytes, for all requests in flight
  unsigned maxBodyReads = 64;                          // connections receiving a body at once; one more: 503
  std::chrono::milliseconds handshakeTimeout{10'000};  // TLS handshake, and TLS shutdown
  std::chrono::milliseconds headerTimeout{
      30'000};                                     // from the end of the previous answer to a complete header
  std::chrono::milliseconds bodyTimeout{120'000};  // for the complete body
  std::chrono::milliseconds writeTimeout{60'000};  // for the complete answer
  unsigned ioThreads = 0;                          // 0: half the CPUs, at least 1
  std::chrono::milliseconds drainTimeout{30'000};  // at stop, for the answers of calls in progress
  Monitoring monitoring;                           // health and metrics paths; off by default

  TlsFiles tlsFiles() const { return {certificateFile, privateKeyFile, clientCaFile, clientCrlFile}; }
};

// The console line about refused connections, written at most once a minute: this text, the
// address, and how many more were refused since the previous line.
inline constexpr const char* kRefusedAddressText = "İzin verilmeyen adresten bağlantı reddedildi: ";

class Listener {
 public:
  // `intf` and `appendTypes` must outlive the listener.
  Listener(ListenerConfig config, IDraveltoWS& intf, SchemaTypesWriter appendTypes);
  ~Listener();  // stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Reads the certificate and key, binds the port (IPv6 and IPv4 where the system has IPv6, else
  // IPv4) and starts serving. Does nothing while active. Throws std::runtime_error with a clear
  // message when the certificate, the key or the port cannot be used; the listener stays inactive.
  void start();

  // Closes the listening socket and the idle connections, lets the calls in progress send their
  // answers for up to drainTimeout, then closes every connection, waits for SOAP calls still
  // running to return and joins every thread. Returns how many calls lost their answer to the
  // deadline (0 while inactive). start() may follow again.
  // REQUIRES: not called from an operation.
  unsigned stop();

  // Reads the certificate, key and client CA and CRL files again and returns the serial number of the
  // certificate (upper-case hex). While active, handshakes from now on use them; connections made
  // before keep the files they were made with. Inactive, only checks them (start() reads them).
  // Throws std::runtime_error as start() does when a file cannot be used or the key does not match
  // the certificate; then nothing changes.
  std::string reloadCertificates();

  bool active() const;
  // The bound port while active (the configured one, or the one chosen for port 0); else 0.
  unsigned short port() const;
  // Takes effect at the next start().
  void setPort(unsigned short port);

 private:
  class Server;

  mutable std::mutex mutex_;
  ListenerConfig config_;
  IDraveltoWS& intf_;
  SchemaTypesWriter appendTypes_;
  std::unique_ptr<Server> server_;
};

}  // namespace drv::soap
