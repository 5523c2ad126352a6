// A capture from a KVRQ that gives several data sets in one reply against the
// same capture from a KVRQ without it (which the requester meets with the
// single requests): the same run log and, byte for byte, the same store,
// with a data set the user may not read, one the TSA may not open, one that
// shrinks or grows as it is opened, one that vanishes before its scan step,
// and data sets too large to come whole in the middle of the small ones.
// And round by round: what
// BackUpDataSetAndScanNext gives when the store refuses a chunk, against
// the same call on a KVRQ without version 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset/capture.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "fsclient/fake_fileserver.h"
#include "requester/internal.h"
#include "requester/requester.h"
#include "runlog/operator_testing.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "server/kvrq_testing.h"
#include "server/rights.h"
#include "server/trustees.h"
#include "tests/support/tempdir.h"
#include "transport/transport.h"
#include "wire/kvrq_functions.h"

namespace {

runlog::RecordingOperator& Recorder() {
  static runlog::RecordingOperator recorder;
  return recorder;
}

// The open files table of a KVRQ, with something done to a file as the TSA
// opens it (after it was described and opened, before it is read).
class HookedOpenFiles : public tsa::OpenFiles {
 public:
  std::map<ino_t, std::function<uint16_t()>> on_open;
  uint16_t Enter(dev_t, ino_t ino, uint8_t, bool, uint32_t* token) override {
    *token = 1;
    auto it = on_open.find(ino);
    return it == on_open.end() ? 0 : it->second();
  }
  void Leave(uint32_t) override {}
};

// One server: a volume SYS, its KVRQ serving protocol versions up to
// `version`, reached through the bindery as `name`.
struct Site {
  Site(const char* site_name, uint32_t version) : name(site_name) {
    std::string error;
    EXPECT_TRUE(users.SetPassword("ADMIN", "secret", &error)) << error;
    context.server_name = site_name;
    context.users = &users;
    context.protocol_version = version;
    context.files = &files;
    EXPECT_TRUE(kvrqtest::GrantVolumeRoot("SYS", volume.path(), users.Find("ADMIN")->id));
    EXPECT_TRUE(context.volumes.Add("SYS", volume.path()));
    EXPECT_TRUE(listener.Start());
  }
  std::string Host(const std::string& relative) const { return volume.Sub(relative); }
  void Trustee(const std::string& path, uint16_t rights) {
    server::Config config;
    config.volumes.push_back({"SYS", volume.path()});
    std::string error;
    EXPECT_TRUE(server::SetTrusteeAt(config, path, users.Find("ADMIN")->id, rights, &error))
        << error;
  }

  std::string name;
  testsupport::TempDir volume;
  server::UserDatabase users;
  HookedOpenFiles files;
  server::KvrqContext context;
  kvrqtest::Listener listener{&context};
};

// Bytes that differ from file to file and from offset to offset.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 253 + seed * 7);
  return s;
}

