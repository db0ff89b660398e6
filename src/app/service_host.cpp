#include "app/service_host.h"

#include <charconv>
#include <stdexcept>

#include "app/action_codes.h"
#include "app/sample_data.h"
#include "app/service_interface.h"
#include "common/console.h"
#include "messages/DraveltoWSIntf.h"
#include "monitor/live_lines.h"
#include "soap/tls.h"

namespace drv::app {
namespace {

// With the monitor pages on, their handler; they start collecting console lines now.
std::unique_ptr<monitor::MonitorPages> monitorPages(const ServiceSettings& settings) {
  if (!settings.monitorPages) return nullptr;
  monitor::LiveLines::installConsoleTap();
  monitor::PagesConfig config;
  config.users = settings.monitorUsers;
  if (settings.databaseConfigured) config.database = settings.database;
  return std::make_unique<monitor::MonitorPages>(std::move(config));
}

// `database` and `pages` must outlive the listener.
soap::ListenerConfig listenerConfig(const ServiceSettings& settings, const db::ConnectionSettings& database,
                                    monitor::MonitorPages* pages) {
  soap::ListenerConfig c;
  c.certificateFile = settings.certificateFile;
  c.privateKeyFile = settings.privateKeyFile;
  if (!settings.clientCaFile.empty()) {
    c.clientCaFile = settings.clientCaFile;
    c.clientCrlFile = settings.clientCrlFile;
  }
  c.allowedClients = settings.allowedClients;
  c.monitoringClients = settings.monitoringClients;
  c.monitoring.enabled = settings.monitoring;
  if (settings.databaseConfigured) c.monitoring.databaseAnswers = databaseProbe(database);
  if (pages)
    c.monitoring.pages = [pages](const soap::HttpRequest& req, std::string_view peer) {
      return pages->handle(req, peer);
    };
  c.requestMemoryBudget = settings.requestMemoryBudget;
  return c;
}

}  // namespace

unsigned short parsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value == 0 || value > 65535)
    throw std::runtime_error("'" + text + "' is not a valid port number");
  return static_cast<unsigned short>(value);
}

std::string prepareDevelopmentCertificate(const ServiceSettings& settings, bool create) {
  if (!create || !soap::ensureDevelopmentCertificate(settings.certificateFile, settings.privateKeyFile))
    return {};
  return "Created a self-signed development certificate: " + settings.certificateFile;
}

std::string answersCutText(unsigned cut) {
  return "Durdurma süresi doldu: " + std::to_string(cut) + " çağrının cevabı gönderilemedi.";
}

ServiceHost::ServiceHost(const ServiceSettings& settings, bool sampleData)
    : database_(settings.database),
      databaseConfigured_(settings.databaseConfigured),
      operations_(sampleData ? withSampleData(actionCodes()) : actionCodes()),
      pool_(std::make_shared<db::ConnectionPool>(database_)),
      pages_(monitorPages(settings)),
      intf_(serviceInterface(pool_, operations_)),
      listener_(listenerConfig(settings, database_, pages_.get()), intf_, &msg::appendXsdTypes) {
  if (settings.replayRepeatedCallsHours)
    operations_.setReplayWindow(std::chrono::hours(*settings.replayRepeatedCallsHours));
  if (settings.databaseConfigured && settings.keepMessageDays)
    logPurge_ = std::make_unique<DailyLogPurge>(database_, *settings.keepMessageDays);
}

ServiceHost::~ServiceHost() = default;

void ServiceHost::start(const std::string& portText) {
  if (listener_.active()) return;
  listener_.setPort(parsePort(portText));
  // Callers queued during a restart arrive together: with no connection open, each would open its
  // own at the same moment and wait for all the others' server start-ups. Opened here, several at a
  // time, they are idle when the first calls come.
  if (databaseConfigured_) pool_->warm(soap::ListenerConfig{}.maxCalls, 8, std::chrono::seconds(5));
  listener_.start();
  WriteConsol(kStartedText);
}

void ServiceHost::stop() {
  if (unsigned cut = listener_.stop()) WriteConsol(answersCutText(cut));
  WriteConsol(kStoppedText);
}

bool ServiceHost::reloadCertificates() {
  try {
    WriteConsol(kCertificatesReloadedText + listener_.reloadCertificates());
    return true;
  } catch (const std::exception& e) {
    WriteConsol(kCertificatesNotReloadedText + std::string(e.what()));
    return false;
  }
}

bool ServiceHost::active() const {
  return listener_.active();
}

unsigned short ServiceHost::port() const {
  return listener_.port();
}

}  // namespace drv::app
