/*
 * Enciphers and deciphers log-in password blocks with a 16-round substitution and permutation
 * cipher on 8-byte blocks. EncryptPassword lays out characters, padding and time in the output
 * buffer and enciphers them there block by block; DecryptPassword checks the framing, deciphers a
 * local copy and strips the padding. Both directions take their round keys from RoundKeys, and
 * DecipherBlock applies them last to first. Blocks are independent of one another, and no state is
 * kept between calls.
 */
#include "wire/cipher.h"

#include <openssl/crypto.h>

#include <cstring>

namespace cipher {

namespace {

// Substitution tables: kSubst[2 * i] for the low nibble and kSubst[2 * i + 1]
// for the high nibble of the byte at position i. Each is a permutation of
// 0..15.
constexpr uint8_t kSubst[16][16] = {
    {0x8, 0x4, 0xC, 0xA, 0x0, 0x2, 0xB, 0xD, 0x7, 0x5, 0x9, 0x6, 0xF, 0x3, 0x1, 0xE},
    {0x3, 0x6, 0x0, 0xB, 0xF, 0x1, 0xC, 0x5, 0x7, 0xE, 0xA, 0x9, 0x2, 0x4, 0xD, 0x8},
    {0x4, 0x8, 0x6, 0x9, 0xB, 0xA, 0x1, 0x2, 0xC, 0xD, 0x3, 0xE, 0x0, 0xF, 0x7, 0x5},
    {0x6, 0xA, 0x3, 0x8, 0x7, 0xC, 0x4, 0x0, 0x9, 0xB, 0x5, 0xF, 0xD, 0xE, 0x2, 0x1},
    {0xF, 0xE, 0x5, 0x0, 0x7, 0x9, 0x1, 0xB, 0x6, 0xA, 0x2, 0x4, 0xD, 0xC, 0x8, 0x3},
    {0x5, 0x6, 0xA, 0x8, 0xE, 0x7, 0xC, 0xF, 0x0, 0xB, 0x3, 0x1, 0x2, 0x4, 0xD, 0x9},
    {0xE, 0x3, 0x6, 0x9, 0x4, 0x0, 0xC, 0x1, 0xD, 0x2, 0x7, 0xA, 0xF, 0x5, 0x8, 0xB},
    {0xD, 0xC, 0x7, 0xF, 0x2, 0xE, 0x9, 0x1, 0xB, 0x6, 0x8, 0x3, 0x5, 0x0, 0xA, 0x4},
    {0x1, 0xE, 0xC, 0xF, 0x6, 0x0, 0x5, 0x4, 0xD, 0x3, 0x7, 0x9, 0xA, 0x8, 0x2, 0xB},
    {0xB, 0x1, 0x3, 0x0, 0x4, 0xF, 0xD, 0xE, 0x8, 0xC, 0x5, 0x9, 0x6, 0x7, 0xA, 0x2},
    {0x3, 0xC, 0x8, 0x2, 0x7, 0x9, 0x6, 0xD, 0x5, 0x1, 0xF, 0x4, 0x0, 0xB, 0xA, 0xE},
    {0xA, 0xE, 0x7, 0x3, 0x4, 0x8, 0x0, 0xC, 0x6, 0xB, 0x9, 0xF, 0xD, 0x5, 0x2, 0x1},
    {0x6, 0x0, 0x7, 0x4, 0xF, 0xA, 0x3, 0xB, 0x2, 0x9, 0x1, 0xD, 0xC, 0x8, 0xE, 0x5},
    {0xA, 0x2, 0x5, 0x0, 0x1, 0xC, 0x4, 0x6, 0xD, 0xE, 0x8, 0xF, 0xB, 0x7, 0x3, 0x9},
    {0x5, 0xD, 0xC, 0x3, 0xA, 0x0, 0xB, 0x7, 0x2, 0x6, 0x1, 0x4, 0xF, 0x8, 0xE, 0x9},
    {0x1, 0xE, 0x8, 0x3, 0x9, 0x5, 0xD, 0x2, 0xC, 0xF, 0x4, 0xB, 0x6, 0x7, 0x0, 0xA},
};

// Nibble permutation: nibble i of the result is nibble kPerm[i] of the input
// (nibble 2k is the low nibble of byte k, 2k + 1 its high nibble).
constexpr uint8_t kPerm[16] = {14, 2, 10, 4, 3, 7, 9, 11, 15, 5, 6, 12, 13, 1, 8, 0};

// For a byte b[2] of 0xA7, nibble 4 is 0x7 and nibble 5 is 0xA.
uint8_t Nibble(const uint8_t* b, int i) { return (b[i / 2] >> (4 * (i % 2))) & 0xF; }
// v must be within 0..15, since a larger value written to a low nibble would spill into the high
// one.
void SetNibble(uint8_t* b, int i, uint8_t v) {
  int shift = 4 * (i % 2);
  b[i / 2] = static_cast<uint8_t>((b[i / 2] & ~(0xF << shift)) | (v << shift));
}

uint64_t LoadKey(const uint8_t* key) {
  uint64_t k = 0;
  for (size_t i = 0; i < kKeySize; ++i) k |= static_cast<uint64_t>(key[i]) << (8 * i);
  return k;
}
void StoreKey(uint64_t k, uint8_t* key) {
  for (size_t i = 0; i < kKeySize; ++i) key[i] = static_cast<uint8_t>(k >> (8 * i));
}
// The top nibble comes back at the bottom: 0xF000000000000001 becomes 0x1F.
uint64_t RotateLeft4(uint64_t k) { return k << 4 | k >> 60; }

// The key of each round.
void RoundKeys(const uint8_t key[kKeySize], uint8_t keys[kRounds][kKeySize]) {
  uint64_t k = LoadKey(key);
  for (int r = 0; r < kRounds; ++r) {
    // Storing before rotating makes keys[0] the key itself. All rounds are laid out in advance
    // because deciphering needs them in reverse.
    StoreKey(k, keys[r]);
    k = RotateLeft4(k);
  }
}

}  // namespace

void EncipherBlock(const uint8_t key[kKeySize], uint8_t block[kBlockSize]) {
  uint8_t keys[kRounds][kKeySize];
  RoundKeys(key, keys);
  for (int r = 0; r < kRounds; ++r) {
    for (size_t i = 0; i < kBlockSize; ++i) {
      uint8_t b = block[i] ^ keys[r][i];
      // At position 0 a byte 0x12 becomes 0x6C: the low nibble 2 maps to 0xC in table 0, the high
      // nibble 1 to 0x6 in table 1.
      block[i] = static_cast<uint8_t>(kSubst[2 * i][b & 0xF] | kSubst[2 * i + 1][b >> 4] << 4);
    }
    // The permutation needs a copy to read from: nibble 0 is overwritten first but is still the
    // source of nibble 15.
    uint8_t in[kBlockSize];
    std::memcpy(in, block, kBlockSize);
    for (int n = 0; n < 16; ++n) SetNibble(block, n, Nibble(in, kPerm[n]));
  }
}

void DecipherBlock(const uint8_t key[kKeySize], uint8_t block[kBlockSize]) {
  uint8_t keys[kRounds][kKeySize];
  RoundKeys(key, keys);
  // Swaps index and value of each table: kSubst[0][2] is 0xC, so inverse[0][0xC] is 2. This works
  // because each table is a permutation.
  uint8_t inverse[16][16];
  for (int t = 0; t < 16; ++t)
    for (uint8_t v = 0; v < 16; ++v) inverse[t][kSubst[t][v]] = v;
  for (int r = kRounds - 1; r >= 0; --r) {
    uint8_t in[kBlockSize];
    std::memcpy(in, block, kBlockSize);
    // kPerm is now on the target side, which sends each nibble back to where it came from. The
    // steps of a round run in reverse, so the key XOR comes last.
    for (int n = 0; n < 16; ++n) SetNibble(block, kPerm[n], Nibble(in, n));
    for (size_t i = 0; i < kBlockSize; ++i) {
      uint8_t b = block[i];
      uint8_t plain = static_cast<uint8_t>(inverse[2 * i][b & 0xF] |
                                           inverse[2 * i + 1][b >> 4] << 4);
      block[i] = plain ^ keys[r][i];
    }
    OPENSSL_cleanse(in, sizeof in);
  }
  OPENSSL_cleanse(keys, sizeof keys);
}

size_t EncryptPassword(const uint8_t key[kKeySize], const uint8_t* chars, size_t n,
                       uint32_t time, uint8_t* out) {
  if (n > kMaxPassword) n = kMaxPassword;
  // For n = 5, (5 + 4) % 8 is 1, so p = 7 and t = 16. For n = 4 the remainder is 0, p would be 8
  // and is dropped, and t = 8.
  size_t p = 8 - ((n + 4) % 8);
  if (p == 8) p = 0;
  size_t t = n + p + 4;
  uint8_t* plain = out + 3;
  std::memset(plain, 0, t);
  // An empty password may come with a null chars, which memcpy must not be given.
  if (n) std::memcpy(plain, chars, n);
  for (int i = 0; i < 4; ++i) plain[n + p + i] = static_cast<uint8_t>(time >> (8 * i));
  for (size_t off = 0; off < t; off += kBlockSize) EncipherBlock(key, plain + off);
  out[0] = static_cast<uint8_t>((t + 1) & 0xFF);
  out[1] = static_cast<uint8_t>((t + 1) >> 8);
  out[2] = 0;
  return 3 + t;
}

bool DecryptPassword(const uint8_t key[kKeySize], const uint8_t* in, size_t len,
                     uint8_t* chars, size_t* n, uint32_t* time) {
  if (len < 3) return false;
  size_t word = static_cast<size_t>(in[0] | in[1] << 8);
  // A length word of 0 has to be refused here, or word - 1 would wrap around to a huge size.
  if (word < 1 || in[2] != 0) return false;
  size_t t = word - 1;
  // These bounds must hold before the copy into plain. Bytes beyond 3 + t are tolerated and
  // ignored.
  if (t < kBlockSize || t % kBlockSize != 0 || t > kMaxPlain || len < 3 + t) return false;
  uint8_t plain[kMaxPlain];
  std::memcpy(plain, in + 3, t);
  for (size_t off = 0; off < t; off += kBlockSize) DecipherBlock(key, plain + off);
  uint32_t tm = 0;
  for (int i = 0; i < 4; ++i) tm |= static_cast<uint32_t>(plain[t - 4 + i]) << (8 * i);
  size_t count = t - 4;
  // With t = 16, count starts at 12 and may fall no lower than 5; with t = 8 it may fall from 4 to
  // 0.
  size_t min = t > 12 ? t - 11 : 0;  // at most 7 padding bytes
  while (count > min && plain[count - 1] == 0) --count;
  // A block of 136 bytes leaves up to 132 characters, more than chars has room for. The result is
  // kept in fits so that the wipe below runs in either case.
  const bool fits = count <= kMaxPassword;
  if (fits) std::memcpy(chars, plain, count);
  // The plain password leaves nothing behind on the stack.
  OPENSSL_cleanse(plain, sizeof plain);
  if (!fits) return false;
  *n = count;
  *time = tm;
  return true;
}

}  // namespace cipher