// Every entry gets the same modification time, so that two trees made
// alike are captured alike.
void Stamp(const std::string& path) {
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// What is done to a file as the TSA opens it.
// kNoRead: the user's rights on the file lack read (set when the tree is
// made).
enum class Change { kNone, kRefuse, kShrink, kGrow, kRemoveNext, kNoRead };

struct Case {
  const char* what;
  std::vector<size_t> sizes;  // the files of the tree T, in name order
  size_t changed = 0;         // the file the change meets
  Change change = Change::kNone;
  const char* logged = nullptr;  // a text the run log must show (once)
};

class KvrqBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Site* site : {&old_, &new_}) {
      uint8_t addr[12];
      transport::MakeAddress(0x7F000001, site->listener.port(), 0x7C90, addr);
      fs_.AddObject(site->name, 0x023F, "NET_ADDRESS", addr, 10);
    }
    dos::StartupError dos_error;
    ASSERT_TRUE(dos::Startup(&dos_error));
    runlog::g_settings = runlog::ShellSettings();
    runlog::g_settings.log_detail_level = 9;
    std::strcpy(runlog::g_settings.user_name, "ADMIN");
    std::strcpy(runlog::g_settings.password, "secret");
    runlog::InstallOperator(&Recorder());
  }
  void TearDown() override {
    Disconnect();
    runlog::InstallOperator(nullptr);
    runlog::g_settings = runlog::ShellSettings();
    dos::Shutdown();
  }
  void Disconnect() {
    if (runlog::g_settings.storage_connection == 0) return;
    requester::LogOutOfTarget(&runlog::g_settings.storage_connection);
    requester::CloseServiceConnection(&runlog::g_settings.storage_connection);
    runlog::g_settings.storage_connection = 0;
  }

  static std::string FileName(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%03zu.DAT", i);
    return name;
  }
  void MakeTree(Site& site, const Case& c) {
    ASSERT_EQ(mkdir(site.Host("T").c_str(), 0755), 0);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string path = site.Host("T/" + FileName(i));
      testsupport::WriteHostFile(path, Pattern(c.sizes[i], static_cast<int>(i)));
      Stamp(path);
    }
    Stamp(site.Host("T"));
    if (c.change == Change::kNone) return;
    const std::string path = site.Host("T/" + FileName(c.changed));
    const std::string next = site.Host("T/" + FileName(c.changed + 1));
    const size_t size = c.sizes[c.changed];
    std::function<uint16_t()> act;
    switch (c.change) {
      case Change::kRefuse:
        act = [] { return uint16_t{32}; };
        break;
      case Change::kShrink:
        act = [path, size] {
          return truncate(path.c_str(), static_cast<off_t>(size / 2)) == 0 ? 0 : 5;
        };
        break;
      case Change::kGrow:
        act = [path, size] {
          return truncate(path.c_str(), static_cast<off_t>(size + 5000)) == 0 ? 0 : 5;
        };
        break;
      case Change::kRemoveNext:
        act = [next] { return unlink(next.c_str()) == 0 ? 0 : 5; };
        break;
      case Change::kNoRead:
        // Every right but supervisory on the volume, only file scan on the file.
        site.Trustee("SYS:", server::kAllRights & ~server::kRightSupervisor);
        site.Trustee("SYS:\\T\\" + FileName(c.changed), server::kRightFileScan);
        return;
      case Change::kNone:
        break;
    }
    site.files.on_open[InodeOf(path)] = act;
  }

  struct Capture {
    int result = -1;
    std::string log, data, index;
    uint32_t version = 0;  // the protocol version the requester took
    size_t sends = 0;      // transport sends of the capture
  };
  Capture Run(Site& site, const Case& c) {
    Capture out;
    MakeTree(site, c);
    Disconnect();
    Recorder().Reset();
    const std::string store = stores_.Sub(site.name);
    std::strcpy(dataset::g_store_name, dos::DosPathOfHost(store).c_str());
    const std::string service = site.name + ".TSA." + site.name;
    transport::StartSendTrace();
    out.result = dataset::CaptureOrRestoreDataSets("b", "SYS:T\\", service.c_str());
    out.sends = transport::TakeSendTrace().size();
    if (const requester::ConnectionRecord* r =
            requester::FindRecord(runlog::g_settings.storage_connection))
      out.version = r->protocol_version;
    out.log = Recorder().log;
    out.data = testsupport::ReadHostFile(store + ".dat");
    out.index = testsupport::ReadHostFile(store + ".idx");
    return out;
  }

  fsclient::FakeFileServer fs_;
  fsclient::FakeFileServerScope fs_scope_{&fs_};
  testsupport::TempDir stores_;
  Site old_{"OLD", kvrq::kProtocolVersion1};
  Site new_{"NEW", kvrq::kProtocolVersion2};
};

