// The DOS operations of a network drive, on a real volume directory through
// real loopback connections.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "server/entry_record.h"
#include "server/host.h"
#include "server/session_testing.h"
#include "server/space.h"

namespace server {
namespace {

using DosOpsTest = SessionTest;

TEST_F(DosOpsTest, CreateWriteReadTruncateAndClose) {
  uint32_t id, size = 9;
  ASSERT_EQ(Open("SYS:\\New.Txt", 0x12, 2, &id, nullptr, 0, &size), 0);
  EXPECT_EQ(size, 0u);
  uint32_t n;
  ASSERT_EQ(Write(id, 0, "hello world", &n), 0);
  EXPECT_EQ(n, 11u);
  std::string data;
  ASSERT_EQ(Read(id, 6, 100, &data), 0);
  EXPECT_EQ(data, "world");            // short at the end
  ASSERT_EQ(Write(id, 5, "", &n), 0);  // an empty write truncates
  std::string reply;
  ASSERT_EQ(FileOp(fsproto::kGetFileSize, id, nullptr, &reply), 0);
  EXPECT_EQ(fsproto::Reader(reply).U32(), 5u);
  ASSERT_EQ(FileOp(fsproto::kCommit, id), 0);
  ASSERT_EQ(FileOp(fsproto::kClose, id), 0);
  EXPECT_EQ(FileOp(fsproto::kClose, id), dos::kInvalidHandle);
  // Created as given; found in any case; the archive bit is set.
  EXPECT_EQ(testsupport::ReadHostFile(Host("New.Txt")), "hello");
  fsproto::WireDirEntry e;
  ASSERT_EQ(GetEntry("SYS:NEW.TXT", &e), 0);
  EXPECT_EQ(e.name, "New.Txt");
  EXPECT_EQ(e.attributes, dos::kAttrArchive);
  EXPECT_EQ(e.size, 5u);
  ASSERT_EQ(PathOp(fsproto::kResolve, "sys:new.txt", &reply), 0);
  EXPECT_EQ(fsproto::Reader(reply).Str(), "SYS:\\New.Txt");
}

TEST_F(DosOpsTest, FileDateTimeIsSetAndReadBack) {
  uint32_t id;
  ASSERT_EQ(Open("SYS:T", 0x02, 1, &id), 0);
  const uint16_t date = (44 << 9) | (2 << 5) | 29, time = (23 << 11) | (58 << 5) | 10;
  fsproto::Writer w;
  w.U32(id);
  w.U16(date);
  w.U16(time);
  ASSERT_EQ(client_.Call(fsproto::kSetFileDateTime, w), 0);
  std::string reply;
  ASSERT_EQ(FileOp(fsproto::kGetFileDateTime, id, nullptr, &reply), 0);
  fsproto::Reader r(reply);
  EXPECT_EQ(r.U16(), date);
  EXPECT_EQ(r.U16(), time);
  fsproto::WireDirEntry e;
  ASSERT_EQ(GetEntry("SYS:T", &e), 0);
  EXPECT_EQ(e.date, date);
  EXPECT_EQ(e.time, time);
}

TEST_F(DosOpsTest, OpenErrorsAreDosCodes) {
  testsupport::WriteHostFile(Host("F"), "x");
  std::filesystem::create_directory(Host("D"));
  struct Case {
    const char* path;
    uint8_t mode, disposition;
    uint16_t code;
  };
  const Case cases[] = {
      {"SYS:MISSING", 0x00, 0, dos::kFileNotFound}, {"SYS:NODIR\\F", 0x00, 1, dos::kPathNotFound},
      {"SYS:F\\G", 0x00, 0, dos::kPathNotFound},  // a file is no directory
      {"SYS:F", 0x00, 2, dos::kFileExists},         {"SYS:D", 0x00, 0, dos::kAccessDenied},
      {"SYS:", 0x00, 0, dos::kAccessDenied},        {"SYS:F", 0x03, 0, dos::kInvalidAccessCode},
      {"SYS:F", 0x50, 0, dos::kInvalidAccessCode},  {"NOVOL:F", 0x00, 0, dos::kPathNotFound},
  };
  for (const Case& c : cases) {
    uint32_t id;
    EXPECT_EQ(Open(c.path, c.mode, c.disposition, &id), c.code) << c.path;
  }
}

TEST_F(DosOpsTest, SharingIsEnforcedAcrossConnectionsAndEndsWithThem) {
  testsupport::WriteHostFile(Host("SHARED"), "x");
  auto other = std::make_unique<TestClient>(srv_.fingerprint());
  ASSERT_EQ(other->Connect(srv_.port()), 0);
  ASSERT_EQ(other->LogIn(srv_.user(), srv_.password()), 0);
  uint32_t mine, theirs;
  ASSERT_EQ(Open("SYS:SHARED", dos::kAccessRead | dos::kShareDenyWrite, 0, &mine), 0);
  struct Case {
    uint8_t mode;
    uint16_t code;
  };
  const Case cases[] = {
      {dos::kAccessRead | dos::kShareDenyNone, 0},
      {dos::kAccessRead | dos::kShareDenyWrite, 0},
      {dos::kAccessWrite | dos::kShareDenyNone, dos::kAccessDenied},
      {dos::kAccessReadWrite | dos::kShareDenyAll, dos::kAccessDenied},
      {dos::kAccessRead | dos::kShareCompat, dos::kSharingViolation},
  };
  for (const Case& c : cases) {
    uint16_t code = Open("SYS:SHARED", c.mode, 0, &theirs, other.get());
    EXPECT_EQ(code, c.code) << int{c.mode};
    if (code == 0) FileOp(fsproto::kClose, theirs, other.get());
  }
  // A file id of one connection is not the other's.
  EXPECT_EQ(FileOp(fsproto::kGetFileSize, mine, other.get()), dos::kInvalidHandle);
  // An open file is not deleted.
  EXPECT_EQ(PathOp(fsproto::kDelete, "SYS:SHARED"), dos::kSharingViolation);
  // Closing the connection closes its files.
  client_.Close();
  bool opened = false;
  for (int i = 0; i < 100 && !opened; ++i) {
    opened = Open("SYS:SHARED", dos::kAccessReadWrite | dos::kShareDenyAll, 0, &theirs,
                  other.get()) == 0;
    if (!opened) usleep(10000);
  }
  EXPECT_TRUE(opened);
}

TEST_F(DosOpsTest, CompatibilityOpensShareOnlyWithinOneConnection) {
  testsupport::WriteHostFile(Host("C"), "x");
  TestClient other(srv_.fingerprint());
  ASSERT_EQ(other.Connect(srv_.port()), 0);
  ASSERT_EQ(other.LogIn(srv_.user(), srv_.password()), 0);
  uint32_t a, b;
  ASSERT_EQ(Open("SYS:C", dos::kAccessReadWrite, 0, &a), 0);
  EXPECT_EQ(Open("SYS:C", dos::kAccessRead, 0, &b), 0);
  EXPECT_EQ(Open("SYS:C", dos::kAccessRead, 0, &b, &other), dos::kSharingViolation);
  FileOp(fsproto::kClose, a);
  FileOp(fsproto::kClose, b);
  ASSERT_EQ(SetAttributes("SYS:C", dos::kAttrReadOnly), 0);
  ASSERT_EQ(Open("SYS:C", dos::kAccessRead, 0, &a), 0);
  EXPECT_EQ(Open("SYS:C", dos::kAccessRead, 0, &b, &other), 0);
}

TEST_F(DosOpsTest, ReadOnlyFilesRefuseWritesAndDeletes) {
  testsupport::WriteHostFile(Host("RO"), "x");
  ASSERT_EQ(SetAttributes("SYS:RO", dos::kAttrReadOnly | dos::kAttrHidden), 0);
  uint32_t id;
  EXPECT_EQ(Open("SYS:RO", dos::kAccessWrite, 0, &id), dos::kAccessDenied);
  EXPECT_EQ(Open("SYS:RO", dos::kAccessRead, 1, &id), dos::kAccessDenied);  // truncate
  EXPECT_EQ(PathOp(fsproto::kDelete, "SYS:RO"), dos::kAccessDenied);
  ASSERT_EQ(Open("SYS:RO", dos::kAccessRead, 0, &id), 0);
  uint32_t n;
  EXPECT_EQ(Write(id, 0, "y", &n), dos::kAccessDenied);
  FileOp(fsproto::kClose, id);
  fsproto::WireDirEntry e;
  ASSERT_EQ(GetEntry("SYS:RO", &e), 0);
  EXPECT_EQ(e.attributes, dos::kAttrReadOnly | dos::kAttrHidden);
  ASSERT_EQ(SetAttributes("SYS:RO", 0), 0);
  EXPECT_EQ(PathOp(fsproto::kDelete, "SYS:RO"), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("RO")));
}

TEST_F(DosOpsTest, DirectoriesRenameAndDelete) {
  EXPECT_EQ(PathOp(fsproto::kMakeDirectory, "SYS:Dir"), 0);
  EXPECT_EQ(PathOp(fsproto::kMakeDirectory, "SYS:DIR"), dos::kAccessDenied);
  EXPECT_EQ(PathOp(fsproto::kMakeDirectory, "SYS:NO\\SUB"), dos::kPathNotFound);
  testsupport::WriteHostFile(Host("Dir/f"), "x");
  EXPECT_EQ(PathOp(fsproto::kRemoveDirectory, "SYS:DIR"), dos::kAccessDenied);  // not empty
  auto rename = [&](const std::string& from, const std::string& to) {
    fsproto::Writer w;
    w.Str(from);
    w.Str(to);
    return client_.Call(fsproto::kRename, w);
  };
  EXPECT_EQ(rename("SYS:DIR\\F", "SYS:G"), 0);
  EXPECT_TRUE(std::filesystem::exists(Host("G")));
  EXPECT_EQ(rename("SYS:G", "SYS:g"), 0);  // a change of case
  EXPECT_TRUE(std::filesystem::exists(Host("g")));
  testsupport::WriteHostFile(Host("H"), "");
  EXPECT_EQ(rename("SYS:g", "SYS:H"), dos::kAccessDenied);
  EXPECT_EQ(rename("SYS:MISSING", "SYS:X"), dos::kFileNotFound);
  EXPECT_EQ(PathOp(fsproto::kRemoveDirectory, "SYS:dir"), 0);
  EXPECT_EQ(PathOp(fsproto::kRemoveDirectory, "SYS:dir"), dos::kPathNotFound);
  EXPECT_EQ(PathOp(fsproto::kRemoveDirectory, "SYS:H"), dos::kPathNotFound);
  EXPECT_EQ(PathOp(fsproto::kRemoveDirectory, "SYS:"), dos::kAccessDenied);
  EXPECT_EQ(PathOp(fsproto::kDelete, "SYS:MISSING"), dos::kFileNotFound);
  EXPECT_EQ(PathOp(fsproto::kDelete, "SYS:NO\\F"), dos::kPathNotFound);
}

TEST_F(DosOpsTest, ListComesInPagesWithoutDotEntries) {
  const int total = kListPageSize + 6;
  for (int i = 0; i < total; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d", i);
    testsupport::WriteHostFile(Host(std::string("L/") + name), "");
  }
  testsupport::WriteHostFile(Host("M/ONLY"), "");
  // One page of `path` from `index`: its names appended; whether more come.
  auto page = [&](const char* path, uint32_t index, std::vector<std::string>* names) {
    fsproto::Writer w;
    w.Str(path);
    w.U32(index);
    std::string reply;
    EXPECT_EQ(client_.Call(fsproto::kList, w, &reply), 0);
    fsproto::Reader r(reply);
    uint16_t count = r.U16();
    for (uint16_t i = 0; i < count; ++i) {
      fsproto::WireDirEntry e;
      EXPECT_TRUE(fsproto::DecodeDirEntry(&r, &e));
      names->push_back(e.name);
    }
    uint8_t more = r.U8();
    EXPECT_TRUE(r.Done());
    return more != 0;
  };
  std::vector<std::string> names;
  EXPECT_TRUE(page("SYS:L", 0, &names));
  EXPECT_EQ(names.size(), size_t{kListPageSize});
  EXPECT_FALSE(page("SYS:L", kListPageSize, &names));
  ASSERT_EQ(names.size(), static_cast<size_t>(total));
  EXPECT_EQ(names.front(), "F000");
  EXPECT_EQ(names.back(), "F069");
  // A later page of another directory, or of a directory changed since the
  // first page, never comes from the listing taken before.
  names.clear();
  EXPECT_TRUE(page("SYS:L", 0, &names));
  EXPECT_FALSE(page("SYS:M", 0, &names));
  EXPECT_EQ(names.back(), "ONLY");
  names.clear();
  EXPECT_TRUE(page("SYS:L", 0, &names));
  EXPECT_FALSE(page("SYS:M", 1, &names));
  EXPECT_EQ(names.size(), size_t{kListPageSize});
  testsupport::WriteHostFile(Host("L/Z999"), "");
  ASSERT_EQ(unlink(Host("L/F000").c_str()), 0);
  EXPECT_FALSE(page("SYS:L", kListPageSize, &names));
  EXPECT_EQ(names.size(), static_cast<size_t>(total));
  EXPECT_EQ(names.back(), "Z999");
  fsproto::Writer w;
  w.Str("SYS:NOPE");
  w.U32(0);
  EXPECT_EQ(client_.Call(fsproto::kList, w), dos::kPathNotFound);
}

// Opens with sharing modes from several connections at once never admit
// holders that the sharing table keeps apart, and a delete never removes a
// file a connection holds. The counters under-count holders (a holder counts
// itself after its open and stops before its close), so a conflict they show
// is a real one.
TEST_F(DosOpsTest, SharingHoldsAcrossConnectionsAtOnce) {
  testsupport::WriteHostFile(Host("SHARED"), "data");
  constexpr int kOpeners = 6;
  constexpr int kRounds = 150;
  std::atomic<int> writers{0}, readers{0}, conflicts{0}, unexpected{0}, held{0}, deleted{0};
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i <= kOpeners; ++i) {
    clients.push_back(std::make_unique<TestClient>(srv_.fingerprint()));
    ASSERT_EQ(clients.back()->Connect(srv_.port()), 0);
    ASSERT_EQ(clients.back()->LogIn(srv_.user(), srv_.password()), 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kOpeners; ++t) {
    threads.emplace_back([&, t] {
      TestClient* c = clients[t].get();
      const bool writer = t % 2 == 0;
      // A writer denies everyone (read-write, deny all); a reader denies no
      // one (read, deny none): the two never hold the file together.
      const uint8_t mode = writer ? 0x12 : 0x40;
      for (int r = 0; r < kRounds; ++r) {
        uint32_t id = 0;
        const uint16_t code = Open("SYS:SHARED", mode, 0, &id, c);
        // Refusals: a sharing violation, an "access denied" cell of the
        // sharing table, or the file deleted just then.
        if (code == dos::kSharingViolation || code == dos::kAccessDenied ||
            code == dos::kFileNotFound) {
          continue;
        }
        if (code != 0) {
          if (unexpected++ == 0) ADD_FAILURE() << "open: " << code;
          continue;
        }
        ++held;
        std::atomic<int>& mine = writer ? writers : readers;
        const int me = ++mine;
        // Held for a request's time: a read.
        std::string data;
        if (Read(id, 0, 4, &data, c) != 0 || data != "data") ++unexpected;
        if ((writer && (me > 1 || readers > 0)) || (!writer && writers > 0)) ++conflicts;
        --mine;
        if (FileOp(fsproto::kClose, id, c) != 0) ++unexpected;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // room for the deletes
      }
    });
  }
  threads.emplace_back([&] {
    TestClient* c = clients[kOpeners].get();
    for (int r = 0; r < kRounds; ++r) {
      fsproto::Writer w;
      w.Str("SYS:SHARED");
      const uint16_t code = c->Call(fsproto::kDelete, w);
      if (code == 0) {
        if (writers > 0 || readers > 0) ++conflicts;
        ++deleted;
        testsupport::WriteHostFile(Host("SHARED.NEW"), "data");
        std::filesystem::rename(Host("SHARED.NEW"), Host("SHARED"));
      } else if (code != dos::kSharingViolation && code != dos::kFileNotFound) {
        if (unexpected++ == 0) ADD_FAILURE() << "delete: " << code;
      }
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(conflicts, 0);
  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(held, 0);
  EXPECT_GT(deleted, 0);
}

// Many files held and let go at once: each open meets the opens of its own
// file only, an open that was closed or whose connection ended holds
// nothing any more, and one still held holds.
TEST_F(DosOpsTest, OpensOfManyFilesAtOnceMeetOnlyTheirOwnFile) {
  constexpr int kStations = 8;
  constexpr int kRounds = 60;
  std::vector<std::unique_ptr<TestClient>> holders, others;
  for (int t = 0; t < kStations; ++t) {
    testsupport::WriteHostFile(Host("F" + std::to_string(t)), "x");
    for (auto* list : {&holders, &others}) {
      list->push_back(std::make_unique<TestClient>(srv_.fingerprint()));
      ASSERT_EQ(list->back()->Connect(srv_.port()), 0);
      ASSERT_EQ(list->back()->LogIn(srv_.user(), srv_.password()), 0);
    }
  }
  std::atomic<int> wrong{0};
  auto expect = [&](bool ok, const char* what, uint16_t code) {
    if (!ok && wrong++ == 0) ADD_FAILURE() << what << ": " << code;
  };
  constexpr uint8_t kDenyAll = dos::kAccessReadWrite | dos::kShareDenyAll;
  std::vector<std::thread> threads;
  for (int t = 0; t < kStations; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = "SYS:F" + std::to_string(t);
      TestClient* holder = holders[t].get();
      TestClient* other = others[t].get();
      for (int r = 0; r < kRounds; ++r) {
        uint32_t held = 0, second = 0;
        uint16_t code = Open(path, kDenyAll, 0, &held, holder);
        expect(code == 0, "the holder's open", code);
        if (code != 0) continue;
        code = Open(path, dos::kAccessRead | dos::kShareDenyNone, 0, &second, other);
        expect(code == dos::kAccessDenied || code == dos::kSharingViolation,
               "an open of a held file", code);
        if (code == 0) FileOp(fsproto::kClose, second, other);
        code = FileOp(fsproto::kClose, held, holder);
        expect(code == 0, "the holder's close", code);
        code = Open(path, kDenyAll, 0, &second, other);
        expect(code == 0, "an open of a closed file", code);
        if (code == 0) FileOp(fsproto::kClose, second, other);
      }
      // A connection that ends with the file open lets it go.
      uint32_t held = 0, after = 0;
      uint16_t code = Open(path, kDenyAll, 0, &held, holder);
      expect(code == 0, "the last open", code);
      holder->Close();
      for (int i = 0; i < 200; ++i) {
        code = Open(path, kDenyAll, 0, &after, other);
        if (code == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      expect(code == 0, "an open after the holder's connection ended", code);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(DosOpsTest, FreeSpaceFitsIn32Bits) {
  std::string reply;
  ASSERT_EQ(PathOp(fsproto::kFreeSpace, "SYS:", &reply), 0);
  fsproto::Reader r(reply);
  uint64_t avail = r.U32(), total = r.U32(), spc = r.U32(), bps = r.U32();
  EXPECT_TRUE(r.Done());
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
  EXPECT_LE(avail * spc * bps, 0xFFFFFFFFull);
  EXPECT_LE(total * spc * bps, 0xFFFFFFFFull);
}

TEST_F(DosOpsTest, FileKeyIsTheSameForEverySpelling) {
  testsupport::WriteHostFile(Host("K/File"), "");
  std::string a, b;
  ASSERT_EQ(PathOp(fsproto::kFileKey, "SYS:K\\File", &a), 0);
  ASSERT_EQ(PathOp(fsproto::kFileKey, "sys:\\k\\.\\FILE", &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(PathOp(fsproto::kFileKey, "SYS:K\\Other", &b), dos::kFileNotFound);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Gives a host directory a space limit of `bytes` (the record's units of 4).
void LimitHostDirectory(const std::string& dir, uint32_t bytes) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(fd.valid()) << dir;
  struct stat st;
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  EntryRecord r = ReadEntryRecord(fd.get(), st);
  r.maximum_space = bytes / kSpaceUnit;
  ASSERT_EQ(WriteEntryRecord(fd.get(), r), 0);
}

TEST_F(DosOpsTest, WritesAndExtendsStopAtTheSpaceLimitsAboveThem) {
  std::filesystem::create_directories(Host("LIM/SUB"));
  testsupport::WriteHostFile(Host("LIM/OLD.DAT"), std::string(600, 'o'));
  // A sparse file counts with what it holds, not its length.
  {
    Fd sparse(open(Host("LIM/SPARSE.DAT").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(ftruncate(sparse.get(), 1 << 20), 0);
  }
  LimitHostDirectory(Host("LIM"), 1000);
  uint32_t id, n = 0;
  ASSERT_EQ(Open("SYS:LIM\\SUB\\NEW.DAT", 0x12, 2, &id), 0);
  ASSERT_EQ(Write(id, 0, std::string(300, 'a'), &n), 0);  // 900 of 1000
  EXPECT_EQ(n, 300u);
  n = 7;
  EXPECT_EQ(Write(id, 300, std::string(101, 'b'), &n), dos::kHandleDiskFull);
  EXPECT_EQ(Write(id, 401, "", &n), dos::kHandleDiskFull);  // an extend
  EXPECT_EQ(testsupport::ReadHostFile(Host("LIM/SUB/NEW.DAT")), std::string(300, 'a'));
  ASSERT_EQ(Write(id, 0, std::string(300, 'c'), &n), 0);  // within the file: nothing grows
  ASSERT_EQ(Write(id, 300, std::string(100, 'd'), &n), 0);  // exactly to the limit

  // Free space at the drive's directory is what the limit leaves.
  std::string reply;
  ASSERT_EQ(PathOp(fsproto::kFreeSpace, "SYS:\\LIM\\SUB", &reply), 0);
  fsproto::Reader r(reply);
  EXPECT_EQ(r.U32(), 0u);  // available clusters
  ASSERT_EQ(PathOp(fsproto::kFreeSpace, "SYS:", &reply), 0);
  EXPECT_GT(fsproto::Reader(reply).U32(), 0u);

  // A limit raised while the file is open holds from the next write on; a
  // tighter one on the file's own directory binds as well.
  LimitHostDirectory(Host("LIM"), 2000);
  EXPECT_EQ(Write(id, 400, std::string(500, 'e'), &n), 0);
  LimitHostDirectory(Host("LIM/SUB"), 1000);
  EXPECT_EQ(Write(id, 900, std::string(101, 'f'), &n), dos::kHandleDiskFull);
  ASSERT_EQ(FileOp(fsproto::kClose, id), 0);
  EXPECT_EQ(std::filesystem::file_size(Host("LIM/SUB/NEW.DAT")), 900u);

  // The connection took the limits of LIM\SUB for the file before; a file
  // opened there after the directory's limit went meets the limits as they
  // are now: LIM's 2000 with 1500 taken.
  LimitHostDirectory(Host("LIM/SUB"), 0);
  ASSERT_EQ(Open("SYS:LIM\\SUB\\NEXT.DAT", 0x12, 2, &id), 0);
  EXPECT_EQ(Write(id, 0, std::string(400, 'g'), &n), 0);
  EXPECT_EQ(Write(id, 400, std::string(101, 'h'), &n), dos::kHandleDiskFull);
  ASSERT_EQ(FileOp(fsproto::kClose, id), 0);
}

// Gives a host file a record with these attributes and assignments.
void RecordHostFile(const std::string& path, uint32_t attributes, const Trustees& trustees) {
  Fd fd(open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(fd.valid()) << path;
  struct stat st;
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  EntryRecord r = DefaultEntryRecord(st);
  r.attributes = attributes;
  ASSERT_EQ(WriteRecordAndTrustees(fd.get(), r, trustees), 0);
}

// The record and assignments a host file keeps; false when it has none.
bool HostRecord(const std::string& path, EntryRecord* r, Trustees* trustees) {
  char buf[kEntryRecordRoom];
  const ssize_t n = getxattr(path.c_str(), kEntryXattr, buf, sizeof buf);
  return n > 0 && DecodeEntryRecord(std::string_view(buf, static_cast<size_t>(n)), r, trustees);
}

// The host, except that the first open of an entry named `swapped` finds
// the file `other` moved over it first: the name leads to another entry than
// the one a request looked at a moment before.
class SwappingHost : public HostCalls {
 public:
  SwappingHost(std::string swapped, std::string other)
      : swapped_(std::move(swapped)), other_(std::move(other)) {
    SetHostCallsForTesting(this);
  }
  ~SwappingHost() override { SetHostCallsForTesting(nullptr); }
  int OpenAt(int dir_fd, const char* name, int flags, mode_t mode) override {
    if (!done_ && swapped_ == name) {
      done_ = true;
      renameat(dir_fd, other_.c_str(), dir_fd, name);
    }
    return HostCalls::OpenAt(dir_fd, name, flags, mode);
  }

 private:
  std::string swapped_, other_;
  bool done_ = false;
};

// An attribute change stores the entry's record with the assignments it
// had, gives an entry without a record one (even when its attributes stay
// what the defaults say), and leaves an entry that another has replaced
// under the name its own assignments.
TEST_F(DosOpsTest, AttributeChangesKeepTheAssignmentsOfTheEntryTheyReach) {
  const Trustees seven = {{7, 0x41}}, nine = {{9, 0x01}};
  struct Case {
    const char* name;
    bool recorded;         // the file has a record before
    uint8_t set;           // the attributes asked for
    const char* replacer;  // a file moved over it as the change opens it
    uint32_t want;
    const Trustees* want_trustees;
  } cases[] = {
      {"NOREC.DAT", false, dos::kAttrArchive, nullptr, dos::kAttrArchive, nullptr},
      {"CHANGED.DAT", true, dos::kAttrArchive | dos::kAttrHidden, nullptr,
       dos::kAttrArchive | dos::kAttrHidden, &seven},
      {"SAME.DAT", true, dos::kAttrArchive, nullptr, dos::kAttrArchive, &seven},
      {"SWAP.DAT", true, dos::kAttrArchive | dos::kAttrSystem, "OTHER.DAT",
       dos::kAttrArchive | dos::kAttrSystem, &nine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteHostFile(Host(c.name), "data");
    if (c.recorded) RecordHostFile(Host(c.name), dos::kAttrArchive, seven);
    if (c.replacer != nullptr) {
      testsupport::WriteHostFile(Host(c.replacer), "other");
      RecordHostFile(Host(c.replacer), dos::kAttrArchive, nine);
    }
    {
      std::unique_ptr<SwappingHost> swap;
      if (c.replacer != nullptr) swap = std::make_unique<SwappingHost>(c.name, c.replacer);
      ASSERT_EQ(SetAttributes(std::string("SYS:") + c.name, c.set), 0);
    }
    EntryRecord r;
    Trustees t;
    ASSERT_TRUE(HostRecord(Host(c.name), &r, &t));
    EXPECT_EQ(r.attributes, c.want);
    EXPECT_EQ(t, c.want_trustees != nullptr ? *c.want_trustees : Trustees{});
  }
}

}  // namespace
}  // namespace server
