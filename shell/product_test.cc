#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "msgfile/msgfile.h"
#include "runlog/settings.h"
#include "shell/shell.h"
#include "shell/shell_testing.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

class StateFileTest : public shelltest::Workstation {
 protected:
  std::string StateFile() const { return OnC(GetMessage(101)); }
};

TEST_F(StateFileTest, ReadsProductNameLineAndLevel) {
  struct Case {
    const char* content;
    const char* name;
    int16_t level;  // the level before is 2
  };
  const std::string long_name(100, 'n');
  const std::string long_line = long_name + "\r\n3";
  const Case cases[] = {
      {"Backup Pro\r\n3", "Backup Pro", 3},
      {"Backup Pro\n1", "Backup Pro", 1},               // a bare line feed is a line break too
      {"Tape Saver\r\n5", "Tape Saver", 5},             // any level is kept as written
      {"Tape Saver\r\n  \r\n 1\r\n", "Tape Saver", 1},  // white space before the number
      {"Name only\r\n", "Name only", 2},                // no level: it keeps its value
      {"No line break", "No line break", 2},
      {"\r\n2", "", 2},           // an empty name, as a first start writes it
      {"Name\r\nx9", "Name", 2},  // not a number
      {"Name\r\n-1", "Name", -1},
      {"Name\r\n99999999", "Name", 32767},  // saturates
      {long_line.c_str(), nullptr, 3},      // cut to the field; the level still read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteHostFile(StateFile(), c.content);
    char name[64];
    std::snprintf(name, sizeof name, "old");
    int16_t level = 2;
    EXPECT_EQ(LoadProductSettings(name, &level), 1);
    EXPECT_EQ(std::string(name), c.name != nullptr ? c.name : long_name.substr(0, 63));
    EXPECT_EQ(level, c.level);
  }
}

TEST_F(StateFileTest, WrittenAsNameLineBreakAndLevelInTextMode) {
  std::snprintf(g_settings.product_name, sizeof g_settings.product_name, "Backup Pro");
  g_settings.log_detail_level = 3;
  ASSERT_TRUE(WriteStateFile());
  EXPECT_EQ(ReadHostFile(StateFile()), "Backup Pro\r\n3");

  // What is written reads back the same.
  char name[64] = {};
  int16_t level = 0;
  ASSERT_EQ(LoadProductSettings(name, &level), 1);
  EXPECT_STREQ(name, "Backup Pro");
  EXPECT_EQ(level, 3);
}

}  // namespace
