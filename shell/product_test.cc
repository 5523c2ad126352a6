#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <filesystem>
#include <memory>

#include "dos/dos.h"
#include "dos/fault_drive.h"
#include "msgfile/msgfile.h"
#include "runlog/settings.h"
#include "shell/shell.h"
#include "shell/shell_testing.h"
#include "tests/support/tempdir.h"

namespace shell {

namespace {

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

class StateFileTest : public shelltest::WorkstationTest {
 protected:
  std::string StateFile() const { return OnC(msgfile::GetMessage(101)); }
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
  std::snprintf(runlog::g_settings.product_name, sizeof runlog::g_settings.product_name,
                "Backup Pro");
  runlog::g_settings.log_detail_level = 3;
  ASSERT_TRUE(WriteStateFile());
  EXPECT_EQ(ReadHostFile(StateFile()), "Backup Pro\r\n3");

  // What is written reads back the same.
  char name[64] = {};
  int16_t level = 0;
  ASSERT_EQ(LoadProductSettings(name, &level), 1);
  EXPECT_STREQ(name, "Backup Pro");
  EXPECT_EQ(level, 3);
}

// The state file is written whole under a temporary name and then takes the
// old one's place: a failed write leaves the old file as it was, a write ended
// between the delete and the rename leaves the new file, which is read, and
// the first failure is shown with the host's reason.
TEST_F(StateFileTest, AFailedWriteNeverLeavesACutStateFile) {
  using Op = dos::FaultDrive::Op;
  struct Case {
    const char* name;
    Op op;
    uint16_t error;
    const char* state_after;   // KELVADEX.CFG afterwards ("" = gone)
    const char* loaded;        // the product name read back afterwards
    const char* reason;        // in the error box
  } cases[] = {
      {"write fails: disk full", Op::kWrite, dos::kHandleDiskFull, "Old\r\n2", "Old",
       "full"},
      {"create refused: read-only", Op::kOpen, dos::kWriteProtected, "Old\r\n2", "Old",
       "read-only"},
      {"rename fails after the delete", Op::kRename, dos::kAccessDenied, "", "New",
       "permission"},
  };
  StartScreenOnMemory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(StateFile(), "Old\r\n2");
    std::filesystem::remove(OnC("KELVADEX.$$$"));
    auto fault = std::make_unique<dos::FaultDrive>(dos::MakeLocalBackend(OnC("")));
    fault->SetBuffered(true);
    fault->FailNth(c.op, 1, c.error);
    dos::MountDrive(2, std::move(fault));
    ASSERT_EQ(dos::SetCurrentDrive(2), 0);

    std::snprintf(runlog::g_settings.product_name, sizeof runlog::g_settings.product_name, "New");
    runlog::g_settings.log_detail_level = 2;
    driver()->QueueKeys({screen::Key{true, screen::kKeyEnter}});  // the error box
    const size_t before = frames().size();
    EXPECT_FALSE(WriteStateFile());
    std::string shown;
    for (size_t i = before; i < frames().size(); ++i) shown += frames()[i];
    EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;

    const bool present = std::filesystem::exists(StateFile());
    EXPECT_EQ(present ? ReadHostFile(StateFile()) : std::string(), c.state_after);
    char name[64] = {};
    int16_t level = 0;
    ASSERT_EQ(LoadProductSettings(name, &level), 1);
    EXPECT_STREQ(name, c.loaded);

    // A later write that succeeds replaces whatever is there and leaves no
    // temporary file behind (and the next failure is shown again).
    dos::MountDrive(2, dos::MakeLocalBackend(OnC("")));
    std::snprintf(runlog::g_settings.product_name, sizeof runlog::g_settings.product_name, "New");
    ASSERT_TRUE(WriteStateFile());
    EXPECT_EQ(ReadHostFile(StateFile()), "New\r\n2");
    EXPECT_FALSE(std::filesystem::exists(OnC("KELVADEX.$$$")));
  }
}

}  // namespace

}  // namespace shell
