// Cleanup of a test directory on a file-server drive, through the in-memory
// file server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "fsclient/fake_fileserver.h"
#include "runlog/differences.h"
#include "testtree/cleanup.h"
#include "testtree/tree_testing.h"
#include "testtree/verify.h"

namespace testtree {

namespace {

using treetest::TreeTest;

class ServerCleanupTest : public TreeTest {
 public:
  void SetUp() override {
    TreeTest::SetUp();
    // Drive D: is the server drive, current; its DOS side is never touched.
    auto stub = std::make_unique<dos::FaultDrive>(dos::MakeLocalBackend(root_));
    stub->SetNetwork(true);
    dos::MountDrive(3, std::move(stub));
    ASSERT_EQ(dos::SetCurrentDrive(3), dos::kOk);
    fake_.AddServerDrive(4, "SYS:", "SYS:");
    fake_.current_drive = 4;
    runlog::g_settings.local_dos_version = 0;
    runlog::g_settings.server_version = 312;
    std::strcpy(runlog::g_settings.test_root_path, "SYS:KX");
  }

  // KX with attributes everywhere: read-only, hidden and system files, and
  // subdirectories three levels deep with attribute words of their own.
  void BuildTree() {
    fake_.AddDirectory("SYS:\\KX");
    fake_.AddFile("SYS:\\KX\\RO.DAT", 0x01);
    fake_.AddDirectory("SYS:\\KX\\A", 0x02);
    fake_.AddFile("SYS:\\KX\\A\\HS.DAT", 0x06);
    fake_.AddDirectory("SYS:\\KX\\A\\B", 0x60001);
    fake_.AddDirectory("SYS:\\KX\\A\\B\\C", 0x04);
    fake_.AddFile("SYS:\\KX\\A\\B\\C\\R.DAT", 0x21);
    fake_.AddDirectory("SYS:\\KX\\E");
  }

  fsclient::FakeFileServer fake_;
  fsclient::FakeFileServerScope scope_{&fake_};
};

TEST_F(ServerCleanupTest, ModeZeroWalksTheTreeAndKeepsTheTop) {
  BuildTree();
  EXPECT_EQ(Cleanup(0), 1);
  EXPECT_TRUE(fake_.Exists("SYS:\\KX"));
  for (const char* gone : {"SYS:\\KX\\RO.DAT", "SYS:\\KX\\A", "SYS:\\KX\\E"}) {
    EXPECT_FALSE(fake_.Exists(gone)) << gone;
  }
  // A directory is logged again each time the walk comes back up to it.
  // Each line names the whole path.
  EXPECT_EQ(Log(),
            "Deleting SYS:\\KX\n"
            "Deleting SYS:\\KX\\A\n"
            "Deleting SYS:\\KX\\A\\B\n"
            "Deleting SYS:\\KX\\A\\B\\C\n"
            "Deleted SYS:\\KX\\A\\B\\C\n"
            "Deleting SYS:\\KX\\A\\B\n"
            "Deleted SYS:\\KX\\A\\B\n"
            "Deleting SYS:\\KX\\A\n"
            "Deleted SYS:\\KX\\A\n"
            "Deleting SYS:\\KX\n"
            "Deleting SYS:\\KX\\E\n"
            "Deleted SYS:\\KX\\E\n"
            "Deleting SYS:\\KX\n"
            "SYS:\\KX\\*.* deleted successfully!\n");
}

TEST_F(ServerCleanupTest, ModeOneRemovesTheTop) {
  BuildTree();
  EXPECT_EQ(Cleanup(1), 1);
  EXPECT_FALSE(fake_.Exists("SYS:\\KX"));
  EXPECT_TRUE(LogHas("Deleted SYS:\\KX\nSYS:\\KX deleted successfully!\n")) << Log();
}

// Each file's name is removed as the file is, read-only or not; a server of
// an earlier protocol version cannot do that, and there each file's entry
// record is cleared first so that erasing takes it all the same.
TEST_F(ServerCleanupTest, FilesGoByNameElseTheirRecordsAreClearedFirst) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "an earlier server" : "a server that removes names");
    fake_.calls.clear();
    fake_.fail.clear();
    if (earlier) fake_.fail["EraseFileName"] = fsproto::kFsNotSupported;
    BuildTree();
    EXPECT_EQ(Cleanup(1), 1);
    EXPECT_FALSE(fake_.Exists("SYS:\\KX"));
    for (const char* file : {"SYS:\\KX\\RO.DAT", "SYS:\\KX\\A\\B\\C\\R.DAT"}) {
      const bool cleared = std::count(fake_.calls.begin(), fake_.calls.end(),
                                      std::string("SetFileInfo ") + file) == 1;
      EXPECT_EQ(cleared, earlier) << file;
    }
  }
}

TEST_F(ServerCleanupTest, MissingTestDirectoryIsNothingToDo) {
  EXPECT_EQ(Cleanup(0), 1);
  EXPECT_EQ(Log(), "The directory KX must not exist.  Cleanup finished.\n");
}

