// The server's answers when the host fails under it, through the host seam
// (server/host_testing.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "dos/dos.h"
#include "server/host_testing.h"
#include "server/session_testing.h"
#include "tests/support/tempdir.h"

namespace server {
namespace {

class HostFaultTest : public SessionTest {
 protected:
  uint32_t Create(const std::string& path) {
    uint32_t id = 0;
    EXPECT_EQ(Open(path, 2, 1, &id), 0);
    return id;
  }
  FaultyHost host_;
};

TEST_F(HostFaultTest, AFailingWriteIsReportedAndChangesNothing) {
  const uint32_t id = Create("SYS:F.DAT");
  uint32_t written = 0;
  ASSERT_EQ(Write(id, 0, "first", &written), 0);
  struct Case {
    int err;
    uint16_t code;
  } const cases[] = {
      {ENOSPC, dos::kHandleDiskFull},
      {EDQUOT, dos::kHandleDiskFull},
      {EIO, dos::kGeneralFailure},
  };
  for (const Case& c : cases) {
    host_.Fail(FaultyHost::kPwrite, c.err);
    written = 99;
    EXPECT_EQ(Write(id, 0, "second", &written), c.code) << c.err;
    EXPECT_EQ(written, 99u) << "no count comes with a refusal";
  }
  EXPECT_EQ(host_.failed(), 3);
  EXPECT_EQ(testsupport::ReadHostFile(Host("F.DAT")), "first");
  // The fault was once: the connection and the file go on.
  ASSERT_EQ(Write(id, 5, "+", &written), 0);
  EXPECT_EQ(testsupport::ReadHostFile(Host("F.DAT")), "first+");
  // Setting the size is a write too.
  host_.Fail(FaultyHost::kFtruncate, ENOSPC);
  EXPECT_EQ(Write(id, 100, "", &written), dos::kHandleDiskFull);
  EXPECT_EQ(testsupport::ReadHostFile(Host("F.DAT")), "first+");
}

TEST_F(HostFaultTest, AFailingStatIsReported) {
  const uint32_t id = Create("SYS:F.DAT");
  host_.Fail(FaultyHost::kFstat, EIO);
  EXPECT_EQ(FileOp(fsproto::kGetFileSize, id), dos::kGeneralFailure);
  host_.Fail(FaultyHost::kFstat, EACCES);
  EXPECT_EQ(FileOp(fsproto::kGetFileDateTime, id), dos::kAccessDenied);
  std::string reply;
  ASSERT_EQ(FileOp(fsproto::kGetFileSize, id, nullptr, &reply), 0);
  EXPECT_EQ(fsproto::Reader(reply).U32(), 0u);

  // The status of a file just created cannot be read: the open is refused
  // and leaves no file behind.
  uint32_t other = 0;
  host_.Fail(FaultyHost::kFstat, EIO);
  EXPECT_EQ(Open("SYS:NEW.DAT", 2, 1, &other), dos::kAccessDenied);
  struct stat st;
  EXPECT_NE(lstat(Host("NEW.DAT").c_str(), &st), 0);
  // A directory on the way that cannot be looked at leads nowhere.
  ASSERT_EQ(PathOp(fsproto::kMakeDirectory, "SYS:D"), 0);
  host_.Fail(FaultyHost::kFstatAt, EIO);
  EXPECT_EQ(Open("SYS:D\\X.DAT", 0, 0, &other), dos::kPathNotFound);
}

}  // namespace
}  // namespace server
