// The DOS layer on a network drive, end to end through a real server in the
// test's process.
#include "fsclient/drive_testing.h"
#include "fsclient/network_drive.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "dos/dos.h"
#include "fsclient/remote_client.h"
#include "fsclient/session.h"
#include "server/test_server.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"
#include "wire/fsproto.h"

namespace {

using fsclient::NetworkDrive;
using fsclient::RemoteFileServerClient;

constexpr int kF = 5, kG = 6;  // drive numbers, 0 = A

class NetworkDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    Connect(1);
    Mount(kF, 1, "SYS:");
  }
  void Connect(uint16_t connection) {
    std::string error;
    ASSERT_TRUE(client_.Connect(connection, srv_.server_name(), "127.0.0.1", srv_.port(), srv_.policy(), &error))
        << error;
    ASSERT_EQ(client_.Login(connection, srv_.user(), srv_.password()), fsproto::kFsOk);
  }
  // As the workstation mounts its network drives: writing behind.
  void Mount(int drive, uint16_t connection, const std::string& root) {
    auto d = std::make_unique<NetworkDrive>(client_.SessionOf(connection), connection, root);
    d->SetWriteBehind(true);
    dos::MountDrive(drive, std::move(d));
  }
  std::string Host(const std::string& relative) const {
    return testsupport::ReadHostFile(srv_.volume_dir() + "/" + relative);
  }

  testsupport::DosWorkstation ws_;
  server::TestServer srv_;
  RemoteFileServerClient client_;
};

// Bytes that show a misplaced or repeated piece.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4099) & 0xFF);
  return s;
}

TEST_F(NetworkDriveTest, FilesAreWrittenReadAndSeekedAcrossIoLimits) {
  // More than two of the largest reads and writes the protocol carries.
  const std::string data = Pattern(2 * fsproto::kMaxIo + 12345);
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\BIG.DAT", 0, &h), dos::kOk);
  uint32_t put = 0;
  ASSERT_EQ(dos::Write(h, data.data(), static_cast<uint32_t>(data.size()), &put), dos::kOk);
  EXPECT_EQ(put, data.size());
  uint32_t pos = 0;
  ASSERT_EQ(dos::Seek(h, 0, dos::kSeekEnd, &pos), dos::kOk);
  EXPECT_EQ(pos, data.size());
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(Host("BIG.DAT"), data);

  ASSERT_EQ(dos::Open("F:\\big.dat", dos::kAccessRead, &h), dos::kOk);
  std::string back(data.size() + 100, '\0');
  uint32_t got = 0;
  ASSERT_EQ(dos::Read(h, back.data(), static_cast<uint32_t>(back.size()), &got), dos::kOk);
  ASSERT_EQ(got, data.size());
  back.resize(got);
  EXPECT_EQ(back, data);
  EXPECT_EQ(dos::Read(h, back.data(), 10, &got), dos::kOk);
  EXPECT_EQ(got, 0u);  // at the end
  ASSERT_EQ(dos::Seek(h, fsproto::kMaxIo - 3, dos::kSeekSet, &pos), dos::kOk);
  char six[6];
  ASSERT_EQ(dos::Read(h, six, 6, &got), dos::kOk);
  ASSERT_EQ(got, 6u);
  EXPECT_EQ(std::string(six, 6), data.substr(fsproto::kMaxIo - 3, 6));
  uint32_t written = 0;
  EXPECT_EQ(dos::Write(h, "x", 1, &written), dos::kAccessDenied);  // opened for reading
  ASSERT_EQ(dos::Close(h), dos::kOk);
}

