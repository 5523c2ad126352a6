// The file-server operations of the real client against a real server in
// the test's process.
#include "fsclient/remote_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "dos/dos.h"
#include "fsclient/network_drive.h"
#include "wire/fsproto.h"
#include "server/test_server.h"
#include "tests/support/dos_workstation.h"

namespace {

using fsclient::NetworkDrive;
using fsclient::RemoteFileServerClient;

constexpr int kF = 5, kG = 6;  // drive numbers, 0 = A

class RemoteClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    std::string error;
    ASSERT_TRUE(client_.Connect(1, srv_.server_name(), "127.0.0.1", srv_.port(), srv_.policy(), &error)) << error;
    ASSERT_EQ(client_.Login(1, srv_.user(), srv_.password()), kFsOk);
    Mount(kF, 1, "SYS:");
    fsclient::SetFileServerClient(&client_);
  }
  void TearDown() override { fsclient::SetFileServerClient(nullptr); }

  void Mount(int drive, uint16_t connection, const std::string& root) {
    dos::MountDrive(
        drive, std::make_unique<NetworkDrive>(client_.SessionOf(connection), connection, root));
  }
  void HostFile(const std::string& relative, const std::string& text = "") {
    std::ofstream(srv_.volume_dir() + "/" + relative) << text;
  }
  void HostDir(const std::string& relative) {
    std::filesystem::create_directories(srv_.volume_dir() + "/" + relative);
  }
  bool HostExists(const std::string& relative) {
    return std::filesystem::exists(srv_.volume_dir() + "/" + relative);
  }

  testsupport::DosWorkstation ws_;
  server::TestServer srv_;
  RemoteFileServerClient client_;
};

TEST_F(RemoteClientTest, WrongPasswordOrUnknownUserIsRefusedAndLeavesTheConnectionLoggedOut) {
  struct Case {
    const char* user;
    std::string password;
  } cases[] = {{"TESTUSER", srv_.password() + "x"}, {"testuser", ""}, {"NOBODY", srv_.password()}};
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(client_.Connect(2, srv_.server_name(), "127.0.0.1", srv_.port(), srv_.policy(), &error));
    EXPECT_EQ(client_.Login(2, c.user, c.password), fsproto::kFsBadPassword) << c.user;
    uint16_t handle = 0;
    EXPECT_EQ(client_.AllocateDirHandle(2, 0, "SYS:", &handle), fsproto::kFsNotLoggedIn);
    ServerDescription d;
    EXPECT_EQ(client_.GetServerDescription(2, &d), kFsOk);  // needs no log-in
  }
  // The user name is not case-sensitive; the password is.
  EXPECT_EQ(client_.Login(2, "testuser", srv_.password()), kFsOk);
  ConnectionInfo info;
  ASSERT_EQ(client_.GetConnectionInfo(2, kConnectionInfoSize, &info), kFsOk);
  EXPECT_STREQ(info.login_name, "TESTUSER");
}

