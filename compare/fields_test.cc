/*
 * Checks the report's fixed texts: the lookup by FID, the consistency of the whole table, and the
 * name space names with their fallback.
 */
#include "compare/fields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace compare {

// 0xFFFFFFFF has an entry of its own, whose text equals the fallback that absent FIDs such as 0x99
// get.
TEST(FieldName, LooksUpNamesAndFallsBackToUnknown) {
  const struct {
    uint32_t fid;
    const char* name;
  } cases[] = {
      {0x41, "## (3) ACCESS DATE"},
      {0x8152, "## (14) INHERITED RIGHTS MASK"},
      {0x01, "OFFSET TO END"},
      {0x811A, "## (104) DIRECTORY OBJECT TRAILER"},
      {0x82000012, "IMSP_HARDWARE_STATUS_VALUE"},
      {0x8200, "Unknown FID"},
      {0x99, "Unknown FID"},
      {0xFFFFFFFF, "Unknown FID"},
  };
  for (const auto& c : cases) EXPECT_STREQ(FieldName(c.fid), c.name) << std::hex << c.fid;
}

TEST(FieldTable, HasUniqueFidsAndEveryDifferenceNumberOnce) {
  const auto table = FieldTable();
  ASSERT_EQ(table.size(), 229u);
  EXPECT_EQ(table.back().fid, 0xFFFFFFFFu);
  std::set<uint32_t> fids;
  // A multiset keeps duplicates, so a number used twice shows up as a count of 2. With 1 to 114
  // found once each, the total of 114 rules out any number beyond that range.
  std::multiset<int> numbers;
  for (const FieldTableEntry& e : table) {
    EXPECT_TRUE(fids.insert(e.fid).second) << std::hex << e.fid;
    int n = 0;
    if (std::sscanf(e.name, "## (%d) ", &n) == 1) numbers.insert(n);
  }
  for (int n = 1; n <= 114; ++n) EXPECT_EQ(numbers.count(n), 1u) << n;
  EXPECT_EQ(numbers.size(), 114u);
}

TEST(NameSpaceName, NamesTheSevenAndNothingOutside) {
  EXPECT_STREQ(NameSpaceName(0), "DOS");
  EXPECT_STREQ(NameSpaceName(2), "NFS");
  EXPECT_STREQ(NameSpaceName(6), "CREATOR");
  EXPECT_STREQ(NameSpaceName(7), kUnknownNameSpace);
  EXPECT_STREQ(NameSpaceName(100), kUnknownNameSpace);
  EXPECT_STREQ(NameSpaceName(0xFFFFFFFFu), kUnknownNameSpace);
}

}  // namespace compare
