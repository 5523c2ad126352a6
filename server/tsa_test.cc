// The TSA over a host volume: names, and confinement to the volume.
#include "server/tsa.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace tsa
