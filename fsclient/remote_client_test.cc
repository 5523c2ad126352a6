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

// GetDriveInfo counts from 1 = A, with 0 for the current drive, so the tests hand it kF + 1 (6)
// for F:, while the dos calls take kF itself.
constexpr int kF = 5, kG = 6;  // drive numbers, 0 = A

// Gives each test its own server, workstation and client, with connection 1 logged in and F:
// mounted on the whole SYS: volume. Members are destroyed in reverse order of declaration, so
// client_ goes first, while the server and the workstation still exist.
class RemoteClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    std::string error;
    // The order matters: a log-in needs the connection, and Mount takes the session of a
    // connection already made. A failed ASSERT here makes the test framework skip the test body.
    ASSERT_TRUE(client_.Connect(1, srv_.server_name(), "127.0.0.1", srv_.port(), srv_.policy(), &error)) << error;
    ASSERT_EQ(client_.Login(1, srv_.user(), srv_.password()), fsproto::kFsOk);
    Mount(kF, 1, "SYS:");
    fsclient::SetFileServerClient(&client_);
  }
  // The installed client is a plain pointer to a member of this fixture, so it has to be cleared
  // before client_ is destroyed.
  void TearDown() override { fsclient::SetFileServerClient(nullptr); }

  // The drive table takes over the new drive. `root` may be a bare volume ("SYS:") or a directory
  // in it ("SYS:TEST"), which then appears as the drive's root.
  void Mount(int drive, uint16_t connection, const std::string& root) {
    dos::MountDrive(
        drive, std::make_unique<NetworkDrive>(client_.SessionOf(connection), connection, root));
  }
  void HostFile(const std::string& relative, const std::string& text = "") {
    std::ofstream(srv_.volume_dir() + "/" + relative) << text;
  }
  // Works directly on the directory behind the server's volume, so a test can set up a tree
  // without relying on the client calls it checks.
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

// A wrong password, an empty one and an unknown user all give the same code, so the caller can't
// tell from it which part was wrong.
TEST_F(RemoteClientTest, WrongPasswordOrUnknownUserIsRefusedAndLeavesTheConnectionLoggedOut) {
  struct Case {
    const char* user;
    std::string password;
  } cases[] = {{"TESTUSER", srv_.password() + "x"}, {"testuser", ""}, {"NOBODY", srv_.password()}};
  // Connection 2 is connected anew in each round without a Disconnect first, so Connect has to
  // accept a number that is already in use.
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(client_.Connect(2, srv_.server_name(), "127.0.0.1", srv_.port(), srv_.policy(), &error));
    EXPECT_EQ(client_.Login(2, c.user, c.password), fsproto::kFsBadPassword) << c.user;
    uint16_t handle = 0;
    // The refused log-in must not count as one: a call that needs a log-in fails, while the
    // connection itself stays open and answers the description below.
    EXPECT_EQ(client_.AllocateDirHandle(2, 0, "SYS:", &handle), fsproto::kFsNotLoggedIn);
    fsproto::ServerDescription d;
    EXPECT_EQ(client_.GetServerDescription(2, &d), fsproto::kFsOk);  // needs no log-in
  }
  // The user name is not case-sensitive; the password is.
  EXPECT_EQ(client_.Login(2, "testuser", srv_.password()), fsproto::kFsOk);
  // The log-in above was typed as "testuser" on the connection left by the last refused round. The
  // server reports its own spelling of the name.
  fsproto::ConnectionInfo info;
  ASSERT_EQ(client_.GetConnectionInfo(2, fsproto::kConnectionInfoSize, &info), fsproto::kFsOk);
  EXPECT_STREQ(info.login_name, "TESTUSER");
}

