/*
 * Checks the content stream against one reference copy, which a fresh generator fills in a single
 * call. The tests refill it in pieces, match it back both intact and with one byte changed, and
 * compare its parts with each other.
 */
#include "testtree/content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testtree {

namespace {

constexpr size_t kLength = 3 * 65536 + 1000;  // crosses stretch boundaries

std::vector<uint8_t> Whole() {
  std::vector<uint8_t> out(kLength);
  TestContent c;
  c.Fill(out.data(), out.size());
  return out;
}

TEST(TestContentTest, ChunkingDoesNotChangeTheStream) {
  const std::vector<uint8_t> whole = Whole();
  const std::vector<std::vector<size_t>> chunkings = {
      {1}, {3}, {7, 9}, {31, 33}, {512}, {65535, 1}, {65537}, {4, 262140}, {100000},
  };
  for (const auto& steps : chunkings) {
    std::vector<uint8_t> pieces(kLength);
    TestContent c;
    size_t at = 0;
    for (size_t i = 0; at < kLength; ++i) {
      // The min cuts the last step to fit: with {4, 262140} the second step becomes 197604.
      const size_t n = std::min(steps[i % steps.size()], kLength - at);
      c.Fill(pieces.data() + at, n);
      at += n;
    }
    EXPECT_EQ(pieces, whole) << "first step " << steps[0];
    EXPECT_EQ(c.position(), kLength);
  }
}

TEST(TestContentTest, MatchesFindsEveryChangedByte) {
  const std::vector<uint8_t> whole = Whole();
  for (const size_t chunk : {size_t{5}, size_t{512}, size_t{65536}, kLength}) {
    TestContent c;
    for (size_t at = 0; at < kLength; at += chunk) {
      ASSERT_TRUE(c.Matches(whole.data() + at, std::min(chunk, kLength - at))) << chunk;
    }
  }
  // Both sides of the first stretch boundary are covered. The final run is 1000 bytes, so its last
  // byte lies past the 992 compared in 32-byte blocks and only the byte loop sees it.
  for (const size_t offset :
       {size_t{0}, size_t{7}, size_t{31}, size_t{65535}, size_t{65536}, kLength - 1}) {
    std::vector<uint8_t> changed = whole;
    changed[offset] ^= 0x10;
    TestContent c;
    EXPECT_FALSE(c.Matches(changed.data(), changed.size())) << offset;
  }
}

TEST(TestContentTest, NoStretchRepeatsAnother) {
  const std::vector<uint8_t> whole = Whole();
  const std::string a(whole.begin(), whole.begin() + 65536);
  const std::string b(whole.begin() + 65536, whole.begin() + 2 * 65536);
  // Both stretches XOR the same table, so only their keys make them differ.
  EXPECT_NE(a, b);
  // Not a constant or short pattern either.
  EXPECT_NE(std::string(whole.begin(), whole.begin() + 8),
            std::string(whole.begin() + 8, whole.begin() + 16));
}

}  // namespace

}  // namespace testtree
