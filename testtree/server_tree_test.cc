// Create and verify steps on a server target: the files are made through DOS
// (here a local drive) and their attribute words and metadata through the
// file-server operations (here the in-memory file server, which holds the
// same names).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fsclient/fake_fileserver.h"
#include "testtree/create.h"
#include "testtree/tree_testing.h"
#include "testtree/verify.h"

namespace testtree {

namespace {

using treetest::TreeTest;

// The packed DOS date sits in the high word: years since 1980 from bit 9, the month from bit 5,
// the day below. 1999 - 1980 gives 19.
constexpr uint32_t kDate = ((19u << 9) | (2u << 5) | 3u) << 16;  // Feb 3 1999
// DOS time counts seconds in steps of two, so 15 stands for 30.
constexpr uint32_t kTime = (10u << 11) | (20u << 5) | 15u;       // 10:20:30

constexpr const char* kSection =
    "[S]\n"
    "DIR    .\\D       HIDDEN LEVEL1 LEVEL2\n"  // 2
    "FILE   .\\F.DAT   10 READONLY\n"           // 3
    "FILE   .\\X.DAT   10 FLAG8\n"              // 4: accepted unchecked
    "SPACE  .\\D       400\n"                   // 5
    "RIGHTS .\\D       +r +w +S\n"              // 6
    "CDATE  .\\F.DAT   Feb 3 1999\n"            // 7
    "CTIME  .\\F.DAT   10:20:30\n";             // 8

class ServerTreeTest : public TreeTest {
 public:
  // The base class makes C:\KX on the host. The same names are added to the fake server here,
  // because the steps create files through DOS but look up their server records by path.
  void SetUp() override {
    TreeTest::SetUp();
    fake_.AddServerDrive(3, "SYS:", "SYS:");
    fake_.current_drive = 3;
    // These three settings replace the local target that the base SetUp describes, so they must
    // follow it.
    runlog::g_settings.local_dos_version = 0;
    runlog::g_settings.server_version = 312;
    std::strcpy(runlog::g_settings.test_root_path, "SYS:KX");
    fake_.AddDirectory("SYS:\\KX");
    fake_.AddDirectory("SYS:\\KX\\D");
    fake_.AddFile("SYS:\\KX\\F.DAT", 0x20);
    fake_.AddFile("SYS:\\KX\\X.DAT", 0x20);
  }
  fsproto::EntryInfo& Entry(const char* path) { return fake_.At(path).entry; }

