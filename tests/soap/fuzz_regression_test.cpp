// Replays the fuzzing seed corpus and every input that once made a fuzz target fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace drv::fuzz {
namespace {

namespace fs = std::filesystem;

// Runs one fuzz target over the files of its kind in both sets. A target reports trouble by
// crashing or by failing a check inside it, so nothing is returned.
void replay(const std::string& kind, void (*run)(std::string_view)) {
  int inputs = 0;
  for (const char* set : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(DRV_FUZZ_DIR) / set / kind;
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename() == ".gitkeep") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      // Names the input file in any failure reported while run() works on it.
      SCOPED_TRACE(entry.path().string());
      run(bytes.str());
      ++inputs;
    }
  }
  // Missing directories are skipped above, so without this a wrong path would pass having tested
  // nothing.
  EXPECT_GT(inputs, 0) << "no inputs for " << kind;
}

TEST(FuzzRegression, SoapBodies) {
  replay("soap", &soapBody);
}

TEST(FuzzRegression, HttpStreams) {
  replay("http", &httpStream);
}

}  // namespace
}  // namespace drv::fuzz
