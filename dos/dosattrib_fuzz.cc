// Fuzz target: decoding a stored user.DOSATTRIB value reads only within the
// value and leaves the output alone on failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dos/dosattrib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t attributes = 0xA5;
  if (!dos::ParseDosAttrib(data, size, &attributes) && attributes != 0xA5) std::abort();
  return 0;
}
