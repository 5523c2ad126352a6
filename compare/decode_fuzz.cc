// DecodeField on arbitrary memory: never reads outside it, and what it reports
// stays inside its own bounds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compare/sidf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy so that a read past the end is caught.
  std::vector<uint8_t> mem(data, data + size);
  compare::FieldDescriptor d;
  const uint32_t n = static_cast<uint32_t>(size);
  if (compare::DecodeField(mem.data(), n, &d) != 0) return 0;
  if (d.bytes_present > n || d.header_length > d.bytes_present) std::abort();
  if (d.bytes_missing == 0 && d.bytes_present != d.header_length + d.data_size) std::abort();
  return 0;
}
