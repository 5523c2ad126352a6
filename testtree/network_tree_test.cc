// The create and verify steps on a network drive of a real server in the
// test's process, with another station (a second connection, drive G:)
// changing the tree between them: each change is reported as it is on a
// server that answers every DOS call with its own request.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fsclient/drive_testing.h"
#include "fsclient/network_drive.h"
#include "fsclient/remote_client.h"
#include "server/test_server.h"
#include "testtree/create.h"
#include "testtree/tree_testing.h"
#include "testtree/verify.h"

namespace testtree {

namespace {

using treetest::TreeTest;

constexpr int kF = 5, kG = 6;  // drive numbers, 0 = A

// Line numbers matter to the reports. BIG.DAT is longer than a test file
// read with its search, HUGE.DAT longer than a handle's buffer (written
// partly behind, partly with its finish).
constexpr const char* kTree =
    "[S]\n"                          // 1
    "FILE   .\\A.DAT     100\n"       // 2
    "FILE   .\\B.DAT     100\n"       // 3
    "FILE   .\\C.DAT     100 READONLY\n"  // 4
    "FILE   .\\BIG.DAT   70000\n"     // 5
    "FILE   .\\LAST.DAT  10\n"        // 6
    "FILE   .\\HUGE.DAT  300000 HIDDEN\n";  // 7

class NetworkTreeTest : public TreeTest, public ::testing::WithParamInterface<uint16_t> {
 public:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    fsclient::MountStation(client_, srv_, 1, kF);
    fsclient::MountStation(client_, srv_, 2, kG);
  }
  void TearDown() override {
    dos::SetCurrentDrive(2);
    dos::MountDrive(kF, nullptr);
    dos::MountDrive(kG, nullptr);
    TreeTest::TearDown();
  }
  // The steps run on F:, as on a drive of the workstation.
  void EnterF() {
    std::strcpy(runlog::g_settings.current_directory, "F:\\");
    ASSERT_EQ(dos::SetCurrentDrive(kF), dos::kOk);
    ASSERT_EQ(dos::ChangeDirectory("\\"), dos::kOk);
  }
  // Overwrites `bytes` at `offset` of a file through the other station.
  static void WriteOther(const char* path, uint32_t offset, const std::string& bytes) {
    int h = -1;
    ASSERT_EQ(dos::Open(path, dos::kAccessReadWrite | dos::kShareDenyNone, &h), dos::kOk);
    uint32_t pos = 0, put = 0;
    ASSERT_EQ(dos::Seek(h, offset, dos::kSeekSet, &pos), dos::kOk);
    ASSERT_EQ(dos::Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &put), dos::kOk);
    ASSERT_EQ(dos::Close(h), dos::kOk);
  }

  server::TestServer srv_{server::TestServer::UpToVersion(GetParam())};
  fsclient::RemoteFileServerClient client_;
  int held_ = -1;
};