// F: and G: share connection 1 but have different roots. After the directory changes both stand in
// the same server directory, so their root_path differs while their full_path is equal.
TEST_F(RemoteClientTest, DrivesReportTheirConnectionRootAndCurrentDirectory) {
  HostDir("TEST/SUB");
  Mount(kG, 1, "SYS:TEST");
  ASSERT_EQ(dos::ChangeDirectory("F:\\TEST\\SUB"), dos::kOk);
  ASSERT_EQ(dos::ChangeDirectory("G:\\SUB"), dos::kOk);
  // The local drive gets a current directory too, so that its full_path is a DOS path and can't be
  // confused with a server path.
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
    ASSERT_EQ(client_.GetDriveInfo(c.drive, fsclient::kPathFormatServer, &info), fsproto::kFsOk)
        << c.drive;
    EXPECT_EQ(info.connection, c.connection) << c.drive;
    EXPECT_EQ(info.status, c.status) << c.drive;
    EXPECT_STREQ(info.root_path, c.root) << c.drive;
    EXPECT_STREQ(info.full_path, c.full) << c.drive;
  }
  // Drive 0 reported C: in the table above; after this switch the same number must follow the
  // current drive to F:.
  ASSERT_EQ(dos::SetCurrentDrive(kF), dos::kOk);
  fsclient::DriveInfo info;
  ASSERT_EQ(client_.GetDriveInfo(0, fsclient::kPathFormatServer, &info), fsproto::kFsOk);
  EXPECT_EQ(info.connection, 1);
  // At the volume's root the path is just "SYS:", without a trailing backslash.
  ASSERT_EQ(dos::ChangeDirectory("F:\\"), dos::kOk);
  ASSERT_EQ(client_.GetDriveInfo(0, fsclient::kPathFormatServer, &info), fsproto::kFsOk);
  EXPECT_STREQ(info.full_path, "SYS:");
  // A marker value: the two refused calls below must leave the caller's structure as it was. Drive
  // 27 lies one past Z, which is 26.
  info.connection = 77;
  EXPECT_EQ(client_.GetDriveInfo(12, fsclient::kPathFormatServer, &info),
            fsproto::kFsInvalidDrive);  // L: unused
  EXPECT_EQ(client_.GetDriveInfo(27, fsclient::kPathFormatServer, &info), fsproto::kFsInvalidDrive);
  EXPECT_EQ(info.connection, 77);
}

// Parsing works on the text of the path and the drive's state. Only DIR exists on the server, yet
// X, TOP\Y and SUB below it or beside it are still resolved.
TEST_F(RemoteClientTest, ParsePathGivesTheVolumePathOfAServerDrivePath) {
  HostDir("DIR");
  Mount(kG, 1, "SYS:DIR");
  // Both the current directory of F: and the current drive are needed: "f:X" builds on the first
  // and "\TOP\.\Y" on the second.
  ASSERT_EQ(dos::ChangeDirectory("F:\\DIR"), dos::kOk);
  ASSERT_EQ(dos::SetCurrentDrive(kF), dos::kOk);
  struct Case {
    const char* path;
    uint16_t code;
    const char* relative;
  } cases[] = {
      {"F:\\DIR\\X", fsproto::kFsOk, "SYS:\\DIR\\X"},
      {"f:X", fsproto::kFsOk, "SYS:\\DIR\\X"},          // from F:'s current directory
      {"\\TOP\\.\\Y", fsproto::kFsOk, "SYS:\\TOP\\Y"},  // the current drive
      {"F:\\", fsproto::kFsOk, "SYS:"},
      {"G:\\SUB", fsproto::kFsOk, "SYS:\\DIR\\SUB"},  // below the drive's root
      {"G:\\..", fsproto::kFsInvalidPath, ""},        // never above it
      {"C:\\X", fsproto::kFsInvalidDrive, ""},        // a local drive
      {"Q:\\X", fsproto::kFsInvalidDrive, ""},        // no drive
  };
  for (const Case& c : cases) {
    // The start values differ from the expected results, so a successful call has to write both:
    // connection goes from 0 to 1 and base from 9 to 0.
    uint16_t connection = 0, base = 9;
    char relative[256] = "untouched";
    EXPECT_EQ(client_.ParsePath(c.path, &connection, &base, relative), c.code) << c.path;
    if (c.code == fsproto::kFsOk) {
      EXPECT_EQ(connection, 1) << c.path;
      EXPECT_EQ(base, 0) << c.path;
      EXPECT_STREQ(relative, c.relative) << c.path;
    } else {
      // A refused path must not leave a partly built result in the caller's buffer.
      EXPECT_STREQ(relative, "untouched") << c.path;
    }
  }
}