TEST_F(RemoteClientTest, DrivesReportTheirConnectionRootAndCurrentDirectory) {
  HostDir("TEST/SUB");
  Mount(kG, 1, "SYS:TEST");
  ASSERT_EQ(dos::ChangeDirectory("F:\\TEST\\SUB"), dos::kOk);
  ASSERT_EQ(dos::ChangeDirectory("G:\\SUB"), dos::kOk);
  ASSERT_EQ(dos::MakeDirectory("C:\\LOCAL"), dos::kOk);
  ASSERT_EQ(dos::ChangeDirectory("C:\\LOCAL"), dos::kOk);
  struct Case {
    int drive;  // 1 = A
    uint16_t connection, status;
    const char* root;
    const char* full;
  } cases[] = {
      {kF + 1, 1, fsclient::kDriveNetwork | fsclient::kDriveFileServer, "SYS:", "SYS:\\TEST\\SUB"},
      {kG + 1, 1, fsclient::kDriveNetwork | fsclient::kDriveFileServer, "SYS:TEST", "SYS:\\TEST\\SUB"},
      {3, 0, fsclient::kDriveLocal, "", "C:\\LOCAL"},
      {0, 0, fsclient::kDriveLocal, "", "C:\\LOCAL"},  // the current drive
  };
  for (const Case& c : cases) {
    fsclient::DriveInfo info;
    ASSERT_EQ(client_.GetDriveInfo(c.drive, fsclient::kPathFormatServer, &info), kFsOk) << c.drive;
    EXPECT_EQ(info.connection, c.connection) << c.drive;
    EXPECT_EQ(info.status, c.status) << c.drive;
    EXPECT_STREQ(info.root_path, c.root) << c.drive;
    EXPECT_STREQ(info.full_path, c.full) << c.drive;
  }
  ASSERT_EQ(dos::SetCurrentDrive(kF), dos::kOk);
  fsclient::DriveInfo info;
  ASSERT_EQ(client_.GetDriveInfo(0, fsclient::kPathFormatServer, &info), kFsOk);
  EXPECT_EQ(info.connection, 1);
  ASSERT_EQ(dos::ChangeDirectory("F:\\"), dos::kOk);
  ASSERT_EQ(client_.GetDriveInfo(0, fsclient::kPathFormatServer, &info), kFsOk);
  EXPECT_STREQ(info.full_path, "SYS:");
  info.connection = 77;
  EXPECT_EQ(client_.GetDriveInfo(12, fsclient::kPathFormatServer, &info), kFsInvalidDrive);  // L: unused
  EXPECT_EQ(client_.GetDriveInfo(27, fsclient::kPathFormatServer, &info), kFsInvalidDrive);
  EXPECT_EQ(info.connection, 77);
}

TEST_F(RemoteClientTest, ParsePathGivesTheVolumePathOfAServerDrivePath) {
  HostDir("DIR");
  Mount(kG, 1, "SYS:DIR");
  ASSERT_EQ(dos::ChangeDirectory("F:\\DIR"), dos::kOk);
  ASSERT_EQ(dos::SetCurrentDrive(kF), dos::kOk);
  struct Case {
    const char* path;
    uint16_t code;
    const char* relative;
  } cases[] = {
      {"F:\\DIR\\X", kFsOk, "SYS:\\DIR\\X"},
      {"f:X", kFsOk, "SYS:\\DIR\\X"},          // from F:'s current directory
      {"\\TOP\\.\\Y", kFsOk, "SYS:\\TOP\\Y"},  // the current drive
      {"F:\\", kFsOk, "SYS:"},
      {"G:\\SUB", kFsOk, "SYS:\\DIR\\SUB"},  // below the drive's root
      {"G:\\..", kFsInvalidPath, ""},        // never above it
      {"C:\\X", kFsInvalidDrive, ""},        // a local drive
      {"Q:\\X", kFsInvalidDrive, ""},        // no drive
  };
  for (const Case& c : cases) {
    uint16_t connection = 0, base = 9;
    char relative[256] = "untouched";
    EXPECT_EQ(client_.ParsePath(c.path, &connection, &base, relative), c.code) << c.path;
    if (c.code == kFsOk) {
      EXPECT_EQ(connection, 1) << c.path;
      EXPECT_EQ(base, 0) << c.path;
      EXPECT_STREQ(relative, c.relative) << c.path;
    } else {
      EXPECT_STREQ(relative, "untouched") << c.path;
    }
  }
}

