// The shipped stored data sets: the same bytes on every run, the same bytes
// as the program's own capture through the requester and a KVRQ writes from
// the same trees, chunked as a capture chunks them.
#include "tools/mkdatasets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "dataset/capture.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "fsclient/fake_fileserver.h"
#include "requester/requester.h"
#include "server/kvrq_testing.h"
#include "runlog/operator_testing.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "tests/support/tempdir.h"
#include "transport/transport.h"

namespace {

using testsupport::ReadHostFile;
using testsupport::TempDir;

// The operator of the tests: the run log's lines and the error boxes.
runlog::RecordingOperator& Recorder() {
  // Built on the first call and shared by every test in the process, so its log and boxes carry
  // over from test to test until SetUp resets them.
  static runlog::RecordingOperator recorder;
  return recorder;
}
std::string& Log() { return Recorder().log; }
size_t Boxes() { return Recorder().boxes.size(); }

// Gives each test a started DOS layer, which MakeDataSets requires, and an operator that records
// error boxes instead of showing them. The tests end by expecting no boxes, so a store error that
// did not surface in a return value still fails them.
class StoredSets : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::StartupError error;
    ASSERT_TRUE(dos::Startup(&error)) << error.reason;
    Recorder().Reset();
    runlog::InstallOperator(&Recorder());
  }
  void TearDown() override {
    // The operator pointer is global; clearing it here keeps it from outliving the test that
    // installed it.
    runlog::InstallOperator(nullptr);
    dos::Shutdown();
  }
  // The store code takes a DOS path without extension, while the tests hold host directories; this
  // converts one to the other.
  static std::string Store(const TempDir& dir, const std::string& name) {
    return dos::DosPathOfHost(dir.Sub(name));
  }
};

// The two runs write to different directories, so a host path or the time of day leaking into a
// store would show up as a difference.
TEST_F(StoredSets, EveryRunMakesTheSameBytes) {
  TempDir first, second;
  std::string error;
  ASSERT_TRUE(mkdatasets::MakeDataSets(first.path(), &error)) << error;
  ASSERT_TRUE(mkdatasets::MakeDataSets(second.path(), &error)) << error;
  for (const mkdatasets::StoredSet& set : mkdatasets::ShippedSets()) {
    for (const char* ext : {".dat", ".idx"}) {
      const std::string file = std::string(set.name) + ext;
      const std::string bytes = ReadHostFile(first.Sub(file));
      // Two empty files would compare equal, so a minimum size is checked first.
      EXPECT_GT(bytes.size(), 12u) << file;
      EXPECT_EQ(bytes, ReadHostFile(second.Sub(file))) << file;
    }
  }
  EXPECT_EQ(Boxes(), 0u);
}

// A store read back: per data set its name and chunk lengths.
struct StoredDataSet {
  std::string name;
  uint8_t parent = 0;
  std::vector<int32_t> chunks;
};
// Rebuilds the data sets from the flat run of records. The first chunk after a boundary starts a
// new entry and later chunks join it: boundary, chunk, chunk, boundary gives one data set with two
// chunks. A store that cannot be opened gives an empty vector, which the callers' size checks
// catch.
std::vector<StoredDataSet> ReadBack(const std::string& store) {
  std::vector<StoredDataSet> out;
  std::strcpy(dataset::g_store_name, store.c_str());
  if (dataset::OpenStore('r') != 0) return out;
  int32_t length = 0;
  uint8_t parent = 0, relative = 0;
  bool open = false;
  while (dataset::ReadNextRecord(&length, &parent, &relative) != nullptr) {
    // A boundary is told from a chunk by its length value alone; the opening boundary merely
    // leaves `open` false.
    if (length == dataset::kBoundaryLength) {
      open = false;
      continue;
    }
    if (!open) {
      // The name is copied out of the global at the first chunk, the one that carries it.
      out.push_back({dataset::g_data_set_name, parent, {}});
      open = true;
    }
    out.back().chunks.push_back(length);
  }
  dataset::CloseStore();
  return out;
}

