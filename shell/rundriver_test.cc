#include "shell/rundriver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "screen/driver.h"
#include "screen/screen.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "shell/shell_testing.h"
#include "testtree/openfiles.h"
#include "tests/support/tempdir.h"

namespace shell {

namespace {

// The verdict's text for "Test product" up to the list of what was compared.
std::string VerdictLead(int16_t verdict) {
  const std::string text = kxfmt::Format(msgfile::GetMessage(verdict), "Test product", "");
  return text.substr(0, text.find("Compared:"));
}

namespace fs = std::filesystem;

TEST(TestDirectoryName, OnlyTwoCharactersThatDosAllowsInADirectoryName) {
  struct Case {
    const char* name;
    bool valid;
  } const cases[] = {
      {"K1", true},   {"k1", true},   {"00", true},   {"_$", true},  {"-!", true},
      {"#&", true},   {"@~", true},   {"\x80\xE1", true},  // code page 437 letters
      {"", false},    {"K", false},   {"K12", false},
      {"..", false},  {"K.", false},  {".K", false},
      {"\\K", false}, {"K\\", false}, {"/K", false},  {"C:", false},
      {"*1", false},  {"?1", false},  {"K ", false},  {" K", false},
      {"K\t", false}, {"<K", false},  {"K>", false},  {"|K", false},
      {"K\"", false}, {"K+", false},  {"K,", false},  {"K;", false},
      {"K=", false},  {"[K", false},  {"K]", false},  {"K\x7F", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidTestDirectoryName(c.name), c.valid) << '"' << c.name << '"';
  }
  EXPECT_FALSE(IsValidTestDirectoryName(nullptr));
}

TEST(CategoryTables, LocalTargetsOfferOnlyTheTwoTestFileCategories) {
  uint16_t bits = 0;
  for (const CategoryRow* row = kLocalCategoryRows; row->name_message != 0; ++row) {
    bits |= row->bit;
  }
  EXPECT_EQ(bits, kCategoryTestFiles | kCategoryMoreTestFiles);
}

// ---------------------------------------------------------------------------
// A scripted operator: each step waits until the screen shows a text, runs an
// optional check, then presses its keys. Keys of a step that are not taken by
// the wait that saw the text are waiting keys (KeyWaiting), as typed ahead.

screen::Key Press(uint16_t special) { return screen::Key{true, special}; }
std::vector<screen::Key> Type(const std::string& text) {
  std::vector<screen::Key> keys;
  for (char c : text) keys.push_back(screen::Key{false, static_cast<uint8_t>(c)});
  return keys;
}
std::vector<screen::Key> operator+(std::vector<screen::Key> a, const std::vector<screen::Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<screen::Key> kEnter = {Press(screen::kKeyEnter)};
// Empties the test directory field (it offers the name entered last).
const std::vector<screen::Key> kClear = {Press(screen::kKeyBackspace),
                                         Press(screen::kKeyBackspace)};

struct Step {
  std::string shows;
  std::vector<screen::Key> keys;
  std::function<void(const screen::Display&)> check;
};

struct OperatorLog {
  size_t steps_done = 0;
  std::vector<std::string> screens;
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
    const std::string screen = display.grid.Text();
    log_->screens.push_back(screen);
    if (pending_.empty()) {
      const size_t n = log_->steps_done;
      if (n >= steps_.size() || screen.find(steps_[n].shows) == std::string::npos) {
        // The program ends when a driver has no more input: say why first.
        std::fprintf(stderr, "operator step %zu expected \"%s\"; the screen:\n%s\n", n,
                     n < steps_.size() ? steps_[n].shows.c_str() : "(no more steps)",
                     screen.c_str());
        return false;
      }
      if (steps_[n].check) steps_[n].check(display);
      pending_ = steps_[n].keys;
      log_->steps_done = n + 1;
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

// The fixed start of a message's text: up to its first conversion or line
// break, at most 30 characters (what any box shows of it on one line).
std::string Lead(int16_t message) {
  std::string text = msgfile::GetMessage(message);
  text = text.substr(0, text.find_first_of("%\n"));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.substr(0, 30);
}

class RunDriverTest : public shelltest::WorkstationTest {
 protected:
  void SetUp() override {
    shelltest::WorkstationTest::SetUp();
    if (HasFatalFailure()) return;
    runlog::g_settings.local_dos_version = 622;
    // The program lives on another drive than the target, as it does when it
    // is built outside the target directory.
    std::snprintf(runlog::g_settings.program_drive, sizeof runlog::g_settings.program_drive, "Z:");
    std::snprintf(runlog::g_settings.current_directory, sizeof runlog::g_settings.current_directory,
                  "C:\\");
    std::snprintf(runlog::g_settings.os_description, sizeof runlog::g_settings.os_description,
                  "DOS v6.22");
    std::snprintf(runlog::g_settings.product_name, sizeof runlog::g_settings.product_name,
                  "Test product");
  }

  // Starts the screen services with the operator's steps.
  void Operate(std::vector<Step> steps) {
    steps_count_ = steps.size();
    screen::UseScreenDriverForTest(std::make_unique<OperatorDriver>(std::move(steps), log_));
    ASSERT_EQ(screen::StartScreen(0, 1, 2, 4, "KELVADEX.HEP"), 0);
  }
  void ExpectAllStepsDone() const { EXPECT_EQ(log_->steps_done, steps_count_); }

  // The current item list holds the category list's items, `marked` of them
  // marked, while the local category table is in use.
  void CategoryItems(const std::vector<std::pair<std::string, bool>>& items) {
    ASSERT_EQ(screen::SaveItemList(), 1);
    screen::NewItemList();
    for (const auto& [text, marked] : items) {
      screen::ListItem* item = screen::AddListItem(text.c_str(), 0, screen::kItemMarkable, 1, -1);
      ASSERT_NE(item, nullptr);
      if (marked) item->flags |= screen::kItemMarked;
    }
    SetCategoryTableInUse(kLocalCategoryRows);
    lists_saved_ = true;
  }
  void TearDown() override {
    if (lists_saved_) {
      screen::FreeItemList();
      screen::RestoreItemList();
      SetCategoryTableInUse(nullptr);
    }
    shelltest::WorkstationTest::TearDown();
  }

  // A small definition file for both local categories, in the current
  // directory of drive C: (where the run looks first).
  void SmallDefinitionFile() {
    // A fetched text lasts only until the next fetch: both are copied first.
    const std::string first = msgfile::GetMessage(183), second = msgfile::GetMessage(69);
    testsupport::WriteHostFile(OnC(msgfile::GetMessage(332)),
                               kxfmt::Format("[%s]\n"
                                           "DIR   .\\D\n"
                                           "FILE  .\\D\\A.DAT  600  HIDDEN\n"
                                           "[%s]\n"
                                           "FILE  .\\B.DAT    10\n",
                                           first, second));
  }
  // The run log with its line ends (CR LF) as "\n".
  std::string RunLog() const {
    std::string log = testsupport::ReadHostFile(OnC(msgfile::GetMessage(114)));
    std::erase(log, '\r');
    return log;
  }

  std::shared_ptr<OperatorLog> log_ = std::make_shared<OperatorLog>();
  size_t steps_count_ = 0;
  bool lists_saved_ = false;
};

TEST_F(RunDriverTest, TestDirectoryPromptRefusesEmptyShortAndInvalidNamesAndAsksAboutAnExistingOne) {
  fs::create_directories(OnC("K1"));
  testsupport::WriteHostFile(OnC("K1/OLD.TXT"), "left by an earlier run");
  std::vector<Step> steps = {
      {Lead(214), kClear + kEnter, nullptr},
      {Lead(192), kEnter, nullptr},
  };
  for (const char* bad : {"K", "..", "C:", "*1", "K ", "\\K", "A."}) {
    steps.push_back({Lead(214), kClear + Type(bad) + kEnter, nullptr});
    steps.push_back({Lead(240), kEnter, nullptr});
  }
  steps.push_back({Lead(214), kClear + Type("K1") + kEnter, nullptr});
  steps.push_back({Lead(239) + " \\K1", kEnter, nullptr});
  // Everything in it would be deleted: Enter alone keeps it (No is the default).
  steps.push_back({Lead(244), kEnter, nullptr});
  steps.push_back({Lead(214), kEnter, nullptr});  // the name is offered again
  steps.push_back({Lead(239) + " \\K1", kEnter, nullptr});
  steps.push_back(
      {Lead(244), {Press(screen::kKeyHome), Press(screen::kKeyEnter)}, nullptr});  // Yes
  Operate(std::move(steps));

  EXPECT_EQ(ChooseTestDirectory(), 1);
  ExpectAllStepsDone();
  EXPECT_STREQ(runlog::g_settings.test_root_path, "K1");
  // The existing directory is used as it is (the run's first cleanup empties it).
  EXPECT_TRUE(fs::exists(OnC("K1/OLD.TXT")));
  // No refused name made anything.
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(OnC(""))) made.push_back(e.path().filename());
  EXPECT_EQ(made, std::vector<std::string>{"K1"});
}

// The directory is made as the boxes and the run log name it: a host
// directory in lower case would not be the C:\K5 (./K5) the operator backs up.
TEST_F(RunDriverTest, TestDirectoryTypedInLowerCaseIsMadeUpperCased) {
  Operate({{Lead(214), kClear + Type("k5") + kEnter, nullptr}});
  EXPECT_EQ(ChooseTestDirectory(), 1);
  ExpectAllStepsDone();
  EXPECT_STREQ(runlog::g_settings.test_root_path, "K5");
  EXPECT_TRUE(fs::is_directory(OnC("K5")));
  EXPECT_FALSE(fs::exists(OnC("k5")));
}

TEST_F(RunDriverTest, TypingIntoTheOfferedNameReplacesIt) {
  // The prompt offers K2 again, its field full: K3 typed over it is taken.
  Operate({{Lead(214), kClear + Type("K2") + kEnter, nullptr},
           {Lead(214), Type("K3") + kEnter, nullptr}});
  EXPECT_EQ(ChooseTestDirectory(), 1);
  EXPECT_EQ(ChooseTestDirectory(), 1);
  ExpectAllStepsDone();
  EXPECT_STREQ(runlog::g_settings.test_root_path, "K3");
  EXPECT_TRUE(fs::is_directory(OnC("K3")));
}

TEST_F(RunDriverTest, TestDirectoryThatCannotBeCreatedIsReportedAndNoRunStarts) {
  testsupport::WriteHostFile(OnC("K3"), "a file where the directory should go");
  Operate({{Lead(214), kClear + Type("K3") + kEnter, nullptr},
           {"The test directory K3", kEnter, nullptr}});  // message 170, severity 2
  EXPECT_EQ(ChooseTestDirectory(), 0);
  ExpectAllStepsDone();
  EXPECT_STREQ(runlog::g_settings.test_root_path, "");
  EXPECT_TRUE(fs::is_regular_file(OnC("K3")));
}

TEST_F(RunDriverTest, EscapeAtTheTestDirectoryPromptCancelsAndForgetsTheName) {
  Operate({{Lead(214), kClear + Type("K4") + std::vector<screen::Key>{Press(screen::kKeyEscape)},
            nullptr},
           {Lead(214), kEnter, nullptr},  // empty again: message 192
           {Lead(192), kEnter, nullptr},
           {Lead(214), {Press(screen::kKeyEscape)}, nullptr}});
  EXPECT_EQ(ChooseTestDirectory(), 0);
  EXPECT_EQ(ChooseTestDirectory(), 0);
  ExpectAllStepsDone();
  EXPECT_FALSE(fs::exists(OnC("K4")));
}

TEST_F(RunDriverTest, EscapeOnTheCategoryListClosesItWithoutARun) {
  Operate({});
  CategoryItems({{msgfile::GetMessage(27), true}});
  EXPECT_EQ(RunTests(1, nullptr), 0);
  EXPECT_FALSE(fs::exists(OnC(msgfile::GetMessage(114))));
}

TEST_F(RunDriverTest, SelectionMatchingNoCategoryStillRunsTheWholeSequenceToAPass) {
  SmallDefinitionFile();
  // The backup box names the target drive (not the program's, Z:) and the
  // test root path; header line 1 shows where the run takes place.
  const std::string box = kxfmt::Format(msgfile::GetMessage(142), "C:", "\\", "K1");
  const auto shows_test_root = [box](const screen::Display& d) {
    EXPECT_NE(d.grid.Text().find(box.substr(0, box.find('\n'))), std::string::npos)
        << d.grid.Text();
    EXPECT_NE(d.grid.RowText(1).find("C:\\K1"), std::string::npos) << d.grid.RowText(1);
  };
  Operate({{Lead(214), kClear + Type("K1") + kEnter, nullptr},
           {Lead(142), kEnter, shows_test_root},
           {Lead(143), kEnter, nullptr},
           {Lead(147), kEnter, nullptr}});
  CategoryItems({{"Nothing of the kind", true}, {msgfile::GetMessage(339), false}});

  EXPECT_EQ(RunTests(0, nullptr), 0);
  ExpectAllStepsDone();
  const std::string log = RunLog();
  // A run that compared nothing says so in its verdict.
  const std::string nothing = msgfile::GetMessage(441);
  EXPECT_NE(log.find(kxfmt::Format(msgfile::GetMessage(147), "Test product", nothing)),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(Lead(43)), std::string::npos) << log;  // nothing was built
  EXPECT_FALSE(fs::exists(OnC("K1")));                     // removed at the end
}

TEST_F(RunDriverTest, MarkedItemsSelectTheirCategoriesRegardlessOfCaseAndAFailureLosesTheVerdict) {
  SmallDefinitionFile();
  // No restore at the restore box: the check after it finds the tree missing.
  Operate(
      {{Lead(214), kClear + Type("K1") + kEnter, nullptr},
       {Lead(142), kEnter, nullptr},
       {Lead(143), kEnter, nullptr},
       {Lead(145), kEnter, nullptr},  // No, the default: go on
       {Lead(454), {Press(screen::kKeyDown), Press(screen::kKeyEnter)}, nullptr},  // No: remove it
       {Lead(176), kEnter, nullptr}});
  std::string upper = msgfile::GetMessage(27);
  dos::UpperCaseString(upper.data());
  CategoryItems({{upper, true}, {msgfile::GetMessage(339), false}});

  EXPECT_EQ(RunTests(0, nullptr), 0);
  ExpectAllStepsDone();
  const std::string log = RunLog();
  const std::string creating = msgfile::GetMessage(43);
  EXPECT_NE(log.find(kxfmt::Format(creating, std::string(msgfile::GetMessage(27)))),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kxfmt::Format(creating, std::string(msgfile::GetMessage(339)))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\\K1\\D\\A.DAT"), std::string::npos) << log;  // reported missing
  EXPECT_NE(log.find(VerdictLead(176)), std::string::npos) << log;
  EXPECT_EQ(log.find(VerdictLead(147)), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(OnC("K1")));  // the operator chose not to keep the restored tree
}

TEST_F(RunDriverTest, EscapeAtAHandOverBoxAsksAndOnlyYesAbortsTheRun) {
  SmallDefinitionFile();
  const std::vector<screen::Key> escape = {Press(screen::kKeyEscape)};
  Operate({{Lead(214), kClear + Type("K1") + kEnter, nullptr},
           {Lead(142), escape, nullptr},
           {Lead(144), kEnter, nullptr},  // No, the default: the box again
           {Lead(142), kEnter, nullptr},
           {Lead(143), escape, nullptr},
           {Lead(144), {Press(screen::kKeyHome), Press(screen::kKeyEnter)}, nullptr}});  // Yes
  CategoryItems({{msgfile::GetMessage(27), true}});

  EXPECT_EQ(RunTests(0, nullptr), -1);  // aborted: the list stays open
  ExpectAllStepsDone();
  const std::string log = RunLog();
  // The backup box went on after No: the tree was checked after it.
  // Each fetched text lasts until the next fetch: the name is copied first.
  const std::string files = msgfile::GetMessage(27);
  EXPECT_NE(log.find(kxfmt::Format(msgfile::GetMessage(262), files)), std::string::npos) << log;
  EXPECT_EQ(log.find(kxfmt::Format(msgfile::GetMessage(261), files)), std::string::npos) << log;
  EXPECT_EQ(log.find(VerdictLead(176)), std::string::npos) << log;
  EXPECT_EQ(log.find(VerdictLead(147)), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(OnC("K1")));  // no end-of-run cleanup
}

TEST_F(RunDriverTest, ClosingTheHeldOpenFilesStopsAtTheFirstZeroAndLogsRefusedCloses) {
  testsupport::WriteHostFile(OnC("A.DAT"), "a");
  int first = -1, second = -1, after_end = -1;
  ASSERT_EQ(dos::Open("C:\\A.DAT", dos::kAccessRead | dos::kShareDenyNone, &first), 0);
  ASSERT_EQ(dos::Open("C:\\A.DAT", dos::kAccessRead | dos::kShareDenyNone, &second), 0);
  ASSERT_EQ(dos::Open("C:\\A.DAT", dos::kAccessRead | dos::kShareDenyNone, &after_end), 0);
  ASSERT_GE(runlog::OpenRunLog("RUN.LOG"), 0);
  const uint16_t not_open = 19;  // a handle of the job file table that is free
  uint16_t handles[testtree::kOpenHandleListSize] = {static_cast<uint16_t>(first), not_open,
                                           static_cast<uint16_t>(second), 0,
                                           static_cast<uint16_t>(after_end)};
  CloseHeldOpenFiles(handles);
  runlog::CloseRunLog();

  EXPECT_EQ(dos::Close(first), dos::kInvalidHandle);
  EXPECT_EQ(dos::Close(second), dos::kInvalidHandle);
  EXPECT_EQ(dos::Close(after_end), dos::kOk);  // after the list's end: not taken
  for (uint16_t h : handles) EXPECT_EQ(h, 0);
  std::string log = testsupport::ReadHostFile(OnC("RUN.LOG"));
  std::erase(log, '\r');
  const std::string refused =
      kxfmt::Format(std::string(msgfile::GetMessage(343)), dos::kInvalidHandle);
  EXPECT_NE(log.find(refused), std::string::npos) << log;
  EXPECT_EQ(log.find(refused), log.rfind(refused)) << log;  // only the one refusal

  // A full list is taken to its last entry and no further.
  uint16_t full[testtree::kOpenHandleListSize];
  for (uint16_t& h : full) h = not_open;
  CloseHeldOpenFiles(full);
  for (uint16_t h : full) EXPECT_EQ(h, 0);
}

}  // namespace

}  // namespace shell