TEST_F(RemoteClientTest, ServerDescriptionConnectionInfoAndTheKvrqObject) {
  fsproto::ServerDescription d;
  ASSERT_EQ(client_.GetServerDescription(1, &d), fsproto::kFsOk);
  EXPECT_STREQ(d.revision, "Tessara File Server v3.12");
  fsproto::ConnectionInfo info;
  // The caller passes the size of its buffer, and one byte less than the full structure is refused
  // rather than filled in part.
  EXPECT_EQ(client_.GetConnectionInfo(1, fsproto::kConnectionInfoSize - 1, &info),
            fsproto::kFsBufferTooSmall);
  ASSERT_EQ(client_.GetConnectionInfo(1, fsproto::kConnectionInfoSize, &info), fsproto::kFsOk);
  EXPECT_STREQ(info.server_name, "TESTSRV");
  EXPECT_STREQ(info.login_name, "TESTUSER");
  EXPECT_NE(info.object_id, 0u);
  // This is the number the server gave the session, which need not equal the client's own
  // connection number 1.
  EXPECT_EQ(info.connection_number, client_.SessionOf(1)->server_connection());

  // An id of 0 starts the scan, and a hit stores the found object's id in it. Passing that id back
  // continues after the hit, so the second call with the same name finds nothing more.
  uint32_t id = 0;
  fsproto::BinderyObject object;
  ASSERT_EQ(client_.ScanBinderyObject(1, "TESTSRV", fsproto::kKvrqObjectType, &id, &object),
            fsproto::kFsOk);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(object.object_id, id);
  EXPECT_EQ(object.object_type, fsproto::kKvrqObjectType);
  EXPECT_STREQ(object.name, "TESTSRV");
  EXPECT_EQ(client_.ScanBinderyObject(1, "TESTSRV", fsproto::kKvrqObjectType, &id, &object),
            fsproto::kFsNoSuchObject);
  // A fresh 0 starts a new scan, so this miss is due to the name and not to a scan that has run
  // out.
  uint32_t none = 0;
  EXPECT_EQ(client_.ScanBinderyObject(1, "OTHER", fsproto::kKvrqObjectType, &none, &object),
            fsproto::kFsNoSuchObject);

  fsproto::PropertyValue value;
  ASSERT_EQ(client_.ReadPropertyValue(1, "TESTSRV", fsproto::kKvrqObjectType,
                                      fsproto::kNetAddressProperty, 1, &value),
            fsproto::kFsOk);
  // The address property starts with the four bytes of the IP address. The port stands in bytes 8
  // and 9, high byte first: bytes 2 and 12 would give 2 << 8 | 12 = 524.
  const uint8_t loopback[4] = {0x7F, 0, 0, 1};
  EXPECT_EQ(std::memcmp(value.data, loopback, 4), 0);
  EXPECT_EQ(value.data[8] << 8 | value.data[9], srv_.port());
  EXPECT_EQ(client_.ReadPropertyValue(1, "TESTSRV", fsproto::kKvrqObjectType, "NO_SUCH", 1, &value),
            fsproto::kFsNoSuchProperty);
}

// Two connections to one server are told apart by number alone. The drive made current decides
// first, and connection order counts only when that drive is local.
TEST_F(RemoteClientTest, DefaultConnectionIsTheCurrentDrivesElseTheFirstConnected) {
  std::string error;
  ASSERT_TRUE(client_.Connect(2, srv_.server_name(), "127.0.0.1", srv_.port(), srv_.policy(), &error));
  ASSERT_EQ(client_.Login(2, srv_.user(), srv_.password()), fsproto::kFsOk);
  Mount(kG, 2, "SYS:");
  uint16_t connection = 0;
  ASSERT_EQ(client_.GetDefaultConnection(&connection), fsproto::kFsOk);  // C: is current
  EXPECT_EQ(connection, 1);
  ASSERT_EQ(dos::SetCurrentDrive(kG), dos::kOk);
  ASSERT_EQ(client_.GetDefaultConnection(&connection), fsproto::kFsOk);
  EXPECT_EQ(connection, 2);
  // Drive 2 is C:, a local drive, so the choice falls back to the first connection. Once 1 is
  // closed, that is connection 2.
  ASSERT_EQ(dos::SetCurrentDrive(2), dos::kOk);
  client_.Disconnect(1);
  ASSERT_EQ(client_.GetDefaultConnection(&connection), fsproto::kFsOk);
  EXPECT_EQ(connection, 2);
  client_.Disconnect(2);
  EXPECT_EQ(client_.GetDefaultConnection(&connection), fsproto::kFsNotDefaultConnection);
}

