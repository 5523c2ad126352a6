#include "testtree/content.h"

#include <cstring>

namespace {

constexpr uint64_t kSeed = 0x4B58'5445'5354'3031ull;
constexpr uint64_t kKeySeed = 0x5452'4545'4B45'5953ull;
constexpr uint64_t kStep = 0x9E37'79B9'7F4A'7C15ull;
constexpr uint64_t kTableBytes = TestContent::kTableWords * 8;

// A bijective 64-bit finaliser (good avalanche, two multiplies).
constexpr uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBull;
  return z ^ (z >> 31);
}

// The table as bytes (little-endian words), made once.
const uint8_t* Table() {
  static const struct Bytes {
    uint8_t b[kTableBytes];
    Bytes() {
      for (size_t i = 0; i < TestContent::kTableWords; ++i) {
        const uint64_t w = Mix(kSeed + i * kStep);
        for (int k = 0; k < 8; ++k) b[8 * i + k] = static_cast<uint8_t>(w >> (8 * k));
      }
    }
  } table;
  return table.b;
}

// The key of stretch `stretch` as 8 little-endian bytes.
void Key(uint64_t stretch, uint8_t out[8]) {
  const uint64_t w = Mix(kKeySeed + stretch * kStep);
  for (int k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(w >> (8 * k));
}

// Calls f(table_bytes, key_bytes, offset_in_word_cycle, length) for each run
// of the n bytes from `position` that lies within one stretch.
template <typename F>
void ForEachRun(uint64_t position, size_t n, F f) {
  const uint8_t* table = Table();
  while (n > 0) {
    const uint64_t stretch = position / kTableBytes;
    const size_t at = static_cast<size_t>(position % kTableBytes);
    const size_t run = n < kTableBytes - at ? n : kTableBytes - at;
    uint8_t key[8];
    Key(stretch, key);
    if (!f(table + at, key, at, run)) return;
    position += run;
    n -= run;
  }
}

// Broadcast of a key rotated to start at byte `at` of its word.
uint64_t KeyWord(const uint8_t key[8], size_t at) {
  uint8_t rotated[8];
  for (int k = 0; k < 8; ++k) rotated[k] = key[(at + k) % 8];
  uint64_t w;
  std::memcpy(&w, rotated, 8);
  return w;
}

// Two 64-bit lanes (GCC and Clang vector extension): one 16-byte XOR.
typedef uint64_t Lanes __attribute__((vector_size(16)));

}  // namespace

void TestContent::Fill(uint8_t* out, size_t n) {
  ForEachRun(position_, n, [&out](const uint8_t* t, const uint8_t* key, size_t at, size_t run) {
    const uint64_t k = KeyWord(key, at);
    const Lanes kk = {k, k};
    size_t i = 0;
    for (; i + 32 <= run; i += 32) {
      Lanes a, b;
      std::memcpy(&a, t + i, 16);
      std::memcpy(&b, t + i + 16, 16);
      a ^= kk;
      b ^= kk;
      std::memcpy(out + i, &a, 16);
      std::memcpy(out + i + 16, &b, 16);
    }
    for (; i < run; ++i) out[i] = t[i] ^ key[(at + i) % 8];
    out += run;
    return true;
  });
  position_ += n;
}

bool TestContent::Matches(const uint8_t* data, size_t n) {
  bool same = true;
  ForEachRun(position_, n, [&data, &same](const uint8_t* t, const uint8_t* key, size_t at,
                                          size_t run) {
    const uint64_t k = KeyWord(key, at);
    const Lanes kk = {k, k};
    Lanes d0 = {0, 0};
    Lanes d1 = {0, 0};
    size_t i = 0;
    for (; i + 32 <= run; i += 32) {
      Lanes a, b, w, x;
      std::memcpy(&a, data + i, 16);
      std::memcpy(&b, data + i + 16, 16);
      std::memcpy(&w, t + i, 16);
      std::memcpy(&x, t + i + 16, 16);
      d0 |= a ^ w ^ kk;
      d1 |= b ^ x ^ kk;
    }
    const Lanes d = d0 | d1;
    uint64_t diff = d[0] | d[1];
    for (; i < run; ++i) diff |= static_cast<uint8_t>(data[i] ^ t[i] ^ key[(at + i) % 8]);
    data += run;
    same = diff == 0;
    return same;
  });
  position_ += n;
  return same;
}