TEST_F(StoredSets, DataSetsAreChunkedAsACaptureReadsThem) {
  TempDir out;
  std::string error;
  ASSERT_TRUE(mkdatasets::MakeDataSets(out.path(), &error)) << error;
  const auto ds1 = ReadBack(Store(out, "DS1"));
  const auto ds2 = ReadBack(Store(out, "DS2"));
  // Fatal checks, because the cases below index into both vectors.
  ASSERT_EQ(ds1.size(), 11u);
  ASSERT_EQ(ds2.size(), 4u);
  struct Case {
    const std::vector<StoredDataSet>* store;
    size_t index;
    const char* name;
    uint8_t parent;
    size_t chunks;
  };
  // Directories first, then their entries by name, depth first.
  const Case cases[] = {
      {&ds1, 0, "SYS:DS1\\", 1, 1},
      {&ds1, 1, "SYS:DS1\\BIG.BIN", 0, 3},
      {&ds1, 2, "SYS:DS1\\EMPTY.DAT", 0, 1},
      {&ds1, 7, "SYS:DS1\\SUB\\", 1, 1},
      {&ds1, 8, "SYS:DS1\\SUB\\DEEP\\", 1, 1},
      {&ds1, 9, "SYS:DS1\\SUB\\DEEP\\LEAF.DAT", 0, 1},
      {&ds1, 10, "SYS:DS1\\SUB\\NOTE.TXT", 0, 1},
      {&ds2, 1, "SYS:DS2\\EMPTYDIR\\", 1, 1},
      {&ds2, 3, "SYS:DS2\\ONECHUNK.DAT", 0, 1},
  };
  for (const Case& c : cases) {
    const StoredDataSet& d = (*c.store)[c.index];
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.parent, c.parent) << c.name;
    EXPECT_EQ(d.chunks.size(), c.chunks) << c.name;
    // Every chunk but the last must be full. Writing `i + 1 < size` keeps the unsigned arithmetic
    // from wrapping when there are no chunks; with three chunks it checks 0 and 1.
    for (size_t i = 0; i + 1 < d.chunks.size(); ++i) {
      EXPECT_EQ(d.chunks[i], static_cast<int32_t>(dataset::kDataBufferSize)) << c.name;
    }
  }
  // The file of one full chunk: its data set is exactly one read long.
  EXPECT_EQ(ds2[3].chunks[0], static_cast<int32_t>(dataset::kDataBufferSize));
  // The loop has shown the first two chunks to be full, so BIG.BIN's data set is longer than two
  // reads and shorter than three.
  EXPECT_LT(ds1[1].chunks[2], static_cast<int32_t>(dataset::kDataBufferSize));
  EXPECT_EQ(Boxes(), 0u);
}

// The same trees captured by the program's own capture job through the
// requester and a KVRQ on loopback give the same store files byte for byte.
TEST_F(StoredSets, StoresEqualACaptureThroughTheRequester) {
  // `out` takes the tool's stores, `volume` is the host directory behind SYS, and `captured` takes
  // the stores made through the requester.
  TempDir out, volume, captured;
  std::string error;
  ASSERT_TRUE(mkdatasets::MakeDataSets(out.path(), &error)) << error;

  server::UserDatabase users;
  ASSERT_TRUE(users.SetPassword("ADMIN", "secret", &error)) << error;
  server::KvrqContext context;
  context.server_name = "SERVER";
  context.users = &users;
  ASSERT_TRUE(context.volumes.Add("SYS", volume.path()));
  ASSERT_TRUE(kvrqtest::GrantVolumeRoot("SYS", volume.path(), users.Find("ADMIN")->id));
  kvrqtest::Listener listener(&context);
  // The listener has to run before its port can go into the address published below.
  ASSERT_TRUE(listener.Start());
  fsclient::FakeFileServer fs;
  fsclient::FakeFileServerScope scope(&fs);
  uint8_t address[12];
  transport::MakeAddress(0x7F000001, listener.port(), 0x7C90, address);
  fs.AddObject("SERVER", 0x023F, "NET_ADDRESS", address, 10);
  // Starts from default settings so that nothing an earlier test left there reaches the capture.
  // The name and password must match the user set up above.
  runlog::g_settings = runlog::ShellSettings();
  std::strcpy(runlog::g_settings.user_name, "ADMIN");
  std::strcpy(runlog::g_settings.password, "secret");

  for (const mkdatasets::StoredSet& set : mkdatasets::ShippedSets()) {
    // The trees share one volume and stay there. Each capture names its own top directory, so DS1
    // does not end up in the store of DS2.
    ASSERT_TRUE(mkdatasets::LayOutTree(volume.path(), set, &error)) << error;
    std::strcpy(dataset::g_store_name, Store(captured, set.name).c_str());
    const std::string path = std::string("SYS:") + set.name + "\\";
    ASSERT_EQ(dataset::CaptureOrRestoreDataSets("b", path.c_str(), "SERVER.TSA.SERVER"), 1)
        << Log();
    for (const char* ext : {".dat", ".idx"}) {
      const std::string file = std::string(set.name) + ext;
      EXPECT_EQ(ReadHostFile(out.Sub(file)), ReadHostFile(captured.Sub(file))) << file;
    }
  }
  // Log out, then close, while the listener still answers and before the settings that hold the
  // connection are overwritten.
  requester::LogOutOfTarget(&runlog::g_settings.storage_connection);
  requester::CloseServiceConnection(&runlog::g_settings.storage_connection);
  runlog::g_settings = runlog::ShellSettings();
  listener.Stop();
  EXPECT_EQ(Boxes(), 0u);
}

}  // namespace
