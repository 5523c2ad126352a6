#include "shell/datasetsteps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/sidf_testing.h"
#include "dataset/capture.h"
#include "dataset/capture_testing.h"
#include "dataset/store.h"
#include "dos/fault_drive.h"
#include "msgfile/msgfile.h"
#include "screen/screen.h"
#include "shell/rundriver.h"
#include "runlog/differences.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "shell/shell.h"
#include "shell/shell_testing.h"
#include "testtree/reader.h"

namespace shell {

namespace {

// The verdict's text for "Test product" up to the list of what was compared.
std::string VerdictLead(int16_t verdict) {
  const std::string text = kxfmt::Format(msgfile::GetMessage(verdict), "Test product", "");
  return text.substr(0, text.find("Compared:"));
}

namespace fs = std::filesystem;
using dstest::FakeTsa;

// The leading text of a message, as a box shows it on its first line.
std::string Lead(int16_t message) {
  std::string text = msgfile::GetMessage(message);
  text = text.substr(0, text.find_first_of("%\n"));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.substr(0, 30);
}

// The operator: at each wait, the screen must show the step's text; then its
// keys are typed (and its action run first, for what happens at the prompt).
struct Step {
  std::string shows;
  std::vector<screen::Key> keys;
  std::function<void()> action;
};
struct OperatorLog {
  size_t done = 0;
};
class OperatorDriver : public screen::ScreenDriver {
 public:
  OperatorDriver(std::vector<Step> steps, std::shared_ptr<OperatorLog> log)
      : steps_(std::move(steps)), log_(std::move(log)) {}
  void Show(const screen::Display&) override {}
  bool KeyWaiting() override { return !pending_.empty(); }
  void Beep() override {}
  void End(const screen::Display&, int) override {}
  bool WaitKey(const screen::Display& display, screen::Key* key) override {
    if (pending_.empty()) {
      const std::string screen = display.grid.Text();
      const size_t n = log_->done;
      if (n >= steps_.size() || screen.find(steps_[n].shows) == std::string::npos) {
        std::fprintf(stderr, "operator step %zu expected \"%s\"; the screen:\n%s\n", n,
                     n < steps_.size() ? steps_[n].shows.c_str() : "(no more steps)",
                     screen.c_str());
        return false;
      }
      if (steps_[n].action) steps_[n].action();
      pending_ = steps_[n].keys;
      log_->done = n + 1;
    }
    *key = pending_.front();
    pending_.erase(pending_.begin());
    return true;
  }

