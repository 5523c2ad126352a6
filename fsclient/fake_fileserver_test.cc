/*
 * Exercises the free file-server operations, first with no client installed and then against an
 * in-memory fake. A scope object puts the fake behind the operations, so setup and final checks go
 * to the fake while the steps under test go through the free functions. The tree test is
 * order-dependent: later steps use the handles, scan position and attributes left by earlier ones.
 */
#include "fsclient/fake_fileserver.h"

#include <gtest/gtest.h>

namespace {

TEST(FileServerOperations, FailWithoutAnInstalledClient) {
  // The client pointer is process-wide, so it is cleared explicitly; the 7 then shows that a
  // failed call leaves its out-parameter alone.
  fsclient::SetFileServerClient(nullptr);
  uint16_t conn = 7;
  EXPECT_EQ(fsclient::GetDefaultConnection(&conn), fsproto::kFsNoClient);
  EXPECT_EQ(conn, 7);
}

TEST(FakeFileServer, WalksATreeAsTheCleanupDoes) {
  fsclient::FakeFileServer fake;
  fsclient::FakeFileServerScope scope(&fake);
  fake.AddServerDrive(6, "SYS:", "SYS:\\TEST");
  fake.AddDirectory("SYS:\\TEST");
  fake.AddDirectory("SYS:\\TEST\\AB", fsproto::kEntryHidden);
  fake.AddFile("SYS:\\TEST\\AB\\F1.DAT", fsproto::kEntryReadOnly | fsproto::kEntryHidden);
  fake.AddFile("SYS:\\TEST\\AB\\F2.DAT");

  uint16_t conn = 0, base = 9;
  char rel[256];
  // Drive 6 is F (1 is A). F:AB has no leading backslash, so it resolves against the drive's
  // current directory, SYS:\TEST.
  ASSERT_EQ(fsclient::ParsePath("F:AB", &conn, &base, rel), fsproto::kFsOk);
  EXPECT_STREQ(rel, "SYS:\\TEST\\AB");
  EXPECT_EQ(base, 0);

  uint16_t h = 0;
  ASSERT_EQ(fsclient::AllocateDirHandle(conn, 0, "SYS:TEST", &h), fsproto::kFsOk);
  uint32_t seq = 0xFFFFFFFF;
  fsproto::EntryInfo e;
  ASSERT_EQ(fsclient::ScanEntry(conn, h, fsproto::kSearchAnySubdirectory, &seq, "*", &e),
            fsproto::kFsOk);
  EXPECT_STREQ(e.name, "AB");
  EXPECT_EQ(e.attributes, fsproto::kEntryHidden | fsproto::kEntryDirectory);
  // Writing 0 drops the hidden bit, but the directory bit must survive it.
  e.attributes = 0;
  ASSERT_EQ(fsclient::SetEntryInfo(conn, h, 0xFF, seq, fsproto::kChangeAttributes, e),
            fsproto::kFsOk);
  EXPECT_EQ(fake.At("SYS:\\TEST\\AB").entry.attributes, fsproto::kEntryDirectory);
  // seq still marks AB, so the scan resumes after it and finds nothing more.
  EXPECT_EQ(fsclient::ScanEntry(conn, h, fsproto::kSearchAnySubdirectory, &seq, "*", &e),
            fsproto::kFsNoMoreEntries);
  EXPECT_EQ(fsclient::ReleaseDirHandle(conn, h), fsproto::kFsOk);

  ASSERT_EQ(fsclient::AllocateDirHandle(conn, 0, "SYS:\\TEST\\AB", &h), fsproto::kFsOk);
  // Plain-file search skips the hidden file; the read-only one survives erase.
  uint16_t fseq = 0xFFFF;
  fsproto::FileInfo fi;
  ASSERT_EQ(fsclient::ScanFileInfo(conn, h, "*", fsproto::kSearchPlainFiles, &fseq, &fi),
            fsproto::kFsOk);
  EXPECT_STREQ(fi.name, "F2.DAT");
  // kFsOk does not mean that every match is gone: F2 is erased, F1 stays, and the directory delete
  // below is refused.
  EXPECT_EQ(fsclient::EraseFiles(conn, h, "*", fsproto::kSearchFilesHiddenSystem), fsproto::kFsOk);
  EXPECT_TRUE(fake.Exists("sys:/test/ab/f1.dat"));
  EXPECT_FALSE(fake.Exists("SYS:\\TEST\\AB\\F2.DAT"));
  EXPECT_EQ(fsclient::DeleteDirectory(conn, 0, "SYS:\\TEST\\AB"), fsproto::kFsDirectoryNotEmpty);

  fi = fsproto::FileInfo();
  ASSERT_EQ(fsclient::SetFileInfo(conn, 0, "SYS:\\TEST\\AB\\F1.DAT", 6, fi), fsproto::kFsOk);
  EXPECT_EQ(fsclient::EraseFiles(conn, h, "*", fsproto::kSearchFilesHiddenSystem), fsproto::kFsOk);
  EXPECT_EQ(fsclient::ReleaseDirHandle(conn, h), fsproto::kFsOk);
  EXPECT_EQ(fsclient::DeleteDirectory(conn, 0, "SYS:\\TEST\\AB"), fsproto::kFsOk);
  EXPECT_FALSE(fake.Exists("SYS:\\TEST\\AB"));
}

TEST(FakeFileServer, InjectedFailureIsReturnedAndLogged) {
  fsclient::FakeFileServer fake;
  fsclient::FakeFileServerScope scope(&fake);
  fake.fail["GetDriveInfo"] = 0x8999;
  fsclient::DriveInfo d;
  EXPECT_EQ(fsclient::GetDriveInfo(0, 0, &d), 0x8999);
  ASSERT_EQ(fake.calls.size(), 1u);
  // An injected failure is still logged, as the operation name followed by drive and path format.
  EXPECT_EQ(fake.calls[0], "GetDriveInfo 0 0");
}

}  // namespace
