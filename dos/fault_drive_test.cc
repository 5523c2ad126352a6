#include "dos/fault_drive.h"

#include <string>

#include "dos/dos.h"
#include "dos/stream.h"
#include "gtest/gtest.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace {

using Op = dos::FaultDrive::Op;

class FaultDriveTest : public ::testing::Test {
 protected:
  FaultDriveTest() {
    auto drive = std::make_unique<dos::FaultDrive>(dos::MakeLocalBackend(ws_.root()));
    faults_ = drive.get();
    dos::MountDrive(3, std::move(drive));
  }
  testsupport::DosWorkstation ws_;
  dos::FaultDrive* faults_;
};

TEST_F(FaultDriveTest, TheNthWriteFailsWithTheChosenError) {
  int h;
  ASSERT_EQ(dos::Create("D:\\F", 0, &h), 0);
  faults_->FailNth(Op::kWrite, 3, dos::kAccessDenied);
  uint32_t put;
  char block[512] = {};
  EXPECT_EQ(dos::Write(h, block, sizeof block, &put), 0);
  EXPECT_EQ(dos::Write(h, block, sizeof block, &put), 0);
  EXPECT_EQ(dos::Write(h, block, sizeof block, &put), dos::kAccessDenied);
  EXPECT_EQ(dos::Write(h, block, sizeof block, &put), 0);
  EXPECT_EQ(faults_->Calls(Op::kWrite), 4);
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(testsupport::ReadHostFile(ws_.Host("F")).size(), 3u * 512);
}

TEST_F(FaultDriveTest, FailuresReachStreamsAndPathServices) {
  faults_->FailFrom(Op::kWrite, 1, dos::kHandleDiskFull);
  dos::Stream* s = dos::OpenStream("D:\\LOG", "w");
  ASSERT_NE(s, nullptr);
  dos::StreamPuts("line\n", s);
  EXPECT_EQ(dos::CloseStream(s), dos::kHandleDiskFull);
  faults_->FailNth(Op::kMakeDirectory, 1, dos::kAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("D:\\X"), dos::kAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("D:\\X"), 0);
  faults_->SetFreeSpace({10, 20, 8, 512});
  dos::DiskFree f;
  ASSERT_EQ(dos::GetDiskFree(4, &f), 0);
  EXPECT_EQ(f.available_clusters, 10u);
  faults_->Clear();
  s = dos::OpenStream("D:\\LOG", "w");
  dos::StreamPuts("ok\n", s);
  EXPECT_EQ(dos::CloseStream(s), 0);
}

// With buffering back on, a failed write is reported by the write that
// fills the buffer or by the close, never lost.
TEST_F(FaultDriveTest, BufferedWriteFailureIsReportedAtClose) {
  faults_->SetBuffered(true);
  int h;
  ASSERT_EQ(dos::Create("D:\\B", 0, &h), 0);
  faults_->FailNth(Op::kWrite, 1, dos::kGeneralFailure);
  uint32_t put;
  EXPECT_EQ(dos::Write(h, "abc", 3, &put), 0);
  EXPECT_EQ(faults_->Calls(Op::kWrite), 0);
  EXPECT_EQ(dos::Close(h), dos::kGeneralFailure);
}

}  // namespace
