/*
 * Checks the built-in completion code texts, the number printed with each, and the codes that have
 * no text. The calls pass connection 0: the codes used here are settled from the built-in tables
 * or rejected before an operation would be selected, so no peer is needed. Expected strings are
 * written out in full in the first test, so a change of wording or of table order shows up there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "requester/internal.h"
#include "requester/requester.h"

namespace {

TEST(DescribeCompletionCode, BuiltInTextsCarryTheirTableIndex) {
  requester::ResetForTesting();
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {-65537, "(KVRQ-1.0-6) An internal error has occurred. The connection number to a "
               "module is invalid."},
      {static_cast<int32_t>(0x7FFEFFFF), "(KVRQ-1.0-6) An internal error has occurred. "
                                         "The connection number to a module is invalid."},
      {-65538, "(KVRQ-1.0-7) An internal error has occurred. An invalid parameter was passed."},
      {-65539, "(KVRQ-1.0-9) The server is unable to allocate sufficient memory."},
      {-65540, "(KVRQ-1.0-10) An internal error has occurred. The TLI transport underlying "
               "KVS has failed."},
      {-65541, "(KVRQ-1.0-11) An internal error has occurred. The requested function is not "
               "supported. "},
      {-65544, "(KVRQ-1.0-14) The KVRQ was unable to encrypt the password."},
      {-65545, "(KVRQ-1.0-15) The named TSA is not loaded on the KVRQ. Load the TSA; then "
               "try again."},
      {-65546, "(KVRQ-1.0-16) The named KVRQ is unknown, does not exist, or is not loaded."},
      {-65551, "(KVRQ-1.0-21) The maximum number of connections allowed through the KVRQ "
               "(64) has been exceeded."},
      {-262145, "(KVRQ-1.0-22) An internal error has occurred. A handle is tagged invalid or "
                "the pointer to the handle is null."},
      {-262146, "(KVRQ-1.0-23) An internal error has occurred. The offset to the end of a "
                "field did not reference the correct field ending."},
      {-262147, "(KVRQ-1.0-8) An internal error has occurred. One or more of the parameters "
                "is null or invalid."},
      {-262148, "(KVRQ-1.0-24) An internal error has occurred. Either the list has no more "
                "entries or the specified name space type does not exist."},
      {-262149, "(KVRQ-1.0-9) The server is unable to allocate sufficient memory."},
      {-262150, "(KVRQ-1.0-25) An internal error has occurred. The SIDF data type is "
                "corrupted on overflow."},
      {-262151, "(KVRQ-1.0-27) An internal error has occurred. The KVRQ encountered an "
                "invalid field identifier."},
      {-262160, "(KVRQ-1.0-26) An internal error has occurred. The SIDF data type is "
                "corrupted on underflow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    char text[requester::kDescribeTextSize];
    // Asserted, not just expected: after a failure the buffer would still be uninitialised and
    // must not reach the comparison.
    ASSERT_EQ(requester::DescribeCompletionCode(0, c.code, text), 0);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(DescribeCompletionCode, EveryRequesterCodeUpToFifteenHasAText) {
  // Entry k is the number printed for low half -k. Entry 0 is a filler because the loop starts at
  // 1, and the step from 7 to 9 leaves out the utility text 8.
  const char* texts[] = {
      nullptr, "6", "7", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21"};
  for (int k = 1; k <= 15; ++k) {
    char text[requester::kDescribeTextSize];
    ASSERT_EQ(requester::DescribeCompletionCode(0, -65536 - k, text), 0) << k;
    // The prefix "(KVRQ-1.0-" has 10 characters, then come the digits and the closing bracket, so
    // 12 characters are compared for k = 1. Including the bracket keeps a shorter number from
    // matching the start of a longer one.
    EXPECT_EQ(std::string(text).substr(0, 10 + std::strlen(texts[k]) + 1),
              std::string("(KVRQ-1.0-") + texts[k] + ")")
        << k;
  }
}

// The values sit at the edges: -65552 is one past the last requester code, -262152 and -262159
// bound the gap between utility codes -7 and -16, and -65536 is 0xFFFF0000, whose high half
// belongs to no table.
TEST(DescribeCompletionCode, CodesOutsideTheTablesAreNotDecodable) {
  struct Case {
    int32_t code;
    int32_t result;
  } cases[] = {
      {0, -65553},        {0x00010000, -65553}, {-65552, -65553},
      {-65536, -65553},   {-262152, -262152},   {-262159, -262152},
      {-196609, -65553},  // module 0xFFFC
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that a rejected code writes nothing to the buffer.
    char text[requester::kDescribeTextSize] = "kept";
    EXPECT_EQ(requester::DescribeCompletionCode(0, c.code, text), c.result) << c.code;
    EXPECT_STREQ(text, "kept");
  }
}

}  // namespace
