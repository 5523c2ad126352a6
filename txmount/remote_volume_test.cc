// The mount's file system operations against a real server in the test's
// process (no FUSE needed): what reaches the server, the errno of every
// refusal, the sharing modes of other connections, the extended attributes,
// and a connection that breaks.
#include "txmount/remote_volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "dos/dos.h"
#include "fsclient/network_drive.h"
#include "fsclient/remote_client.h"
#include "server/entry_record.h"
#include "server/rights.h"
#include "server/test_server.h"
#include "server/trustees.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;
using txmount::RemoteVolume;

// Each test gets its own server and one volume on SYS:, already connected when the body runs.
// Checks go two ways: operations run through vol_, and Host() and Record() then read the server's
// directory directly, so a mistake the mount makes in both storing and reporting cannot hide
// itself.
class RemoteVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here leaves SetUp, and the test body is then skipped, so no test goes on
    // with a null or unconnected vol_.
    ASSERT_TRUE(srv_->ok()) << srv_->error();
    vol_ = MakeVolume("SYS:");
    std::string error;
    ASSERT_TRUE(vol_->Connect(&error)) << error;
  }
  // Returns a volume that is not yet connected. The caller calls Connect itself, which lets a test
  // also check a root that must be refused.
  std::unique_ptr<RemoteVolume> MakeVolume(const std::string& root) {
    txmount::Target t;
    t.host = "127.0.0.1";
    t.port = srv_->port();
  t.tls = srv_->policy();
    t.tls = srv_->policy();
    t.server = srv_->server_name();
    t.root = root;
    t.user = srv_->user();
    // Bounds the wait for a reply, so a test against a server that has gone fails in seconds.
    t.reply_timeout_seconds = 2;
    // With no interval a reconnect is due at every call. The lost-connection test relies on it:
    // the GetAttr right after the failed Read must already succeed.
    t.reconnect_interval_ms = 0;
    return std::make_unique<RemoteVolume>(t, srv_->password());
  }
  // Takes a path without the leading slash, spelled in the case the entry was created with, since
  // the host's file system may tell cases apart where the mount does not.
  std::string Host(const std::string& relative) const {
    return srv_->volume_dir() + "/" + relative;
  }
  // The record the server keeps for a host file.
  server::EntryRecord Record(const std::string& relative) const {
    char buf[64];
    ssize_t n = lgetxattr(Host(relative).c_str(), server::kEntryXattr, buf, sizeof buf);
    server::EntryRecord r;
    // lgetxattr returns -1 when there is no record, so n > 0 is tested first; otherwise the view
    // would be built with a huge length. The failure is not fatal, and the caller then gets a
    // default record.
    EXPECT_TRUE(n > 0 && server::DecodeEntryRecord(std::string_view(buf, n), &r)) << relative;
    return r;
  }
  // Creates a file, writes it and closes it: 0 or the first -errno. The handle is released even
  // when the write failed, and a positive byte count is not passed on, so callers compare with 0.
  // The close matters, because a file that was written leaves the fresh state there and gets its
  // final attributes.
  int Make(const std::string& path, const std::string& data, mode_t mode = 0644) {
    uint64_t fh = 0;
    if (int r = vol_->Create(path, mode, O_EXCL | O_WRONLY, &fh)) return r;
    int w = data.empty() ? 0 : vol_->Write(fh, data.data(), data.size(), 0);
    int c = vol_->Release(fh);
    return w < 0 ? w : c;
  }
  // Gives an error as text, "errno 61" for ENODATA on Linux, so a failed comparison with the
  // expected value shows the cause.
  std::string Xattr(const std::string& path, const std::string& name) {
    char buf[256];
    int n = vol_->GetXattr(path, name, buf, sizeof buf);
    return n < 0 ? "errno " + std::to_string(-n) : std::string(buf, n);
  }

  // Declared before vol_ and so destroyed after it: the volume can still log out from a running
  // server.
  std::unique_ptr<server::TestServer> srv_ =
      std::make_unique<server::TestServer>();
  std::unique_ptr<RemoteVolume> vol_;
};