TEST_F(RemoteClientTest, ServerDescriptionConnectionInfoAndTheKvrqObject) {
  ServerDescription d;
  ASSERT_EQ(client_.GetServerDescription(1, &d), kFsOk);
  EXPECT_STREQ(d.revision, "Tessara File Server v3.12");
  ConnectionInfo info;
  EXPECT_EQ(client_.GetConnectionInfo(1, kConnectionInfoSize - 1, &info), kFsBufferTooSmall);
  ASSERT_EQ(client_.GetConnectionInfo(1, kConnectionInfoSize, &info), kFsOk);
  EXPECT_STREQ(info.server_name, "TESTSRV");
  EXPECT_STREQ(info.login_name, "TESTUSER");
  EXPECT_NE(info.object_id, 0u);
  EXPECT_EQ(info.connection_number, client_.SessionOf(1)->server_connection());

  uint32_t id = 0;
  BinderyObject object;
  ASSERT_EQ(client_.ScanBinderyObject(1, "TESTSRV", kKvrqObjectType, &id, &object), kFsOk);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(object.object_id, id);
  EXPECT_EQ(object.object_type, kKvrqObjectType);
  EXPECT_STREQ(object.name, "TESTSRV");
  EXPECT_EQ(client_.ScanBinderyObject(1, "TESTSRV", kKvrqObjectType, &id, &object),
            kFsNoSuchObject);
  uint32_t none = 0;
  EXPECT_EQ(client_.ScanBinderyObject(1, "OTHER", kKvrqObjectType, &none, &object),
            kFsNoSuchObject);

  PropertyValue value;
  ASSERT_EQ(
      client_.ReadPropertyValue(1, "TESTSRV", kKvrqObjectType, kNetAddressProperty, 1, &value),
      kFsOk);
  const uint8_t loopback[4] = {0x7F, 0, 0, 1};
  EXPECT_EQ(std::memcmp(value.data, loopback, 4), 0);
  EXPECT_EQ(value.data[8] << 8 | value.data[9], srv_.port());
  EXPECT_EQ(client_.ReadPropertyValue(1, "TESTSRV", kKvrqObjectType, "NO_SUCH", 1, &value),
            kFsNoSuchProperty);
}

TEST_F(RemoteClientTest, DefaultConnectionIsTheCurrentDrivesElseTheFirstConnected) {
  std::string error;
  ASSERT_TRUE(client_.Connect(2, srv_.server_name(), "127.0.0.1", srv_.port(), srv_.policy(), &error));
  ASSERT_EQ(client_.Login(2, srv_.user(), srv_.password()), kFsOk);
  Mount(kG, 2, "SYS:");
  uint16_t connection = 0;
  ASSERT_EQ(client_.GetDefaultConnection(&connection), kFsOk);  // C: is current
  EXPECT_EQ(connection, 1);
  ASSERT_EQ(dos::SetCurrentDrive(kG), dos::kOk);
  ASSERT_EQ(client_.GetDefaultConnection(&connection), kFsOk);
  EXPECT_EQ(connection, 2);
  ASSERT_EQ(dos::SetCurrentDrive(2), dos::kOk);
  client_.Disconnect(1);
  ASSERT_EQ(client_.GetDefaultConnection(&connection), kFsOk);
  EXPECT_EQ(connection, 2);
  client_.Disconnect(2);
  EXPECT_EQ(client_.GetDefaultConnection(&connection), kFsNotDefaultConnection);
}

