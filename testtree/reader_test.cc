/*
 * Loads small definition texts into a file slot and compares what the reader makes of them:
 * entries with line numbers, single tokens, packed dates and times, and the fault flag and log
 * after bad input. The calls follow the order the reader needs: FindSection, then NextEntry, then
 * the tokens or values of that entry. Only the size parser is tested without a file.
 */
#include "testtree/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testtree/entry.h"
#include "testtree/tree_testing.h"

namespace testtree {

namespace {

using treetest::TreeTest;

class ReaderTest : public TreeTest {
 protected:
  // Every entry of `section` as "LINE: TOKEN TOKEN ...".
  std::vector<std::string> Entries(const std::string& section) {
    std::vector<std::string> out;
    // This text differs from every expected list, including the empty one of the section without
    // entries, so a failed search cannot pass.
    if (FindSection(slot_, section.c_str()) != 1) return {"not found"};
    while (NextEntry(slot_) == 1) {
      std::string line = std::to_string(CurrentLine(slot_)) + ":";
      // The largest token size, so no token of the table is refused for its length.
      char token[kPathTokenSize];
      while (NextToken(slot_, token, sizeof token, 1) == 1) line += std::string(" ") + token;
      // An entry without tokens is kept as its number alone, which is how the line of tabs becomes
      // "2:".
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(ReaderTest, SectionsEntriesAndTokens) {
  struct Case {
    const char* name;
    const char* text;
    const char* section;
    std::vector<std::string> entries;
  };
  // NextToken does not treat CR as a separator, so the CR LF case also depends on the stream
  // removing it; otherwise it would stick to the last token of a line.
  const Case cases[] = {
      {"header name ignores case and the rest of its line",
       "[files] rest\nKEY A\n",
       "FILES",
       {"2: KEY A"}},
      {"blank and comment lines are skipped, a tab line is an entry",
       "[S]\n   \n  ; note\n\tKEY\tA\n",
       "S",
       {"4: KEY A"}},
      {"a comment ends the entry's tokens",
       "[S]\nKEY .\\A 10 ; note 20\nNEXT B\n",
       "S",
       {"2: KEY .\\A 10", "3: NEXT B"}},
      {"a comment right after a token", "[S]\nKEY A;B\n", "S", {"2: KEY A"}},
      {"the section ends at the next header", "[S]\nA 1\n[T]\nB 2\n", "S", {"2: A 1"}},
      {"a later section is found", "[T]\nX\n[S]\nY\n", "S", {"4: Y"}},
      {"empty lines are counted", "\n\n[S]\n\n\nA\n", "S", {"6: A"}},
      {"the last line may lack its line end", "[S]\nA 1", "S", {"2: A 1"}},
      {"tokens are upper-cased", "[S]\nfile .\\a.dat\n", "S", {"2: FILE .\\A.DAT"}},
      {"a line of tabs is an entry without tokens", "[S]\n\t\t\nA\n", "S", {"2:", "3: A"}},
      {"lines ending in CR LF", "[S]\r\nA 1\r\n\r\nB\r\n", "S", {"2: A 1", "4: B"}},
      {"an empty section", "[S]\n; nothing\n[T]\nA\n", "S", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(OpenDefinition(c.text), 0);
    EXPECT_EQ(Entries(c.section), c.entries);
    // The section is found again from the start of the file.
    EXPECT_EQ(Entries(c.section), c.entries);
  }
}

TEST_F(ReaderTest, MissingSectionIsFatal) {
  ASSERT_GE(OpenDefinition("[A]\nX\n"), 0);
  EXPECT_EQ(FindSection(slot_, "B"), 0);
  EXPECT_TRUE(DefinitionFault());
  // The first search ran to the end of the file. This one succeeds because FindSection rewinds,
  // and it clears the flag the first one set.
  EXPECT_EQ(FindSection(slot_, "a"), 1);
  EXPECT_FALSE(DefinitionFault());
}

TEST_F(ReaderTest, TokenLongerThanItsBufferIsReportedNotCut) {
  ASSERT_GE(OpenDefinition("[S]\nKEY ABCDEFGHIJ NEXT\n"), 0);
  ASSERT_EQ(FindSection(slot_, "S"), 1);
  ASSERT_EQ(NextEntry(slot_), 1);
  // Room for seven characters and the NUL: KEY fits, the ten characters of the next token do not.
  char token[8];
  ASSERT_EQ(NextToken(slot_, token, sizeof token, 1), 1);
  EXPECT_STREQ(token, "KEY");
  EXPECT_EQ(NextToken(slot_, token, sizeof token, 1), 0);
  EXPECT_STREQ(token, "");
  EXPECT_TRUE(DefinitionFault());
  // The arguments are the line, the largest length that fits and the start of the token. The line
  // is still 2, as its end has not been passed.
  EXPECT_TRUE(LogHas(Message(360, 2u, 7u, "ABCDEFG"))) << Log();
}

// The boundary case: seven characters and the NUL fill the eight bytes exactly, and one more
// character would be refused.
TEST_F(ReaderTest, TokenOfExactlyTheLimitIsKept) {
  ASSERT_GE(OpenDefinition("[S]\nABCDEFG\n"), 0);
  ASSERT_EQ(FindSection(slot_, "S"), 1);
  ASSERT_EQ(NextEntry(slot_), 1);
  char token[8];
  ASSERT_EQ(NextToken(slot_, token, sizeof token, 0), 1);
  EXPECT_STREQ(token, "ABCDEFG");
  EXPECT_FALSE(DefinitionFault());
}

// The two large cases are limited at different places: 99999999999 passes the range while its
// digits are read, whereas 2048M does so only after the shift, as 2048 x 1048576 is 2^31. 2047M is
// the largest whole number of M that fits.
TEST(ParseSizeTest, DigitsAndSuffix) {
  const struct {
    const char* token;
    int32_t value;
  } cases[] = {
      {"100", 100},
      {"16K", 16384},
      {"16k", 16384},
      {"1m", 1048576},
      {"2M", 2097152},
      {"7B", 7},
      {"7b", 7},
      {"12X", 12},
      {"K", 0},
      {"", 0},
      {"0", 0},
      {"2047M", 2146435072},
      {"2048M", INT32_MAX},
      {"99999999999", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSize(c.token), c.value) << c.token;
}

class DateTimeTest : public TreeTest {};

TEST_F(DateTimeTest, DatesAndTimes) {
  struct Case {
    const char* line;
    bool time;
    uint32_t value;
    // Also the number of the expected message. The flag is needed because 0 is a valid time as
    // well as the result of a fault.
    int16_t fault;    // 0: none
    const char* bad;  // the token the report names; nullptr: the line only
  };
  // Dates are packed as year minus 1980, month and day in the upper 16 bits. Times hold hours,
  // minutes and half the seconds: 23:59:59 gives 0xB800 + 0x760 + 29 = 0xBF7D, and 00:00:01 rounds
  // down to 0. Feb 31 is accepted, since the day is not checked against its month. A time lacking
  // a part gets the message of that part, so 12 gives 150 and 12:30 gives 151.
  const Case cases[] = {
      {"feb 31 2000", false, ((20u << 9) | (2u << 5) | 31u) << 16, 0, nullptr},
      {"Dec 1 1980", false, ((0u << 9) | (12u << 5) | 1u) << 16, 0, nullptr},
      {"JAN 15 2020", false, ((40u << 9) | (1u << 5) | 15u) << 16, 0, nullptr},
      {"Jan 1 2021", false, 0, 138, "2021"},
      {"Jan 1 1979", false, 0, 138, "1979"},
      {"Foo 1 2000", false, 0, 136, "FOO"},
      {"Jan 0 2000", false, 0, 137, "0"},
      {"Jan 32 2000", false, 0, 137, "32"},
      {"Jan x 2000", false, 0, 137, "X"},
      {"Jan 1", false, 0, 139, nullptr},
      {"", false, 0, 139, nullptr},
      {"23:59:59", true, 0xBF7D, 0, nullptr},
      {"00:00:01", true, 0, 0, nullptr},
      {"12:30:00", true, (12u << 11) | (30u << 5), 0, nullptr},
      {"24:00:00", true, 0, 149, "24:00:00"},
      {"9:30:00", true, 0, 149, "9:30:00"},
      {"12:60:00", true, 0, 150, "12:60:00"},
      {"12:5:00", true, 0, 150, "12:5:00"},
      {"12:00:60", true, 0, 151, "12:00:60"},
      {"12:30", true, 0, 151, "12:30"},
      {"12", true, 0, 150, "12"},
      {"", true, 0, 148, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ClearLog();
    // X stands in for the tokens before the value. It is read below, so ReadDate or ReadTime
    // starts where the case's text begins.
    ASSERT_GE(OpenDefinition(std::string("[S]\nX ") + c.line + "\n"), 0);
    ASSERT_EQ(FindSection(slot_, "S"), 1);
    ASSERT_EQ(NextEntry(slot_), 1);
    char token[16];
    ASSERT_EQ(NextToken(slot_, token, sizeof token, 1), 1);
    const uint32_t value = c.time ? ReadTime(slot_) : ReadDate(slot_);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(DefinitionFault(), c.fault != 0);
    if (c.fault != 0) {
      // The reported token is in upper case, so Foo is expected as FOO. Where the token is
      // missing, the message carries the line alone.
      const std::string report = c.bad ? Message(c.fault, 2u, c.bad) : Message(c.fault, 2u);
      // Comparing the whole log shows that a bad value is reported once, with no second message
      // for the tokens after it.
      EXPECT_EQ(Log(), report);
    }
  }
}

}  // namespace

}  // namespace testtree
