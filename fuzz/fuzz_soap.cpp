// libFuzzer target: SOAP request bodies.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  drv::fuzz::soapBody({reinterpret_cast<const char*>(data), size});
  return 0;
}
