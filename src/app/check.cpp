/*
 * Probes what the service depends on and turns each finding into a line of output.
 * checkConfiguration loads the settings first, because the port, certificate and database checks
 * all read them. Those three are independent: a failure in one is reported and the next still
 * runs, so a single pass shows the problems of all of them. They share one Report, whose error
 * count alone decides the closing line and the return value; warnings change neither.
 */
#include "app/check.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/service_host.h"
#include "app/settings.h"
#include "common/console.h"
#include "service/schema/tables.h"
#include "soap/tls.h"

namespace drv::app {
namespace {

namespace fs = std::filesystem;

class Report {
 public:
  explicit Report(std::ostream& out) : out_(out), journal_(isJournalStream(1)) {}
  void ok(const std::string& s) { line(ConsolePriority::Info, "ok: ", s); }
  void warning(const std::string& s) { line(ConsolePriority::Warning, "warning: ", s); }
  void error(const std::string& s) {
    ++errors_;
    line(ConsolePriority::Error, "error: ", s);
  }
  int errors() const { return errors_; }

 private:
  void line(ConsolePriority p, const char* kind, const std::string& s) {
    // The systemd journal takes a leading <number> as the priority of the line and strips it, so
    // the kind still comes first in what the journal shows.
    if (journal_) out_ << '<' << static_cast<int>(p) << '>';
    out_ << kind << s << '\n';
  }
  std::ostream& out_;
  bool journal_;
  int errors_ = 0;
};

// Tests the port by really binding it. Nothing listens on the socket, and the acceptor closes when
// the function returns, which frees the port again.
void checkPort(const ServiceSettings& s, Report& report) {
  unsigned short port = 0;
  try {
    port = parsePort(s.port);
  } catch (const std::exception& e) {
    report.error(std::string("[Default] PortNumber: ") + e.what());
    return;
  }
  // The listener binds the IPv6 wildcard (taking IPv4 too) where it can, else the IPv4 one.
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  net::ip::tcp::endpoint at(net::ip::tcp::v4(), port);
  acceptor.open(at.protocol(), ec);
  // Without address reuse, connections of an earlier run that linger in TIME_WAIT could make a
  // free port look taken. Each step runs only if the one before succeeded, so `ec` keeps the first
  // failure for the message.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (ec)
    report.error("port " + std::to_string(port) + " cannot be bound: " + ec.message() +
                 (port < 1024 ? " (ports below 1024 need CAP_NET_BIND_SERVICE)" : ""));
  else
    report.ok("port " + std::to_string(port) + " is free");
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Loads the pair as a server would, then reads the certificate again on its own to describe it.
// The description needs a parsed certificate, so either failure ends the check early.
void checkCertificate(const ServiceSettings& s, Report& report) {
  try {
    soap::makeServerContext(s.certificateFile, s.privateKeyFile);  // both readable, the key the certificate's
  } catch (const std::exception& e) {
    report.error(e.what());
    return;
  }
  FILE* f = std::fopen(s.certificateFile.c_str(), "r");
  // A file that did not open gives a null certificate, as does one that holds no PEM certificate;
  // both end in the error below. From a file with several certificates this reads the first.
  X509Ptr cert(f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr, &X509_free);
  if (f) std::fclose(f);
  if (!cert) {
    report.error("cannot read the certificate " + s.certificateFile);
    return;
  }
  // The mask drops the escaping of bytes above 127, so a subject with Turkish letters prints as
  // UTF-8 and not as backslash codes.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert.get()), 0,
                     XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  BIO_puts(bio.get(), ", expires ");
  ASN1_TIME_print(bio.get(), X509_get0_notAfter(cert.get()));
  char* text = nullptr;
  long n = BIO_get_mem_data(bio.get(), &text);
  // `text` points into the BIO's own buffer, which has no terminating zero, so the length must be
  // passed; the string is a copy that outlives the BIO.
  std::string described(text, static_cast<std::size_t>(n));
  int days = 0, seconds = 0;
  // A null start time means now. Days and seconds carry the same sign: a certificate that ended
  // five hours ago gives 0 days and -18000 seconds, which is why the test below looks at the
  // seconds when days is 0. One with 29 days and 23 hours left gives 29 and is a warning; 30 full
  // days is ok.
  ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert.get()));
  std::string line = "certificate " + s.certificateFile + ": " + described + " (" + std::to_string(days) +
                     " days left); the key " + s.privateKeyFile + " belongs to it";
  if (days < 0 || (days == 0 && seconds <= 0))
    report.error(line + ": expired");
  else if (days < kCertificateWarningDays)
    report.warning(line + ": renew it soon");
  else
    report.ok(line);
  // Tested apart from the expiry, so a certificate whose start lies in the future gets this line
  // in addition to the one above.
  if (X509_cmp_time(X509_get0_notBefore(cert.get()), nullptr) > 0)
    report.warning("the certificate is not valid yet");
}

// Tables and columns the program needs that the database lacks. What the start-up upgrade adds
// (its columns and its test table) is reported, not counted as missing.
void compareSchema(db::Connection& c, Report& report) {
  std::vector<std::string> missing;
  std::vector<std::string> upgrade;
  for (const schema::TableDef& t : schema::allTables()) {
    if (!c.tableExists(t.name)) {
      (t.upgradeCreates ? upgrade : missing).push_back("table " + t.name);
      // The columns of an absent table are not looked up; the table's own line covers them.
      continue;
    }
    const db::TableInfo& info = c.tableInfo(t.name);
    for (const schema::ColumnDef& col : t.columns)
      if (info.columnIndex(col.name) < 0)
        (col.upgrade ? upgrade : missing).push_back(t.name + "." + col.name);
  }
  for (const std::string& m : upgrade) report.ok(m + " is added by the start-up upgrade");
  for (const std::string& m : missing) report.error("missing " + m);
  if (missing.empty()) report.ok("every table and column the program needs is there");
}

void checkDatabase(const ServiceSettings& s, Report& report) {
  if (!s.databaseConfigured) {
    report.error(
        "no database ([Database] Server empty or Backend unknown): the service would answer every "
        "call \"002\"");
    return;
  }
  const db::ConnectionSettings& d = s.database;
  // Returns before anything is opened, so the check itself does not bring the database file into
  // being.
  if (d.backend == db::Backend::SQLite && !fs::exists(d.server)) {
    report.ok("database " + db::describe(d) + ": created with every table at start");
    return;
  }
  std::unique_ptr<db::Connection> c;
  // Connecting and reading the tables have separate handlers, so the message tells an unreachable
  // server from one that answers but whose schema cannot be read.
  try {
    c = db::Connection::open(d);
  } catch (const std::exception& e) {
    report.error("database " + db::describe(d) + ": cannot connect: " + e.what());
    return;
  }
  report.ok("database " + db::describe(d) + ": connected");
  try {
    // One table stands for the whole schema here: an SQLite file without it counts as not yet
    // filled, instead of yielding an error for each table.
    if (d.backend == db::Backend::SQLite && !c->tableExists("DRV_Invoice")) {
      report.ok("the embedded database gets every table at start");
      return;
    }
    compareSchema(*c, report);
  } catch (const std::exception& e) {
    report.error("database " + db::describe(d) + ": cannot read its tables: " + e.what());
  }
}

}  // namespace

bool checkConfiguration(const fs::path& iniPath, std::ostream& out) {
  Report report(out);
  schema::registerNaturalKeys();
  ServiceSettings s;
  try {
    if (!fs::exists(iniPath))
      report.warning("settings " + iniPath.string() + " not found: the service creates it with the defaults");
    s = loadSettings(iniPath, false);
  } catch (const std::exception& e) {
    report.error("settings " + iniPath.string() + ": " + e.what());
    // Without settings there is nothing to check the rest against, so this path ends with the
    // error line and no closing summary.
    return false;
  }
  report.ok("settings " + iniPath.string());
  for (const std::string& w : s.warnings) report.warning(w);
  checkPort(s, report);
  checkCertificate(s, report);
  checkDatabase(s, report);
  if (report.errors() == 0)
    out << "The service would start and serve.\n";
  else
    out << report.errors() << (report.errors() == 1 ? " problem" : " problems")
        << " found: the service would not start or not serve.\n";
  out.flush();
  return report.errors() == 0;
}

}  // namespace drv::app