TEST_P(NetworkTreeTest, ChangesOfAnotherStationAreReported) {
  ASSERT_EQ(client_.SessionOf(1)->protocol_version(), GetParam());
  struct Case {
    const char* name;
    std::function<void(NetworkTreeTest*)> change;
    std::string report;  // empty: the tree verifies
  };
  const Case cases[] = {
      {"nothing changed", [](NetworkTreeTest*) {}, ""},
      {"one byte changed", [](NetworkTreeTest*) { WriteOther("G:\\KX\\A.DAT", 50, "?"); },
       Message(119, 2u, "\\KX\\A.DAT") + Message(305)},
      {"deleted and made again with other bytes",
       [](NetworkTreeTest*) {
         ASSERT_EQ(dos::Delete("G:\\KX\\B.DAT"), dos::kOk);
         int h = -1;
         ASSERT_EQ(dos::Create("G:\\KX\\B.DAT", 0, &h), dos::kOk);
         const std::string other(104, 'x');
         uint32_t put = 0;
         ASSERT_EQ(dos::Write(h, other.data(), 104, &put), dos::kOk);
         ASSERT_EQ(dos::Close(h), dos::kOk);
       },
       Message(119, 3u, "\\KX\\B.DAT") + Message(305) + "100\n" + Message(306)},
      {"deleted",
       [](NetworkTreeTest*) {
         ASSERT_EQ(dos::SetAttributes("G:\\KX\\C.DAT", 0), dos::kOk);
         ASSERT_EQ(dos::Delete("G:\\KX\\C.DAT"), dos::kOk);
       },
       Message(118, 4u, "\\KX\\C.DAT") + Message(305) + "present\n"},
      {"read-only cleared",
       [](NetworkTreeTest*) { ASSERT_EQ(dos::SetAttributes("G:\\KX\\C.DAT", 0), dos::kOk); },
       Message(122, 4u, "\\KX\\C.DAT")},
      {"date changed",
       [](NetworkTreeTest*) {
         int h = -1;
         ASSERT_EQ(dos::Open("G:\\KX\\LAST.DAT", dos::kAccessRead | dos::kShareDenyNone, &h),
                   dos::kOk);
         ASSERT_EQ(dos::SetFileDateTime(h, 0x5A21, 0x6000), dos::kOk);
         ASSERT_EQ(dos::Close(h), dos::kOk);
       },
       Message(447, 6u, "\\KX\\LAST.DAT")},
      {"held denying reads",
       [](NetworkTreeTest* t) {
         ASSERT_EQ(dos::Open("G:\\KX\\A.DAT", dos::kAccessRead | dos::kShareDenyRead, &t->held_),
                   dos::kOk);
       },
       Message(119, 2u, "\\KX\\A.DAT") + Message(305) + "a readable file\n" + Message(306) +
           "it cannot be opened\n"},
      {"a byte of the long file changed",
       [](NetworkTreeTest*) { WriteOther("G:\\KX\\BIG.DAT", 69000, "?"); },
       Message(119, 5u, "\\KX\\BIG.DAT") + Message(305)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(OpenDefinition(kTree), 0);
    EnterF();
    ASSERT_EQ(dos::MakeDirectory("F:\\KX"), dos::kOk);
    ASSERT_EQ(CreateStep(slot_, "S", 0), 1) << Log();
    c.change(this);
    ClearLog();
    const fsclient::Session::RequestCounts before = client_.SessionOf(1)->requests();
    EXPECT_EQ(VerifyStep(slot_, "S", 0), c.report.empty() ? 1 : 0);
    if (held_ >= 0) dos::Close(held_);
    held_ = -1;
    if (c.report.empty()) {
      EXPECT_TRUE(LogHas("Test files verified.\n")) << Log();
      // Each short file takes one request; the long ones their search,
      // open, reads and close.
      const fsclient::Session::RequestCounts& after = client_.SessionOf(1)->requests();
      EXPECT_EQ(after[fsproto::kReadAtOnce] - before[fsproto::kReadAtOnce],
                GetParam() >= 3 ? 6u : 0u);
      EXPECT_EQ(after[fsproto::kOpen] - before[fsproto::kOpen], GetParam() >= 3 ? 2u : 6u);
    } else {
      EXPECT_TRUE(LogHas(c.report)) << c.report << "\n" << Log();
      EXPECT_TRUE(LogHas("   Verifying test file:  \\KX\\LAST.DAT ")) << Log();
    }
    std::filesystem::remove_all(srv_.volume_dir() + "/KX");
    dos::SetCurrentDrive(2);
    CloseDefinition();
  }
}

INSTANTIATE_TEST_SUITE_P(ServerVersions, NetworkTreeTest, ::testing::Values(3, 2),
                         [](const ::testing::TestParamInfo<uint16_t>& p) {
                           return "Version" + std::to_string(p.param);
                         });

}  // namespace

}  // namespace testtree
