/*
 * Hands out the version and revision macros, fixed at compile time, and joins them for display.
 */
#include "app/version.h"

namespace drv::app {

const char* projectVersion() {
  return DRV_PROJECT_VERSION;
}

const char* sourceRevision() {
  return DRV_SOURCE_REVISION;
}

std::string versionText(const std::string& program) {
  return program + " " + projectVersion() + " (" + sourceRevision() + ")";
}

}  // namespace drv::app
