/*
 * Checks the text helpers of the DOS layer: equality through the case map, asked in both orders,
 * and copies that must fit a fixed field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos/dos.h"

namespace {

TEST(EqualIgnoringCaseTest, FoldsWithTheCountryCaseMap) {
  // The literals are split because the "b" and "e" after a hex escape would be read as more hex
  // digits.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"DataSet", "DATASET", true},
      {"\x81" "ber", "\x9a" "BER", true},  // u with diaeresis and its capital
      {"abc", "abd", false},
      {"abc", "ab", false},  // a prefix is not equal
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(dos::EqualIgnoringCase(c.a, c.b), c.equal);
    EXPECT_EQ(dos::EqualIgnoringCase(c.b, c.a), c.equal);
  }
}

TEST(CopyTextTest, CutsToTheFieldAndAlwaysEndsWithNul) {
  char field[6];
  std::memset(field, 'x', sizeof field);
  // 5 of the 8 letters fit, as the sixth byte holds the NUL.
  dos::CopyText(field, sizeof field, "ABCDEFGH");
  EXPECT_STREQ(field, "ABCDE");
  dos::CopyText(field, sizeof field, "AB");
  EXPECT_STREQ(field, "AB");
  field[0] = 'x';
  dos::CopyText(field, 0, "AB");  // no room at all: untouched
  EXPECT_EQ(field[0], 'x');
}

}  // namespace
