// The operator console as tests read it.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"

namespace drv::test {

// The console texts written since the last take, without their time stamps.
inline std::vector<std::string> consoleTexts() {
  std::vector<std::string> out;
  for (const std::string& line : KonsolList::take()) out.push_back(line.substr(line.find("> ") + 2));
  return out;
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

}  // namespace drv::test
