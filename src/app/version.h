// What the program says it is: the project's version and the source revision it was built from.
#pragma once

#include <string>

namespace drv::app {

// The project's version ("1.0.0").
const char* projectVersion();
// The source revision at configure time (`git describe`: a tag or commit, "-dirty" with uncommitted
// changes), or "unknown" when the sources were not a git checkout.
const char* sourceRevision();
// "draveltows <version> (<revision>)".
std::string versionText(const std::string& program);

}  // namespace drv::app