// The walk the cleanup does over a tree of the server, every entry operation
// once.
TEST_F(RemoteClientTest, EntryOperationsWalkAndRemoveATree) {
  ASSERT_EQ(dos::MakeDirectory("F:\\TEST"), dos::kOk);
  ASSERT_EQ(dos::MakeDirectory("F:\\TEST\\AB"), dos::kOk);
  ASSERT_EQ(dos::SetAttributes("F:\\TEST\\AB", dos::kAttrHidden), dos::kOk);
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\TEST\\AB\\F1.DAT", dos::kAttrReadOnly | dos::kAttrHidden, &h),
            dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  ASSERT_EQ(dos::Create("F:\\TEST\\AB\\F2.DAT", 0, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);

  uint16_t dir = 0;
  EXPECT_EQ(client_.AllocateDirHandle(1, 0, "SYS:NO\\SUCH", &dir), kFsInvalidPath);
  ASSERT_EQ(client_.AllocateDirHandle(1, 0, "SYS:TEST", &dir), kFsOk);
  uint32_t sequence = 0xFFFFFFFF;
  EntryInfo e;
  ASSERT_EQ(client_.ScanEntry(1, dir, kSearchAnySubdirectory, &sequence, "*", &e), kFsOk);
  EXPECT_STREQ(e.name, "AB");
  EXPECT_EQ(e.name_length, 2);
  EXPECT_EQ(e.attributes & (kEntryDirectory | kEntryHidden), kEntryDirectory | kEntryHidden);
  EXPECT_EQ(sequence, e.scan_sequence);
  e.attributes = 0;
  e.creation_date_time = (0x5A3Cu << 16) | 0x7B20u;
  ASSERT_EQ(client_.SetEntryInfo(1, dir, 0xFF, sequence,
                                 kChangeAttributes | kChangeCreationDate | kChangeCreationTime, e),
            kFsOk);
  uint32_t again = 0xFFFFFFFF;
  EntryInfo seen;
  ASSERT_EQ(client_.ScanEntry(1, dir, kSearchDirectory, &again, "AB", &seen), kFsOk);
  EXPECT_EQ(seen.attributes & kEntryHidden, 0u);
  EXPECT_EQ(seen.creation_date_time, e.creation_date_time);
  EXPECT_EQ(client_.ScanEntry(1, dir, kSearchAnySubdirectory, &sequence, "*", &e),
            kFsNoMoreEntries);
  EXPECT_EQ(client_.ReleaseDirHandle(1, dir), kFsOk);
  EXPECT_EQ(client_.ReleaseDirHandle(1, dir), kFsInvalidDirHandle);

  ASSERT_EQ(client_.AllocateDirHandle(1, 0, "SYS:\\TEST\\AB", &dir), kFsOk);
  uint16_t file_sequence = 0xFFFF;
  FileInfo f;
  ASSERT_EQ(client_.ScanFileInfo(1, dir, "*", kSearchPlainFiles, &file_sequence, &f), kFsOk);
  EXPECT_STREQ(f.name, "F2.DAT");  // the hidden one is not a plain file
  EXPECT_EQ(client_.ScanFileInfo(1, dir, "*", kSearchPlainFiles, &file_sequence, &f),
            kFsNoMoreEntries);
  // The read-only file stays, and the server says some file was refused.
  EXPECT_EQ(client_.EraseFiles(1, dir, "*", kSearchFilesHiddenSystem), kFsAccessDenied);
  EXPECT_TRUE(HostExists("TEST/AB/F1.DAT"));
  EXPECT_FALSE(HostExists("TEST/AB/F2.DAT"));
  EXPECT_EQ(client_.DeleteDirectory(1, 0, "SYS:\\TEST\\AB"), kFsDirectoryNotEmpty);

  f = FileInfo();
  ASSERT_EQ(client_.SetFileInfo(1, 0, "SYS:\\TEST\\AB\\F1.DAT", kSearchFilesHiddenSystem, f),
            kFsOk);
  uint8_t attributes = 0xFF;
  ASSERT_EQ(dos::GetAttributes("F:\\TEST\\AB\\F1.DAT", &attributes), dos::kOk);
  EXPECT_EQ(attributes, 0);
  EXPECT_EQ(client_.EraseFiles(1, dir, "*", kSearchFilesHiddenSystem), kFsOk);
  EXPECT_EQ(client_.ReleaseDirHandle(1, dir), kFsOk);
  EXPECT_EQ(client_.DeleteDirectory(1, 0, "SYS:\\TEST\\AB"), kFsOk);
  EXPECT_FALSE(HostExists("TEST/AB"));
}

TEST_F(RemoteClientTest, ServerGoingAwayMidSessionIsReportedNotHung) {
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\OPEN.DAT", 0, &h), dos::kOk);
  uint32_t put = 0;
  ASSERT_EQ(dos::Write(h, "abc", 3, &put), dos::kOk);
  srv_.Stop();
  ServerDescription d;
  EXPECT_EQ(client_.GetServerDescription(1, &d), fsproto::kFsConnectionLost);
  uint16_t dir = 0;
  EXPECT_EQ(client_.AllocateDirHandle(1, 0, "SYS:", &dir), fsproto::kFsConnectionLost);
  EXPECT_EQ(dos::Close(h), dos::kGeneralFailure);  // the buffered bytes had nowhere to go
  EXPECT_EQ(dos::MakeDirectory("F:\\NEW"), dos::kGeneralFailure);
  dos::FindData data;
  EXPECT_NE(dos::FindFirst("F:\\*.*", 0x16, &data), dos::kOk);
  // The drive still reports as the server's: the shell sees which one broke.
  fsclient::DriveInfo info;
  ASSERT_EQ(client_.GetDriveInfo(kF + 1, fsclient::kPathFormatServer, &info), kFsOk);
  EXPECT_EQ(info.connection, 1);
}

}  // namespace
