// libFuzzer target: the bytes of an HTTP connection.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  drv::fuzz::httpStream({reinterpret_cast<const char*>(data), size});
  return 0;
}
