// Fuzz target: any text as a certificate pin is either refused or turned
// into the one normal form, which parses to itself.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tls/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string pin;
  if (!tls::ParseFingerprint(text, &pin)) return 0;
  if (pin.size() != 7 + 64 || pin.compare(0, 7, "sha256:") != 0) abort();
  std::string again;
  if (!tls::ParseFingerprint(pin, &again) || again != pin) abort();
  return 0;
}
