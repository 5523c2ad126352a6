/*
 * Checks the parsing of server versions and the choice between a local and a server target. The
 * DetectTarget tests fill in a fake file server, put it in force with a FakeFileServerScope, call
 * DetectTarget and then compare the global settings. The fake has to be filled in before the call,
 * since that is when its answers are read. One test installs no fake at all and relies on the
 * workstation's own DOS directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "fsclient/fake_fileserver.h"
#include "fsclient/fsclient.h"
#include "runlog/settings.h"
#include "shell/shell.h"
#include "shell/shell_testing.h"

namespace shell {

namespace {

TEST(ParseServerVersionTest, FirstDigitTensTwoPlacesOnAndAnOptionalUnit) {
  struct Case {
    const char* text;
    int16_t version;
  };
  // The cases cover each place where parsing can stop: no digit, the end of the text after the
  // first digit or after the separator, a bad tens position, and a missing unit. Digits after the
  // third position are ignored, as in "v4.10 (rev. 2)".
  const Case cases[] = {
      {"Tessara File Server v3.12", 312},
      {"v4.10 (rev. 2)", 410},
      {"4.1", 410},
      {"2.2", 220},
      {"3.11a", 311},
      {"Server 5.00", 500},
      {"no digits here", 0},
      {"", 0},
      {"v3", 300},     // nothing after the first digit
      {"v3.", 300},    // no tens digit
      {"v3.x7", 300},  // a tens position that is no digit adds nothing
  };
  for (const Case& c : cases) EXPECT_EQ(ParseServerVersion(c.text), c.version) << c.text;
}

class DetectTargetTest : public shelltest::WorkstationTest {
 protected:
  // Has no effect on DetectTarget until a test creates a scope for it. Each test gets a fresh one
  // along with its fixture.
  fsclient::FakeFileServer fake_;
};

TEST_F(DetectTargetTest, LocalDriveFlagsMakeALocalTarget) {
  // The third value combines a local flag with the network flag; the local one must win.
  const uint16_t statuses[] = {fsclient::kDriveLocal, fsclient::kDriveLocalNoPaths, fsclient::kDriveLocal | fsclient::kDriveNetwork};
  for (const uint16_t status : statuses) {
    SCOPED_TRACE(status);
    // Reset in every round, so that results of the previous status cannot satisfy the checks.
    runlog::g_settings = runlog::ShellSettings();
    fsclient::DriveInfo drive;
    drive.status = status;
    std::snprintf(drive.full_path, sizeof drive.full_path, "C:\\");
    fake_.drives[3] = drive;
    fake_.current_drive = 3;
    // Lives inside the loop body, so it ends before the next round changes the fake.
    fsclient::FakeFileServerScope scope(&fake_);
    DetectTarget(runlog::g_settings.os_description);
    // The expected text is built from the version DOS reports, so the test is not tied to one
    // version number.
    const int v = dos::Version();
    EXPECT_TRUE(runlog::IsLocalTarget());
    EXPECT_EQ(runlog::g_settings.local_dos_version, v);
    EXPECT_EQ(runlog::g_settings.server_version, 0);
    char expected[32];
    std::snprintf(expected, sizeof expected, "DOS v%d.%02d", v / 100, v % 100);
    EXPECT_STREQ(runlog::g_settings.os_description, expected);
    EXPECT_STREQ(runlog::g_settings.current_directory, "C:\\");
    EXPECT_STREQ(runlog::g_settings.root_path, "");
  }
}

TEST_F(DetectTargetTest, LocalTargetTakesTheDosCurrentDirectory) {
  // A directory below the root shows that the path is joined with exactly one backslash after the
  // drive.
  ASSERT_EQ(dos::MakeDirectory("C:\\WORK"), 0);
  ASSERT_EQ(dos::ChangeDirectory("C:\\WORK"), 0);
  // No file-server client at all: the current drive is local.
  DetectTarget(runlog::g_settings.os_description);
  EXPECT_TRUE(runlog::IsLocalTarget());
  EXPECT_STREQ(runlog::g_settings.current_directory, "C:\\WORK");
}

TEST_F(DetectTargetTest, ServerDriveGivesRevisionTextNamesAndVersion) {
  // The root path, full path and connection number given here must come back as root_path,
  // current_directory and drive_connection.
  fake_.AddServerDrive(6, "SYS:", "SYS:\\USERS\\OP", 4);
  fake_.current_drive = 6;
  std::snprintf(fake_.description.revision, sizeof fake_.description.revision,
                "Tessara File Server v4.10");
  std::snprintf(fake_.connection_info.server_name, sizeof fake_.connection_info.server_name,
                "ALPHA");
  std::snprintf(fake_.connection_info.login_name, sizeof fake_.connection_info.login_name,
                "OPERATOR");
  fsclient::FakeFileServerScope scope(&fake_);
  DetectTarget(runlog::g_settings.os_description);
  EXPECT_FALSE(runlog::IsLocalTarget());
  EXPECT_EQ(runlog::g_settings.local_dos_version, 0);
  // "v4.10" gives 400 for the 4, 10 for the 1 and nothing for the 0.
  EXPECT_EQ(runlog::g_settings.server_version, 410);
  EXPECT_STREQ(runlog::g_settings.os_description, "Tessara File Server v4.10");
  EXPECT_STREQ(runlog::g_settings.server_name, "ALPHA");
  EXPECT_STREQ(runlog::g_settings.user_name, "OPERATOR");
  EXPECT_STREQ(runlog::g_settings.root_path, "SYS:");
  EXPECT_STREQ(runlog::g_settings.current_directory, "SYS:\\USERS\\OP");
  EXPECT_EQ(runlog::g_settings.drive_connection, 4);
}

TEST_F(DetectTargetTest, LongRevisionTextIsCutToTheField) {
  fake_.AddServerDrive(6, "SYS:", "SYS:\\");
  fake_.current_drive = 6;
  // 6 + 70 = 76 characters, more than the 64-byte field holds. The version stands at the front, so
  // it survives the cut.
  const std::string revision = "v3.12 " + std::string(70, 'r');
  std::snprintf(fake_.description.revision, sizeof fake_.description.revision, "%s",
                revision.c_str());
  fsclient::FakeFileServerScope scope(&fake_);
  DetectTarget(runlog::g_settings.os_description);
  // 63 characters and the NUL fill the field: "v3.12 " and 57 of the 70 letters remain.
  EXPECT_EQ(std::string(runlog::g_settings.os_description), revision.substr(0, 63));
  EXPECT_EQ(runlog::g_settings.server_version, 312);
}

}  // namespace

}  // namespace shell