// The walk the cleanup does over a tree of the server, every entry operation
// once.
TEST_F(RemoteClientTest, EntryOperationsWalkAndRemoveATree) {
  ASSERT_EQ(dos::MakeDirectory("F:\\TEST"), dos::kOk);
  ASSERT_EQ(dos::MakeDirectory("F:\\TEST\\AB"), dos::kOk);
  // Hidden is set so that the scan below has to find a hidden directory and SetEntryInfo has an
  // attribute to clear.
  ASSERT_EQ(dos::SetAttributes("F:\\TEST\\AB", dos::kAttrHidden), dos::kOk);
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\TEST\\AB\\F1.DAT", dos::kAttrReadOnly | dos::kAttrHidden, &h),
            dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  ASSERT_EQ(dos::Create("F:\\TEST\\AB\\F2.DAT", 0, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);

  uint16_t dir = 0;
  EXPECT_EQ(client_.AllocateDirHandle(1, 0, "SYS:NO\\SUCH", &dir), fsproto::kFsInvalidPath);
  ASSERT_EQ(client_.AllocateDirHandle(1, 0, "SYS:TEST", &dir), fsproto::kFsOk);
  // All ones starts an entry scan. Each hit stores its position here, and that value both
  // continues the scan and names the entry to SetEntryInfo.
  uint32_t sequence = 0xFFFFFFFF;
  fsproto::EntryInfo e;
  ASSERT_EQ(client_.ScanEntry(1, dir, fsproto::kSearchAnySubdirectory, &sequence, "*", &e),
            fsproto::kFsOk);
  EXPECT_STREQ(e.name, "AB");
  EXPECT_EQ(e.name_length, 2);
  EXPECT_EQ(e.attributes & (fsproto::kEntryDirectory | fsproto::kEntryHidden),
            fsproto::kEntryDirectory | fsproto::kEntryHidden);
  EXPECT_EQ(sequence, e.scan_sequence);
  e.attributes = 0;
  // The date is the high word and the time the low word, giving 0x5A3C7B20. Both change flags are
  // needed below for the whole value to be stored.
  e.creation_date_time = (0x5A3Cu << 16) | 0x7B20u;
  ASSERT_EQ(client_.SetEntryInfo(1, dir, 0xFF, sequence,
                                 fsproto::kChangeAttributes | fsproto::kChangeCreationDate |
                                     fsproto::kChangeCreationTime,
                                 e),
            fsproto::kFsOk);
  // A second position variable reads the entry back by name without moving the first scan, which
  // goes on from `sequence` afterwards and finds its end.
  uint32_t again = 0xFFFFFFFF;
  fsproto::EntryInfo seen;
  ASSERT_EQ(client_.ScanEntry(1, dir, fsproto::kSearchDirectory, &again, "AB", &seen),
            fsproto::kFsOk);
  EXPECT_EQ(seen.attributes & fsproto::kEntryHidden, 0u);
  EXPECT_EQ(seen.creation_date_time, e.creation_date_time);
  EXPECT_EQ(client_.ScanEntry(1, dir, fsproto::kSearchAnySubdirectory, &sequence, "*", &e),
            fsproto::kFsNoMoreEntries);
  EXPECT_EQ(client_.ReleaseDirHandle(1, dir), fsproto::kFsOk);
  // The first release ended the handle, so the number is no longer valid and a second release is
  // an error.
  EXPECT_EQ(client_.ReleaseDirHandle(1, dir), fsproto::kFsInvalidDirHandle);

  ASSERT_EQ(client_.AllocateDirHandle(1, 0, "SYS:\\TEST\\AB", &dir), fsproto::kFsOk);
  // File scans keep a 16-bit position, so their start value is 0xFFFF and not the 32-bit one used
  // for entries.
  uint16_t file_sequence = 0xFFFF;
  fsproto::FileInfo f;
  ASSERT_EQ(client_.ScanFileInfo(1, dir, "*", fsproto::kSearchPlainFiles, &file_sequence, &f),
            fsproto::kFsOk);
  EXPECT_STREQ(f.name, "F2.DAT");  // the hidden one is not a plain file
  EXPECT_EQ(client_.ScanFileInfo(1, dir, "*", fsproto::kSearchPlainFiles, &file_sequence, &f),
            fsproto::kFsNoMoreEntries);
  // The read-only file stays, and the server says some file was refused.
  EXPECT_EQ(client_.EraseFiles(1, dir, "*", fsproto::kSearchFilesHiddenSystem),
            fsproto::kFsAccessDenied);
  EXPECT_TRUE(HostExists("TEST/AB/F1.DAT"));
  EXPECT_FALSE(HostExists("TEST/AB/F2.DAT"));
  // F1.DAT survived the erase, so the directory still holds a file and can't be removed.
  EXPECT_EQ(client_.DeleteDirectory(1, 0, "SYS:\\TEST\\AB"), fsproto::kFsDirectoryNotEmpty);

  // An empty FileInfo carries no attributes, so setting it takes read-only and hidden off F1.DAT.
  // Only then can the erase below succeed.
  f = fsproto::FileInfo();
  ASSERT_EQ(
      client_.SetFileInfo(1, 0, "SYS:\\TEST\\AB\\F1.DAT", fsproto::kSearchFilesHiddenSystem, f),
      fsproto::kFsOk);
  // Preset to 0xFF so that the expected 0 has to come from the call.
  uint8_t attributes = 0xFF;
  ASSERT_EQ(dos::GetAttributes("F:\\TEST\\AB\\F1.DAT", &attributes), dos::kOk);
  EXPECT_EQ(attributes, 0);
  EXPECT_EQ(client_.EraseFiles(1, dir, "*", fsproto::kSearchFilesHiddenSystem), fsproto::kFsOk);
  EXPECT_EQ(client_.ReleaseDirHandle(1, dir), fsproto::kFsOk);
  EXPECT_EQ(client_.DeleteDirectory(1, 0, "SYS:\\TEST\\AB"), fsproto::kFsOk);
  EXPECT_FALSE(HostExists("TEST/AB"));
}

TEST_F(RemoteClientTest, ServerGoingAwayMidSessionIsReportedNotHung) {
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\OPEN.DAT", 0, &h), dos::kOk);
  uint32_t put = 0;
  // The write succeeds while the server is up, but the three bytes are still held on this side
  // when it stops, so the loss comes out at Close.
  ASSERT_EQ(dos::Write(h, "abc", 3, &put), dos::kOk);
  srv_.Stop();
  fsproto::ServerDescription d;
  // Every call after the stop must return with an error instead of waiting for a reply, in the
  // client's own functions as well as through the DOS drive.
  EXPECT_EQ(client_.GetServerDescription(1, &d), fsproto::kFsConnectionLost);
  uint16_t dir = 0;
  EXPECT_EQ(client_.AllocateDirHandle(1, 0, "SYS:", &dir), fsproto::kFsConnectionLost);
  EXPECT_EQ(dos::Close(h), dos::kGeneralFailure);  // the buffered bytes had nowhere to go
  EXPECT_EQ(dos::MakeDirectory("F:\\NEW"), dos::kGeneralFailure);
  dos::FindData data;
  EXPECT_NE(dos::FindFirst("F:\\*.*", 0x16, &data), dos::kOk);
  // The drive still reports as the server's: the shell sees which one broke.
  fsclient::DriveInfo info;
  // This answer can't come from the stopped server, so it has to be built from what the
  // workstation knows of the drive.
  ASSERT_EQ(client_.GetDriveInfo(kF + 1, fsclient::kPathFormatServer, &info), fsproto::kFsOk);
  EXPECT_EQ(info.connection, 1);
}

}  // namespace
