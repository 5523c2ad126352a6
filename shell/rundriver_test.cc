#include "shell/rundriver.h"

#include <gtest/gtest.h>

namespace {

TEST(TestDirectoryName, OnlyTwoCharactersThatDosAllowsInADirectoryName) {
  struct Case {
    const char* name;
    bool valid;
  } const cases[] = {
      {"K1", true},   {"k1", true},   {"00", true},   {"_$", true},  {"-!", true},
      {"#&", true},   {"@~", true},   {"\x80\xE1", true},  // code page 437 letters
      {"", false},    {"K", false},   {"K12", false},
      {"..", false},  {"K.", false},  {".K", false},
      {"\\K", false}, {"K\\", false}, {"/K", false},  {"C:", false},
      {"*1", false},  {"?1", false},  {"K ", false},  {" K", false},
      {"K\t", false}, {"<K", false},  {"K>", false},  {"|K", false},
      {"K\"", false}, {"K+", false},  {"K,", false},  {"K;", false},
      {"K=", false},  {"[K", false},  {"K]", false},  {"K\x7F", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidTestDirectoryName(c.name), c.valid) << '"' << c.name << '"';
  }
  EXPECT_FALSE(IsValidTestDirectoryName(nullptr));
}

TEST(CategoryTables, LocalTargetsOfferOnlyTheTwoTestFileCategories) {
  uint16_t bits = 0;
  for (const CategoryRow* row = kLocalCategoryRows; row->name_message != 0; ++row) {
    bits |= row->bit;
  }
  EXPECT_EQ(bits, kCategoryTestFiles | kCategoryMoreTestFiles);
}

}  // namespace