TEST_F(ServerCleanupTest, DirectoryThatCannotBeRemovedStopsTheWalk) {
  BuildTree();
  fake_.fail["DeleteDirectory"] = fsproto::kFsAccessDenied;
  EXPECT_EQ(Cleanup(1), 0);
  EXPECT_TRUE(fake_.Exists("SYS:\\KX\\A\\B\\C"));
  EXPECT_FALSE(fake_.Exists("SYS:\\KX\\A\\B\\C\\R.DAT"));  // its files went first
  EXPECT_TRUE(fake_.Exists("SYS:\\KX\\RO.DAT"));           // the levels above stay
}

TEST_F(ServerCleanupTest, DriveInfoFailureFailsTheCleanup) {
  BuildTree();
  fake_.fail["GetDriveInfo"] = fsproto::kFsInvalidDrive;
  EXPECT_EQ(Cleanup(0), 0);
  EXPECT_TRUE(fake_.Exists("SYS:\\KX\\RO.DAT"));
}

// The directory current at start is kept in the server's form; the cleanup
// goes back to it on the current drive, below the drive's root part.
TEST_F(ServerCleanupTest, TheStartDirectoryIsCurrentAgainAfterwards) {
  std::filesystem::create_directories(root_ + "/WORK/SUB");
  const struct {
    const char* root_path;
    const char* start;
    const char* current;  // after the cleanup, below the drive's root
  } cases[] = {
      {"SYS:", "SYS:\\WORK", "WORK"},
      {"VOL1:APPS", "VOL1:APPS\\WORK\\SUB", "WORK\\SUB"},
      {"SYS:", "SYS:\\", ""},
  };
  for (const auto& c : cases) {
    BuildTree();
    std::strcpy(runlog::g_settings.root_path, c.root_path);
    std::strcpy(runlog::g_settings.current_directory, c.start);
    ASSERT_EQ(dos::ChangeDirectory("D:\\WORK"), dos::kOk);
    ASSERT_EQ(dos::ChangeDirectory("D:\\"), dos::kOk);
    EXPECT_EQ(Cleanup(0), 1) << c.start;
    std::string current;
    ASSERT_EQ(dos::GetCurrentDirectory(0, &current), dos::kOk);
    EXPECT_EQ(current, c.current) << c.start;
  }
}

// Whatever a scan reports, a name that could lead elsewhere once joined to
// the path is neither walked into nor changed, and what the server leaves out
// of its scans is reported; both fail the cleanup.
TEST_F(ServerCleanupTest, NamesThatAreNoDosNamesAreReportedAndLeftAlone) {
  BuildTree();
  fake_.AddDirectory("SYS:\\KX\\WHAT?");
  fake_.AddFile("SYS:\\KX\\WHAT?\\IN.DAT", 0x01);
  fake_.AddFile("SYS:\\KX\\A:B", 0x01);
  fake_.unnamed["SYS:\\KX"] = {"..\\\\VICTIM.DAT", "BAD\\xFF"};
  for (int mode : {0, 1}) {
    treetest::LogText().clear();
    runlog::BeginRunRecord();  // each cleanup as the only one of its run
    EXPECT_EQ(Cleanup(mode), 0);
    EXPECT_TRUE(fake_.Exists("SYS:\\KX\\WHAT?\\IN.DAT"));
    EXPECT_EQ(fake_.At("SYS:\\KX\\WHAT?\\IN.DAT").entry.attributes & 0x01, 0x01u);
    EXPECT_EQ(fake_.At("SYS:\\KX\\A:B").entry.attributes & 0x01, 0x01u);
    EXPECT_FALSE(fake_.Exists("SYS:\\KX\\A"));  // the rest went
    for (const char* name : {"WHAT?", "A:B", "..\\\\VICTIM.DAT", "BAD\\xFF"}) {
      // Named as the checks name directories: from the drive's root.
      EXPECT_EQ(LogCount(std::string("\\KX: an entry the target cannot name: ") + name +
                         "\n"),
                1u)
          << name << "\n" << Log();
    }
  }
}

// The check after the restore and the cleanup after it meet the same entries
// the server leaves out of its scans: each is one difference of the run.
TEST_F(ServerCleanupTest, AnUnnamedEntryIsCountedOnceInARun) {
  BuildTree();
  fake_.unnamed["SYS:\\KX\\A"] = {"..\\\\VICTIM.DAT", "BAD\\xFF"};
  EXPECT_EQ(ReportUnnamedEntries(), 2);
  EXPECT_EQ(Cleanup(1), 0);
  EXPECT_EQ(runlog::CurrentRunRecord().counts[static_cast<int>(runlog::DifferenceKind::kUnnamed)],
            2u);
  for (const char* name : {"..\\\\VICTIM.DAT", "BAD\\xFF"}) {
    EXPECT_EQ(LogCount(std::string("\\KX\\A: an entry the target cannot name: ") + name + "\n"),
              1u)
        << name << "\n" << Log();
  }
}

}  // namespace

}  // namespace testtree
