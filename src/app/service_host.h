// The HTTPS listener as both programs drive it: Start and Stop with their console lines.
#pragma once

#include <memory>
#include <string>

#include "app/log_purge.h"
#include "app/settings.h"
#include "db/pool.h"
#include "monitor/monitor_pages.h"
#include "service/operation_registry.h"
#include "soap/listener.h"
#include "soap/typed_draveltows.h"

namespace drv::app {

inline constexpr const char* kStartedText = "Servis başlatıldı.";
inline constexpr const char* kStoppedText = "Servis durduruldu.";
// Console lines of reloadCertificates(): this text and the serial number / the reason.
inline constexpr const char* kCertificatesReloadedText = "Sertifikalar yeniden yüklendi. Sertifika seri no: ";
inline constexpr const char* kCertificatesNotReloadedText =
    "Sertifikalar yeniden yüklenemedi, kullanılan sertifikalar değişmedi: ";

// The console line of a stop that could not wait for every answer: `cut` calls may have done
// their work without their caller hearing of it.
std::string answersCutText(unsigned cut);

// Reads a port typed by the operator: decimal digits only, 1 to 65535. Throws std::runtime_error
// with the text the operator sees.
unsigned short parsePort(const std::string& text);

// With `create`, makes a self-signed certificate for localhost when the certificate or key file of
// `settings` is missing. Returns a line for the operator when it wrote the files. Throws
// std::runtime_error on failure.
std::string prepareDevelopmentCertificate(const ServiceSettings& settings, bool create);

// Owns the listener and the interface behind it. Not thread-safe: one thread (the program's main or
// UI thread) calls start, stop and active.
class ServiceHost {
 public:
  // With `sampleData`, every call is followed by addSampleData (sample_data.h). With
  // [MessageLog] KeepDays set, the message log is purged daily while the host exists.
  explicit ServiceHost(const ServiceSettings& settings, bool sampleData = false);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Does nothing while active. Otherwise opens the database connections that a full load of calls
  // uses (several at a time, waiting a few seconds at most), then listens on `portText` on every
  // local address and writes kStartedText. Throws std::runtime_error with the text for the operator
  // when the port is not a number or cannot be bound, or the certificate or key cannot be used; then
  // no line is written and the listener stays inactive.
  void start(const std::string& portText);
  // Closes the listening socket and the idle connections, lets calls in progress send their
  // answers (for a bounded time; see soap::Listener::stop), then writes answersCutText when some
  // could not and kStoppedText, also when the listener was not active.
  void stop();
  // Reads the certificate, key and client CA and CRL files again (soap::Listener::reloadCertificates)
  // and writes kCertificatesReloadedText with the serial number, or kCertificatesNotReloadedText
  // with the reason when they cannot be used; then the files in use stay. True iff they were read.
  bool reloadCertificates();
  bool active() const;
  unsigned short port() const;  // the bound port while active; else 0

 private:
  db::ConnectionSettings database_;  // the interface refers to it
  bool databaseConfigured_;
  service::OperationRegistry operations_;  // and to this
  std::shared_ptr<db::ConnectionPool> pool_;
  std::unique_ptr<monitor::MonitorPages> pages_;  // the listener refers to it
  soap::TypedDraveltoWS intf_;
  soap::Listener listener_;
  std::unique_ptr<DailyLogPurge> logPurge_;
};

}  // namespace drv::app
