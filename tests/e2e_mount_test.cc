// Whole test runs on a file server target where the product works through
// the file server: a real tessarad, a real txmount of its volume SYS logged
// in as the run's user, and kelvadex under the script driver; the product
// (tar) runs in the mount, so the server's sharing, rights and limits apply
// to it as they do on a workstation.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/message_texts.h"
#include "tests/support/server_target.h"
#include "tests/support/tessarad_process.h"

namespace {

using testsupport::LogMatches;
using testsupport::TxmountProcess;

const testsupport::MessageTexts& T() { return testsupport::Texts(); }

constexpr char kTarXattrs[] = "tar --xattrs --xattrs-include='user.*'";

class MountedTarget : public testsupport::ServerTargetFixture {
 protected:
  MountedTarget() : ServerTargetFixture("Tessara File Server v3.12") {}
  void SetUp() override {
    if (std::string why = TxmountProcess::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ServerTargetFixture::SetUp();
    if (HasFatalFailure()) return;
    mount_ =
        std::make_unique<TxmountProcess>(server_, kUser, config_.Sub(server_.name() + ".password"));
    ASSERT_TRUE(mount_->Start()) << mount_->Output() << server_.Output();
    product_dir_ = mount_->Mountpoint();
  }
  std::string Mount(const std::string& relative) const {
    return mount_->Mountpoint() + "/" + relative;
  }

  std::unique_ptr<TxmountProcess> mount_;
};

TEST_F(MountedTarget, TarKeepingExtendedAttributesThroughTheMountPasses) {
  StartRun({"<Space>", "<Down>", "<Space>"});
  ASSERT_TRUE(std::filesystem::exists(Mount("K1/DIR1/DIR2/DIR3/M1.DAT")));
  // --sparse: the server tells the space the sparse files take, so a hole
  // the restore writes out would fail the run.
  const int verdict =
      BackUpAndRestore(kTarXattrs + std::string(" --sparse -cpf ") + Archive() + " K1",
                       kTarXattrs + std::string(" -xpf ") + Archive());
  EXPECT_EQ(verdict, 147) << RunLog() << mount_->Output();
  Leave();
  const std::string log = RunLog();
  for (int difference : {118, 119, 120, 122, 130, 134, 141, 153}) {
    EXPECT_FALSE(LogMatches(log, T().Pattern(difference))) << difference << "\n" << log;
  }
}

// With the open files category, the files Kelvadex holds open through the
// server with deny-read (or deny-all) are refused to the product in the
// mount; deny-write lets it read.
TEST_F(MountedTarget, ProductReadingAHeldDenyReadFileIsRefused) {
  StartRun({"<Down>", "<Down>", "<Space>"});
  const std::string errors = backup_.Sub("errors");
  Product("tar -cpf " + Archive() + " K1 2>'" + errors + "' || true");
  const std::string said = testsupport::ReadHostFile(errors);
  for (const char* held : {"R-DR.DAT", "R-DA.DAT", "W-DA.DAT", "RW-DA.DAT"}) {
    EXPECT_THAT(said, ::testing::HasSubstr(std::string("K1/OPEN/") + held +
                                           ": Cannot open: Permission denied"))
        << said;
  }
  for (const char* readable : {"R-DW.DAT", "R-NONE.DAT", "PLAIN.DAT"}) {
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr(readable))) << said;
  }
  ASSERT_TRUE(s_->Send("<Alt-F10>"));
  ASSERT_TRUE(s_->WaitFor("Do you want to end the program now?")) << s_->Describe();
  ASSERT_TRUE(s_->Send({"<Home>", "<Enter>"}));
  EXPECT_EQ(s_->WaitExit(), 0) << s_->Describe();
}

// A space limit set through the mount binds writes through the mount: the
// write that would pass it fails with ENOSPC and leaves nothing of itself.
TEST_F(MountedTarget, WritePastASpaceLimitFails) {
  ASSERT_EQ(mkdir(Mount("LIM").c_str(), 0755), 0);
  ASSERT_EQ(setxattr(Mount("LIM").c_str(), "user.tessara.space_limit", "4096", 4, 0), 0)
      << std::strerror(errno);
  const int fd = open(Mount("LIM/F.DAT").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string block(3000, 'x');
  EXPECT_EQ(write(fd, block.data(), block.size()), 3000);
  // The kernel hands the write over in pieces of its pages; the server takes
  // those that fit and refuses the first that does not, whole: the write is
  // short, as on a full disk, and the next one fails.
  const ssize_t some = write(fd, block.data(), block.size());
  EXPECT_LT(some, 3000);
  EXPECT_EQ(write(fd, block.data(), block.size()), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(ftruncate(fd, 5000), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(std::filesystem::file_size(Volume("LIM/F.DAT")), 3000u + std::max<ssize_t>(some, 0));
  EXPECT_LE(std::filesystem::file_size(Volume("LIM/F.DAT")), 4096u);
}

}  // namespace
