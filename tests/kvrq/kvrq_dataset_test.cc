// The road of one data set through the KVRQ and TSA with the program's own
// data set jobs: a stored data set is restored into a test directory, the
// master and the verification data sets are captured from there, and the
// comparison finds them equal; a change to the tree is found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>

#include "compare/compare.h"
#include "dataset/capture.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "fsclient/fake_fileserver.h"
#include "requester/requester.h"
#include "server/entry_record.h"
#include "server/kvrq_testing.h"
#include "runlog/operator_testing.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "tests/support/tempdir.h"
#include "transport/transport.h"

namespace {

// The operator of the tests: the run log's lines and the error boxes.
runlog::RecordingOperator& Recorder() {
  static runlog::RecordingOperator recorder;
  return recorder;
}
std::string& Log() { return Recorder().log; }
size_t Boxes() { return Recorder().boxes.size(); }

class KvrqDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(users_.SetPassword("ADMIN", "secret", &error)) << error;
    context_.server_name = "SERVER";
    context_.users = &users_;
    ASSERT_TRUE(
        kvrqtest::GrantVolumeRoot("SYS", volume_.path(), users_.Find("ADMIN")->id));
    ASSERT_TRUE(context_.volumes.Add("SYS", volume_.path()));
    ASSERT_TRUE(listener_.Start());
    uint8_t addr[12];
    transport::MakeAddress(0x7F000001, listener_.port(), 0x7C90, addr);
    fs_.AddObject("SERVER", 0x023F, "NET_ADDRESS", addr, 10);
    dos::StartupError dos_error;
    ASSERT_TRUE(dos::Startup(&dos_error));
    runlog::g_settings = runlog::ShellSettings();
    runlog::g_settings.log_detail_level = 3;
    std::strcpy(runlog::g_settings.user_name, "ADMIN");
    std::strcpy(runlog::g_settings.password, "secret");
    Recorder().Reset();
    runlog::InstallOperator(&Recorder());
  }
  void TearDown() override {
    if (runlog::g_settings.storage_connection != 0) {
      requester::LogOutOfTarget(&runlog::g_settings.storage_connection);
      requester::CloseServiceConnection(&runlog::g_settings.storage_connection);
    }
    runlog::InstallOperator(nullptr);
    runlog::g_settings = runlog::ShellSettings();
    dos::Shutdown();
    listener_.Stop();
  }

  int Job(const char* mode, const std::string& store, const char* path) {
    std::strcpy(dataset::g_store_name, dos::DosPathOfHost(stores_.Sub(store)).c_str());
    return dataset::CaptureOrRestoreDataSets(mode, path, "SERVER.TSA.SERVER");
  }
  std::string Data(const std::string& store) const {
    return dos::DosPathOfHost(stores_.Sub(store + ".dat"));
  }
  std::string Host(const std::string& relative) const { return volume_.Sub(relative); }

  void MakeTree(const std::string& top) {
    mkdir(Host(top).c_str(), 0755);
    mkdir(Host(top + "/SUB").c_str(), 0755);
    std::string big;
    for (int i = 0; i < 65000; ++i) big.push_back(static_cast<char>(i * 13 + i / 97));
    testsupport::WriteHostFile(Host(top + "/BIG.BIN"), big);
    testsupport::WriteHostFile(Host(top + "/SUB/NOTE.TXT"), "note");
    server::EntryRecord r;
    r.attributes = 0x02 | 0x04;
    r.creation = (44u << 25 | 6u << 21 | 1u << 16) | (8u << 11);
    r.rights_mask = 0x00F1;
    r.owner_id = 0x00010001;
    SetRecord(Host(top + "/SUB/NOTE.TXT"), r);
  }
  static void SetRecord(const std::string& path, const server::EntryRecord& r) {
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(server::WriteEntryRecord(fd, r), 0);
    close(fd);
  }

  testsupport::TempDir volume_, stores_;
  server::UserDatabase users_;
  server::KvrqContext context_;
  kvrqtest::Listener listener_{&context_};
  fsclient::FakeFileServer fs_;
  fsclient::FakeFileServerScope fs_scope_{&fs_};
};

TEST_F(KvrqDataSetTest, RestoredDataSetCapturesAsItsMasterBeforeAndAfter) {
  MakeTree("ORIGIN");
  mkdir(Host("K1").c_str(), 0755);
  // The stored data set, captured elsewhere.
  ASSERT_EQ(Job("b", "DS1", "SYS:ORIGIN\\"), 1) << Log();
  // Restored into the test directory under the lower-cased restore path,
  // then the master and a verification data set captured from there.
  ASSERT_EQ(Job("r", "DS1", "sys:k1\\ds1\\"), 1) << Log();
  EXPECT_EQ(testsupport::ReadHostFile(Host("K1/ds1/BIG.BIN")),
            testsupport::ReadHostFile(Host("ORIGIN/BIG.BIN")));
  ASSERT_EQ(Job("b", "1SD", "SYS:K1\\DS1\\"), 1) << Log();
  ASSERT_EQ(Job("b", "DS1res", "SYS:K1\\DS1\\"), 1) << Log();
  Log().clear();
  EXPECT_EQ(compare::CompareDataSetFiles(Data("1SD").c_str(), Data("DS1res").c_str()),
            compare::kComparePassed)
      << Log();

  // A product that loses the hidden attribute of one file is caught.
  server::EntryRecord r;
  r.attributes = 0x04;
  r.creation = (44u << 25 | 6u << 21 | 1u << 16) | (8u << 11);
  r.rights_mask = 0x00F1;
  r.owner_id = 0x00010001;
  SetRecord(Host("K1/ds1/SUB/NOTE.TXT"), r);
  ASSERT_EQ(Job("b", "DS1res", "SYS:K1\\DS1\\"), 1) << Log();
  Log().clear();
  EXPECT_EQ(compare::CompareDataSetFiles(Data("1SD").c_str(), Data("DS1res").c_str()),
            compare::kCompareFailed);
  EXPECT_NE(Log().find("HIDDEN FLAG"), std::string::npos) << Log();
  EXPECT_EQ(Boxes(), 0u);
}

TEST_F(KvrqDataSetTest, VolumeRootEntryRestoresUnderItsDoubledColonPath) {
  MakeTree("ORIGIN");
  mkdir(Host("K1").c_str(), 0755);
  ASSERT_EQ(Job("b", "VOLROOT", "SYS:ORIGIN\\"), 1) << Log();
  // The restore path of the volume root entry repeats the colon.
  ASSERT_EQ(Job("r", "VOLROOT", "sys::k1/volroot/"), 1) << Log();
  EXPECT_EQ(testsupport::ReadHostFile(Host("K1/volroot/SUB/NOTE.TXT")), "note");
  ASSERT_EQ(Job("b", "TOORLOV", "SYS:K1\\VOLROOT\\"), 1) << Log();
  ASSERT_EQ(Job("b", "VOLROOTres", "SYS:K1\\VOLROOT\\"), 1) << Log();
  EXPECT_EQ(compare::CompareDataSetFiles(Data("TOORLOV").c_str(), Data("VOLROOTres").c_str()),
            compare::kComparePassed)
      << Log();
}

}  // namespace
