// Create and verify steps on a local target: what the files hold, and what the
// verify step reports after each kind of change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "screen/driver.h"
#include "screen/screen.h"
#include "testtree/cleanup.h"
#include "testtree/content.h"
#include "testtree/create.h"
#include "testtree/entry.h"
#include "testtree/tree_testing.h"
#include "testtree/verify.h"
#include "tests/support/build_paths.h"

namespace testtree {

namespace {

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;
using treetest::TreeTest;

// Lowest byte first, as in the size header of a test file: 511 is 0x1FF and gives FF 01 00 00.
std::string LittleEndian32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// This form of file_size throws on a missing path, so a file that was not made fails the test at
// the call.
uintmax_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

// The first n bytes of test content, without the size header. A new TestContent is used for each
// call, so the bytes start from the beginning of its sequence, as they must in each file.
std::string Content(size_t n) {
  std::string s(n, '\0');
  TestContent c;
  c.Fill(reinterpret_cast<uint8_t*>(s.data()), n);
  return s;
}

// The tree most cases start from; line numbers matter to the reports.
constexpr const char* kTree =
    "[Test Files]\n"                                              // 1
    "DIR    .\\DIR1\n"                                            // 2
    "DIR    .\\DIR1\\DIR2\n"                                      // 3
    "DIR    .\\DIR1\\DIR2\\DIR3   HIDDEN\n"                       // 4
    "FILE   .\\EMPTY.DAT   0\n"                                   // 5
    "FILE   .\\ONE.DAT     1\n"                                   // 6
    "FILE   .\\B511.DAT    511\n"                                 // 7
    "FILE   .\\B512.DAT    512\n"                                 // 8
    "FILE   .\\B513.DAT    513   READONLY\n"                      // 9
    "FILE   .\\DIR1\\DIR2\\DIR3\\BIG.DAT 100000 HIDDEN SYSTEM\n"  // 10
    "SPARSE .\\SPARSE.DAT  1M\n"                                  // 11
    "file   .\\DIR1\\K16.DAT 16k archive\n"                       // 12
    "\tFILE\t.\\TAB.DAT\t2\n"                                     // 13
    "FILE   .\\LAST.DAT    600\n";                                // 14

class TreeCycleTest : public TreeTest {
 protected:
  // Both steps name the section in another letter case than the definition's "[Test Files]", so
  // the tests also rely on a lookup that ignores case.
  int Create(uint16_t pass = 0) { return CreateStep(slot_, "TEST FILES", pass); }
  int Verify(uint16_t pass = 0) { return VerifyStep(slot_, "test files", pass); }

