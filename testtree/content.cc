#include "testtree/content.h"

#include <cstring>

namespace testtree {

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

// ORs data ^ table ^ key over the first (run / 32) * 32 bytes; k is the key
// word for the run's start.
uint64_t Difference(const uint8_t* data, const uint8_t* t, size_t run, uint64_t k) {
  const Lanes kk = {k, k};
  Lanes d0 = {0, 0};
  Lanes d1 = {0, 0};
  for (size_t i = 0; i + 32 <= run; i += 32) {
    Lanes a, b, w, x;
    std::memcpy(&a, data + i, 16);
    std::memcpy(&b, data + i + 16, 16);
    std::memcpy(&w, t + i, 16);
    std::memcpy(&x, t + i + 16, 16);
    d0 |= a ^ w ^ kk;
    d1 |= b ^ x ^ kk;
  }
  const Lanes d = d0 | d1;
  return d[0] | d[1];
}

#if defined(__x86_64__) || defined(__i386__)
// The same with 32-byte lanes, for processors with AVX2.
typedef uint64_t WideLanes __attribute__((vector_size(32)));

__attribute__((target("avx2"))) uint64_t WideDifference(const uint8_t* data, const uint8_t* t,
                                                        size_t run, uint64_t k) {
  const WideLanes kk = {k, k, k, k};
  WideLanes d0 = {0, 0, 0, 0};
  WideLanes d1 = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 64 <= run; i += 64) {
    WideLanes a, b, w, x;
    std::memcpy(&a, data + i, 32);
    std::memcpy(&b, data + i + 32, 32);
    std::memcpy(&w, t + i, 32);
    std::memcpy(&x, t + i + 32, 32);
    d0 |= a ^ w ^ kk;
    d1 |= b ^ x ^ kk;
  }
  const WideLanes d = d0 | d1;
  // A last 32 bytes (i is a multiple of 64, so the key word is still k).
  return d[0] | d[1] | d[2] | d[3] | Difference(data + i, t + i, run - i, k);
}
#endif

using DifferenceFn = uint64_t (*)(const uint8_t*, const uint8_t*, size_t, uint64_t);

DifferenceFn ChooseDifference() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) return WideDifference;
#endif
  return Difference;
}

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
  static const DifferenceFn difference = ChooseDifference();
  bool same = true;
  ForEachRun(position_, n,
             [&data, &same](const uint8_t* t, const uint8_t* key, size_t at, size_t run) {
               const uint64_t k = KeyWord(key, at);
               uint64_t diff = difference(data, t, run, k);
               size_t i = run / 32 * 32;
               for (; i < run; ++i)
                 diff |= static_cast<uint8_t>(data[i] ^ t[i] ^ key[(at + i) % 8]);
               data += run;
               same = diff == 0;
               return same;
             });
  position_ += n;
  return same;
}

}  // namespace testtree
