// Feeds arbitrary bytes and quiet times to the key decoder: every key that
// comes out is a CP437 character or a known special key, and a long quiet
// time always empties the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "screen/keydecode.h"
#include "screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  screen::KeyDecoder decoder;
  for (size_t i = 0; i < size; ++i) {
    // 0xFE followed by a byte is a quiet time of that many milliseconds.
    if (data[i] == 0xFE && i + 1 < size) {
      decoder.Timeout(data[++i]);
    } else {
      decoder.Add(data[i]);
    }
    screen::Key k;
    while (decoder.Next(&k)) {
      if (k.special && k.code > screen::kKeyAltX) std::abort();
      if (!k.special && (k.code == 0 || k.code > 0xFF)) std::abort();
    }
  }
  decoder.Timeout(screen::KeyDecoder::kEscapeDelayMs);
  screen::Key k;
  while (decoder.Next(&k)) {
  }
  // A UTF-8 character in progress may stay; an escape sequence may not.
  if (decoder.Pending()) std::abort();
  return 0;
}
