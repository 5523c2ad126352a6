#include "testtree/content.h"

#include <cstring>

namespace {

constexpr uint64_t kSeed = 0x4B58'5445'5354'3031ull;
constexpr uint64_t kStep = 0x9E37'79B9'7F4A'7C15ull;

// A bijective 64-bit finaliser (good avalanche, two multiplies).
inline uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBull;
  return z ^ (z >> 31);
}

inline uint64_t Word(uint64_t index) { return Mix(kSeed + index * kStep); }

inline void StoreLE(uint8_t* out, uint64_t w) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(w >> (8 * i));
}

}  // namespace

void TestContent::Fill(uint8_t* out, size_t n) {
  // Head: up to the next word boundary.
  while (n > 0 && (position_ & 7) != 0) {
    *out++ = static_cast<uint8_t>(Word(position_ >> 3) >> (8 * (position_ & 7)));
    ++position_;
    --n;
  }
  uint64_t index = position_ >> 3;
  const size_t words = n / 8;
  for (size_t i = 0; i < words; ++i) StoreLE(out + 8 * i, Word(index + i));
  out += 8 * words;
  position_ += 8 * words;
  index += words;
  // Tail: a part of the next word.
  const size_t rest = n - 8 * words;
  if (rest > 0) {
    uint8_t last[8];
    StoreLE(last, Word(index));
    std::memcpy(out, last, rest);
    position_ += rest;
  }
}
