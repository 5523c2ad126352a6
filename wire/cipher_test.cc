#include "wire/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

const uint8_t kKey[8] = {0xA0, 0x01, 0x5C, 0x33, 0x9E, 0x47, 0x12, 0xF8};

TEST(PasswordCipher, BlockRoundTripsAndDependsOnEveryKeyByte) {
  uint8_t plain[8] = {'p', 'a', 's', 's', 0, 0, 0, 0};
  uint8_t block[8];
  std::memcpy(block, plain, 8);
  cipher::EncipherBlock(kKey, block);
  EXPECT_NE(std::memcmp(block, plain, 8), 0);
  uint8_t copy[8];
  std::memcpy(copy, block, 8);
  cipher::DecipherBlock(kKey, copy);
  EXPECT_EQ(std::memcmp(copy, plain, 8), 0);
  for (int i = 0; i < 8; ++i) {
    uint8_t key[8];
    std::memcpy(key, kKey, 8);
    key[i] ^= 0x10;
    uint8_t other[8];
    std::memcpy(other, plain, 8);
    cipher::EncipherBlock(key, other);
    EXPECT_NE(std::memcmp(other, block, 8), 0) << i;
  }
}

TEST(PasswordCipher, PaddedLengthsAndRoundTrip) {
  struct Case {
    size_t n;
    size_t t;  // enciphered bytes
  } cases[] = {{0, 8}, {4, 8}, {5, 16}, {12, 16}, {13, 24}, {128, 136}, {200, 136}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::string pw(c.n, 'k');
    for (size_t i = 0; i < c.n; ++i) pw[i] = static_cast<char>('a' + i % 26);
    uint8_t out[cipher::kMaxEncrypted];
    size_t len = cipher::EncryptPassword(kKey, reinterpret_cast<const uint8_t*>(pw.data()),
                                         c.n, 0x01020304, out);
    ASSERT_EQ(len, 3 + c.t);
    EXPECT_EQ(out[0] | out[1] << 8, static_cast<int>(c.t + 1));
    EXPECT_EQ(out[2], 0);
    uint8_t chars[cipher::kMaxPassword];
    size_t n = 0;
    uint32_t time = 0;
    ASSERT_TRUE(cipher::DecryptPassword(kKey, out, len, chars, &n, &time));
    size_t kept = c.n < 128 ? c.n : 128;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), n), pw.substr(0, kept));
    EXPECT_EQ(time, 0x01020304u);
  }
}

TEST(PasswordCipher, MalformedBlocksAreRefused) {
  uint8_t out[cipher::kMaxEncrypted];
  size_t len = cipher::EncryptPassword(kKey, reinterpret_cast<const uint8_t*>("pw"), 2, 1, out);
  uint8_t chars[cipher::kMaxPassword];
  size_t n;
  uint32_t t;
  EXPECT_FALSE(cipher::DecryptPassword(kKey, out, len - 1, chars, &n, &t));
  out[2] = 1;
  EXPECT_FALSE(cipher::DecryptPassword(kKey, out, len, chars, &n, &t));
  out[2] = 0;
  out[0] = 8;  // T + 1 = 8: T is not a multiple of 8
  EXPECT_FALSE(cipher::DecryptPassword(kKey, out, len, chars, &n, &t));
}

}  // namespace

// The stack below `ceiling` (a local of the caller), where the frames of the
// functions the caller called were, searched for `text`. The search calls
// nothing (an unoptimised build makes even a string's size a call, whose
// frame would overwrite the dead ones), and its own frame lies in the range,
// so where a compiler puts it hides nothing. Read without the sanitizers'
// checks: the bytes are dead frames, not objects.
__attribute__((noinline, no_sanitize("address"))) bool DeadStackHolds(
    const char* text, size_t size, const volatile uint8_t* ceiling) {
  const uint8_t* top = const_cast<const uint8_t*>(ceiling);
  constexpr size_t kDepth = 16 * 1024;
  const uint8_t* bottom = top - kDepth;
  for (const uint8_t* p = bottom; p + size <= top; ++p) {
    size_t i = 0;
    while (i < size && static_cast<char>(p[i]) == text[i]) ++i;
    if (i == size) return true;
  }
  return false;
}

// What an unwiped buffer leaves behind: proof that the search finds one.
__attribute__((noinline)) void LeaveOnStack(const std::string& text, size_t* sum) {
  volatile uint8_t buffer[cipher::kMaxPlain];
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<uint8_t>(text[i]);
  for (size_t i = 0; i < text.size(); ++i) *sum += buffer[i];
}

__attribute__((noinline)) bool Decrypt(const uint8_t* block, size_t len, uint8_t* chars,
                                       size_t* n) {
  uint32_t time = 0;
  return cipher::DecryptPassword(kKey, block, len, chars, n, &time);
}

TEST(PasswordCipher, DecryptingLeavesNoPlainPasswordOnTheStack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps frames on a stack of its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer keeps frames on a stack of its own";
#endif
#endif
  // Every string is made before the calls whose dead frames are searched:
  // making one calls the allocator, whose frames would overwrite them.
  volatile uint8_t ceiling = 0;
  const std::string marker = "control-marker-7Q";
  size_t sum = 0;
  LeaveOnStack(marker, &sum);
  ASSERT_TRUE(DeadStackHolds(marker.data(), marker.size(), &ceiling)) << "the search cannot see dead frames";

  const std::string password = "Pw-on-the-stack-9Z";
  uint8_t block[cipher::kMaxEncrypted];
  const size_t len = cipher::EncryptPassword(
      kKey, reinterpret_cast<const uint8_t*>(password.data()), password.size(), 77, block);
  // The caller's own buffer is the caller's to wipe; it lives on the heap
  // here, so the stack shows only what DecryptPassword kept.
  auto chars = std::make_unique<uint8_t[]>(cipher::kMaxPassword);
  size_t n = 0;
  const char* const plain = password.data();
  const size_t plain_size = password.size();
  const bool decrypted = Decrypt(block, len, chars.get(), &n);
  EXPECT_FALSE(DeadStackHolds(plain, plain_size, &ceiling));
  ASSERT_TRUE(decrypted);
  ASSERT_EQ(std::string(reinterpret_cast<char*>(chars.get()), n), password);
}