  fsclient::FakeFileServer fake_;
  // Declared after fake_, whose address it holds, so it is also destroyed first.
  fsclient::FakeFileServerScope scope_{&fake_};
};

TEST_F(ServerTreeTest, KeywordsAndMetadataReachTheServer) {
  ASSERT_GE(OpenDefinition(kSection), 0);
  ASSERT_EQ(CreateStep(slot_, "S", 0), 1) << Log();
  // 0x10 is the directory bit and 0x2 HIDDEN; LEVEL1 and LEVEL2 together give 0x300, which the
  // reports below print as LEVEL3.
  EXPECT_EQ(Entry("SYS:\\KX\\D").attributes, 0x10u | 0x2u | 0x300u);
  // The limit is stored in units of four: 400 / 4 = 100. In the next test a stored 99 is reported
  // as 396.
  EXPECT_EQ(Entry("SYS:\\KX\\D").maximum_space, 100u);
  // R and W make up 0x0003 and S adds 0x0100.
  EXPECT_EQ(Entry("SYS:\\KX\\D").inherited_rights_mask, 0x0103);
  // READONLY is 0x1 and ARCHIVE 0x20; the remaining 0x60000 is what the reports print as FLAG40000
  // and FLAG20000.
  EXPECT_EQ(Entry("SYS:\\KX\\F.DAT").attributes, 0x60021u);
  // CDATE and CTIME each fill one half of the same field, so the second entry must keep what the
  // first one wrote.
  EXPECT_EQ(Entry("SYS:\\KX\\F.DAT").creation_date_time, kDate | kTime);
  EXPECT_TRUE(LogHas("   Setting directory space limitations of \\KX\\D\n"));
  EXPECT_TRUE(LogHas("   Changing creation time for \\KX\\F.DAT\n"));

  ClearLog();
  EXPECT_EQ(VerifyStep(slot_, "S", 0), 1) << Log();
  EXPECT_TRUE(LogHas("   Verifying inherited rights mask for \\KX\\D\n"));
}

TEST_F(ServerTreeTest, EachServerDifferenceIsReported) {
  struct Case {
    const char* name;
    std::function<void(ServerTreeTest*)> change;
    std::string report;
  };
  // A date or time case zeroes just one half of the field, so the report has to name the line of
  // that half: 7 for CDATE, 8 for CTIME.
  const Case cases[] = {
      {"space limit", [](ServerTreeTest* t) { t->Entry("SYS:\\KX\\D").maximum_space = 99; },
       Message(130, 5u, "\\KX\\D") + Message(305) + "400 bytes\n" + Message(306) +
           "396 bytes\n"},
      {"rights mask",
       [](ServerTreeTest* t) { t->Entry("SYS:\\KX\\D").inherited_rights_mask = 0x0003; },
       Message(134, 6u, "\\KX\\D") + Message(305)},
      // (the found mask, in full)
      {"rights mask stated",
       [](ServerTreeTest* t) { t->Entry("SYS:\\KX\\D").inherited_rights_mask = 0x0003; },
       Message(306) + "RW------ (0003)\n"},
      {"creation date",
       [](ServerTreeTest* t) { t->Entry("SYS:\\KX\\F.DAT").creation_date_time = kTime; },
       Message(141, 7u, "\\KX\\F.DAT") + Message(305)},
      {"creation time",
       [](ServerTreeTest* t) { t->Entry("SYS:\\KX\\F.DAT").creation_date_time = kDate; },
       Message(153, 8u, "\\KX\\F.DAT") + Message(305)},
      {"directory attributes",
       [](ServerTreeTest* t) { t->Entry("SYS:\\KX\\D").attributes = 0x10 | 0x300; },
       Message(122, 2u, "\\KX\\D") + Message(305) + "HIDDEN LEVEL3\n" + Message(306) +
           "LEVEL3\n"},
      {"file attributes", [](ServerTreeTest* t) { t->Entry("SYS:\\KX\\F.DAT").attributes = 0x20; },
       Message(122, 3u, "\\KX\\F.DAT") + Message(305) + "READONLY FLAG40000 FLAG20000 ARCHIVE\n" +
           Message(306) + "ARCHIVE\n"},
  };
  ASSERT_GE(OpenDefinition(kSection), 0);
  ASSERT_EQ(CreateStep(slot_, "S", 0), 1) << Log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is created once for all cases. Putting the saved nodes back after each one keeps a
    // change from showing up in the next case's report.
    const fsclient::FakeFileServer saved = fake_;
    c.change(this);
    ClearLog();
    EXPECT_EQ(VerifyStep(slot_, "S", 0), 0);
    EXPECT_TRUE(LogHas(c.report)) << c.report << "\n" << Log();
    fake_.nodes = saved.nodes;
  }
  // The FLAG8 file is accepted even when it is gone.
  ASSERT_EQ(dos::Delete("C:\\KX\\X.DAT"), dos::kOk);
  ClearLog();
  EXPECT_EQ(VerifyStep(slot_, "S", 0), 1) << Log();
}

TEST_F(ServerTreeTest, DirectoryKeywordsCountInTheOpenFilesPasses) {
  ASSERT_GE(OpenDefinition("[S]\nDIR .\\D HIDDEN\nFILE .\\F.DAT 10 READONLY\n"), 0);
  ASSERT_EQ(CreateStep(slot_, "S", 256), 1) << Log();
  // Directory bit 0x10 plus HIDDEN 0x2.
  EXPECT_EQ(Entry("SYS:\\KX\\D").attributes, 0x12u);
  EXPECT_EQ(Entry("SYS:\\KX\\F.DAT").attributes, 0x20u);  // file keywords: plain pass only
  // Verifying with the same pass number must not expect READONLY on F.DAT, since the create step
  // left it off.
  EXPECT_EQ(VerifyStep(slot_, "S", 256), 1) << Log();
}

}  // namespace

}  // namespace testtree