TEST_F(KvrqBackupTest, StoresWhatTheSingleRequestsStore) {
  const std::vector<size_t> small(40, 100);
  // A file's data set is 103 bytes longer than the file here. Data sets
  // that end on a chunk's end, and on either side of what comes whole (16
  // chunks of 30000 bytes).
  const std::vector<size_t> mixed = {100,    500000,           100,   600000 - 103, 100,
                                     479897, 480000 - 103 + 1, 29897, 100};
  const Case cases[] = {
      {"small files", small},
      {"large files among small ones", mixed},
      {"one refused in the middle", small, 20, Change::kRefuse,
       "open elsewhere in a mode that keeps the TSA out"},
      {"one shrinks as it is opened", small, 20, Change::kShrink,
       "could not read or write the data set"},
      {"one grows as it is opened", small, 20, Change::kGrow},
      {"one vanishes before its scan step", small, 19, Change::kRemoveNext},
      {"one the user may not read", small, 20, Change::kNoRead,
       "The target refused access to the entry."},
      {"a large one shrinks as it is opened",
       {100, 2000000, 100},
       1,
       Change::kShrink,
       "could not read or write the data set"},
      {"a large one is refused",
       {100, 2000000, 100},
       1,
       Change::kRefuse,
       "open elsewhere in a mode that keeps the TSA out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Capture single = Run(old_, c);
    const Capture several = Run(new_, c);
    EXPECT_EQ(single.version, kvrq::kProtocolVersion1);
    EXPECT_EQ(several.version, kvrq::kProtocolVersion2);
    const int expected = c.logged ? 0 : 1;
    EXPECT_EQ(single.result, expected) << single.log;
    EXPECT_EQ(several.result, expected) << several.log;
    EXPECT_EQ(several.log, single.log);
    ASSERT_FALSE(single.data.empty());
    EXPECT_TRUE(several.data == single.data) << "the stores differ";
    EXPECT_TRUE(several.index == single.index) << "the indexes differ";
    if (c.logged) {
      const size_t at = several.log.find(c.logged);
      EXPECT_NE(at, std::string::npos) << several.log;
      EXPECT_EQ(several.log.find(c.logged, at + 1), std::string::npos) << several.log;
    }
    // Forty small data sets go in a few sends, not five or three each.
    if (c.sizes == small) {
      EXPECT_LT(several.sends * 10, single.sends);
    }
    Disconnect();
    for (Site* site : {&old_, &new_}) {
      std::filesystem::remove_all(site->Host("T"));
      site->files.on_open.clear();
      site->Trustee("SYS:", server::kAllRights);
    }
  }
}

// One round of BackUpDataSetAndScanNext as the test sees it.
struct Round {
  int32_t open, read, close, scan;
  uint32_t data_set;
  bool taken;
  uint32_t sequence;
  std::string name;
  std::vector<std::string> chunks;
  bool operator==(const Round&) const = default;
};

// Takes chunks, refusing the `refused`-th chunk of the `data_set`-th data set.
struct Taker {
  size_t data_set = 0, refused = 0;
  size_t current = 0;
  std::vector<std::string>* chunks = nullptr;
  static bool Take(void* context, const uint8_t* data, uint32_t n) {
    auto* t = static_cast<Taker*>(context);
    t->chunks->emplace_back(reinterpret_cast<const char*>(data), n);
    return !(t->current == t->data_set && t->chunks->size() - 1 == t->refused);
  }
};

TEST_F(KvrqBackupTest, EachRoundGivesWhatTheSingleCallsGive) {
  struct RoundCase {
    const char* what;
    std::vector<size_t> sizes;
    size_t data_set, refused;  // the chunk the store refuses (data set 0 is T itself)
  } const cases[] = {
      {"a small data set's only chunk", {100, 100, 100}, 2, 0},
      {"a whole data set's second chunk", {100, 100000, 100}, 2, 1},
      {"a large data set's first chunk", {100, 2000000, 100}, 2, 0},
      {"a large data set's chunk in its third read", {100, 2000000, 100}, 2, 20},
      {"a large data set's last chunk", {100, 600000 - 103 - 1, 100}, 2, 19},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Round> rounds[2];
    for (int s = 0; s < 2; ++s) {
      Site& site = s == 0 ? old_ : new_;
      MakeTree(site, Case{"", c.sizes});
      uint32_t h = 0;
      ASSERT_EQ(requester::OpenServiceConnection((site.name + ".TSA").c_str(), &h), 0);
      const std::string password = std::string("\x06\x00", 2) + "secret";
      ASSERT_EQ(requester::LogInToTarget(&h, site.name.c_str(), "ADMIN",
                                         reinterpret_cast<const uint8_t*>(password.data())),
                0);
      EXPECT_EQ(requester::BacksUpSeveralAtOnce(h), s == 1);
      uint8_t *resources = nullptr, *information = nullptr, *names = nullptr;
      ASSERT_EQ(requester::TXSMPutOneName(&resources, 0, 0, 0, ":", "/", "SYS:T\\"), 0);
      uint32_t sequence = 0;
      ASSERT_EQ(requester::TXSMTSScanDataSetBegin(h, resources, nullptr, nullptr, &sequence,
                                                  &information, &names),
                0);
      std::vector<uint8_t> buffer(dataset::kDataBufferSize);
      Taker taker{c.data_set, c.refused};
      for (int32_t scan = 0; scan == 0;) {
        Round round{};
        taker.chunks = &round.chunks;
        const requester::BackupRound r = requester::BackUpDataSetAndScanNext(
            h, &sequence, 1, dataset::kDataBufferSize, buffer.data(), Taker::Take, &taker,
            &information, &names);
        round =
            Round{r.open, r.read, r.close, r.scan, r.data_set, r.taken, sequence, "", round.chunks};
        requester::TXSMName name;
        if (r.scan == 0 && requester::TXSMGetOneName(names, &name) == 0) round.name = name.name;
        rounds[s].push_back(round);
        ++taker.current;
        scan = r.scan;
      }
      requester::TXSMFree(&resources);
      requester::TXSMFree(&information);
      requester::TXSMFree(&names);
      requester::LogOutOfTarget(&h);
      requester::CloseServiceConnection(&h);
      std::filesystem::remove_all(site.Host("T"));
    }
    ASSERT_EQ(rounds[0].size(), c.sizes.size() + 1);
    EXPECT_FALSE(rounds[0][c.data_set].taken);
    EXPECT_EQ(rounds[0][c.data_set].chunks.size(), c.refused + 1);
    EXPECT_TRUE(rounds[1] == rounds[0]);
    for (size_t i = 0; i < rounds[0].size() && i < rounds[1].size(); ++i) {
      EXPECT_EQ(rounds[1][i].taken, rounds[0][i].taken) << i;
      EXPECT_EQ(rounds[1][i].chunks.size(), rounds[0][i].chunks.size()) << i;
      EXPECT_EQ(rounds[1][i].name, rounds[0][i].name) << i;
    }
  }
}

}  // namespace
