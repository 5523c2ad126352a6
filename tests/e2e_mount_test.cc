// Whole test runs on a file server target where the product works through
// the file server: a real tessarad, a real txmount of its volume SYS logged
// in as the run's user, and kelvadex under the script driver; the product
// (tar) runs in the mount, so the server's sharing, rights and limits apply
// to it as they do on a workstation, and a second user's mount is bound by
// its trustee assignments and the inherited rights masks.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/message_texts.h"
#include "tests/support/products.h"
#include "tests/support/server_target.h"
#include "tests/support/tessarad_process.h"

namespace {

using testsupport::LogMatches;
using testsupport::TxmountProcess;

const testsupport::MessageTexts& T() { return testsupport::Texts(); }

using testsupport::kTarXattrs;

class MountedTarget : public testsupport::ServerTargetTest {
 protected:
  MountedTarget() : ServerTargetTest("Tessara File Server v3.12") {}
  void SetUp() override {
    if (std::string why = TxmountProcess::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ServerTargetTest::SetUp();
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
  const int verdict = BackUpAndRestore(TarBackup(), TarRestore());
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

// A second user of the server, READER, with a txmount of SYS of its own:
// READER's grant on the volume's root is taken away and `rights` given on
// `path` in its place.
class MountedRights : public MountedTarget {
 protected:
  static constexpr char kReader[] = "READER";
  static constexpr char kReaderPassword[] = "reader-password-1";
  MountedRights() { more_users_ = {{kReader, kReaderPassword}}; }

  void MountReader(const std::string& path, const std::string& rights) {
    ASSERT_EQ(server_.Trustee({"remove", kReader, "SYS:"}), 0) << server_.Output();
    ASSERT_EQ(server_.Trustee({"add", kReader, path, rights}), 0) << server_.Output();
    const std::string file = config_.Sub("reader.password");
    testsupport::WriteHostFile(file, std::string(kReaderPassword) + "\n");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    reader_ = std::make_unique<TxmountProcess>(server_, kReader, file);
    ASSERT_TRUE(reader_->Start()) << reader_->Output() << server_.Output();
  }
  std::string Reader(const std::string& relative) const {
    return reader_->Mountpoint() + "/" + relative;
  }
  // The errno of opening `path` with `flags` (0 when it opened).
  static int OpenError(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  }

  std::unique_ptr<TxmountProcess> reader_;
};

// Read and file scan on a directory: the user reads what is there and can
// make, change and remove nothing; given create, the same user creates.
TEST_F(MountedRights, AUserWithoutWriteRightsCannotCreate) {
  ASSERT_EQ(mkdir(Mount("PUB").c_str(), 0755), 0);
  testsupport::WriteHostFile(Mount("PUB/READ.ME"), "for everyone");
  MountReader("SYS:\\PUB", "RF");
  if (HasFatalFailure()) return;
  EXPECT_EQ(testsupport::ReadHostFile(Reader("PUB/READ.ME")), "for everyone");
  const std::string pub = Reader("PUB");
  const struct {
    const char* what;
    int error;  // errno of the attempt, 0 when it succeeded
  } refused[] = {
      {"create a file", OpenError(pub + "/NEW.DAT", O_WRONLY | O_CREAT | O_EXCL)},
      {"make a directory", mkdir((pub + "/SUB").c_str(), 0755) == 0 ? 0 : errno},
      {"write a file", OpenError(pub + "/READ.ME", O_WRONLY)},
      {"remove a file", unlink((pub + "/READ.ME").c_str()) == 0 ? 0 : errno},
  };
  for (const auto& r : refused) EXPECT_EQ(r.error, EACCES) << r.what;
  EXPECT_FALSE(std::filesystem::exists(Volume("PUB/NEW.DAT")));
  EXPECT_FALSE(std::filesystem::exists(Volume("PUB/SUB")));
  EXPECT_EQ(testsupport::ReadHostFile(Volume("PUB/READ.ME")), "for everyone");

  // The rights bind as they are now: with create, the file is made.
  ASSERT_EQ(server_.Trustee({"add", kReader, "SYS:\\PUB", "RFC"}), 0) << server_.Output();
  EXPECT_EQ(OpenError(pub + "/NEW.DAT", O_WRONLY | O_CREAT | O_EXCL), 0);
  EXPECT_TRUE(std::filesystem::exists(Volume("PUB/NEW.DAT")));
}

// A directory whose inherited rights mask lets only file scan through keeps
// a user with read on the whole volume out of its files. A product that
// keeps the mask through the mount gives that back; one that loses it lets
// the user read them.
TEST_F(MountedRights, ARestoreThatLosesAMaskChangesWhatAUserMayDo) {
  MountReader("SYS:", "RF");
  if (HasFatalFailure()) return;
  const struct {
    const char* product;
    std::string tar;
    int reader_open;  // errno of the user's open after the restore
  } cases[] = {
      {"tar keeping extended attributes", kTarXattrs, EACCES},
      {"plain tar", "tar", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    std::filesystem::remove_all(Mount("PRIV"));
    ASSERT_EQ(mkdir(Mount("PRIV").c_str(), 0755), 0);
    testsupport::WriteHostFile(Mount("PRIV/SECRET.DAT"), "kept in");
    ASSERT_EQ(setxattr(Mount("PRIV").c_str(), "user.tessara.rights_mask", "0x0040", 6, 0), 0)
        << std::strerror(errno);
    ASSERT_EQ(OpenError(Reader("PRIV/SECRET.DAT"), O_RDONLY), EACCES);

    const std::string line = "cd '" + mount_->Mountpoint() + "' && " + c.tar + " -cpf '" +
                             Archive() + "' PRIV && rm -rf PRIV && " + c.tar + " -xpf '" +
                             Archive() + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line << mount_->Output();
    ASSERT_EQ(testsupport::ReadHostFile(Volume("PRIV/SECRET.DAT")), "kept in");
    EXPECT_EQ(OpenError(Reader("PRIV/SECRET.DAT"), O_RDONLY), c.reader_open);
  }
}

}  // namespace
