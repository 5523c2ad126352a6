#include "testtree/cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runlog/differences.h"
#include "tests/support/hostile_names.h"
#include "testtree/verify.h"
#include "testtree/tree_testing.h"

namespace testtree {

namespace {

using testsupport::HostileName;
using testsupport::HostileNames;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;
using treetest::TreeTest;

namespace fs = std::filesystem;

class CleanupTest : public TreeTest {
 protected:
  // A tree with read-only and hidden files and hidden, system and read-only
  // directories three levels deep, and a link to a directory outside it.
  void BuildTree() {
    for (const char* d : {"C:\\KX\\A", "C:\\KX\\A\\B", "C:\\KX\\A\\B\\C", "C:\\KX\\RO"}) {
      ASSERT_EQ(dos::MakeDirectory(d), dos::kOk) << d;
    }
    for (const char* f :
         {"RO.DAT", "HID.DAT", "A/F.DAT", "A/B/HID.DAT", "A/B/C/RO.DAT", "RO/IN.DAT"}) {
      WriteHostFile(Host(f), "data");
    }
    ASSERT_EQ(dos::SetAttributes("C:\\KX\\RO.DAT", dos::kAttrReadOnly), dos::kOk);
    ASSERT_EQ(dos::SetAttributes("C:\\KX\\HID.DAT", dos::kAttrHidden | dos::kAttrSystem), dos::kOk);
    ASSERT_EQ(dos::SetAttributes("C:\\KX\\A\\B\\HID.DAT", dos::kAttrHidden), dos::kOk);
    ASSERT_EQ(dos::SetAttributes("C:\\KX\\A\\B\\C\\RO.DAT", dos::kAttrReadOnly | dos::kAttrHidden),
              dos::kOk);
    ASSERT_EQ(dos::SetAttributes("C:\\KX\\A\\B", dos::kAttrHidden | dos::kAttrSystem), dos::kOk);
    ASSERT_EQ(dos::SetAttributes("C:\\KX\\RO", dos::kAttrReadOnly), dos::kOk);
    WriteHostFile(root_ + "/OUTSIDE/KEEP.DAT", "keep");
    fs::create_directory_symlink(root_ + "/OUTSIDE", Host("A/LINK"));
  }