 public:
  // Public because the change lambdas reach it through a TreeCycleTest pointer, which protected
  // access from the derived test class would not allow. -1 means that no handle is held.
  int held_ = -1;  // a handle a case keeps open during its verify step
};

// Reads the created files back through the host, not through DOS, and compares them with
// independently built headers and content. The verify step runs last, on a tree already known to
// be right.
TEST_F(TreeCycleTest, CreatedFilesHoldHeaderAndContent) {
  ASSERT_GE(OpenDefinition(kTree), 0);
  ASSERT_EQ(Create(), 1);
  EXPECT_TRUE(LogHas("Test files created.\n"));
  EXPECT_FALSE(DefinitionFault());

  const struct {
    const char* file;
    size_t n;
  } files[] = {{"EMPTY.DAT", 0},       {"ONE.DAT", 1},    {"B511.DAT", 511},
               {"B512.DAT", 512},      {"B513.DAT", 513}, {"DIR1/DIR2/DIR3/BIG.DAT", 100000},
               {"DIR1/K16.DAT", 16384}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string bytes = ReadHostFile(Host(f.file));
    // A file of size 0 has no header either, so the n + 4 rule below does not hold for it.
    if (f.n == 0) {
      EXPECT_EQ(bytes.size(), 0u);
      continue;
    }
    // The four extra bytes are the header, which states the content size without itself: B511.DAT
    // is 515 bytes long and its header says 511.
    ASSERT_EQ(bytes.size(), f.n + 4);
    EXPECT_EQ(bytes.substr(0, 4), LittleEndian32(static_cast<uint32_t>(f.n)));
    EXPECT_EQ(bytes.substr(4), Content(f.n));
  }
  // A smaller file's content is the start of a larger one's.
  EXPECT_EQ(ReadHostFile(Host("B513.DAT")).substr(4),
            ReadHostFile(Host("DIR1/DIR2/DIR3/BIG.DAT")).substr(4, 513));

  uint8_t attributes = 0;
  ASSERT_EQ(dos::GetAttributes("C:\\KX\\B513.DAT", &attributes), dos::kOk);
  // The definition asks for READONLY alone; the archive bit is there because the file was newly
  // written.
  EXPECT_EQ(attributes, dos::kAttrReadOnly | dos::kAttrArchive);
  ASSERT_EQ(dos::GetAttributes("C:\\KX\\DIR1\\DIR2\\DIR3\\BIG.DAT", &attributes), dos::kOk);
  EXPECT_EQ(attributes, dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive);
  ASSERT_EQ(dos::GetAttributes("C:\\KX\\DIR1\\DIR2\\DIR3", &attributes), dos::kOk);
  // Unlike the files, a directory gets no archive bit.
  EXPECT_EQ(attributes, dos::kAttrDirectory | dos::kAttrHidden);

  ASSERT_EQ(Verify(), 1);
  EXPECT_TRUE(LogHas("Test files verified.\n"));
}

TEST_F(TreeCycleTest, SparseFileHasItsLayoutAndAHole) {
  // The 1M file is small enough to be read whole and checked byte by byte; the 64M file is judged
  // by its size and disk use.
  ASSERT_GE(OpenDefinition("[S]\nSPARSE .\\S1.DAT 1M\nSPARSE .\\S64.DAT 64M\n"), 0);
  ASSERT_EQ(CreateStep(slot_, "S", 0), 1);
  const std::string bytes = ReadHostFile(Host("S1.DAT"));
  // 1M is 1048576, plus 4 bytes of header.
  ASSERT_EQ(bytes.size(), 1048580u);
  EXPECT_EQ(bytes.substr(0, 4), LittleEndian32(1048576));
  // The last byte is a written space at offset 1048580 - 1, which gives the file its full length
  // without filling the middle.
  EXPECT_EQ(bytes[1048579], ' ');
  // The search starts behind the header. Finding the final space first proves that all bytes
  // between are zero.
  EXPECT_EQ(bytes.find_first_not_of('\0', 4), 1048579u);

  // The standard library's file size would not show the hole, so stat is used for its block count.
  struct stat st {};
  ASSERT_EQ(stat(Host("S64.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 * 1048576 + 4);
  // st_blocks counts units of 512 bytes. Less than 1 MiB in use for a 64 MiB file means that the
  // middle was skipped and not written as zeros.
  EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, 1048576) << "the hole takes no space";
  EXPECT_EQ(VerifyStep(slot_, "S", 0), 1);
}

TEST_F(TreeCycleTest, SecondOpenFilesPassDoublesTestFiles) {
  ASSERT_GE(OpenDefinition("[S]\nFILE .\\A.DAT 16K\nSPARSE .\\S.DAT 16K\n"), 0);
  ASSERT_EQ(CreateStep(slot_, "S", 512), 1);
  const std::string bytes = ReadHostFile(Host("A.DAT"));
  // In pass 512 the 16K file is doubled: 2 x 16384 = 32768, plus 4 for the header.
  ASSERT_EQ(bytes.size(), 32772u);
  // The header holds the doubled size, 32768 or 0x8000. The explicit length is needed because the
  // literal contains zero bytes, at which a plain conversion would stop.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x80\x00\x00", 4));
  // A sparse file keeps its plain size, and is expected so.
  EXPECT_EQ(ReadHostFile(Host("S.DAT")).size(), 16388u);
  EXPECT_EQ(VerifyStep(slot_, "S", 512), 1) << Log();

  // Back at its single size, the held file counts as replaced (level 1).
  ASSERT_EQ(dos::Delete("C:\\KX\\A.DAT"), dos::kOk);
  ASSERT_EQ(dos::Delete("C:\\KX\\S.DAT"), dos::kOk);
  ASSERT_EQ(CreateStep(slot_, "S", 0), 1);
  ClearLog();
  // The files now have the size of pass 0 while the verify step is told pass 512, so A.DAT is
  // 16388 bytes where 32772 would be expected. This must give message 330 and not the general
  // difference of message 119.
  EXPECT_EQ(VerifyStep(slot_, "S", 512), 0);
  EXPECT_TRUE(LogHas(Message(330, "\\KX\\A.DAT"))) << Log();
  EXPECT_FALSE(LogHas(Message(119, 2u, "\\KX\\A.DAT")));
}

// One change after the tree was created: the verify step reports it with its
// message and goes on with the later entries.
TEST_F(TreeCycleTest, EachChangeIsReportedWithItsMessage) {
  // One change to a new tree and what the verify step must make of it. The change gets the running
  // test, for its host paths and held_.
  struct Case {
    const char* name;
    std::function<void(TreeCycleTest*)> change;
    bool passes;
    std::vector<std::string> report;  // blocks of the log, each contiguous
  };
  const std::string p513 = "\\KX\\B513.DAT";
  const std::string big = "\\KX\\DIR1\\DIR2\\DIR3\\BIG.DAT";
  // The number after the message number is the entry's line in kTree. Sizes in the reports are
  // those on the disk, header included: LAST.DAT is defined with 600 and expected with 604 bytes.
  const Case cases[] = {
      {"one byte changed",
       [](TreeCycleTest* t) {
         std::string b = ReadHostFile(t->Host("B512.DAT"));
         // Flipping one bit guarantees a different byte whatever the content is. Offset 300 counts
         // from the start of the file, header included. The two byte values are left out of the
         // expected blocks, as they depend on the generated content.
         b[300] = static_cast<char>(b[300] ^ 1);
         WriteHostFile(t->Host("B512.DAT"), b);
       },
       false,
       {Message(119, 8u, "\\KX\\B512.DAT") + Message(305), " at offset 300\n" + Message(306)}},
      {"size header changed",
       [](TreeCycleTest* t) {
         std::string b = ReadHostFile(t->Host("B511.DAT"));
         // The header of 511 is FF 01 00 00. With the first byte zeroed it reads 00 01 00 00,
         // which is the 256 in the report.
         b[0] = 0;
         WriteHostFile(t->Host("B511.DAT"), b);
       },
       false,
       {Message(119, 7u, "\\KX\\B511.DAT") + Message(305) + "511\n" + Message(306) + "256\n"}},
      {"file shrunk",
       [](TreeCycleTest* t) { std::filesystem::resize_file(t->Host("LAST.DAT"), 300); },
       false,
       {Message(119, 14u, "\\KX\\LAST.DAT") + Message(305) + "604 bytes\n" + Message(306) +
        "300 bytes\n"}},
      {"empty file grew",
       [](TreeCycleTest* t) { WriteHostFile(t->Host("EMPTY.DAT"), "x"); },
       false,
       {Message(119, 5u, "\\KX\\EMPTY.DAT") + Message(305) + "0 bytes\n" + Message(306) +
        "1 bytes\n"}},
      {"file deleted",
       [](TreeCycleTest*) { ASSERT_EQ(dos::Delete("C:\\KX\\ONE.DAT"), dos::kOk); },
       false,
       {Message(118, 6u, "\\KX\\ONE.DAT") + Message(305) + "present\n" + Message(306) +
        "missing\n"}},
      {"read-only attribute cleared",
       [](TreeCycleTest*) {
         // Setting the archive bit alone drops READONLY and nothing else.
         ASSERT_EQ(dos::SetAttributes("C:\\KX\\B513.DAT", dos::kAttrArchive), dos::kOk);
       },
       false,
       {Message(122, 9u, p513) + Message(305) + "READONLY ARCHIVE\n" + Message(306) + "ARCHIVE\n"}},
      {"hidden attribute cleared on a file",
       [](TreeCycleTest*) {
         // This drops HIDDEN and the archive bit together. The missing HIDDEN makes the
         // difference; the report still lists both full sets.
         ASSERT_EQ(dos::SetAttributes("C:\\KX\\DIR1\\DIR2\\DIR3\\BIG.DAT", dos::kAttrSystem),
                   dos::kOk);
       },
       false,
       {Message(122, 10u, big) + Message(305) + "HIDDEN SYSTEM ARCHIVE\n" + Message(306) +
        "SYSTEM\n"}},
      {"hidden attribute cleared on a directory",
       [](TreeCycleTest*) {
         // The report shows HIDDEN against "(none)", so the directory bit itself is not listed.
         ASSERT_EQ(dos::SetAttributes("C:\\KX\\DIR1\\DIR2\\DIR3", 0), dos::kOk);
       },
       false,
       {Message(122, 4u, "\\KX\\DIR1\\DIR2\\DIR3") + Message(305) + "HIDDEN\n" + Message(306) +
        "(none)\n"}},
      {"directory removed",
       [](TreeCycleTest*) {
         dos::SetAttributes("C:\\KX\\DIR1\\DIR2\\DIR3\\BIG.DAT", 0);
         ASSERT_EQ(dos::Delete("C:\\KX\\DIR1\\DIR2\\DIR3\\BIG.DAT"), dos::kOk);
         ASSERT_EQ(dos::RemoveDirectory("C:\\KX\\DIR1\\DIR2\\DIR3"), dos::kOk);
       },
       false,
       {Message(120, 4u, "\\KX\\DIR1\\DIR2\\DIR3"), Message(118, 10u, big)}},
      {"archive bit cleared by a backup",
       [](TreeCycleTest*) {
         // A missing archive bit alone is no difference. K16.DAT shows that this holds even where
         // the definition names the archive keyword.
         ASSERT_EQ(dos::SetAttributes("C:\\KX\\ONE.DAT", 0), dos::kOk);
         ASSERT_EQ(dos::SetAttributes("C:\\KX\\DIR1\\K16.DAT", 0), dos::kOk);
       },
       true,
       {}},
      {"file held open denying reads",
       [](TreeCycleTest* t) {
         // The handle stays open during the verify step, whose own open for reading is then
         // refused by the sharing mode. The loop closes it afterwards.
         ASSERT_EQ(dos::Open("C:\\KX\\B511.DAT", dos::kAccessRead | dos::kShareDenyRead,
                             &t->held_),
                   dos::kOk);
       },
       false,
       {Message(119, 7u, "\\KX\\B511.DAT") + Message(305) + "a readable file\n" +
        Message(306) + "it cannot be opened\n"}},
      {"file replaced by a directory",
       [](TreeCycleTest* t) {
         // The name still exists but is a directory, so the report says "no file" and not
         // "missing" as for a deleted one.
         std::filesystem::remove(t->Host("ONE.DAT"));
         std::filesystem::create_directory(t->Host("ONE.DAT"));
       },
       false,
       {Message(119, 6u, "\\KX\\ONE.DAT") + Message(305) + "a file\n" + Message(306) +
        "no file\n"}},
      // The link's own date differs from the file's; its own length (that
      // of the link text) is not taken for the file's.
      {"file replaced by a link to a copy of it",
       [](TreeCycleTest* t) {
         // The copy lies in the root of C:, one level above KX, and the link text is relative to
         // KX, hence the "..". The bytes read through the link are unchanged, so content alone
         // would not show the swap.
         std::filesystem::rename(t->Host("ONE.DAT"), t->root_ + "/ONECOPY.DAT");
         std::filesystem::create_symlink("../ONECOPY.DAT", t->Host("ONE.DAT"));
       },
       false,
       {Message(447, 6u, "\\KX\\ONE.DAT")}},
      {"bytes inside a sparse file's hole",
       [](TreeCycleTest* t) {
         std::string b = ReadHostFile(t->Host("SPARSE.DAT"));
         // Offset 5000 lies in the hole, where 00 is expected; 'x' is 78 in hexadecimal. Writing
         // the whole file back also fills the hole, but the report to look for is that of the
         // wrong byte.
         b[5000] = 'x';
         WriteHostFile(t->Host("SPARSE.DAT"), b);
       },
       false,
       {Message(119, 11u, "\\KX\\SPARSE.DAT") + Message(305) + "00 at offset 5000\n" +
        Message(306) + "78 at offset 5000\n"}},
      {"a sparse file's hole written out",
       [](TreeCycleTest* t) {
         // Writes the same bytes back, so size and content still match and just the disk space in
         // use tells the difference. The expected text ends at "a hole (" and leaves the figures
         // after it open.
         WriteHostFile(t->Host("SPARSE.DAT"), ReadHostFile(t->Host("SPARSE.DAT")));
       },
       false,
       {Message(444, 11u, "\\KX\\SPARSE.DAT") + Message(305) + "a hole ("}},
      {"a sparse file grown by one byte",
       [](TreeCycleTest* t) {
         // Appending leaves the existing bytes and the hole alone, so the length is the one thing
         // that changes: 1048580 becomes 1048581.
         std::ofstream f(t->Host("SPARSE.DAT"), std::ios::app | std::ios::binary);
         f.put(' ');
       },
       false,
       {Message(119, 11u, "\\KX\\SPARSE.DAT") + Message(305) + "1048580 bytes\n" +
        Message(306) + "1048581 bytes\n"}},
  };
  // Each case builds the whole tree anew, so no change can affect a later case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(OpenDefinition(kTree), 0);
    ASSERT_EQ(Create(), 1);
    c.change(this);
    // Drops the lines of the create step, so that the blocks below can match only what the verify
    // step wrote.
    ClearLog();
    EXPECT_EQ(Verify(), c.passes ? 1 : 0);
    // Released before the tree is removed and whether or not the step passed; resetting held_
    // keeps a later case from closing the number again.
    if (held_ >= 0) dos::Close(held_);
    held_ = -1;
    if (c.passes) {
      EXPECT_TRUE(LogHas("Test files verified.\n")) << Log();
    } else {
      for (const std::string& block : c.report)
        EXPECT_TRUE(LogHas(block)) << block << "\n" << Log();
      // LAST.DAT is the last entry of kTree, so its line in the log shows that the step did not
      // stop at an earlier difference.
      EXPECT_TRUE(LogHas("Test file verification failed.  File(s) have been changed!!\n"));
      // The step goes on after the difference.
      EXPECT_TRUE(LogHas("   Verifying test file:  \\KX\\LAST.DAT ")) << Log();
    }
    // Clear the tree for the next case.
    std::filesystem::remove_all(root_ + "/KX");
    // The definition's paths are relative to the test root, which SetUp made once and the line
    // above has just removed.
    ASSERT_EQ(dos::MakeDirectory("C:\\KX"), dos::kOk);
  }
}

// Entries that stop the create step: its report, and what stays on the disk.
TEST_F(TreeCycleTest, EntriesThatStopTheCreateStep) {
  struct Case {
    const char* name;
    const char* section;
    std::string report;
    const char* kept;  // an item made before the failing entry
  };
  // Most reports are a cause followed directly by a message that the entry failed. In the last
  // case the size has eight digits where seven are allowed, and the message shows the first seven.
  const Case cases[] = {
      {"an existing file", "FILE .\\A.DAT 1\nFILE .\\A.DAT 1\n",
       Message(39, 3u, "\\KX\\A.DAT") + Message(123, 3u, "\\KX\\A.DAT"), "A.DAT"},
      {"an existing directory", "DIR .\\D\nDIR .\\D\n",
       Message(40, 3u, "\\KX\\D") + Message(123, 3u, "\\KX\\D"), "D"},
      {"a sparse file of size 0", "DIR .\\D\nSPARSE .\\D\\S.DAT 0\n",
       Message(45, 3u, "\\KX\\D\\S.DAT") + Message(123, 3u, "\\KX\\D\\S.DAT"), "D"},
      {"a metadata entry for a missing item", "DIR .\\D\nSPACE .\\NONE 400\n",
       Message(124, 3u, "\\KX\\NONE"), "D"},
      {"a creation entry without a path", "DIR .\\D\nFILE\n", Message(126, 3u), "D"},
      {"a file in a missing directory", "DIR .\\D\nFILE .\\NO\\F.DAT 1\n",
       Message(45, 3u, "\\KX\\NO\\F.DAT") + Message(123, 3u, "\\KX\\NO\\F.DAT"), "D"},
      {"an unknown attribute keyword", "DIR .\\D\nFILE .\\F.DAT 1 SHINY\n",
       Message(42, 3u, "SHINY"), "D"},
      {"an unknown keyword on an existing item", "DIR .\\D\nPAINT .\\D RED\n",
       Message(41, 3u, "PAINT"), "D"},
      {"a path out of the test directory", "DIR .\\D\nFILE .\\..\\OUT.DAT 1\n",
       Message(363, 3u, ".\\..\\OUT.DAT"), "D"},
      // The existing file is told before the size token is looked at.
      {"an existing file with a size too long", "FILE .\\A.DAT 1\nFILE .\\A.DAT 12345678\n",
       Message(39, 3u, "\\KX\\A.DAT") + Message(123, 3u, "\\KX\\A.DAT"), "A.DAT"},
      {"a size too long", "DIR .\\D\nFILE .\\F.DAT 12345678\n",
       Message(360, 3u, 7u, "1234567"), "D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ + "/KX");
    ASSERT_EQ(dos::MakeDirectory("C:\\KX"), dos::kOk);
    // AFTER.DAT is added behind the failing entry in each case. Its absence below proves that the
    // step stopped there, and c.kept that earlier work is not undone.
    ASSERT_GE(OpenDefinition(std::string("[S]\n") + c.section + "FILE .\\AFTER.DAT 1\n"), 0);
    ClearLog();
    EXPECT_EQ(CreateStep(slot_, "S", 0), 0);
    EXPECT_TRUE(DefinitionFault());
    EXPECT_TRUE(LogHas(c.report)) << Log();
    EXPECT_FALSE(LogHas("Test files created.\n"));
    EXPECT_TRUE(std::filesystem::exists(Host(c.kept)));
    EXPECT_FALSE(std::filesystem::exists(Host("AFTER.DAT")));
  }
  // This path lies beside KX, outside the directory that the loop clears, so one check after the
  // loop covers all cases.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/OUT.DAT"));
}

// A section that exists but has no entries succeeds in both steps; a section that cannot be found
// fails both.
TEST_F(TreeCycleTest, EmptyAndMissingSections) {
  ASSERT_GE(OpenDefinition("[S]\n; nothing yet\n[T]\nFILE .\\T.DAT 1\n"), 0);
  EXPECT_EQ(CreateStep(slot_, "S", 0), 1);
  // Comparing the whole log shows that neither the comment line nor the entry of [T] was taken for
  // an entry of [S].
  EXPECT_EQ(Log(), "Test files created.\n");
  EXPECT_EQ(VerifyStep(slot_, "S", 0), 1);
  ClearLog();
  EXPECT_EQ(CreateStep(slot_, "NONE", 0), 0);
  EXPECT_TRUE(DefinitionFault());
  EXPECT_EQ(VerifyStep(slot_, "NONE", 0), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("T.DAT")));
}

// A full disk: the test file's write fails or comes back short.
// A write the volume cannot take fails the entry with "cannot write",
// whether the write itself fails or (on a drive whose handles buffer) the
// flush of a small file's bytes before its date is set.
TEST_F(TreeCycleTest, FullDiskFailsTheEntry) {
  // In each case the first file fits and the second does not. With a limit of 150, ONE.DAT takes
  // 100 + 4 = 104 bytes and TWO.DAT would bring the total to 208. With 5000, SMALL.DAT fits and
  // BIG.DAT with its 200000 does not.
  const struct {
    const char* name;
    bool short_writes;
    bool buffered;
    uint64_t limit;
  } kCases[] = {
      {"write error", false, false, 5000},
      {"short write", true, false, 5000},
      {"write error of a buffered small file", false, true, 150},
      {"short write of a buffered small file", true, true, 150},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ + "/KX");
    // Each case mounts a new fault drive, so the limit of the case before is gone.
    dos::FaultDrive* drive = MountFaultyC();
    // MountFaultyC turns buffering on, so the unbuffered cases have to turn it off here.
    drive->SetBuffered(c.buffered);
    ASSERT_EQ(dos::MakeDirectory("C:\\KX"), dos::kOk);
    // Set after the directory is made, so that the limit applies to the step's own writes.
    drive->LimitWrites(c.limit, c.short_writes);
    // Picks the section that suits the limit: two small files for 150, a small and a big one for
    // 5000.
    const bool small = c.limit < 200;
    ASSERT_GE(OpenDefinition(small ? "[S]\nFILE .\\ONE.DAT 100\nFILE .\\TWO.DAT 100\n"
                                   : "[S]\nFILE .\\SMALL.DAT 100\nFILE .\\BIG.DAT 200000\n"),
              0);
    ClearLog();
    EXPECT_EQ(CreateStep(slot_, "S", 0), 0);
    const std::string failed = small ? "\\KX\\TWO.DAT" : "\\KX\\BIG.DAT";
    EXPECT_TRUE(LogHas(Message(45, 3u, failed) + Message(123, 3u, failed))) << Log();
    EXPECT_FALSE(LogHas("Test files created.\n"));
  }
}

TEST_F(TreeCycleTest, LogLinesOfTheSteps) {
  ASSERT_GE(OpenDefinition("[S]\nDIR .\\D\nFILE .\\D\\F.DAT 10\nSPARSE .\\S.DAT 1K\n"), 0);
  ASSERT_EQ(CreateStep(slot_, "S", 0), 1);
  // The whole log is compared, so an extra line, another order or a lost trailing space fails the
  // test.
  EXPECT_EQ(Log(),
            "   Creating test directory:  \\KX\\D \n"
            "   Creating test file:  \\KX\\D\\F.DAT \n"
            "   Creating sparse file:  \\KX\\S.DAT \n"
            "Test files created.\n");
  ClearLog();
  ASSERT_EQ(VerifyStep(slot_, "S", 0), 1);
  // The verify step differs from the create step in its wording: the directory line has no space
  // at its end, and the sparse file is called a test file.
  EXPECT_EQ(Log(),
            "Verifying the test files:\n"
            "   Verifying test directory:  \\KX\\D\n"
            "   Verifying test file:  \\KX\\D\\F.DAT \n"
            "   Verifying test file:  \\KX\\S.DAT \n"
            "Test files verified.\n");
}

}  // namespace

namespace {

// The definition file that ships builds and verifies both of its sections
// side by side in one test directory, and cleanup removes it all.
TEST_F(TreeCycleTest, ShippedLocalDefinitionFileBuildsAndVerifies) {
  // The file's name and, below, those of its sections are taken from the message file, so the test
  // uses the same texts as that file holds.
  const std::string text =
      ReadHostFile(testsupport::SourceDir() + "/data/defs/" + msgfile::GetMessage(332));
  ASSERT_FALSE(text.empty());
  ASSERT_GE(OpenDefinition(text), 0);
  std::string sections[2];
  for (int i = 0; i < 2; ++i) sections[i] = msgfile::GetMessage(i == 0 ? 183 : 69);
  for (const std::string& section : sections) {
    SCOPED_TRACE(section);
    // The files of the first section are still there when the second is created. A name used by
    // both would stop the step, as an existing file does.
    ASSERT_EQ(CreateStep(slot_, section.c_str(), 0), 1) << Log();
    ASSERT_EQ(VerifyStep(slot_, section.c_str(), 0), 1) << Log();
  }
  // 32 MiB and 64 MiB of content, each with the 4-byte header on top.
  EXPECT_EQ(FileSize(Host("DIR1/DIR2/DIR3/M32.DAT")), 32u * 1048576 + 4);
  EXPECT_EQ(FileSize(Host("DIR1/DIR2/SPARSE64.DAT")), 64u * 1048576 + 4);
  uint8_t attributes = 0;
  ASSERT_EQ(dos::GetAttributes("C:\\KX\\LOWER.DAT", &attributes), dos::kOk);
  EXPECT_EQ(attributes, dos::kAttrHidden | dos::kAttrArchive);
  ASSERT_EQ(dos::GetAttributes("C:\\KX\\TAB.DAT", &attributes), dos::kOk);
  EXPECT_EQ(attributes, dos::kAttrSystem | dos::kAttrArchive);
  // Cleanup has to remove the test root as well, not just what the two sections put into it.
  ASSERT_EQ(Cleanup(1), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/KX"));
}

}  // namespace

namespace {

// With the screen services running on a memory driver.
class TreeOnScreenTest : public TreeTest {
 public:
  void StartScreenOnMemory() {
    auto driver = std::make_unique<screen::MemoryDriver>();
    // The plain pointer is taken before the move hands the driver over to the screen code. The
    // test keeps it to queue keys and does not own it.
    driver_ = driver.get();
    screen::UseScreenDriverForTest(std::move(driver));
    ASSERT_EQ(screen::StartScreen(0, 1, 2, 4, "KELVADEX.HEP"), 0);
  }
  void TearDown() override {
    // The screen ends first, while the operator, the message files and DOS are still set up; the
    // base class then takes those down.
    screen::EndScreen();
    TreeTest::TearDown();
  }
  screen::MemoryDriver* driver_ = nullptr;
};

TEST_F(TreeOnScreenTest, EscapeBetweenEntriesAbortsTheSteps) {
  StartScreenOnMemory();
  ASSERT_GE(OpenDefinition("[S]\nFILE .\\A.DAT 1\nFILE .\\B.DAT 1\n"), 0);
  // Queued before the step starts, so the poll ahead of the first entry finds it and not even
  // A.DAT is made.
  driver_->QueueKeys({screen::Key{true, screen::kKeyEscape}});
  EXPECT_EQ(CreateStep(slot_, "S", 0), 309);
  EXPECT_FALSE(std::filesystem::exists(Host("A.DAT")));
  EXPECT_FALSE(LogHas("Test files created.\n"));
  // With no key waiting the same step now runs to its end, which also shows that the Escape was
  // used up and left no lasting abort.
  ASSERT_EQ(CreateStep(slot_, "S", 0), 1);
  ClearLog();
  driver_->QueueKeys({screen::Key{true, screen::kKeyEscape}});
  EXPECT_EQ(VerifyStep(slot_, "S", 0), 309);
  // The heading is written before the first poll, so it is all the log holds.
  EXPECT_EQ(Log(), "Verifying the test files:\n");
}

TEST_F(TreeOnScreenTest, EntryThatStopsTheStepEndsTheProgram) {
  // The block runs in a child process, which starts its own screen there. The step must end that
  // process with code 1; if CreateStep returned, the exit(0) behind it would give the wrong code
  // and fail the test.
  EXPECT_EXIT(
      {
        StartScreenOnMemory();
        OpenDefinition("[S]\nDIR .\\D\nSPACE .\\NONE 400\n");
        // Two keys the abort polls of the two entries take, one for the box.
        driver_->QueueKeys({screen::Key{true, screen::kKeyEnter},
                            screen::Key{true, screen::kKeyEnter},
                            screen::Key{true, screen::kKeyEnter}});
        CreateStep(slot_, "S", 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  // The child works on the same host directory, so what it made can be seen from here.
  EXPECT_TRUE(std::filesystem::exists(Host("D")));  // made before the entry
}

}  // namespace

}  // namespace testtree