 private:
  std::vector<Step> steps_;
  std::vector<screen::Key> pending_;
  std::shared_ptr<OperatorLog> log_;
};

std::vector<screen::Key> Type(const std::string& text, bool enter = true) {
  std::vector<screen::Key> keys;
  for (char c : text) keys.push_back(screen::Key{false, static_cast<uint8_t>(c)});
  if (enter) keys.push_back(screen::Key{true, screen::kKeyEnter});
  return keys;
}
std::vector<screen::Key> operator+(std::vector<screen::Key> a, const std::vector<screen::Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Erases a proposed answer of two characters, then types text.
std::vector<screen::Key> RetypeTwo(const std::string& text) {
  return std::vector<screen::Key>{screen::Key{true, screen::kKeyBackspace},
                                  screen::Key{true, screen::kKeyBackspace}} +
         Type(text);
}
const std::vector<screen::Key> kEnter = {screen::Key{true, screen::kKeyEnter}};
const std::vector<screen::Key> kYes = {screen::Key{true, screen::kKeyHome},
                                       screen::Key{true, screen::kKeyEnter}};

// A local drive on `host` that reports `space` as its free space.
std::unique_ptr<dos::FaultDrive> DriveWithFreeSpace(const std::string& host, dos::DiskFree space) {
  auto drive = std::make_unique<dos::FaultDrive>(dos::MakeLocalBackend(host));
  drive->SetFreeSpace(space);
  return drive;
}

// A SIDF data set with a data stream.
std::string FileSet(const std::string& name, const std::string& raw) {
  return sidftest::Stream()
      .File(name, 0, sidftest::Stream().Fixed(0x41, "ab").bytes(), raw, true)
      .bytes();
}

// The shell's workstation with a server target "SERVER" whose KVRQ is the
// scripted peer and whose TSA keeps its volume in memory.
class DataSetStepsTest : public shelltest::WorkstationTest {
 protected:
  void SetUp() override {
    shelltest::WorkstationTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(peer_.Start());
    requester::ResetForTesting();
    requester::Initialise();
    uint8_t address[12];
    peer_.Address(address);
    fs_.AddObject("SERVER", 0x023F, "NET_ADDRESS", address, 10);
    FakeTsa::Serve(peer_, tsa_);
    runlog::g_settings.server_version = 312;
    runlog::g_settings.log_detail_level = 3;
    std::strcpy(runlog::g_settings.server_name, "SERVER");
    std::strcpy(runlog::g_settings.user_name, "admin.staff");
    std::strcpy(runlog::g_settings.current_directory, "C:\\");
    std::strcpy(runlog::g_settings.root_path, "SYS:");
    std::strcpy(runlog::g_settings.test_root_path, "SYS:K1");
    std::strcpy(runlog::g_settings.product_name, "Test product");
    std::snprintf(entry_record_ + kDataSetEntryTokenSize, 16, "TEST.DEF");
  }
  void TearDown() override {
    ReleaseStorageConnection();
    peer_.SetHandler(nullptr);
    SetCategoryTableInUse(nullptr);
    if (lists_saved_) {
      screen::FreeItemList();
      screen::RestoreItemList();
    }
    shelltest::WorkstationTest::TearDown();
    requester::ResetForTesting();
  }

  void Operate(std::vector<Step> steps) {
    steps_ = steps.size();
    screen::UseScreenDriverForTest(std::make_unique<OperatorDriver>(std::move(steps), operator_));
    ASSERT_EQ(screen::StartScreen(0, 1, 2, 4, "KELVADEX.HEP"), 0);
  }
  void ExpectAllStepsDone() const { EXPECT_EQ(operator_->done, steps_); }

  // The current item list is the server category list with the data set
  // category marked.
  void MarkDataSetCategory() {
    ASSERT_EQ(screen::SaveItemList(), 1);
    screen::NewItemList();
    lists_saved_ = true;
    screen::ListItem* item =
        screen::AddListItem(msgfile::GetMessage(31), 0, screen::kItemMarkable, 1, -1);
    ASSERT_NE(item, nullptr);
    item->flags |= screen::kItemMarked;
    SetCategoryTableInUse(kServerCategoryRows);
  }

  // The stored data set DS1 in the current directory: a directory and a file
  // that were captured elsewhere.
  void StoredDataSet() {
    std::strcpy(dataset::g_store_name, "DS1");
    ASSERT_EQ(dataset::OpenStore('w'), 0);
    const std::string dir = sidftest::Stream().File("SYS:ORIG\\DS1\\", 0, "").bytes();
    const std::string file = FileSet("SYS:ORIG\\DS1\\A.DAT", std::string(40000, 'x') + "tail");
    dataset::SetDataSetName(0, "SYS:ORIG\\DS1\\", 13);
    ASSERT_EQ(dataset::AppendChunk(reinterpret_cast<const uint8_t*>(dir.data()),
                          static_cast<int32_t>(dir.size()), 1, 0),
              0);
    ASSERT_EQ(dataset::AppendChunk(nullptr, dataset::kBoundaryLength, 0, 0), 0);
    dataset::SetDataSetName(0, "SYS:ORIG\\DS1\\A.DAT", 18);
    for (size_t at = 0; at < file.size(); at += dataset::kDataBufferSize) {
      const size_t n = std::min(file.size() - at, dataset::kDataBufferSize);
      ASSERT_EQ(dataset::AppendChunk(reinterpret_cast<const uint8_t*>(file.data() + at),
                            static_cast<int32_t>(n), 0, 0),
                0);
    }
    ASSERT_EQ(dataset::AppendChunk(nullptr, dataset::kBoundaryLength, 0, 0), 0);
    dataset::CloseStore();
    stored_file_ = file;
  }
  int OpenDefinition(const std::string& name, const std::string& text) {
    testsupport::WriteHostFile(OnC(name), text);
    return runlog::OpenDefinitionFile(name.c_str());
  }
  std::string RunLog() const {
    std::string log = testsupport::ReadHostFile(OnC(msgfile::GetMessage(114)));
    std::erase(log, '\r');
    return log;
  }

  transport::ScriptedPeer peer_;
  fsclient::FakeFileServer fs_;
  fsclient::FakeFileServerScope fs_scope_{&fs_};
  std::shared_ptr<FakeTsa> tsa_ = std::make_shared<FakeTsa>();
  std::shared_ptr<OperatorLog> operator_ = std::make_shared<OperatorLog>();
  size_t steps_ = 0;
  bool lists_saved_ = false;
  char entry_record_[kDataSetEntryTokenSize + 16] = {};
  std::string stored_file_;
};

TEST_F(DataSetStepsTest, ARunWithTheCategoryRestoresCapturesAndCatchesAChangedByte) {
  StoredDataSet();
  testsupport::WriteHostFile(OnC(msgfile::GetMessage(329)),
                             kxfmt::Format("[%s]\n"
                                         "dataset  DS1   ; lower case is accepted\n",
                                         msgfile::GetMessage(188)));
  // The product's restore brings one byte of the file back changed.
  const auto restore_changes_a_byte = [this] {
    FakeTsa::DataSet* file = tsa_->Find("sys:k1\\ds1\\A.DAT");
    ASSERT_NE(file, nullptr);
    file->bytes[file->bytes.size() - 3] ^= 0x01;  // the stream's last byte
  };
  Operate({{Lead(214), RetypeTwo("K1"), nullptr},
           {Lead(215), Type("secret"), nullptr},
           {Lead(142), kEnter, nullptr},
           {Lead(143), kEnter, restore_changes_a_byte},
           {Lead(254), kEnter, nullptr},
           {Lead(145), kEnter, nullptr},  // No: go on
           {Lead(146), kEnter, nullptr},  // No: go on to the verdict
           {Lead(454), kEnter, nullptr},  // Yes: keep the restored tree
           {Lead(176), kEnter, nullptr}});
  MarkDataSetCategory();
  if (HasFatalFailure()) return;

  EXPECT_EQ(RunTests(0, nullptr), 0);
  ExpectAllStepsDone();

  // The stored data set went to the test root under its own names.
  std::vector<std::string> restored;
  for (const auto& r : tsa_->restored) restored.push_back(r.name);
  EXPECT_EQ(restored, (std::vector<std::string>{"sys:k1\\ds1\\", "sys:k1\\ds1\\A.DAT"}));
  EXPECT_EQ(tsa_->restored[1].bytes, stored_file_);
  // One log-in for the whole run, with the user name cut and upper-cased.
  EXPECT_EQ(tsa_->log_ins, std::vector<std::string>{"SERVER/ADMIN"});
  EXPECT_STREQ(runlog::g_settings.user_name, "ADMIN");
  // The password is gone once the run is over.
  EXPECT_EQ(std::string(runlog::g_settings.password, sizeof runlog::g_settings.password),
            std::string(sizeof runlog::g_settings.password, '\0'));

  const std::string log = RunLog();
  for (const char* line : {"Restoring [DS1] data set to sys:k1\\ds1\\",
                           "Creating master data set [1SD] from SYS:K1\\DS1\\",
                           "Creating [DS1res] data set for verification",
                           "Comparing [DS1res.dat] data set to master data set [1SD.dat]",
                           "Test file verification failed.  File(s) have been changed!!\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The changed byte is reported against the file's data set, once.
  const std::string difference =
      "Data stream does not match original for =>\nSYS:ORIG\\DS1\\A.DAT\n";
  EXPECT_NE(log.find(difference), std::string::npos) << log;
  EXPECT_EQ(log.find(difference), log.rfind(difference)) << log;
  // Verified in phase 1 and after the backup; the restore lost the verdict.
  const std::string verified = "Test files verified.\n";
  EXPECT_NE(log.find(verified), log.rfind(verified)) << log;
  EXPECT_EQ(log.find("There were no failures during testing", log.rfind(verified)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(VerdictLead(176)), std::string::npos) << log;
  EXPECT_EQ(log.find(VerdictLead(147)), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);

  // The files the category leaves in the current directory.
  for (const char* file :
       {"DS1.dat", "DS1.idx", "1SD.dat", "1SD.idx", "DS1res.dat", "DS1res.idx"}) {
    EXPECT_TRUE(fs::exists(OnC(file))) << file;
  }
  std::string master = testsupport::ReadHostFile(OnC("1SD.dat"));
  EXPECT_EQ(master.size(), testsupport::ReadHostFile(OnC("DS1.dat")).size());
}

// A data set that differs already when it is checked right after its master
// was made (phase 1): No at question 145 goes on to the backup and the run
// fails; Yes stops the run there. The run log's closing line says which.
class PhaseOneDifference : public DataSetStepsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PhaseOneDifference, AnsweredNoGoesOnToAFailedVerdictAndYesStops) {
  const bool stop = GetParam();
  StoredDataSet();
  testsupport::WriteHostFile(OnC(msgfile::GetMessage(329)),
                             kxfmt::Format("[%s]\ndataset DS1\n", msgfile::GetMessage(188)));
  // The data set changes once its master has been captured (two data sets
  // opened for backup): the check of the new tree finds it changed.
  auto tsa = tsa_;
  auto changed = std::make_shared<bool>(false);
  peer_.SetHandler([tsa, changed](const transport::ScriptedPeer::Request& r) {
    auto reply = (*tsa)(r);
    if (!*changed && tsa->calls[FakeTsa::kOpenBackup] == 3) {
      FakeTsa::DataSet* file = tsa->Find("sys:k1\\ds1\\A.DAT");
      if (file != nullptr) file->bytes[file->bytes.size() - 3] ^= 0x01;
      *changed = true;
    }
    return reply;
  });
  std::vector<Step> steps = {{Lead(214), RetypeTwo("K1"), nullptr},
                             {Lead(215), Type("secret"), nullptr},
                             {Lead(254), kEnter, nullptr}};
  if (stop) {
    steps.push_back({Lead(145), kYes, nullptr});
  } else {
    // The run goes on: every later check finds the same difference.
    steps.push_back({Lead(145), kEnter, nullptr});
    steps.push_back({Lead(142), kEnter, nullptr});
    for (int16_t box : {254, 145, 146}) steps.push_back({Lead(box), kEnter, nullptr});
    steps.push_back({Lead(143), kEnter, nullptr});
    for (int16_t box : {254, 145, 146}) steps.push_back({Lead(box), kEnter, nullptr});
    steps.push_back({Lead(454), kEnter, nullptr});
    steps.push_back({Lead(176), kEnter, nullptr});
  }
  Operate(std::move(steps));
  MarkDataSetCategory();
  if (HasFatalFailure()) return;

  EXPECT_EQ(RunTests(0, nullptr), 0);
  ExpectAllStepsDone();
  const std::string log = RunLog();
  const runlog::RunRecord& record = runlog::CurrentRunRecord();
  uint32_t in_phase[runlog::kRunPhaseCount] = {};
  for (const runlog::Difference& d : record.differences) ++in_phase[static_cast<int>(d.phase)];
  EXPECT_GT(in_phase[static_cast<int>(runlog::RunPhase::kBuild)], 0u);
  const auto all = static_cast<uint32_t>(record.differences.size());
  const std::string step = kxfmt::Format("%s (%s)", std::string(msgfile::GetMessage(420)),
                                         std::string(msgfile::GetMessage(31)));
  const std::string closing =
      stop ? kxfmt::Format(msgfile::GetMessage(732), step, all)
           : kxfmt::Format(msgfile::GetMessage(731), all,
                           in_phase[static_cast<int>(runlog::RunPhase::kBuild)],
                           in_phase[static_cast<int>(runlog::RunPhase::kAfterBackup)],
                           in_phase[static_cast<int>(runlog::RunPhase::kAfterRestore)]);
  EXPECT_NE(log.find(closing), std::string::npos) << closing << "\n" << log;
  EXPECT_EQ(log.find(VerdictLead(176)) != std::string::npos, !stop) << log;
  EXPECT_EQ(log.find(VerdictLead(147)), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Answers, PhaseOneDifference, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Yes") : std::string("No");
                         });

// Without its master data sets the run cannot go on: it ends at once, with a
// closing line that names the step and no verdict.
TEST_F(DataSetStepsTest, AMasterThatCannotBeMadeEndsTheRunAsFailed) {
  testsupport::WriteHostFile(OnC(msgfile::GetMessage(329)),
                             kxfmt::Format("[%s]\ndataset DS9\n", msgfile::GetMessage(188)));
  Operate({{Lead(214), RetypeTwo("K1"), nullptr},
           {Lead(215), Type("secret"), nullptr},
           {"open its data file", kEnter, nullptr},  // DS9 is not stored
           {Lead(252), kEnter, nullptr}});
  MarkDataSetCategory();
  if (HasFatalFailure()) return;

  EXPECT_EQ(RunTests(0, nullptr), 0);
  ExpectAllStepsDone();
  const std::string log = RunLog();
  const std::string step = kxfmt::Format("%s (%s)", std::string(msgfile::GetMessage(420)),
                                         std::string(msgfile::GetMessage(31)));
  EXPECT_NE(log.find(kxfmt::Format(msgfile::GetMessage(737), step, 0u)), std::string::npos) << log;
  EXPECT_EQ(log.find(VerdictLead(176)), std::string::npos) << log;
  EXPECT_EQ(log.find(VerdictLead(147)), std::string::npos) << log;
}

TEST_F(DataSetStepsTest, UnchangedDataSetsVerifyAndADifferenceAnsweredNoStillFailsTheStep) {
  StoredDataSet();
  // Both entries name DS1, so both differ: No after the first goes on.
  Operate({{Lead(254), kEnter, nullptr},
           {Lead(145), kEnter, nullptr},
           {Lead(254), kEnter, nullptr},
           {Lead(145), kEnter, nullptr}});
  const int slot = OpenDefinition("TEST.DEF", "[Data Sets]\nDATASET DS1\nDATASET DS1\n");
  ASSERT_GE(runlog::OpenRunLog("RUN.LOG"), 0);
  ASSERT_EQ(BuildMasterDataSets(slot, entry_record_, "Data Sets"), 1);
  ASSERT_EQ(VerifyDataSets(slot, entry_record_, "Data Sets"), 1);

  // One changed byte: both entries are compared, and the step fails.
  tsa_->Find("sys:k1\\ds1\\A.DAT")->bytes[100] ^= 0x40;
  EXPECT_EQ(VerifyDataSets(slot, entry_record_, "Data Sets"), 0);
  runlog::CloseRunLog();
  ExpectAllStepsDone();
}

TEST_F(DataSetStepsTest, FaultyEntriesAreLoggedWithTheirLineAndTheDefinitionFile) {
  struct Case {
    const char* section;
    int16_t message;
    unsigned line;
  } cases[] = {
      {"[Data Sets]\n; comment\nFILE DS1\n", 236, 3},
      {"[Data Sets]\nDATASET\n", 238, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const int slot = OpenDefinition("TEST.DEF", c.section);
    ASSERT_GE(runlog::OpenRunLog("RUN.LOG"), 0);
    EXPECT_EQ(BuildMasterDataSets(slot, entry_record_, "Data Sets"), 0);
    EXPECT_EQ(VerifyDataSets(slot, entry_record_, "Data Sets"), 0);
    runlog::CloseRunLog();
    runlog::CloseFileSlot(slot);
    std::string log = testsupport::ReadHostFile(OnC("RUN.LOG"));
    std::erase(log, '\r');
    EXPECT_NE(log.find(kxfmt::Format(msgfile::GetMessage(c.message), c.line, "TEST.DEF")),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(tsa_->calls[FakeTsa::kAttach], 0);
}

TEST_F(DataSetStepsTest, ASectionWithoutEntriesPassesAtOnce) {
  const int slot = OpenDefinition("TEST.DEF", "[Data Sets]\n; nothing stored\n");
  ASSERT_GE(runlog::OpenRunLog("RUN.LOG"), 0);
  EXPECT_EQ(BuildMasterDataSets(slot, entry_record_, "Data Sets"), 1);
  EXPECT_EQ(VerifyDataSets(slot, entry_record_, "Data Sets"), 1);
  runlog::CloseRunLog();
  EXPECT_NE(testsupport::ReadHostFile(OnC("RUN.LOG")).find("Test files verified."),
            std::string::npos);
}

TEST_F(DataSetStepsTest, AFailedRestoreAndAFailedCaptureAreReported) {
  StoredDataSet();
  // DS7 is stored nowhere: the restore fails (252). DS1 restores, but the TSA
  // cannot scan it back: the master capture fails (253).
  // (Without its data file the index is not opened at all.)
  Operate({{"open its data file", kEnter, nullptr},
           {Lead(252), kEnter, nullptr},
           {Lead(253), kEnter, nullptr}});
  tsa_->faults.push_back({FakeTsa::kScanBegin, 1, -131077});
  tsa_->code_texts[-131077] = "Cannot scan.";
  ASSERT_GE(runlog::OpenRunLog("RUN.LOG"), 0);
  int slot = OpenDefinition("TEST.DEF", "[Data Sets]\nDATASET DS7\nDATASET DS1\n");
  EXPECT_EQ(BuildMasterDataSets(slot, entry_record_, "Data Sets"), 0);
  runlog::CloseFileSlot(slot);
  slot = OpenDefinition("TEST2.DEF", "[Data Sets]\nDATASET DS1\n");
  EXPECT_EQ(BuildMasterDataSets(slot, entry_record_, "Data Sets"), 0);
  runlog::CloseRunLog();
  ExpectAllStepsDone();
  std::string log = testsupport::ReadHostFile(OnC("RUN.LOG"));
  std::erase(log, '\r');
  EXPECT_NE(log.find(kxfmt::Format(msgfile::GetMessage(252), "DS7", "sys:k1\\ds7\\")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Restoring [DS1]"), log.rfind("Restoring [DS1]"));  // the first stopped
  EXPECT_NE(log.find("TXSMTSScanDataSetBegin:  (line = 0)\n   \"Cannot scan.\""), std::string::npos)
      << log;
  EXPECT_NE(log.find(kxfmt::Format(msgfile::GetMessage(253), "1SD", "SYS:K1\\DS1\\")),
            std::string::npos)
      << log;
}

TEST_F(DataSetStepsTest, TheVolumeRootEntryRepeatsTheVolumePartWithItsOwnSeparator) {
  // Nothing is stored under that name: only the path it was sent to matters.
  const int slot = OpenDefinition("TEST.DEF", "[Data Sets]\nDATASET VolRoot\n");
  ASSERT_GE(runlog::OpenRunLog("RUN.LOG"), 0);
  EXPECT_EQ(BuildMasterDataSets(slot, entry_record_, "Data Sets"), 0);
  runlog::CloseRunLog();
  EXPECT_NE(testsupport::ReadHostFile(OnC("RUN.LOG"))
                .find("Restoring [VolRoot] data set to sys::k1/volroot/"),
            std::string::npos);
}

TEST_F(DataSetStepsTest, EscapeDuringTheRestoreAbortsTheStep) {
  StoredDataSet();
  Operate({});
  const int slot = OpenDefinition("TEST.DEF", "[Data Sets]\nDATASET DS1\n");
  // The screen's operator whose third abort poll answers Escape.
  struct EscapeAtThirdPoll : screen::ScreenOperator {
    int polls = 0;
    int AbortPoll() override { return ++polls == 3 ? 1 : 0; }
  } escape;
  runlog::InstallOperator(&escape);
  EXPECT_EQ(BuildMasterDataSets(slot, entry_record_, "Data Sets"), 309);
  runlog::InstallOperator(&screen_operator_);
  EXPECT_FALSE(fs::exists(OnC("1SD.dat")));  // no master was begun
}

TEST_F(DataSetStepsTest, FreeSpaceIsCheckedUnlessTheTestRootHoldsSubBig) {
  const uint32_t need = kDataSetSpaceNeeded;
  struct Case {
    const char* name;
    int16_t server_version;
    dos::DiskFree space;  // available, total, sectors per cluster, bytes per sector
    int result;
  } cases[] = {
      {"exactly enough", 410, {need / 4096, 1, 8, 512}, 1},
      {"one cluster short", 410, {need / 4096 - 1, 1, 8, 512}, 0},
      {"a 2.x server needs less", 215, {kDataSetSpaceNeededSmall / 4096, 1, 8, 512}, 1},
      {"more than 32 bits can hold", 312, {0x100000, 1, 64, 512}, 1},  // 32 GiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::MountDrive(3, DriveWithFreeSpace(OnC(""), c.space));
    ASSERT_EQ(dos::SetCurrentDrive(3), dos::kOk);
    runlog::g_settings.server_version = c.server_version;
    EXPECT_EQ(CheckDataSetSpace(), c.result);
  }
  // With SUB.BIG in the test root, a full drive does not matter.
  dos::MountDrive(3, DriveWithFreeSpace(OnC(""), dos::DiskFree{0, 1, 8, 512}));
  fs::create_directories(OnC("K1/SUB.BIG"));
  EXPECT_EQ(CheckDataSetSpace(), 1);
}

TEST_F(DataSetStepsTest, TheRunStartsOnlyWithRoomAndAPassword) {
  Operate({{Lead(215), Type("pw"), nullptr},
           {Lead(215), {screen::Key{true, screen::kKeyEscape}}, nullptr},
           {Lead(241), kEnter, nullptr}});
  EXPECT_EQ(PrepareDataSetCategory(), 1);
  EXPECT_STREQ(runlog::g_settings.password, "pw");
  EXPECT_STREQ(runlog::g_settings.user_name, "ADMIN");
  EXPECT_EQ(PrepareDataSetCategory(), 0);  // Escape at the prompt
  EXPECT_STREQ(runlog::g_settings.password, "");
  dos::MountDrive(3, DriveWithFreeSpace(OnC(""), dos::DiskFree{10, 10, 8, 512}));
  ASSERT_EQ(dos::SetCurrentDrive(3), dos::kOk);
  EXPECT_EQ(PrepareDataSetCategory(), 0);  // no room: notice 241, no prompt
  ExpectAllStepsDone();
}

// The password is checked by a log-in at every run; a refused one is said to
// be refused, for the user the prompt names, and asked for again: three
// tries in all.
TEST_F(DataSetStepsTest, EveryRunChecksThePasswordAndARefusedOneIsAskedForAgain) {
  const int32_t refused = requester::kTsaLogInRefused;
  const std::string prompt = "Password of ADMIN for the target service";
  const std::string again = msgfile::GetMessage(790);
  const std::string refused_again = kxfmt::Format(again.substr(0, again.find('\n')), "ADMIN");
  const std::string last = msgfile::GetMessage(791);
  const std::string refused_last = kxfmt::Format(last.substr(0, last.find('\n')), "ADMIN", 3);
  // Run 1: two refusals, then the right password. Run 2 logs in again.
  // Run 3: three refusals.
  tsa_->faults = {{FakeTsa::kLogIn, 1, refused},
                  {FakeTsa::kLogIn, 2, refused},
                  {FakeTsa::kLogIn, 5, refused},
                  {FakeTsa::kLogIn, 6, refused},
                  {FakeTsa::kLogIn, 7, refused}};
  Operate({{prompt, Type("wrong"), nullptr},
           {refused_again, kEnter, nullptr},
           {prompt, Type("wrong"), nullptr},
           {refused_again, kEnter, nullptr},
           {prompt, Type("right"), nullptr},
           {prompt, Type("right"), nullptr},
           {prompt, Type("a"), nullptr},
           {refused_again, kEnter, nullptr},
           {prompt, Type("b"), nullptr},
           {refused_again, kEnter, nullptr},
           {prompt, Type("c"), nullptr},
           {refused_last, kEnter, nullptr}});
  EXPECT_EQ(PrepareDataSetCategory(), 1);
  EXPECT_NE(runlog::g_settings.storage_connection, 0u);
  EXPECT_STREQ(runlog::g_settings.password, "right");
  EXPECT_EQ(PrepareDataSetCategory(), 1);
  EXPECT_EQ(tsa_->log_ins, (std::vector<std::string>{"SERVER/ADMIN", "SERVER/ADMIN"}));

  EXPECT_EQ(PrepareDataSetCategory(), 0);
  EXPECT_EQ(runlog::g_settings.storage_connection, 0u);
  EXPECT_STREQ(runlog::g_settings.password, "");
  EXPECT_EQ(tsa_->calls[FakeTsa::kLogIn], 7);
  ExpectAllStepsDone();
}

}  // namespace

}  // namespace shell