  bool OutsideIntact() const { return ReadHostFile(root_ + "/OUTSIDE/KEEP.DAT") == "keep"; }
};

TEST_F(CleanupTest, ModeZeroEmptiesTheTestDirectory) {
  BuildTree();
  EXPECT_EQ(Cleanup(0), 1);
  ASSERT_TRUE(fs::is_directory(root_ + "/KX"));
  EXPECT_TRUE(fs::is_empty(root_ + "/KX"));
  EXPECT_TRUE(OutsideIntact());
  // Each line names the whole path.
  EXPECT_TRUE(LogHas("Deleting \\KX\n")) << Log();
  EXPECT_TRUE(LogHas("Deleted \\KX\\RO.DAT\n")) << Log();
  EXPECT_TRUE(LogHas("Deleted \\KX\\A\\B\\C\n")) << Log();
  EXPECT_TRUE(LogHas("Deleted \\KX\\A\\LINK\n")) << Log();  // the link itself, not its target
  EXPECT_TRUE(LogHas("\\KX\\*.* deleted successfully!\n")) << Log();
}

TEST_F(CleanupTest, ModeOneRemovesTheTestDirectoryToo) {
  BuildTree();
  EXPECT_EQ(Cleanup(1), 1);
  EXPECT_FALSE(fs::exists(root_ + "/KX"));
  EXPECT_TRUE(OutsideIntact());
  EXPECT_TRUE(LogHas("Deleted \\KX\n"));
  EXPECT_TRUE(LogHas("\\KX deleted successfully!\n")) << Log();
}

TEST_F(CleanupTest, MissingTestDirectoryIsNothingToDo) {
  ASSERT_EQ(dos::RemoveDirectory("C:\\KX"), dos::kOk);
  EXPECT_EQ(Cleanup(0), 1);
  EXPECT_EQ(Cleanup(1), 1);
  EXPECT_EQ(Log(), "");
}

TEST_F(CleanupTest, WithoutATestDirectoryNothingIsDeleted) {
  WriteHostFile(root_ + "/KEEP.DAT", "keep");
  for (const char* root : {"", "\\", "KX\\..\\.."}) {
    SCOPED_TRACE(root);
    std::strcpy(runlog::g_settings.test_root_path, root);
    EXPECT_EQ(Cleanup(0), 0);
    EXPECT_EQ(Cleanup(1), 0);
    EXPECT_EQ(ReadHostFile(root_ + "/KEEP.DAT"), "keep");
  }
}

TEST_F(CleanupTest, TheTestRootIsTakenFromTheDriveRoot) {
  // The current directory is elsewhere; the tree at \KX still goes.
  ASSERT_EQ(dos::MakeDirectory("C:\\WORK"), dos::kOk);
  ASSERT_EQ(dos::MakeDirectory("C:\\WORK\\KX"), dos::kOk);
  WriteHostFile(root_ + "/WORK/KX/MINE.DAT", "mine");
  ASSERT_EQ(dos::ChangeDirectory("C:\\WORK"), dos::kOk);
  std::strcpy(runlog::g_settings.current_directory, "C:\\WORK");
  WriteHostFile(Host("F.DAT"), "x");
  EXPECT_EQ(Cleanup(0), 1);
  EXPECT_FALSE(fs::exists(Host("F.DAT")));
  EXPECT_EQ(ReadHostFile(root_ + "/WORK/KX/MINE.DAT"), "mine");
  std::string current;
  ASSERT_EQ(dos::GetCurrentDirectory(0, &current), dos::kOk);
  EXPECT_EQ(current, "WORK");
}

TEST_F(CleanupTest, FileThatCannotBeDeletedFailsTheCleanup) {
  WriteHostFile(Host("STUCK.DAT"), "x");
  dos::FaultDrive* drive = MountFaultyC();
  drive->FailFrom(dos::FaultDrive::Op::kDelete, 1, dos::kAccessDenied);
  drive->FailFrom(dos::FaultDrive::Op::kRemoveName, 1, dos::kAccessDenied);
  EXPECT_EQ(Cleanup(0), 0);
  EXPECT_EQ(Cleanup(1), 0);
  EXPECT_TRUE(fs::exists(Host("STUCK.DAT")));
  drive->Clear();
  EXPECT_EQ(Cleanup(1), 1);
  EXPECT_FALSE(fs::exists(root_ + "/KX"));
}

// Names a product may restore that no DOS name can be: "..\VICTIM.DAT"
// joined to the test directory would name C:\VICTIM.DAT. Neither emptying
// nor removing the test directory touches anything outside it, and each such
// entry is reported and fails the cleanup.
TEST_F(CleanupTest, NamesThatAreNoDosNamesAreReportedAndNothingOutsideIsTouched) {
  BuildTree();
  WriteHostFile(root_ + "/VICTIM.DAT", "victim");
  WriteHostFile(root_ + "/OTHER/KEEP.DAT", "keep");
  WriteHostFile(root_ + "/ROOT.DAT", "root");
  testsupport::PlantHostileNames(root_ + "/KX");
  testsupport::PlantHostileNames(root_ + "/KX/A/B");
  const auto outside = testsupport::SnapshotTree(root_, {"KX"});
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    treetest::LogText().clear();
    runlog::BeginRunRecord();  // each cleanup as the only one of its run
    EXPECT_EQ(Cleanup(mode), 0);
    EXPECT_EQ(testsupport::SnapshotTree(root_, {"KX"}), outside);
    for (const HostileName& h : HostileNames()) {
      EXPECT_TRUE(LogHas(std::string("\\KX: an entry the target cannot name: ") + h.escaped +
                         "\n"))
          << h.escaped << "\n" << Log();
      EXPECT_TRUE(LogHas(std::string("\\KX\\A\\B: an entry the target cannot name: ") +
                         h.escaped + "\n"))
          << h.escaped;
      EXPECT_TRUE(fs::exists(root_ + "/KX/" + h.host)) << h.escaped;
    }
    // What the DOS layer can name went.
    EXPECT_FALSE(fs::exists(Host("RO.DAT")));
    EXPECT_FALSE(fs::exists(Host("A/B/HID.DAT")));
    EXPECT_TRUE(OutsideIntact());
  }
}

// A read-only file hard-linked into the test directory from outside: the
// cleanup removes its name there and leaves the file itself as it was.
TEST_F(CleanupTest, ReadOnlyFileLinkedFromOutsideKeepsItsMode) {
  WriteHostFile(root_ + "/OUTSIDE/MINE.DAT", "mine");
  ASSERT_EQ(chmod((root_ + "/OUTSIDE/MINE.DAT").c_str(), 0444), 0);
  ASSERT_EQ(link((root_ + "/OUTSIDE/MINE.DAT").c_str(), Host("LINKED.DAT").c_str()), 0);
  ASSERT_EQ(dos::MakeDirectory("C:\\KX\\SUB"), dos::kOk);
  ASSERT_EQ(link((root_ + "/OUTSIDE/MINE.DAT").c_str(), Host("SUB/DEEP.DAT").c_str()), 0);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    if (mode == 1) {
      ASSERT_EQ(link((root_ + "/OUTSIDE/MINE.DAT").c_str(), Host("AGAIN.DAT").c_str()), 0);
    }
    EXPECT_EQ(Cleanup(mode), 1) << Log();
    struct stat st;
    ASSERT_EQ(stat((root_ + "/OUTSIDE/MINE.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadHostFile(root_ + "/OUTSIDE/MINE.DAT"), "mine");
  }
  EXPECT_FALSE(fs::exists(root_ + "/KX"));
}

// An entry the check after the restore reported is one difference of the
// run: the cleanup that follows meets it again and neither logs nor counts it
// a second time.
TEST_F(CleanupTest, AnUnnamedEntryIsCountedOnceInARun) {
  BuildTree();
  testsupport::PlantHostileNames(root_ + "/KX/A");
  const int planted = static_cast<int>(HostileNames().size());
  EXPECT_EQ(ReportUnnamedEntries(), planted);
  EXPECT_EQ(Cleanup(1), 0);
  EXPECT_EQ(runlog::CurrentRunRecord().counts[static_cast<int>(runlog::DifferenceKind::kUnnamed)],
            static_cast<uint32_t>(planted));
  for (const HostileName& h : HostileNames()) {
    EXPECT_EQ(LogCount(std::string("\\KX\\A: an entry the target cannot name: ") + h.escaped +
                       "\n"),
              1u)
        << h.escaped << "\n" << Log();
  }
}

}  // namespace

}  // namespace testtree