TEST_F(NetworkDriveTest, WritesAtAPositionTruncateAndKeepDateAndTime) {
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\T.TXT", 0, &h), dos::kOk);
  uint32_t n = 0, pos = 0;
  ASSERT_EQ(dos::Write(h, "0123456789", 10, &n), dos::kOk);
  ASSERT_EQ(dos::Seek(h, -6, dos::kSeekCurrent, &pos), dos::kOk);
  EXPECT_EQ(pos, 4u);
  ASSERT_EQ(dos::Write(h, "ab", 2, &n), dos::kOk);
  ASSERT_EQ(dos::Write(h, "", 0, &n), dos::kOk);  // cut at 6
  ASSERT_EQ(dos::Commit(h), dos::kOk);
  EXPECT_EQ(Host("T.TXT"), "0123ab");
  ASSERT_EQ(dos::Seek(h, 10, dos::kSeekSet, &pos), dos::kOk);
  ASSERT_EQ(dos::Write(h, "", 0, &n), dos::kOk);  // extend to 10
  const uint16_t date = (44 << 9) | (3 << 5) | 17, time = (13 << 11) | (14 << 5) | 15;
  ASSERT_EQ(dos::SetFileDateTime(h, date, time), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(Host("T.TXT"), std::string("0123ab\0\0\0\0", 10));
  ASSERT_EQ(dos::Open("F:\\T.TXT", dos::kAccessRead, &h), dos::kOk);
  uint16_t d = 0, t = 0;
  ASSERT_EQ(dos::GetFileDateTime(h, &d, &t), dos::kOk);
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(dos::Seek(h, 0, dos::kSeekSet, &pos), dos::kInvalidHandle);
}

// Whether the host file system under `dir` keeps a hole (the server can
// only report what its host does).
bool HostKeepsHoles(const std::string& dir) {
  const std::string probe = dir + "/host-probe";
  const int fd = open(probe.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  const bool kept = pwrite(fd, "x", 1, 4 << 20) == 1 && fsync(fd) == 0 && fstat(fd, &st) == 0 &&
                    st.st_blocks * 512 < (4 << 20);
  close(fd);
  unlink(probe.c_str());
  return kept;
}

TEST_F(NetworkDriveTest, TheServerTellsTheSpaceAFileTakesOnItsHost) {
  if (!HostKeepsHoles(srv_.volume_dir())) GTEST_SKIP() << "the volume's file system keeps no holes";
  std::string why;
  EXPECT_TRUE(dos::HolesSupported("F:\\", &why)) << why;
  EXPECT_FALSE(std::filesystem::exists(srv_.volume_dir() + "/KXHOLE.$$$"));  // the probe is gone

  constexpr uint32_t kLength = 1 << 20;
  int h = -1;
  uint32_t pos = 0, n = 0;
  ASSERT_EQ(dos::Create("F:\\S.DAT", 0, &h), dos::kOk);
  ASSERT_EQ(dos::Write(h, "head", 4, &n), dos::kOk);
  ASSERT_EQ(dos::Seek(h, kLength - 1, dos::kSeekSet, &pos), dos::kOk);
  ASSERT_EQ(dos::Write(h, " ", 1, &n), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  dos::FileAllocation sparse;
  ASSERT_EQ(dos::GetFileAllocation("F:\\S.DAT", &sparse), dos::kOk);
  EXPECT_GT(sparse.block, 0u);
  EXPECT_LT(sparse.allocated, kLength / 2);

  // The same file written out whole.
  ASSERT_EQ(dos::Open("F:\\S.DAT", dos::kAccessWrite, &h), dos::kOk);
  const std::string zeros(kLength, '\0');
  ASSERT_EQ(dos::Write(h, zeros.data(), kLength, &n), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  dos::FileAllocation whole;
  ASSERT_EQ(dos::GetFileAllocation("F:\\S.DAT", &whole), dos::kOk);
  EXPECT_GE(whole.allocated, kLength);

  EXPECT_EQ(dos::GetFileAllocation("F:\\NONE.DAT", &whole), dos::kFileNotFound);
}

// A server of the first protocol version, connected to and logged in.
class NetworkDriveEarlierServerTest : public ::testing::Test {
 protected:
  static server::TestServer::Options FirstVersion() {
    server::TestServer::Options options;
    options.before_start = [](server::Server& s) { s.SetProtocolVersionForTesting(1); };
    return options;
  }
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    std::string error;
    ASSERT_TRUE(
        client_.Connect(1, srv_.server_name(), "127.0.0.1", srv_.port(), srv_.policy(), &error))
        << error;
    ASSERT_EQ(client_.Login(1, srv_.user(), srv_.password()), fsproto::kFsOk);
  }

  testsupport::DosWorkstation ws_;
  server::TestServer srv_{FirstVersion()};
  RemoteFileServerClient client_;
};

// A server of the first protocol version does not know the allocation op
// and would end the connection on it: it is never asked, the space is "not
// supported", and the connection goes on serving.
TEST_F(NetworkDriveEarlierServerTest, IsNotAskedForTheSpaceAndKeepsServing) {
  EXPECT_EQ(client_.SessionOf(1)->protocol_version(), 1);
  dos::MountDrive(kF, std::make_unique<NetworkDrive>(client_.SessionOf(1), 1, "SYS:"));

  int h = -1;
  ASSERT_EQ(dos::Create("F:\\A.DAT", 0, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  dos::FileAllocation a;
  EXPECT_EQ(dos::GetFileAllocation("F:\\A.DAT", &a), dos::kNotSupported);
  std::string why;
  EXPECT_FALSE(dos::HolesSupported("F:\\", &why));
  EXPECT_NE(why.find("does not report how much space"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(srv_.volume_dir() + "/KXHOLE.$$$"));
  dos::FindData found;
  EXPECT_EQ(dos::FindFirst("F:\\A.DAT", 0, &found), dos::kOk);  // still connected
  dos::MountDrive(kF, nullptr);
}

// Nor is it sent EraseFileName, which it does not know either: the file
// stays, and the connection goes on serving.
TEST_F(NetworkDriveEarlierServerTest, IsNeverSentEraseFileNameAndKeepsServing) {
  const std::string file = srv_.volume_dir() + "/A.DAT";
  testsupport::WriteHostFile(file, "a");
  uint16_t dir = 0;
  ASSERT_EQ(client_.AllocateDirHandle(1, 0, "SYS:", &dir), fsproto::kFsOk);
  EXPECT_EQ(client_.EraseFileName(1, dir, "A.DAT"), fsproto::kFsNotSupported);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(client_.EraseFiles(1, dir, "A.DAT", fsproto::kSearchPlainFiles),
            fsproto::kFsOk);  // still connected
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(NetworkDriveTest, SearchPagesThroughLargeDirectoriesAndFollowsTheMask) {
  ASSERT_EQ(dos::MakeDirectory("F:\\MANY"), dos::kOk);
  std::set<std::string> made;
  for (int i = 0; i < 150; ++i) {  // several pages of a listing
    const std::string name = "F" + std::to_string(i) + ".DAT";
    int h = -1;
    ASSERT_EQ(dos::Create(("F:\\MANY\\" + name).c_str(), 0, &h), dos::kOk);
    ASSERT_EQ(dos::Close(h), dos::kOk);
    made.insert(name);
  }
  ASSERT_EQ(dos::MakeDirectory("F:\\MANY\\SUB"), dos::kOk);
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\MANY\\HID.DAT", dos::kAttrHidden, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);

  std::set<std::string> found;
  dos::FindData data;
  for (uint16_t e = dos::FindFirst("F:\\MANY\\*.*", 0, &data); e == dos::kOk;
       e = dos::FindNext(&data)) {
    EXPECT_TRUE(found.insert(data.name).second) << data.name;
  }
  EXPECT_EQ(found, made);  // plain files only, each once

  found.clear();
  for (uint16_t e = dos::FindFirst("F:\\MANY\\*.*", dos::kAttrHidden | dos::kAttrDirectory, &data);
       e == dos::kOk; e = dos::FindNext(&data)) {
    found.insert(data.name);
  }
  EXPECT_EQ(found.size(), made.size() + 4);  // ".", "..", SUB, HID.DAT
  EXPECT_TRUE(found.count("SUB") && found.count("HID.DAT") && found.count(".."));

  ASSERT_EQ(dos::FindFirst("F:\\MANY\\F14?.DAT", 0, &data), dos::kOk);
  int matches = 1;
  while (dos::FindNext(&data) == dos::kOk) ++matches;
  EXPECT_EQ(matches, 11);  // F14.DAT and F140.DAT to F149.DAT
  EXPECT_EQ(dos::FindFirst("F:\\MANY\\NONE.*", 0, &data), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("F:\\NO\\*.*", 0, &data), dos::kPathNotFound);
}

TEST_F(NetworkDriveTest, DirectoriesAttributesRenameAndDelete) {
  ASSERT_EQ(dos::MakeDirectory("F:\\D1"), dos::kOk);
  EXPECT_EQ(dos::MakeDirectory("F:\\D1"), dos::kAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("F:\\NO\\D2"), dos::kPathNotFound);
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\D1\\Mixed.Txt", 0, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(dos::RemoveDirectory("F:\\D1"), dos::kAccessDenied);  // not empty

  uint8_t a = 0;
  ASSERT_EQ(dos::GetAttributes("F:\\d1\\MIXED.TXT", &a), dos::kOk);
  EXPECT_EQ(a, dos::kAttrArchive);
  ASSERT_EQ(dos::SetAttributes("F:\\D1\\MIXED.TXT", dos::kAttrReadOnly | dos::kAttrSystem),
            dos::kOk);
  ASSERT_EQ(dos::GetAttributes("F:\\D1\\MIXED.TXT", &a), dos::kOk);
  EXPECT_EQ(a, dos::kAttrReadOnly | dos::kAttrSystem);
  EXPECT_EQ(dos::Open("F:\\D1\\MIXED.TXT", dos::kAccessWrite, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Delete("F:\\D1\\MIXED.TXT"), dos::kAccessDenied);
  ASSERT_EQ(dos::GetAttributes("F:\\D1", &a), dos::kOk);
  EXPECT_EQ(a & dos::kAttrDirectory, dos::kAttrDirectory);

  // The stored spelling comes back through a change of directory.
  ASSERT_EQ(dos::ChangeDirectory("F:\\d1"), dos::kOk);
  std::string cwd;
  ASSERT_EQ(dos::GetCurrentDirectory(kF + 1, &cwd), dos::kOk);
  EXPECT_EQ(cwd, "D1");
  ASSERT_EQ(dos::ChangeDirectory("F:\\"), dos::kOk);

  ASSERT_EQ(dos::SetAttributes("F:\\D1\\MIXED.TXT", 0), dos::kOk);
  ASSERT_EQ(dos::Rename("F:\\D1\\MIXED.TXT", "F:\\D1\\NEW.TXT"), dos::kOk);
  EXPECT_EQ(dos::GetAttributes("F:\\D1\\MIXED.TXT", &a), dos::kFileNotFound);
  ASSERT_EQ(dos::Delete("F:\\D1\\NEW.TXT"), dos::kOk);
  EXPECT_EQ(dos::Delete("F:\\D1\\NEW.TXT"), dos::kFileNotFound);
  ASSERT_EQ(dos::RemoveDirectory("F:\\D1"), dos::kOk);
  EXPECT_EQ(dos::RemoveDirectory("F:\\D1"), dos::kPathNotFound);

  dos::DiskFree free_space;
  ASSERT_EQ(dos::GetDiskFree(kF + 1, &free_space), dos::kOk);
  EXPECT_GT(free_space.total_clusters, 0u);
  EXPECT_GT(uint64_t{free_space.sectors_per_cluster} * free_space.bytes_per_sector, 0u);
}

TEST_F(NetworkDriveTest, RootedDriveStaysBelowItsRoot) {
  ASSERT_EQ(dos::MakeDirectory("F:\\APPS"), dos::kOk);
  Mount(kG, 1, "SYS:APPS");
  int h = -1;
  ASSERT_EQ(dos::Create("G:\\IN.TXT", 0, &h), dos::kOk);
  uint32_t n = 0;
  ASSERT_EQ(dos::Write(h, "rooted", 6, &n), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  EXPECT_EQ(Host("APPS/IN.TXT"), "rooted");
  ASSERT_EQ(dos::ChangeDirectory("G:\\.."), dos::kPathNotFound);
  ASSERT_EQ(dos::MakeDirectory("G:\\SUB"), dos::kOk);
  ASSERT_EQ(dos::ChangeDirectory("G:\\sub"), dos::kOk);
  std::string cwd;
  ASSERT_EQ(dos::GetCurrentDirectory(kG + 1, &cwd), dos::kOk);
  EXPECT_EQ(cwd, "SUB");
}

TEST_F(NetworkDriveTest, SharingIsEnforcedAcrossConnections) {
  Connect(2);
  Mount(kG, 2, "SYS:");
  int h = -1;
  ASSERT_EQ(dos::Create("F:\\SHARED.DAT", 0, &h), dos::kOk);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  struct Case {
    uint8_t first, second;
    uint16_t result;
  } cases[] = {
      // A sharing mode against compatibility mode: a sharing violation.
      {dos::kAccessRead | dos::kShareDenyAll, dos::kAccessRead | dos::kShareCompat,
       dos::kSharingViolation},
      // Compatibility mode on another connection, as another workstation.
      {dos::kAccessReadWrite | dos::kShareCompat, dos::kAccessRead | dos::kShareCompat,
       dos::kSharingViolation},
      // Sharing modes that exclude each other: access denied.
      {dos::kAccessRead | dos::kShareDenyAll, dos::kAccessRead | dos::kShareDenyNone,
       dos::kAccessDenied},
      {dos::kAccessReadWrite | dos::kShareDenyWrite, dos::kAccessWrite | dos::kShareDenyNone,
       dos::kAccessDenied},
      {dos::kAccessRead | dos::kShareDenyWrite, dos::kAccessRead | dos::kShareDenyWrite, dos::kOk},
      {dos::kAccessRead | dos::kShareDenyNone, dos::kAccessReadWrite | dos::kShareDenyNone,
       dos::kOk},
  };
  for (const Case& c : cases) {
    int first = -1, second = -1;
    ASSERT_EQ(dos::Open("F:\\SHARED.DAT", c.first, &first), dos::kOk);
    EXPECT_EQ(dos::Open("G:\\SHARED.DAT", c.second, &second), c.result)
        << int{c.first} << " then " << int{c.second};
    if (second >= 0 && c.result == dos::kOk) {
      EXPECT_EQ(dos::Close(second), dos::kOk);
    }
    ASSERT_EQ(dos::Close(first), dos::kOk);
  }
  // An open file is not deleted from under its handle.
  ASSERT_EQ(dos::Open("F:\\SHARED.DAT", dos::kAccessRead | dos::kShareDenyNone, &h), dos::kOk);
  EXPECT_EQ(dos::Delete("G:\\SHARED.DAT"), dos::kSharingViolation);
  ASSERT_EQ(dos::Close(h), dos::kOk);
  // Once the first handle is closed, the file is free again.
  ASSERT_EQ(dos::Open("G:\\SHARED.DAT", dos::kAccessRead | dos::kShareDenyAll, &h), dos::kOk);
  EXPECT_EQ(dos::Close(h), dos::kOk);
}

TEST_F(NetworkDriveTest, ErrorsOfTheServerAndOfTheConnectionBecomeDosErrors) {
  EXPECT_EQ(fsclient::DosErrorOf(dos::kSharingViolation), dos::kSharingViolation);
  EXPECT_EQ(fsclient::DosErrorOf(fsproto::kFsConnectionLost), dos::kGeneralFailure);
  EXPECT_EQ(fsclient::DosErrorOf(fsproto::kFsNotLoggedIn), dos::kNetworkAccessDenied);

  int h = -1;
  EXPECT_EQ(dos::Open("F:\\MISSING.TXT", dos::kAccessRead, &h), dos::kFileNotFound);
  EXPECT_EQ(dos::Open("F:\\NO\\MISSING.TXT", dos::kAccessRead, &h), dos::kPathNotFound);
  ASSERT_EQ(client_.Logout(1), fsproto::kFsOk);
  EXPECT_EQ(dos::MakeDirectory("F:\\X"), dos::kNetworkAccessDenied);
  client_.Disconnect(1);
  EXPECT_EQ(dos::MakeDirectory("F:\\X"), dos::kGeneralFailure);
}

// A read ahead never hands out bytes that a write of the process changed
// after the read went out.
TEST_F(NetworkDriveTest, ReadsAheadSeeTheWritesOfOtherHandles) {
  const std::string data = Pattern(6 * fsproto::kMaxIo);
  int w = -1, r = -1;
  uint32_t n = 0;
  ASSERT_EQ(dos::Create("F:\\AHEAD.BIN", 0, &w), dos::kOk);
  ASSERT_EQ(dos::Write(w, data.data(), static_cast<uint32_t>(data.size()), &n), dos::kOk);
  ASSERT_EQ(dos::Close(w), dos::kOk);
  ASSERT_EQ(dos::Open("F:\\AHEAD.BIN", dos::kAccessRead | dos::kShareDenyNone, &r), dos::kOk);
  std::string got(fsproto::kMaxIo, '\0');
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(dos::Read(r, got.data(), fsproto::kMaxIo, &n), dos::kOk);
    ASSERT_EQ(got, data.substr(i * fsproto::kMaxIo, fsproto::kMaxIo)) << i;
  }
  ASSERT_EQ(dos::Open("F:\\AHEAD.BIN", dos::kAccessReadWrite | dos::kShareDenyNone, &w), dos::kOk);
  uint32_t pos = 0;
  ASSERT_EQ(dos::Seek(w, 2 * fsproto::kMaxIo, dos::kSeekSet, &pos), dos::kOk);
  ASSERT_EQ(dos::Write(w, "NEW", 3, &n), dos::kOk);
  ASSERT_EQ(dos::Close(w), dos::kOk);
  for (int i = 2; i < 6; ++i) {
    ASSERT_EQ(dos::Read(r, got.data(), fsproto::kMaxIo, &n), dos::kOk);
    std::string want = data.substr(i * fsproto::kMaxIo, fsproto::kMaxIo);
    if (i == 2) want.replace(0, 3, "NEW");
    ASSERT_EQ(got, want) << i;
  }
  EXPECT_EQ(dos::Read(r, got.data(), 1, &n), dos::kOk);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dos::Close(r), dos::kOk);
}

// A server of its own: one end of a socket pair, served on a thread of its
// own; a session adopts the other end (client_fd()).
class PairedServer {
 public:
  PairedServer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    client_fd_ = fds[0];
    server_fd_ = fds[1];
  }
  virtual ~PairedServer() { close(server_fd_); }
  int client_fd() const { return client_fd_; }

 protected:
  void Start() {
    thread_ = std::thread([this] {
      uint16_t op = 0;
      std::string payload;
      while (fsproto::ReceiveFrame(server_fd_, &op, &payload)) {
        fsproto::Writer out;
        uint16_t code = 0;
        if (!Answer(op, payload, &code, &out) || !fsproto::SendFrame(server_fd_, code, out.data())) {
          break;
        }
      }
      shutdown(server_fd_, SHUT_RDWR);
    });
  }
  // Ends the connection and waits for the thread (every derived destructor).
  void Stop() {
    shutdown(server_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  // The answer to one request: its code and payload; false ends the
  // connection unanswered.
  virtual bool Answer(uint16_t op, const std::string& payload, uint16_t* code,
                      fsproto::Writer* out) = 0;

  int client_fd_ = -1, server_fd_ = -1;
  std::thread thread_;
};

// Opens succeed, the Nth write fails with "disk full", everything else
// succeeds (a file's size and date are 0).
class FailingWriteServer : public PairedServer {
 public:
  explicit FailingWriteServer(int failing_write) : failing_(failing_write) { Start(); }
  ~FailingWriteServer() override { Stop(); }
  int writes() const { return writes_; }

 private:
  bool Answer(uint16_t op, const std::string& payload, uint16_t* code,
              fsproto::Writer* out) override {
    if (op == fsproto::kOpen) {
      out->U32(7);
      out->U32(0);
    } else if (op == fsproto::kWrite) {
      fsproto::Reader in(payload);
      in.U32();
      in.U32();
      const uint32_t length = static_cast<uint32_t>(in.Bytes().size());
      if (++writes_ == failing_) {
        *code = dos::kHandleDiskFull;
      } else {
        out->U32(length);
      }
    } else if (op == fsproto::kGetFileSize) {
      out->U32(0);
    } else if (op == fsproto::kGetFileDateTime) {
      out->U16(0);
      out->U16(0);
    }
    return true;
  }

  int failing_;
  std::atomic<int> writes_{0};
};

// What a handle does after its writes before it is closed.
enum class Then { kNothing, kSetDate, kGetDate, kSeekEnd, kCommit };

// A write that went out without waiting for its reply and failed is
// reported by a later write, by the next call on the file that goes out
// behind it, or by the close, never lost; without write-behind, by the write
// itself.
TEST(NetworkDriveWriteBehindTest, AFailedWriteIsReportedByALaterCallOrTheClose) {
  struct Case {
    size_t bytes;
    int failing_write;
    bool behind;
    Then then = Then::kNothing;
  } cases[] = {
      {100 * 1024, 1, true},            // one write, at the close
      {6 * fsproto::kMaxIo, 2, true},   // reported while writing on
      {6 * fsproto::kMaxIo, 99, true},  // no failure
      {6 * fsproto::kMaxIo, 2, false},
      {100 * 1024, 1, true, Then::kSetDate},
      {100 * 1024, 1, true, Then::kGetDate},
      {100 * 1024, 1, true, Then::kSeekEnd},
      {100 * 1024, 1, true, Then::kCommit},
      {100 * 1024, 99, true, Then::kSetDate},
      {100 * 1024, 99, true, Then::kSeekEnd},
  };
  for (const Case& c : cases) {
    testsupport::DosWorkstation ws;
    FailingWriteServer srv(c.failing_write);
    auto session = std::make_shared<fsclient::Session>();
    session->AdoptForTesting(srv.client_fd(), "FAKE");
    auto drive = std::make_unique<NetworkDrive>(session, 1, "SYS:");
    drive->SetWriteBehind(c.behind);
    dos::MountDrive(kF, std::move(drive));
    int h = -1;
    ASSERT_EQ(dos::Create("F:\\OUT.BIN", 0, &h), dos::kOk);
    const std::string piece(64 * 1024, 'w');
    uint16_t first_error = dos::kOk;
    for (size_t at = 0; at < c.bytes && first_error == dos::kOk; at += piece.size()) {
      uint32_t put = 0;
      const uint32_t n = static_cast<uint32_t>(std::min(piece.size(), c.bytes - at));
      first_error = dos::Write(h, piece.data(), n, &put);
    }
    if (first_error == dos::kOk) {
      uint16_t date = 0, time = 0;
      uint32_t pos = 0;
      switch (c.then) {
        case Then::kNothing:
          break;
        case Then::kSetDate:
          first_error = dos::SetFileDateTime(h, 0x2A21, 0x6000);
          break;
        case Then::kGetDate:
          first_error = dos::GetFileDateTime(h, &date, &time);
          break;
        case Then::kSeekEnd:
          first_error = dos::Seek(h, 0, dos::kSeekEnd, &pos);
          break;
        case Then::kCommit:
          first_error = dos::Commit(h);
          break;
      }
      // The failure is reported once: the close that follows has none.
      if (c.then != Then::kNothing && c.failing_write != 99) {
        EXPECT_EQ(first_error, dos::kHandleDiskFull) << static_cast<int>(c.then);
        EXPECT_EQ(dos::Close(h), dos::kOk);
        dos::MountDrive(kF, nullptr);
        continue;
      }
    }
    const uint16_t closed = dos::Close(h);
    if (first_error == dos::kOk) first_error = closed;
    EXPECT_EQ(first_error, c.failing_write == 99 ? dos::kOk : dos::kHandleDiskFull)
        << c.bytes << " " << c.failing_write << " " << c.behind;
    if (c.failing_write != 99) {
      EXPECT_GE(srv.writes(), c.failing_write);
    }
    dos::MountDrive(kF, nullptr);
  }
}

// One file of `size` bytes (Pattern): reads are answered as a server does,
// short at the end, but the answer to a read at or past `hold_from` waits
// until Shorten() has cut the file (as another station's truncation would)
// or Drop() has ended the connection.
class ShorteningServer : public PairedServer {
 public:
  ShorteningServer(size_t size, size_t hold_from) : data_(Pattern(size)), hold_from_(hold_from) {
    Start();
  }
  ~ShorteningServer() override {
    Drop();
    Stop();
  }
  const std::string& data() const { return data_; }
  void Shorten(size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    data_.resize(size);
    released_ = true;
    cv_.notify_all();
  }
  void Drop() {
    std::lock_guard<std::mutex> lock(mu_);
    dropped_ = released_ = true;
    cv_.notify_all();
  }
  // Waits (5 s at most) until a read is held back; false when none came.
  bool Holding() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [this] { return holding_; });
  }

 private:
  bool Answer(uint16_t op, const std::string& payload, uint16_t*, fsproto::Writer* out) override {
    if (op == fsproto::kOpen) {
      out->U32(7);
      out->U32(static_cast<uint32_t>(data_.size()));
    } else if (op == fsproto::kRead) {
      fsproto::Reader in(payload);
      in.U32();
      const size_t offset = in.U32(), count = in.U32();
      std::unique_lock<std::mutex> lock(mu_);
      if (offset >= hold_from_) {
        holding_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      }
      if (dropped_) return false;
      const size_t n = offset < data_.size() ? std::min(count, data_.size() - offset) : 0;
      out->U32(static_cast<uint32_t>(n));
      out->Raw(data_.data() + offset, n);
    }
    return true;
  }

  std::string data_;
  const size_t hold_from_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false, released_ = false, dropped_ = false;
};

// Reads ahead that were sent before another station shortened the file end
// where the file now ends: each read returns the bytes still there, the
// reader's buffer past them untouched, then 0; a connection that ends
// under them is DOS error 31, never bytes.
TEST(NetworkDriveReadAheadTest, EndsWhereAFileShortenedUnderItEnds) {
  constexpr size_t kIo = fsproto::kMaxIo;
  struct Case {
    const char* what;
    size_t size_after;  // SIZE_MAX: the connection drops
  } cases[] = {
      {"within the first read ahead", 2 * kIo + kIo / 2 + 5},
      {"where the reads ahead begin", 2 * kIo},
      {"before the last read ahead", 3 * kIo},
      {"the connection drops", SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::DosWorkstation ws;
    ShorteningServer srv(5 * kIo, 2 * kIo);
    auto session = std::make_shared<fsclient::Session>();
    session->AdoptForTesting(srv.client_fd(), "FAKE");
    dos::MountDrive(kF, std::make_unique<NetworkDrive>(session, 1, "SYS:"));
    int h = -1;
    ASSERT_EQ(dos::Open("F:\\SHRINKS.BIN", dos::kAccessRead | dos::kShareDenyNone, &h), dos::kOk);
    std::string got(kIo, 'Z');
    uint32_t n = 0;
    // The second read is sequential: it sends the reads ahead, which wait.
    for (size_t at = 0; at < 2 * kIo; at += kIo) {
      ASSERT_EQ(dos::Read(h, got.data(), kIo, &n), dos::kOk);
      ASSERT_EQ(n, kIo);
      ASSERT_TRUE(got == srv.data().substr(at, kIo)) << at;
    }
    ASSERT_TRUE(srv.Holding()) << "no read went ahead";
    const std::string before = srv.data();
    if (c.size_after == SIZE_MAX) {
      srv.Drop();
      EXPECT_EQ(dos::Read(h, got.data(), kIo, &n), dos::kGeneralFailure);
    } else {
      srv.Shorten(c.size_after);
      for (size_t at = 2 * kIo;; at += kIo) {
        std::fill(got.begin(), got.end(), 'Z');
        ASSERT_EQ(dos::Read(h, got.data(), kIo, &n), dos::kOk) << at;
        const size_t want = at < c.size_after ? std::min(kIo, c.size_after - at) : 0;
        ASSERT_EQ(n, want) << at;
        EXPECT_TRUE(got.substr(0, n) == before.substr(at, n)) << at;
        EXPECT_EQ(got.find_first_not_of('Z', n), std::string::npos) << at;
        if (n == 0) break;
      }
    }
    dos::Close(h);
    dos::MountDrive(kF, nullptr);
  }
}

// The at-once calls of the DOS layer on a network drive answer what the calls
// they stand for answer one after the other, whether the server takes them
// in one request (version 3) or the calls are made one by one (an earlier
// server, which is never sent the request it does not know). What another
// station or another handle of this one did just before is seen.
class AtOnceTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    fsclient::MountStation(client_, srv_, 1, kF);
    fsclient::MountStation(client_, srv_, 2, kG);
  }
  void TearDown() override {
    dos::MountDrive(kF, nullptr);
    dos::MountDrive(kG, nullptr);
    dos::MountDrive(kH, nullptr);
  }
  static constexpr int kH = 7;
  // The requests connection 1 sent since `before`, of op `op`.
  uint64_t Sent(const fsclient::Session::RequestCounts& before, uint16_t op) {
    return client_.SessionOf(1)->requests()[op] - before[op];
  }
  // Directory `name` of the volume's root with a space limit of `bytes`,
  // mounted as drive H: (rooted there).
  void LimitedDrive(const char* name, uint32_t bytes) {
    ASSERT_EQ(dos::MakeDirectory((std::string("G:\\") + name).c_str()), dos::kOk);
    uint16_t dir = 0;
    ASSERT_EQ(client_.AllocateDirHandle(1, 0, "SYS:", &dir), fsproto::kFsOk);
    uint32_t sequence = 0xFFFFFFFFu;
    fsproto::EntryInfo info;
    ASSERT_EQ(client_.ScanEntry(1, dir, 0x16, &sequence, name, &info), fsproto::kFsOk);
    info.maximum_space = bytes / 4;
    ASSERT_EQ(client_.SetEntryInfo(1, dir, 0x16, sequence, 0x2000, info), fsproto::kFsOk);
    ASSERT_EQ(client_.ReleaseDirHandle(1, dir), fsproto::kFsOk);
    auto d = std::make_unique<NetworkDrive>(client_.SessionOf(1), 1, std::string("SYS:") + name);
    d->SetWriteBehind(true);
    dos::MountDrive(kH, std::move(d));
  }
  // A file written through drive G:, the other station.
  static void WriteOther(const char* path, const std::string& bytes) {
    int h = -1;
    ASSERT_EQ(dos::Create(path, 0, &h), dos::kOk);
    uint32_t put = 0;
    ASSERT_EQ(dos::Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &put), dos::kOk);
    ASSERT_EQ(dos::SetFileDateTime(h, 0x5A21, 0x6000), dos::kOk);
    ASSERT_EQ(dos::Close(h), dos::kOk);
  }

  testsupport::DosWorkstation ws_;
  server::TestServer srv_{server::TestServer::UpToVersion(GetParam())};
  RemoteFileServerClient client_;
};

TEST_P(AtOnceTest, AReadAnswersWhatTheCallsOneByOneAnswer) {
  ASSERT_EQ(client_.SessionOf(1)->protocol_version(), GetParam());
  constexpr uint32_t kMost = 16;
  const std::string sixteen(kMost, 'z');
  ASSERT_EQ(dos::MakeDirectory("G:\\SUB"), dos::kOk);
  WriteOther("G:\\SMALL.DAT", "small");
  WriteOther("G:\\EMPTY.DAT", "");
  WriteOther("G:\\FULL.DAT", sixteen);
  WriteOther("G:\\LARGE.DAT", sixteen + "!");
  WriteOther("G:\\HELD.DAT", "held");
  WriteOther("G:\\MINE.DAT", "old");
  WriteOther("G:\\MARKED.DAT", "ro");
  ASSERT_EQ(dos::SetAttributes("G:\\MARKED.DAT", dos::kAttrReadOnly | dos::kAttrHidden), dos::kOk);
  WriteOther("G:\\SWAP.DAT", "first");
  dos::FileAtOnce seen;
  ASSERT_EQ(dos::ReadAtOnce("F:\\SWAP.DAT", kMost, &seen), dos::kOk);
  ASSERT_EQ(seen.bytes, "first");
  int held = -1, mine = -1;
  struct Case {
    const char* name;
    const char* path;
    std::function<void()> before;
    uint16_t found;
    uint8_t attributes;
    uint32_t size;
    bool opened;
    uint16_t open_error;
    std::string bytes;
  };
  const Case cases[] = {
      {"a small file", "F:\\SMALL.DAT", nullptr, dos::kOk, dos::kAttrArchive, 5, true, dos::kOk,
       "small"},
      {"an empty file", "F:\\EMPTY.DAT", nullptr, dos::kOk, dos::kAttrArchive, 0, true, dos::kOk,
       ""},
      {"a file of the most bytes", "F:\\FULL.DAT", nullptr, dos::kOk, dos::kAttrArchive, kMost,
       true, dos::kOk, sixteen},
      {"a file longer than the most", "F:\\LARGE.DAT", nullptr, dos::kOk, dos::kAttrArchive,
       kMost + 1, false, dos::kOk, ""},
      {"read-only and hidden", "F:\\MARKED.DAT", nullptr, dos::kOk,
       dos::kAttrReadOnly | dos::kAttrHidden, 2, true, dos::kOk, "ro"},
      {"a directory", "F:\\SUB", nullptr, dos::kOk, dos::kAttrDirectory, 0, false, dos::kOk, ""},
      {"no such file", "F:\\NONE.DAT", nullptr, dos::kFileNotFound, 0, 0, false, dos::kOk, ""},
      {"no such directory", "F:\\NONE\\A.DAT", nullptr, dos::kPathNotFound, 0, 0, false, dos::kOk,
       ""},
      {"held denying reads by the other station", "F:\\HELD.DAT",
       [&] {
         ASSERT_EQ(dos::Open("G:\\HELD.DAT", dos::kAccessRead | dos::kShareDenyRead, &held),
                   dos::kOk);
       },
       dos::kOk, dos::kAttrArchive, 4, true, dos::kAccessDenied, ""},
      // The bytes another handle of this station holds unwritten are written
      // out first, as a search would see them.
      {"written through another handle of this station", "F:\\MINE.DAT",
       [&] {
         ASSERT_EQ(dos::Open("F:\\MINE.DAT", dos::kAccessReadWrite | dos::kShareDenyNone, &mine),
                   dos::kOk);
         uint32_t put = 0;
         ASSERT_EQ(dos::Write(mine, "newer", 5, &put), dos::kOk);
       },
       dos::kOk, dos::kAttrArchive, 5, true, dos::kOk, "newer"},
      // Deleted and made again by the other station since it was last read.
      {"deleted and created again", "F:\\SWAP.DAT",
       [] {
         ASSERT_EQ(dos::Delete("G:\\SWAP.DAT"), dos::kOk);
         WriteOther("G:\\SWAP.DAT", "second!");
       },
       dos::kOk, dos::kAttrArchive, 7, true, dos::kOk, "second!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    const fsclient::Session::RequestCounts before = client_.SessionOf(1)->requests();
    dos::FileAtOnce at;
    EXPECT_EQ(dos::ReadAtOnce(c.path, kMost, &at), c.found);
    EXPECT_EQ(at.found, c.found);
    const fsclient::Session::RequestCounts& after = client_.SessionOf(1)->requests();
    auto sent = [&](uint16_t op) { return after[op] - before[op]; };
    // One request on a server that takes it; the calls' own on one that
    // does not.
    EXPECT_EQ(sent(fsproto::kReadAtOnce), GetParam() >= 3 ? 1u : 0u);
    EXPECT_EQ(sent(fsproto::kGetEntry), GetParam() >= 3 ? 0u : 1u);
    EXPECT_EQ(sent(fsproto::kOpen), GetParam() < 3 && c.opened ? 1u : 0u);
    EXPECT_EQ(at.opened, c.opened);
    if (c.found == dos::kOk) {
      EXPECT_EQ(at.entry.attributes, c.attributes);
      EXPECT_EQ(at.entry.size, c.size);
    }
    if (c.opened) {
      EXPECT_EQ(at.open_error, c.open_error);
      EXPECT_EQ(at.read_error, dos::kOk);
      EXPECT_EQ(at.bytes, c.bytes);
    }
    if (std::string(c.path) == "F:\\SWAP.DAT") {
      EXPECT_EQ(at.entry.date, 0x5A21);
      EXPECT_EQ(at.entry.time, 0x6000);
    }
  }
  // Nothing was left open by the reads: the files can be held exclusively.
  ASSERT_EQ(dos::Close(held), dos::kOk);
  ASSERT_EQ(dos::Close(mine), dos::kOk);
  for (const char* path : {"G:\\SMALL.DAT", "G:\\FULL.DAT", "G:\\MARKED.DAT", "G:\\SWAP.DAT"}) {
    int h = -1;
    EXPECT_EQ(dos::Open(path, dos::kAccessRead | dos::kShareDenyAll, &h), dos::kOk) << path;
    if (h >= 0) dos::Close(h);
  }
  dos::FindData found;
  EXPECT_EQ(dos::FindFirst("F:\\SMALL.DAT", 0, &found), dos::kOk);  // still connected
}

TEST_P(AtOnceTest, ACreateAnswersWhatTheCallsOneByOneAnswer) {
  ASSERT_EQ(dos::MakeDirectory("G:\\SUB"), dos::kOk);
  WriteOther("G:\\THERE.DAT", "there");
  LimitedDrive("LIM", 4096);
  struct Case {
    const char* name;
    const char* path;
    uint32_t need;
    uint16_t found;
    uint8_t attributes;  // of what was found
    bool asked_free;
    bool created;
    uint16_t create_error;
  };
  const Case cases[] = {
      {"nothing there", "F:\\NEW.DAT", 100, dos::kFileNotFound, 0, true, true, dos::kOk},
      {"a file there", "F:\\THERE.DAT", 100, dos::kOk, dos::kAttrArchive, false, false, dos::kOk},
      {"a directory there", "F:\\SUB", 100, dos::kOk, dos::kAttrDirectory, false, false,
       dos::kOk},
      {"no such directory", "F:\\NONE\\NEW.DAT", 100, dos::kPathNotFound, 0, true, true,
       dos::kPathNotFound},
      {"room for the file", "H:\\FITS.DAT", 4096, dos::kFileNotFound, 0, true, true, dos::kOk},
      {"less room than needed", "H:\\BIG.DAT", 4097, dos::kFileNotFound, 0, true, false,
       dos::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fsclient::Session::RequestCounts before = client_.SessionOf(1)->requests();
    dos::CreatedAtOnce made;
    EXPECT_EQ(dos::CreateAtOnce(c.path, 0, c.need, &made), c.found);
    EXPECT_EQ(Sent(before, fsproto::kCreateAtOnce), GetParam() >= 3 ? 1u : 0u);
    EXPECT_EQ(Sent(before, fsproto::kGetEntry), GetParam() >= 3 ? 0u : 1u);
    if (c.found == dos::kOk) {
      EXPECT_EQ(made.entry.attributes, c.attributes);
    }
    EXPECT_EQ(made.asked_free, c.asked_free);
    if (c.asked_free) {
      EXPECT_EQ(made.free_error, dos::kOk);
      EXPECT_EQ(dos::FreeBytes(made.free) >= c.need, c.created);
    }
    EXPECT_EQ(made.created, c.created);
    EXPECT_EQ(made.create_error, c.create_error);
    dos::FindData found;
    if (c.created && c.create_error == dos::kOk) {
      ASSERT_GE(made.handle, 0);
      uint32_t put = 0;
      EXPECT_EQ(dos::Write(made.handle, "abc", 3, &put), dos::kOk);
      EXPECT_EQ(dos::Close(made.handle), dos::kOk);
      ASSERT_EQ(dos::FindFirst(c.path, 0, &found), dos::kOk);
      EXPECT_EQ(found.size, 3u);
    } else {
      EXPECT_EQ(made.handle, -1);
      if (c.found != dos::kOk) {
        EXPECT_NE(dos::FindFirst(c.path, 0, &found), dos::kOk);  // nothing was made
      }
    }
  }
}

// Each part of a finish is reported by the call that would report it, and
// the attributes are set only when the date, the close and the file's writes
// went well.
TEST_P(AtOnceTest, AFinishReportsEachPartsFailureAsItsCall) {
  LimitedDrive("LIM", 8);
  struct Case {
    const char* name;
    const char* path;     // made and written through a handle
    std::string bytes;    // written through it before the finish
    const char* set_at;   // the path whose attributes are set
    bool valid_handle;
    uint16_t date_error;
    uint16_t close_error;
    bool attributes_set;
    uint16_t attributes_error;
  };
  const Case cases[] = {
      {"all of it", "F:\\DONE.DAT", "data", "F:\\DONE.DAT", true, dos::kOk, dos::kOk, true,
       dos::kOk},
      // A write behind the volume refuses: the date reports it; the file is
      // closed and keeps its attributes.
      {"a write that fails", "H:\\FULL.DAT", "more than eight", "H:\\FULL.DAT", true,
       dos::kHandleDiskFull, dos::kOk, false, dos::kOk},
      {"attributes of a name not there", "F:\\ODD.DAT", "x", "F:\\NOPE.DAT", true, dos::kOk,
       dos::kOk, true, dos::kFileNotFound},
      {"no such handle", "F:\\UNUSED.DAT", "", "F:\\UNUSED.DAT", false, dos::kInvalidHandle,
       dos::kInvalidHandle, false, dos::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = -1;
    ASSERT_EQ(dos::Create(c.path, 0, &h), dos::kOk);
    uint32_t put = 0;
    if (!c.bytes.empty()) {
      ASSERT_EQ(dos::Write(h, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &put),
                dos::kOk);
    }
    if (!c.valid_handle) {
      ASSERT_EQ(dos::Close(h), dos::kOk);
    }
    const fsclient::Session::RequestCounts before = client_.SessionOf(1)->requests();
    dos::FinishedAtOnce finished;
    EXPECT_EQ(dos::FinishAtOnce(h, 0x5A21, 0x6000, c.set_at, dos::kAttrReadOnly | dos::kAttrHidden,
                                &finished),
              c.close_error);
    EXPECT_EQ(finished.date_error, c.date_error);
    EXPECT_EQ(finished.close_error, c.close_error);
    EXPECT_EQ(finished.attributes_set, c.attributes_set);
    EXPECT_EQ(finished.attributes_error, c.attributes_error);
    if (c.valid_handle) {
      // The bytes the handle held go with the finish.
      EXPECT_EQ(Sent(before, fsproto::kFinishFile), GetParam() >= 3 ? 1u : 0u);
      EXPECT_EQ(Sent(before, fsproto::kWrite), GetParam() >= 3 ? 0u : 1u);
      EXPECT_EQ(Sent(before, fsproto::kClose), GetParam() >= 3 ? 0u : 1u);
    }
    // The file was closed: the other station may hold it alone.
    int other = -1;
    const std::string on_g = "G" + std::string(c.path).substr(1);
    if (c.path[0] == 'F') {
      ASSERT_EQ(dos::Open(on_g.c_str(), dos::kAccessRead | dos::kShareDenyAll, &other), dos::kOk);
      ASSERT_EQ(dos::Close(other), dos::kOk);
    }
    dos::FindData found;
    ASSERT_EQ(dos::FindFirst(c.path, dos::kAttrHidden, &found), dos::kOk);
    const bool set_here = c.attributes_set && c.attributes_error == dos::kOk;
    EXPECT_EQ(found.attributes, set_here ? dos::kAttrReadOnly | dos::kAttrHidden
                                         : dos::kAttrArchive);
    if (c.date_error == dos::kOk) {
      EXPECT_EQ(found.date, 0x5A21);
      EXPECT_EQ(found.time, 0x6000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ServerVersions, AtOnceTest, ::testing::Values(3, 2),
                         [](const ::testing::TestParamInfo<uint16_t>& p) {
                           return "Version" + std::to_string(p.param);
                         });

}  // namespace
