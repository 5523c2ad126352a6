/*
 * Exercises the fault-injecting drive through the public DOS calls, mounted as D: over the test
 * workstation's root directory. Each test arms faults through the raw pointer faults_, makes DOS
 * or stream calls, then checks the returned errors, the call counts or the files left on the host.
 * Because the drive writes into the workstation's directory, ws_.Host finds the same files that
 * were created on D:.
 */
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
    // The pointer is taken before the move; the drive table then owns the drive, so faults_ is
    // valid only while D: stays mounted.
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
  // The failed call counts too, but its block never reached the file: 4 calls, 3 blocks, 1536
  // bytes.
  EXPECT_EQ(faults_->Calls(Op::kWrite), 4);
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(testsupport::ReadHostFile(ws_.Host("F")).size(), 3u * 512);
}

// A write limit shared by every file: the write that passes it is cut to what
// fits, or refused whole with disk full; later writes get nothing.
TEST_F(FaultDriveTest, WriteLimitCutsOrRefusesTheWriteThatPassesIt) {
  for (const bool short_writes : {true, false}) {
    SCOPED_TRACE(short_writes ? "short writes" : "disk full");
    // Arms a fresh 700 bytes for each pass, replacing what the previous pass used up.
    faults_->LimitWrites(700, short_writes);
    int a, b;
    ASSERT_EQ(dos::Create("D:\\A", 0, &a), 0);
    ASSERT_EQ(dos::Create("D:\\B", 0, &b), 0);
    char block[512] = {};
    uint32_t put = 0;
    EXPECT_EQ(dos::Write(a, block, sizeof block, &put), 0);
    EXPECT_EQ(put, 512u);
    put = 0;
    const uint16_t over = dos::Write(b, block, sizeof block, &put);
    EXPECT_EQ(over, short_writes ? 0 : dos::kHandleDiskFull);
    if (short_writes) {
      // 700 less the 512 already written to A.
      EXPECT_EQ(put, 188u);
    }
    // A value no write here would report, so that the 0 expected below must come from the call.
    put = 99;
    const uint16_t after = dos::Write(a, block, 1, &put);
    EXPECT_EQ(after, short_writes ? 0 : dos::kHandleDiskFull);
    if (short_writes) {
      EXPECT_EQ(put, 0u);
    }
    EXPECT_EQ(dos::Close(a), 0);
    EXPECT_EQ(dos::Close(b), 0);
    EXPECT_EQ(testsupport::ReadHostFile(ws_.Host("A")).size(), 512u);
    EXPECT_EQ(testsupport::ReadHostFile(ws_.Host("B")).size(), short_writes ? 188u : 0u);
  }
}

TEST_F(FaultDriveTest, FailuresReachStreamsAndPathServices) {
  // Every write fails from here on, yet the test looks for the error only at CloseStream.
  faults_->FailFrom(Op::kWrite, 1, dos::kHandleDiskFull);
  dos::Stream* s = dos::OpenStream("D:\\LOG", "w");
  ASSERT_NE(s, nullptr);
  dos::StreamPuts("line\n", s);
  EXPECT_EQ(dos::CloseStream(s), dos::kHandleDiskFull);
  faults_->FailNth(Op::kMakeDirectory, 1, dos::kAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("D:\\X"), dos::kAccessDenied);
  // The plan was for one call. That this succeeds also shows the failed call created nothing.
  EXPECT_EQ(dos::MakeDirectory("D:\\X"), 0);
  faults_->SetFreeSpace({10, 20, 8, 512});
  dos::DiskFree f;
  // Drive 4 is D: here, counted from 1, while MountDrive counts from 0 and took 3.
  ASSERT_EQ(dos::GetDiskFree(4, &f), 0);
  EXPECT_EQ(f.available_clusters, 10u);
  // Without this the FailFrom plan would still be active and the second stream would fail as well.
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
  // The 3 bytes are still in the handle's buffer, so the drive has seen no write and the plan is
  // unused until Close writes them out.
  EXPECT_EQ(faults_->Calls(Op::kWrite), 0);
  EXPECT_EQ(dos::Close(h), dos::kGeneralFailure);
}

}  // namespace
