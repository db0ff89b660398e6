// `draveltows check`: whether the service would start and serve with a settings file, found without
// starting it and without changing anything (no file written, no table created or altered).
#pragma once

#include <filesystem>
#include <ostream>

namespace drv::app {

// Certificates closer to their end than this are reported as a warning.
inline constexpr int kCertificateWarningDays = 30;

// Checks the settings (reporting the warnings the service reports at start-up), the port, the TLS
// certificate and key (subject, expiry, days left; the key must belong to the certificate) and the
// database (connects and compares its tables and columns with those the program needs). Writes one
// line per finding to `out`, each beginning "ok: ", "warning: " or "error: ". Returns true iff no
// error was found, i.e. the service would start and serve.
bool checkConfiguration(const std::filesystem::path& iniPath, std::ostream& out);

}  // namespace drv::app
