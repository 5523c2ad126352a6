// The TSA over a host volume: names, and confinement to the volume.
#include "server/tsa.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "server/entry_record.h"
#include "server/file_service.h"
#include "server/rights.h"
#include "server/volume.h"
#include "tests/support/hostile_names.h"
#include "tests/support/tempdir.h"

namespace tsa {
namespace {

class OneVolume : public VolumeTable {
 public:
  explicit OneVolume(const std::string& root) : volume_(OpenHostVolume("SYS", root)) {}
  TsaVolume* Find(std::string_view name) override {
    return name == "SYS" ? volume_.get() : nullptr;
  }

 private:
  std::unique_ptr<TsaVolume> volume_;
};

TEST(TsaNamesTest, ComponentsAndTheirOffsets) {
  struct Case {
    const char* name;
    std::vector<uint16_t> starts, separators;
  } const cases[] = {
      {"SYS:K1\\DS1\\", {0, 4, 7}, {3, 6, 10}},
      {"SYS:K1\\DS1\\A.TXT", {0, 4, 7, 11}, {3, 6, 10, 0}},
      {"sys::k1/volroot/", {0, 5, 8}, {3, 7, 15}},
      {"A", {0}, {0}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    NameComponents n = ParseDataSetName(c.name);
    EXPECT_EQ(n.starts, c.starts) << c.name;
    EXPECT_EQ(n.separators, c.separators) << c.name;
  }
}

class TsaConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.SetUser(0, true);  // every right: what is refused, the volume refuses
    mkdir(volume_.Sub("IN").c_str(), 0755);
    testsupport::WriteHostFile(volume_.Sub("IN/A.TXT"), "a");
    testsupport::WriteHostFile(outside_.Sub("SECRET.TXT"), "secret");
    ASSERT_EQ(symlink(outside_.path().c_str(), volume_.Sub("IN/OUT").c_str()), 0);
    ASSERT_EQ(symlink(outside_.Sub("SECRET.TXT").c_str(), volume_.Sub("IN/LINK.TXT").c_str()), 0);
  }
  // The names a scan from `path` reports.
  std::vector<std::string> ScanNames(const std::string& path) {
    uint32_t sequence = 0;
    std::string name;
    std::vector<std::string> names;
    if (session_.ScanBegin(path, &sequence, &name, nullptr) != 0) return names;
    names.push_back(name);
    while (session_.ScanNext(sequence, &name, nullptr) == 0) names.push_back(name);
    return names;
  }
  testsupport::TempDir volume_, outside_;
  OneVolume volumes_{volume_.path()};
  TsaSession session_{&volumes_};
};

TEST_F(TsaConfinementTest, ScanPassesOverLinks) {
  EXPECT_EQ(ScanNames("SYS:IN"), (std::vector<std::string>{"SYS:IN\\", "SYS:IN\\A.TXT"}));
  uint32_t sequence = 0;
  std::string name;
  EXPECT_EQ(session_.ScanBegin("SYS:IN\\OUT\\SECRET.TXT", &sequence, &name, nullptr),
            kTsaPathNotFound);
  EXPECT_EQ(session_.ScanBegin("SYS:IN\\..\\..\\etc", &sequence, &name, nullptr), kTsaInvalidName);
}

TEST_F(TsaConfinementTest, ScanLeavesOutNamesThatAreNoDosNames) {
  testsupport::PlantHostileNames(volume_.Sub("IN"));
  testsupport::WriteHostFile(volume_.Sub("IN/\xC3\xA9.TXT"), "e");  // e-acute
  EXPECT_EQ(ScanNames("SYS:IN"),
            (std::vector<std::string>{"SYS:IN\\", "SYS:IN\\A.TXT", "SYS:IN\\\x82.TXT"}));
  uint32_t sequence = 0;
  std::string name;
  EXPECT_NE(session_.ScanBegin("SYS:IN\\WHAT?", &sequence, &name, nullptr), 0);
}

TEST_F(TsaConfinementTest, RestoreNeverWritesOutsideTheVolume) {
  const std::string data = DataSetHead("SYS:X",
                                       [] {
                                         DataSetMetadata m;
                                         m.stream_size = 1;
                                         return m;
                                       }()) +
                           "z" + DataSetTail(DataSetMetadata{});
  struct Case {
    const char* target;
    int32_t open;   // the open's code
    int32_t write;  // the write's code when the open succeeded
  } const cases[] = {
      {"SYS:IN\\..\\..\\ESCAPE.TXT", kTsaInvalidName, 0},
      {"SYS:IN\\OUT\\NEW.TXT", 0, kTsaPathNotFound},
      {"SYS:IN\\LINK.TXT", 0, kTsaAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    uint32_t handle = 0;
    ASSERT_EQ(session_.OpenForRestore(0, c.target, &handle), c.open);
    if (c.open != 0) continue;
    EXPECT_EQ(session_.Write(handle, reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              c.write);
    EXPECT_NE(session_.Close(handle), 0);
  }
  EXPECT_EQ(testsupport::ReadHostFile(outside_.Sub("SECRET.TXT")), "secret");
  struct stat st;
  EXPECT_NE(stat(outside_.Sub("NEW.TXT").c_str(), &st), 0);
}

// A host volume with D\F.TXT, whose entries get records and trustee
// assignments of the test's choosing, and a session on it.
class TsaVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(volume_.Sub("D").c_str(), 0755), 0);
    testsupport::WriteHostFile(volume_.Sub("D/F.TXT"), "data");
  }
  // Gives the entry at the host path `below` its assignments and mask.
  void Assign(const std::string& below, const server::Trustees& trustees,
              uint16_t mask = server::kDefaultRightsMask) {
    server::Fd fd(open(volume_.Sub(below).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << below;
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    server::EntryRecord r = server::ReadEntryRecord(fd.get(), st);
    r.rights_mask = mask;
    ASSERT_EQ(server::WriteRecordAndTrustees(fd.get(), r, trustees), 0) << below;
  }
  void Read(const std::string& below, server::EntryRecord* r, server::Trustees* trustees) {
    server::Fd fd(open(volume_.Sub(below).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << below;
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    *r = server::ReadEntryRecord(fd.get(), st);
    *trustees = server::ReadTrustees(fd.get());
  }
  // The SIDF of every data set of a scan of `resource`; 0 or the first
  // failure's code.
  int32_t Backup(const std::string& resource, std::vector<std::string>* data_sets) {
    uint32_t sequence = 0;
    std::string name;
    int32_t rc = session_.ScanBegin(resource, &sequence, &name, nullptr);
    while (rc == 0) {
      uint32_t handle = 0;
      if ((rc = session_.OpenForBackup(sequence, &handle)) != 0) return rc;
      std::string bytes, piece;
      while ((rc = session_.Read(handle, 1000, &piece)) == 0) bytes += piece;
      session_.Close(handle);
      if (rc != kTsaNoMoreData) return rc;
      data_sets->push_back(bytes);
      rc = session_.ScanNext(sequence, &name, nullptr);
    }
    return rc == kTsaNoMoreDataSets ? 0 : rc;
  }
  int32_t Restore(const std::string& target, const std::string& bytes) {
    uint32_t handle = 0;
    if (int32_t rc = session_.OpenForRestore(0, target, &handle)) return rc;
    const int32_t written =
        session_.Write(handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const int32_t closed = session_.Close(handle);
    return written != 0 ? written : closed;
  }
  static std::string FileDataSet(const server::Trustees& trustees = {},
                                 uint16_t mask = server::kDefaultRightsMask) {
    DataSetMetadata m;
    m.stream_size = 3;
    m.record.rights_mask = mask;
    m.trustees = trustees;
    return DataSetHead("SYS:X", m) + "new" + DataSetTail(m);
  }

  testsupport::TempDir volume_;
  OneVolume volumes_{volume_.path()};
  TsaSession session_{&volumes_};
};

// What the TSA backs up carries the entries' trustee assignments and masks,
// and a restore elsewhere puts them back.
TEST_F(TsaVolumeTest, ABackupCarriesTrusteesAndMasksAndARestorePutsThemBack) {
  session_.SetUser(0, true);
  const server::Trustees on_dir = {{0x10001, server::kRightRead | server::kRightFileScan},
                                   {0x10002, server::kRightCreate | server::kRightWrite}};
  const server::Trustees on_file = {{0x10003, server::kRightRead}};
  Assign("D", on_dir, 0x00C1);
  Assign("D/F.TXT", on_file, 0x0001);
  std::vector<std::string> sets;
  ASSERT_EQ(Backup("SYS:D", &sets), 0);
  ASSERT_EQ(sets.size(), 2u);
  ASSERT_EQ(Restore("SYS:COPY\\", sets[0]), 0);
  ASSERT_EQ(Restore("SYS:COPY\\F.TXT", sets[1]), 0);
  server::EntryRecord r;
  server::Trustees trustees;
  Read("COPY", &r, &trustees);
  EXPECT_EQ(trustees, on_dir);
  EXPECT_EQ(r.rights_mask, 0x00C1);
  Read("COPY/F.TXT", &r, &trustees);
  EXPECT_EQ(trustees, on_file);
  EXPECT_EQ(r.rights_mask, 0x0001);
  EXPECT_EQ(testsupport::ReadHostFile(volume_.Sub("COPY/F.TXT")), "data");

  // A data set without assignments takes them away.
  ASSERT_EQ(Restore("SYS:COPY\\F.TXT", FileDataSet()), 0);
  Read("COPY/F.TXT", &r, &trustees);
  EXPECT_TRUE(trustees.empty());
}

// The session acts for its user: what a scan shows, what a backup reads and
// what a restore may make or change follow the user's effective rights.
TEST_F(TsaVolumeTest, TheUserSessionMayDoWhatTheirRightsAllow) {
  constexpr uint32_t kUser = 0x10001;
  using server::kRightAccessControl;
  using server::kRightCreate;
  using server::kRightFileScan;
  using server::kRightModify;
  using server::kRightRead;
  using server::kRightWrite;
  const struct Case {
    const char* what;
    uint16_t rights;  // the user's assignment on D
    int32_t scan;     // scan of SYS:D
    int32_t backup;   // backup of D\F.TXT (when the scan shows it)
    int32_t create;   // restore of a new D\NEW.TXT
    int32_t replace;  // restore over D\F.TXT
    int32_t assign;   // restore over D\F.TXT that gives it a trustee
  } cases[] = {
      {"no rights", 0, kTsaAccessDenied, 0, kTsaAccessDenied, kTsaAccessDenied, kTsaAccessDenied},
      {"file scan", kRightFileScan, 0, kTsaAccessDenied, kTsaAccessDenied, kTsaAccessDenied,
       kTsaAccessDenied},
      {"read and file scan", kRightRead | kRightFileScan, 0, 0, kTsaAccessDenied,
       kTsaAccessDenied, kTsaAccessDenied},
      {"create", kRightCreate, 0, kTsaAccessDenied, 0, kTsaAccessDenied, kTsaAccessDenied},
      {"write without modify", kRightWrite | kRightFileScan, 0, kTsaAccessDenied,
       kTsaAccessDenied, kTsaAccessDenied, kTsaAccessDenied},
      {"write and modify", kRightWrite | kRightModify, 0, kTsaAccessDenied, kTsaAccessDenied, 0,
       kTsaAccessDenied},
      {"write, modify, access control", kRightWrite | kRightModify | kRightAccessControl, 0,
       kTsaAccessDenied, kTsaAccessDenied, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Assign("D", c.rights ? server::Trustees{{kUser, c.rights}} : server::Trustees{});
    Assign("D/F.TXT", {});
    unlink(volume_.Sub("D/NEW.TXT").c_str());
    session_.SetUser(kUser, false);
    uint32_t sequence = 0;
    std::string name;
    EXPECT_EQ(session_.ScanBegin("SYS:D", &sequence, &name, nullptr), c.scan);
    if (c.scan == 0) {
      ASSERT_EQ(session_.ScanNext(sequence, &name, nullptr), 0);
      EXPECT_EQ(name, "SYS:D\\F.TXT");
      uint32_t handle = 0;
      EXPECT_EQ(session_.OpenForBackup(sequence, &handle), c.backup);
      if (c.backup == 0) session_.Close(handle);
    }
    EXPECT_EQ(Restore("SYS:D\\NEW.TXT", FileDataSet()), c.create);
    EXPECT_EQ(Restore("SYS:D\\F.TXT", FileDataSet()), c.replace);
    EXPECT_EQ(Restore("SYS:D\\F.TXT", FileDataSet({{kUser, kRightRead}})), c.assign);
    const bool replaced = c.replace == 0 || c.assign == 0;
    EXPECT_EQ(testsupport::ReadHostFile(volume_.Sub("D/F.TXT")), replaced ? "new" : "data");
    testsupport::WriteHostFile(volume_.Sub("D/F.TXT"), "data");
  }
  // Nobody logged in: nothing.
  session_.ClearUser();
  uint32_t sequence = 0;
  std::string name;
  Assign("D", {{kUser, server::kAllRights}});
  EXPECT_EQ(session_.ScanBegin("SYS:D", &sequence, &name, nullptr), kTsaAccessDenied);
}

// The TSA's opens go through the server's open files table: a file a
// station holds in a mode that refuses them is refused with kTsaFileInUse,
// and while the TSA reads a file, a station that would keep readers out is
// refused.
TEST_F(TsaVolumeTest, BackupAndRestoreOpenThroughTheOpenFilesTable) {
  server::SharedState state;
  server::SharedOpenFiles files(&state);
  TsaSession session(&volumes_, &files);
  session.SetUser(0, true);
  struct stat st;
  ASSERT_EQ(stat(volume_.Sub("D/F.TXT").c_str(), &st), 0);
  const struct Case {
    const char* what;
    uint8_t station_mode;  // access | sharing of the station's open
    int32_t backup;
    int32_t restore;
  } cases[] = {
      {"read, deny all", 0x10, kTsaFileInUse, kTsaFileInUse},
      {"read, deny read", 0x30, kTsaFileInUse, kTsaFileInUse},
      {"read, deny write", 0x20, 0, kTsaFileInUse},
      {"read, deny none", 0x40, 0, kTsaFileInUse},
      {"write, deny none", 0x41, 0, kTsaFileInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server::OpenFile held;
    held.connection = 1;
    held.mode = c.station_mode;
    held.dev = st.st_dev;
    held.ino = st.st_ino;
    uint32_t held_id;
    {
      std::lock_guard<std::mutex> lock(state.mu);
      held_id = state.files.Add(std::move(held));
    }
    uint32_t sequence = 0, handle = 0;
    std::string name;
    ASSERT_EQ(session.ScanBegin("SYS:D\\F.TXT", &sequence, &name, nullptr), 0);
    EXPECT_EQ(session.OpenForBackup(sequence, &handle), c.backup);
    if (c.backup == 0) {
      EXPECT_EQ(session.Close(handle), 0);
    }
    ASSERT_EQ(session.OpenForRestore(0, "SYS:D\\F.TXT", &handle), 0);
    const std::string bytes = FileDataSet();
    EXPECT_EQ(session.Write(handle, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              c.restore);
    session.Close(handle);
    EXPECT_EQ(testsupport::ReadHostFile(volume_.Sub("D/F.TXT")), "data");
    server::OpenFile gone;
    std::lock_guard<std::mutex> lock(state.mu);
    ASSERT_TRUE(state.files.Take(held_id, &gone));
  }

  // Held by the TSA's backup: a station's deny-read open is refused, a
  // reader is let in; once the data set is closed, the table is as before.
  uint32_t sequence = 0, handle = 0;
  std::string name;
  ASSERT_EQ(session.ScanBegin("SYS:D\\F.TXT", &sequence, &name, nullptr), 0);
  ASSERT_EQ(session.OpenForBackup(sequence, &handle), 0);
  {
    std::lock_guard<std::mutex> lock(state.mu);
    EXPECT_NE(server::SharingConflictLocked(state, 1, st.st_dev, st.st_ino, 0x30, false), 0);
    EXPECT_EQ(server::SharingConflictLocked(state, 1, st.st_dev, st.st_ino, 0x40, false), 0);
  }
  EXPECT_EQ(session.Close(handle), 0);
  EXPECT_TRUE(state.files.empty());
}

}  // namespace
}  // namespace tsa