TEST_F(RemoteVolumeTest, FileOperationsReachTheServer) {
  ASSERT_EQ(vol_->MakeDirectory("/Dir"), 0);
  ASSERT_EQ(Make("/Dir/A.TXT", "hello world"), 0);
  EXPECT_EQ(ReadHostFile(Host("Dir/A.TXT")), "hello world");

  uint64_t fh = 0;
  ASSERT_EQ(vol_->Open("/dir/a.txt", O_RDWR, &fh), 0);  // names match without case
  char buf[32];
  // 32 bytes are asked for at offset 6 of an 11-byte file; the read stops at the end of the file
  // and returns 5.
  EXPECT_EQ(vol_->Read(fh, buf, sizeof buf, 6), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(vol_->Write(fh, "W", 1, 6), 1);
  // The write made it "hello World"; cutting it to 8 bytes leaves "hello Wo". The path is passed
  // along with the open handle.
  EXPECT_EQ(vol_->Truncate("/Dir/A.TXT", 8, &fh), 0);
  EXPECT_EQ(vol_->Release(fh), 0);
  EXPECT_EQ(ReadHostFile(Host("Dir/A.TXT")), "hello Wo");

  // Nothing is written through this handle, so the empty file afterwards is the work of O_TRUNC
  // alone.
  ASSERT_EQ(vol_->Open("/Dir/A.TXT", O_WRONLY | O_TRUNC, &fh), 0);
  EXPECT_EQ(vol_->Release(fh), 0);
  EXPECT_EQ(ReadHostFile(Host("Dir/A.TXT")), "");

  struct stat st;
  ASSERT_EQ(vol_->GetAttr("/Dir", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  std::vector<RemoteVolume::DirItem> items;
  ASSERT_EQ(vol_->ReadDir("/Dir", &items), 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "A.TXT");

  // A rename onto another file replaces it.
  ASSERT_EQ(Make("/B.TXT", "b"), 0);
  // The refused rename must leave both files in place, as the next line repeats it without
  // noreplace and expects the content "b" at the target.
  EXPECT_EQ(vol_->Rename("/B.TXT", "/Dir/A.TXT", /*noreplace=*/true), -EEXIST);
  EXPECT_EQ(vol_->Rename("/B.TXT", "/Dir/A.TXT", false), 0);
  EXPECT_EQ(ReadHostFile(Host("Dir/A.TXT")), "b");
  EXPECT_EQ(vol_->Unlink("/Dir/A.TXT"), 0);
  EXPECT_EQ(vol_->RemoveDirectory("/Dir"), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("Dir")));

  // A file with a hole takes the space the server's host gives it.
  ASSERT_EQ(vol_->Create("/S.DAT", 0644, O_EXCL | O_RDWR, &fh), 0);
  // One byte at offset 1048576 gives a size of 1048577 with almost nothing allocated. The block
  // count below must therefore come from the server's host; one worked out from the size would be
  // far too high.
  EXPECT_EQ(vol_->Write(fh, "x", 1, 1 << 20), 1);
  EXPECT_EQ(vol_->Release(fh), 0);
  ASSERT_EQ(vol_->GetAttr("/S.DAT", &st), 0);
  EXPECT_EQ(st.st_size, (1 << 20) + 1);
  struct stat host {};
  ASSERT_EQ(stat(Host("S.DAT").c_str(), &host), 0);
  EXPECT_EQ(st.st_blocks, host.st_blocks);

  // The modification time is the file's DOS date and time (2-second steps).
  ASSERT_EQ(Make("/T.DAT", "t"), 0);
  // The value is even, so it survives the 2-second steps unchanged. An odd number of seconds could
  // not be read back exactly.
  ASSERT_EQ(vol_->SetModifyTime("/T.DAT", 981173106), 0);
  ASSERT_EQ(vol_->GetAttr("/T.DAT", &st), 0);
  EXPECT_EQ(st.st_mtime, 981173106);
}

// Runs a table of calls that must each fail with one particular errno, then looks at the host
// directory and the entry records to see that none of them left a trace.
TEST_F(RemoteVolumeTest, RefusalsHaveClearErrnosAndLeaveNothingBehind) {
  ASSERT_EQ(vol_->MakeDirectory("/D"), 0);
  ASSERT_EQ(Make("/D/F.DAT", "data"), 0);
  // Make writes a byte before it closes, so the read-only attribute is in force from then on. An
  // empty file would still count as new and could be opened for writing, which would spoil the
  // read-only cases below.
  ASSERT_EQ(Make("/RO.DAT", "r", 0444), 0);
  uint64_t fh = 0;
  // Stays open through the whole table: the two 4 GiB cases need the handle, and the deletion is
  // refused because the file is open.
  ASSERT_EQ(vol_->Open("/D/F.DAT", O_RDWR, &fh), 0);
  // 1 + 120 + 1 + 140 = 262 characters, over the limit of 255 although each name alone is below
  // it. The parent directory does not exist either, so the length has to be judged before a
  // look-up could answer ENOENT.
  const std::string deep = "/" + std::string(120, 'X') + "/" + std::string(140, 'Y');
  struct Case {
    const char* what;
    std::function<int()> call;
    int want;
  };
  // The numbers sit just past each limit. Two bytes at 4294967294 would end at 4294967296, one
  // more than the largest size of 4 GiB - 1, and 1ll << 32 is that same size for the truncation.
  // 0x10000 is the first value that needs 17 bits, and 402 leaves 2 when divided by 4.
  const Case cases[] = {
      {"missing file",
       [&] {
         struct stat st;
         return vol_->GetAttr("/NONE", &st);
       },
       -ENOENT},
      {"missing directory", [&] { return Make("/NODIR/F", "x"); }, -ENOENT},
      {"directory opened",
       [&] {
         uint64_t h;
         return vol_->Open("/D", O_RDONLY, &h);
       },
       -EISDIR},
      {"directory not empty", [&] { return vol_->RemoveDirectory("/D"); }, -ENOTEMPTY},
      {"rmdir of a file", [&] { return vol_->RemoveDirectory("/D/F.DAT"); }, -ENOTDIR},
      {"unlink of a directory", [&] { return vol_->Unlink("/D"); }, -EISDIR},
      {"mkdir over a name", [&] { return vol_->MakeDirectory("/D/F.DAT"); }, -EEXIST},
      {"create new over a file", [&] { return Make("/D/F.DAT", "x"); }, -EEXIST},
      {"read-only file written",
       [&] {
         uint64_t h;
         return vol_->Open("/RO.DAT", O_WRONLY, &h);
       },
       -EACCES},
      {"read-only file deleted", [&] { return vol_->Unlink("/RO.DAT"); }, -EACCES},
      {"wildcard in a name", [&] { return Make("/A*B", "x"); }, -EINVAL},
      {"separator in a name", [&] { return vol_->MakeDirectory("/A\\B"); }, -EINVAL},
      {"colon in a name", [&] { return Make("/C:X", "x"); }, -EINVAL},
      {"path too long", [&] { return vol_->MakeDirectory(deep); }, -ENAMETOOLONG},
      {"write past 4 GiB", [&] { return vol_->Write(fh, "xy", 2, 0xFFFFFFFFll - 1); }, -EFBIG},
      {"truncate past 4 GiB", [&] { return vol_->Truncate("/D/F.DAT", 1ll << 32, &fh); }, -EFBIG},
      {"open file deleted", [&] { return vol_->Unlink("/D/F.DAT"); }, -EACCES},
      {"bad DOS attribute value",
       [&] { return vol_->SetXattr("/D/F.DAT", txmount::kXattrDos, "zz", 2); }, -EINVAL},
      {"attribute word not a number",
       [&] { return vol_->SetXattr("/D/F.DAT", txmount::kXattrAttributes, "0x1g", 4); }, -EINVAL},
      {"rights mask above 16 bits",
       [&] { return vol_->SetXattr("/D/F.DAT", txmount::kXattrRightsMask, "0x10000", 7); },
       -EINVAL},
      {"space limit on a file",
       [&] { return vol_->SetXattr("/D/F.DAT", txmount::kXattrSpaceLimit, "400", 3); }, -ENOTSUP},
      {"space limit not a multiple of 4",
       [&] { return vol_->SetXattr("/D", txmount::kXattrSpaceLimit, "402", 3); }, -EINVAL},
      {"creation not a date",
       [&] { return vol_->SetXattr("/D", txmount::kXattrCreation, "yesterday", 9); }, -EINVAL},
      {"attribute the server has no room for",
       [&] { return vol_->SetXattr("/D", "user.comment", "x", 1); }, -ENOTSUP},
      {"attribute not there",
       [&] {
         char b[8];
         return vol_->GetXattr("/D", "user.x", b, 8);
       },
       -ENODATA},
  };
  // EXPECT keeps going after a mismatch, so one wrong errno does not hide the others; the case's
  // text tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
  EXPECT_EQ(vol_->Release(fh), 0);
  // Nothing of the refused calls is on the volume.
  EXPECT_EQ(ReadHostFile(Host("D/F.DAT")), "data");
  // 0x20 is the archive bit that writing the file's data set. Any other value would mean that one
  // of the refused attribute calls had stored something.
  EXPECT_EQ(Record("D/F.DAT").attributes, 0x20u);
  // Zero shows that the refused limit of 402 was neither stored nor rounded.
  EXPECT_EQ(Record("D").maximum_space, 0u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(srv_->volume_dir()))
    names.push_back(e.path().filename());
  // A directory iterator returns names in no particular order, so they are sorted before the
  // comparison. A file or directory left by one of the refused names would appear in this list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"D", "RO.DAT"}));
}

// The volume opens with deny none, so what decides is the other connection's sharing mode set
// against the access the volume asks for.
TEST_F(RemoteVolumeTest, OpensGoThroughTheServersSharingTable) {
  WriteHostFile(Host("HELD.DAT"), "held");
  // Another workstation's connection holds the file open.
  fsclient::RemoteFileServerClient other;
  std::string error;
  ASSERT_TRUE(other.Connect(1, srv_->server_name(), "127.0.0.1", srv_->port(), srv_->policy(), &error)) << error;
  ASSERT_EQ(other.Login(1, srv_->user(), srv_->password()), fsproto::kFsOk);
  // Bound to the session of the second client, so the server sees its opens as those of another
  // connection than vol_'s.
  fsclient::NetworkDrive drive(other.SessionOf(1), 1, "SYS:");
  struct Case {
    // The access and sharing modes share one byte, as in a DOS open. Deny-read turns away just the
    // reader and deny-write just the writer, while compatibility mode turns away both even though
    // its holder only reads.
    uint8_t held;  // access | sharing of the other open
    int read, write;
  } cases[] = {
      {dos::kAccessRead | dos::kShareDenyNone, 0, 0},
      {dos::kAccessRead | dos::kShareDenyRead, -EACCES, 0},
      {dos::kAccessRead | dos::kShareDenyWrite, 0, -EACCES},
      {dos::kAccessReadWrite | dos::kShareDenyAll, -EACCES, -EACCES},
      {dos::kAccessRead | dos::kShareCompat, -EACCES, -EACCES},
  };
  for (const Case& c : cases) {
    std::unique_ptr<dos::BackendFile> held;
    ASSERT_EQ(
        drive.Open("\\HELD.DAT", c.held, dos::DriveBackend::Disposition::kOpenExisting, 0, &held),
        0);
    // The two opens follow one another, the first released before the second begins, so neither
    // can influence the other's result.
    for (auto [flags, want] : {std::pair{O_RDONLY, c.read}, std::pair{O_WRONLY, c.write}}) {
      uint64_t fh = 0;
      const int got = vol_->Open("/HELD.DAT", flags, &fh);
      EXPECT_EQ(got, want) << "held 0x" << std::hex << int{c.held} << " flags " << flags;
      // A refused open gives no handle to release. One left open would remain in the sharing table
      // and could refuse the holder's open in the next row.
      if (got == 0) vol_->Release(fh);
    }
    // Closed before the next row opens the same file with another sharing mode.
    held->Close();
  }
}

// Every value makes a round trip: set as text through the mount, compared as a number in the
// server's record, then read back as the same text.
TEST_F(RemoteVolumeTest, ExtendedAttributesAreTheServersMetadata) {
  ASSERT_EQ(vol_->MakeDirectory("/D"), 0);
  ASSERT_EQ(Make("/D/F.DAT", "x"), 0);
  // The rows run in order and build on each other. Setting the DOS attributes to 0x7 on the word
  // 0x08020123 replaces its low byte 0x23 and gives 0x08020107, so that row needs the one before
  // it. The space limit is stored as a quarter of its text: 16777216 / 4 = 4194304.
  struct Case {
    const char* path;
    const char* name;
    const char* value;
    std::function<uint32_t(const server::EntryRecord&)> field;
    // A creation value has the date in the high 16 bits and the time in the low 16. For 1994-06-15
    // the date is year 14 (from 1980), month 6, day 15; the time 12:30:46 is stored with 46 / 2 =
    // 23 in the seconds field. 31:63:62 fills all 16 time bits, hence 0x0000FFFF.
    uint32_t stored;
  } cases[] = {
      {"/D/F.DAT", txmount::kXattrAttributes, "0x08020123", [](auto& r) { return r.attributes; },
       0x08020123},
      // The DOS attributes are the low byte: the word's other bits stay.
      {"/D/F.DAT", txmount::kXattrDos, "0x7", [](auto& r) { return r.attributes; }, 0x08020107},
      {"/D/F.DAT", txmount::kXattrRightsMask, "0x00f1", [](auto& r) { return r.rights_mask; },
       0xF1},
      {"/D/F.DAT", txmount::kXattrCreation, "1994-06-15 12:30:46",
       [](auto& r) { return r.creation; },
       (14u << 9 | 6 << 5 | 15) << 16 | (12 << 11 | 30 << 5 | 23)},
      // Every packed value has a text: month 0 and the highest fields.
      {"/D/F.DAT", txmount::kXattrCreation, "1980-00-00 31:63:62",
       [](auto& r) { return r.creation; }, 0x0000FFFF},
      {"/D", txmount::kXattrSpaceLimit, "16777216", [](auto& r) { return r.maximum_space; },
       4194304},
      {"/D", txmount::kXattrDos, "0x12", [](auto& r) { return r.attributes; }, 0x12},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(vol_->SetXattr(c.path, c.name, c.value, strlen(c.value)), 0) << c.name;
    // c.path + 1 drops the leading slash, because Record takes a path relative to the volume's
    // directory.
    EXPECT_EQ(c.field(Record(c.path + 1)), c.stored) << c.name << " " << c.value;
    EXPECT_EQ(Xattr(c.path, c.name), c.value) << c.name;
  }
  // The rights mask and creation rows came after the attribute rows; this shows that they left the
  // attribute word alone.
  EXPECT_EQ(Xattr("/D/F.DAT", txmount::kXattrAttributes), "0x08020107");
  char list[512];
  const int n = vol_->ListXattr("/D", list, sizeof list);
  ASSERT_GT(n, 0);
  // Each name ends with its own NUL, the last one too. The literal adds one more, which sizeof
  // kNames - 1 takes off again. Both strings are built with an explicit length, as they would
  // otherwise end at the first NUL.
  constexpr char kNames[] =
      "user.DOSATTRIB\0user.tessara.attributes\0user.tessara.rights_mask\0"
      "user.tessara.creation\0user.tessara.space_limit\0";
  EXPECT_EQ(std::string(list, n), std::string(kNames, sizeof kNames - 1));
  // "0x12" needs 4 bytes; a buffer of 2 must give an error, not a shortened value.
  EXPECT_EQ(vol_->GetXattr("/D", txmount::kXattrDos, list, 2), -ERANGE);
}

// A restore that gives a new file its attributes before its data, as GNU
// tar does (create, set the attributes, open, write, set the time, close).
TEST_F(RemoteVolumeTest, NewFileTakesItsAttributesOnceItsDataIsWritten) {
  uint64_t fh = 0;
  ASSERT_EQ(vol_->Create("/RO.DAT", 0444, O_EXCL | O_WRONLY, &fh), 0);
  // Closed without a write, so the file still counts as new and the word set next is held back by
  // the mount.
  ASSERT_EQ(vol_->Release(fh), 0);
  // 0x3 is read-only and hidden, without the archive bit 0x20.
  ASSERT_EQ(vol_->SetXattr("/RO.DAT", txmount::kXattrDos, "0x3", 3), 0);  // no archive
  struct stat st;
  ASSERT_EQ(vol_->GetAttr("/RO.DAT", &st), 0);
  // The mode has to come from the held word, since the server has so far been given the attributes
  // without read-only.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(Xattr("/RO.DAT", txmount::kXattrDos), "0x3");

  // Succeeds although the mount reports the file as read-only, because the server does not have
  // that bit yet.
  ASSERT_EQ(vol_->Open("/RO.DAT", O_WRONLY, &fh), 0);
  ASSERT_EQ(vol_->Write(fh, "data", 4, 0), 4);
  // Setting the time ends the fresh state. The data is already written by now, so the read-only
  // attribute can be stored while this handle is still open.
  ASSERT_EQ(vol_->SetModifyTime("/RO.DAT", 981173106), 0);
  ASSERT_EQ(vol_->Chmod("/RO.DAT", 0444), 0);
  ASSERT_EQ(vol_->Release(fh), 0);
  EXPECT_EQ(ReadHostFile(Host("RO.DAT")), "data");
  // 0x23 here would mean that the archive bit set by the write had outlived the word the restore
  // asked for.
  EXPECT_EQ(Record("RO.DAT").attributes, 0x03u);  // read-only, and the write left archive off
  EXPECT_EQ(vol_->Open("/RO.DAT", O_WRONLY, &fh), -EACCES);

  // A file that is not new takes them at once.
  ASSERT_EQ(Make("/OLD.DAT", "old"), 0);
  // Make wrote and closed this file, so nothing is held back: the record changes with the call
  // itself, from 0x20 to 0x01.
  ASSERT_EQ(vol_->SetXattr("/OLD.DAT", txmount::kXattrDos, "0x1", 3), 0);
  EXPECT_EQ(Record("OLD.DAT").attributes, 0x01u);
}

TEST_F(RemoteVolumeTest, RootedDriveSeesItsDirectoryOnly) {
  std::filesystem::create_directories(Host("APPS/SUB"));
  WriteHostFile(Host("APPS/SUB/IN.DAT"), "in");
  auto rooted = MakeVolume("SYS:APPS");
  std::string error;
  ASSERT_TRUE(rooted->Connect(&error)) << error;
  std::vector<RemoteVolume::DirItem> items;
  ASSERT_EQ(rooted->ReadDir("/", &items), 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "SUB");
  // The path starts at the rooted volume's own root; the record checked next shows that it reached
  // APPS/SUB/IN.DAT on the server.
  ASSERT_EQ(rooted->SetXattr("/SUB/IN.DAT", txmount::kXattrRightsMask, "0x1", 3), 0);
  EXPECT_EQ(Record("APPS/SUB/IN.DAT").rights_mask, 1u);
  // Its free space is what the directory's space limit leaves.
  struct statvfs whole, limited;
  // Taken before the limit is set, as the figure to compare the limited one with.
  ASSERT_EQ(vol_->StatFs(&whole), 0);
  // Set through the volume on SYS:, where APPS is an ordinary entry and not the root of the mount.
  ASSERT_EQ(vol_->SetXattr("/APPS", txmount::kXattrSpaceLimit, "1048576", 7), 0);
  ASSERT_EQ(rooted->StatFs(&limited), 0);
  EXPECT_LE(limited.f_bavail * limited.f_bsize, 1048576u);
  // Allows 65536 bytes for what is already used, so the result must lie above 983040 and at most
  // at 1048576.
  EXPECT_GT(limited.f_bavail * limited.f_bsize, 1048576u - 65536);  // less "in" and a cluster
  EXPECT_GT(whole.f_bavail * whole.f_bsize, 1048576u);

  auto missing = MakeVolume("SYS:NOPE");
  EXPECT_FALSE(missing->Connect(&error));
  EXPECT_NE(error.find("SYS:NOPE is not an existing directory"), std::string::npos) << error;
}

// Covers two kinds of loss: a dropped connection to a server that still runs, which the next call
// repairs, and a server that is gone for good.
TEST_F(RemoteVolumeTest, LostConnectionFailsWithEioAndReconnects) {
  ASSERT_EQ(Make("/F.DAT", "abc"), 0);
  uint64_t fh = 0;
  ASSERT_EQ(vol_->Open("/F.DAT", O_RDONLY, &fh), 0);
  vol_->BreakForTesting();
  char buf[4];
  // The open file went with the connection; the volume is back for new calls.
  EXPECT_EQ(vol_->Read(fh, buf, sizeof buf, 0), -EIO);
  struct stat st;
  EXPECT_EQ(vol_->GetAttr("/F.DAT", &st), 0);
  // Releasing a stale handle succeeds, so a program can still close its file after a loss.
  EXPECT_EQ(vol_->Release(fh), 0);
  EXPECT_TRUE(vol_->connected());

  srv_.reset();  // the server goes away
  EXPECT_EQ(vol_->GetAttr("/F.DAT", &st), -EIO);
  // The second call finds the connection already lost and makes its own attempt to connect; that
  // failure must come out as EIO too.
  EXPECT_EQ(vol_->GetAttr("/F.DAT", &st), -EIO);
  EXPECT_FALSE(vol_->connected());
}

// A user whose rights are narrowed: what each operation needs is refused
// with EACCES where the user lacks it, and the masks on the way down count.
TEST(RemoteVolumeRights, EveryOperationChecksTheRightsItNeeds) {
  server::TestServer::Options options;
  options.more_users = {{"CLERK", "clerk-pw"}, {"SUPERVISOR", "super-pw"}};
  server::TestServer srv(options);
  ASSERT_TRUE(srv.ok()) << srv.error();
  for (const char* d : {"RO", "RW/MASKED", "NONE"})
    std::filesystem::create_directories(srv.volume_dir() + "/" + d);
  for (const char* f : {"RO/F.DAT", "RW/F.DAT", "RW/MASKED/F.DAT"})
    WriteHostFile(srv.volume_dir() + "/" + f, "data");
  server::Config config;
  std::string error;
  ASSERT_TRUE(server::LoadConfig(srv.config_path(), &config, &error)) << error;
  // CLERK: nothing on the root; read and scan in RO; all but access control
  // and supervisory in RW, whose MASKED lets only read and scan through.
  const uint32_t clerk = 0x00010002, super = 0x00010003;
  // An assignment of 0 at the root gives each user no rights there, so CLERK has only what the
  // directories below grant, and SUPERVISOR's access at the end cannot come from an assignment.
  ASSERT_TRUE(server::SetTrusteeAt(config, "SYS:", clerk, 0, &error)) << error;
  ASSERT_TRUE(server::SetTrusteeAt(config, "SYS:", super, 0, &error)) << error;
  ASSERT_TRUE(server::SetTrusteeAt(config, "SYS:RO", clerk,
                                   server::kRightRead | server::kRightFileScan, &error))
      << error;
  // 0x00DB is 0x01 + 0x02 + 0x08 + 0x10 + 0x40 + 0x80, one bit for each of the six letters.
  ASSERT_TRUE(server::SetTrusteeAt(config, "SYS:RW", clerk, 0x00DB, &error)) << error;  // RWCEFM
  auto connect = [&](const std::string& user, const std::string& password) {
    txmount::Target t;
    t.host = "127.0.0.1";
    t.port = srv.port();
    t.tls = srv.policy();
    t.server = srv.server_name();
    t.root = "SYS:";
    t.user = user;
    auto v = std::make_unique<RemoteVolume>(t, password);
    std::string why;
    EXPECT_TRUE(v->Connect(&why)) << why;
    return v;
  };
  auto vol = connect("CLERK", "clerk-pw");
  {
    uint64_t fh;
    ASSERT_EQ(vol->Open("/RW/MASKED/F.DAT", O_RDONLY, &fh), 0);
    vol->Release(fh);
    // Shows that CLERK cannot change the mask, which is why it is written on the host below.
    ASSERT_EQ(vol->SetXattr("/RW/MASKED", txmount::kXattrRightsMask, "0x41", 4), -EACCES);
  }
  // The mask of MASKED is the platform's: set by a user who may.
  {
    int fd = open((srv.volume_dir() + "/RW/MASKED").c_str(), O_RDONLY | O_DIRECTORY);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // The record is read first and just its mask replaced, so its other fields go back as they
    // were.
    server::EntryRecord r = server::ReadEntryRecord(fd, st);
    r.rights_mask = server::kRightRead | server::kRightFileScan;
    ASSERT_EQ(server::WriteEntryRecord(fd, r), 0);
    close(fd);
  }
  auto make = [&](const std::string& path) {
    uint64_t fh = 0;
    int r = vol->Create(path, 0644, O_EXCL | O_WRONLY, &fh);
    // Released at once, because a file left open would make later rows fail for its sharing mode
    // and not for a missing right.
    if (r == 0) vol->Release(fh);
    return r;
  };
  auto open_for = [&](const std::string& path, int flags) {
    uint64_t fh = 0;
    int r = vol->Open(path, flags, &fh);
    if (r == 0) vol->Release(fh);
    return r;
  };
  std::vector<RemoteVolume::DirItem> items;
  struct stat st;
  // The order of the rows matters. The row that creates /RW/NEW.DAT supplies the file for the
  // refused move, and /RW/F.DAT is erased last because earlier rows still open it and try to set
  // its mask.
  struct Case {
    const char* what;
    std::function<int()> call;
    int want;
  } cases[] = {
      {"list without file scan", [&] { return vol->ReadDir("/NONE", &items); }, -EACCES},
      {"see an entry without rights", [&] { return vol->GetAttr("/NONE", &st); }, -EACCES},
      {"list with file scan", [&] { return vol->ReadDir("/RO", &items); }, 0},
      {"read with read", [&] { return open_for("/RO/F.DAT", O_RDONLY); }, 0},
      {"write without write", [&] { return open_for("/RO/F.DAT", O_WRONLY); }, -EACCES},
      {"create without create", [&] { return make("/RO/NEW.DAT"); }, -EACCES},
      {"mkdir without create", [&] { return vol->MakeDirectory("/RO/D"); }, -EACCES},
      {"erase without erase", [&] { return vol->Unlink("/RO/F.DAT"); }, -EACCES},
      {"modify without modify", [&] { return vol->Chmod("/RO/F.DAT", 0444); }, -EACCES},
      {"rename without modify", [&] { return vol->Rename("/RO/F.DAT", "/RO/G.DAT", false); },
       -EACCES},
      {"create with create", [&] { return make("/RW/NEW.DAT"); }, 0},
      {"write with write", [&] { return open_for("/RW/F.DAT", O_RDWR); }, 0},
      {"move into a directory without create",
       [&] { return vol->Rename("/RW/NEW.DAT", "/RO/NEW.DAT", false); }, -EACCES},
      {"rights mask without access control",
       [&] { return vol->SetXattr("/RW/F.DAT", txmount::kXattrRightsMask, "0x1", 3); }, -EACCES},
      {"space limit without supervisory",
       [&] { return vol->SetXattr("/RW", txmount::kXattrSpaceLimit, "400", 3); }, -EACCES},
      {"create below a mask that holds it back", [&] { return make("/RW/MASKED/NEW.DAT"); },
       -EACCES},
      {"write below that mask", [&] { return open_for("/RW/MASKED/F.DAT", O_WRONLY); }, -EACCES},
      {"read below that mask", [&] { return open_for("/RW/MASKED/F.DAT", O_RDONLY); }, 0},
      {"erase with erase", [&] { return vol->Unlink("/RW/F.DAT"); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
  // Covers both the refused create and the refused move, which aimed at the same name.
  EXPECT_FALSE(std::filesystem::exists(srv.volume_dir() + "/RO/NEW.DAT"));
  EXPECT_FALSE(std::filesystem::exists(srv.volume_dir() + "/RW/MASKED/NEW.DAT"));
  EXPECT_EQ(ReadHostFile(srv.volume_dir() + "/RO/F.DAT"), "data");

  // SUPERVISOR needs no assignment.
  auto boss = connect("SUPERVISOR", "super-pw");
  uint64_t fh;
  // NONE has no assignment for this user, and the one at the root grants nothing, so success shows
  // that SUPERVISOR is not held to assignments.
  ASSERT_EQ(boss->Create("/NONE/BOSS.DAT", 0644, O_EXCL, &fh), 0);
  boss->Release(fh);
}

TEST_F(RemoteVolumeTest, WrongPasswordIsRefusedWithAClearSentence) {
  txmount::Target t;
  t.host = "127.0.0.1";
  t.port = srv_->port();
  t.tls = srv_->policy();
  t.server = srv_->server_name();
  t.root = "SYS:";
  t.user = srv_->user();
  // Built by hand because MakeVolume passes the right password. SetUp has already logged the same
  // user in to this server, which leaves the password as the cause of the refusal.
  RemoteVolume v(t, "not-the-password");
  std::string error;
  EXPECT_FALSE(v.Connect(&error));
  EXPECT_NE(error.find("refused the log-in of TESTUSER"), std::string::npos) << error;
}

}  // namespace
