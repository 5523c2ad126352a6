/*
 * Checks the code page 437 mapping in both directions, first by sending the bytes through Unicode
 * and back, then with chosen characters that have a byte or must be refused, and last with a whole
 * string turned into UTF-8.
 */
#include "dos/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Every byte a text may hold maps to one Unicode character and back; the
// control bytes have no way in.
TEST(Cp437Test, MappingIsOneToOneAndRefusesControlBytes) {
  std::set<char32_t> seen;
  // Starts at 1 because U+0000 has no way back; the table below checks that refusal.
  for (int b = 1; b < 256; ++b) {
    char32_t u = dos::Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " shares U+" << std::hex
                                       << static_cast<uint32_t>(u);
    uint8_t back = 0;
    bool control = (b >= 0x07 && b <= 0x0D) || b == 0x1A || b == 0x1B;
    EXPECT_EQ(dos::UnicodeToCp437(u, &back), !control) << "byte " << b;
    if (!control) {
      EXPECT_EQ(back, b) << "byte " << b;
    }
  }
  struct Case {
    char32_t u;
    int byte;  // -1: refused
  };
  const Case cases[] = {
      {U'A', 'A'},     {U'~', '~'},      {0x00E9, 0x82},  {0x2500, 0xC4}, {0x2588, 0xDB},
      {0x00A0, 0xFF},  {0x03B2, 0xE1},   {0x03BC, 0xE6},  {0x2302, 0x7F}, {0x2191, 0x18},
      {0x2192, -1},    {0x2019, -1},     {0x20AC, -1},    {0x0000, -1},   {U'\n', -1},
      {0x1F600, -1},
  };
  for (const Case& c : cases) {
    uint8_t b = 0;
    EXPECT_EQ(dos::UnicodeToCp437(c.u, &b), c.byte >= 0) << std::hex << static_cast<uint32_t>(c.u);
    if (c.byte >= 0) {
      EXPECT_EQ(b, c.byte) << std::hex << static_cast<uint32_t>(c.u);
    }
  }
  // One byte can grow to two or three: 0x82 becomes C3 A9, and 0x18 becomes the three bytes of
  // U+2191.
  EXPECT_EQ(dos::Cp437ToUtf8("a\x82\xC4\x18"), "a\xC3\xA9\xE2\x94\x80\xE2\x86\x91");
}

}  // namespace
