/*
 * Runs the shell's menus, header and storage release against a recorded screen. A test describes a
 * target in runlog::g_settings, queues keystrokes, calls the shell function directly, then checks
 * its result, the frames drawn meanwhile, the settings or the state file. Keys have to be queued
 * before the call, because the menus and boxes read them while it runs. Frames pile up during a
 * test, so a test that searches them notes their count first and looks only at later ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "msgfile/msgfile.h"
#include "screen/driver.h"
#include "screen/screen.h"
#include "runlog/settings.h"
#include "shell/shell.h"
#include "shell/shell_testing.h"

namespace shell {

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr screen::Key kEnter{true, screen::kKeyEnter};
constexpr screen::Key kEscape{true, screen::kKeyEscape};

class MenuTest : public shelltest::WorkstationTest {
 protected:
  void SetUp() override {
    shelltest::WorkstationTest::SetUp();
    StartScreenOnMemory();
    // ShowHeader writes this name to the state file, so the file checks below expect it as the
    // first line.
    std::snprintf(runlog::g_settings.product_name, sizeof runlog::g_settings.product_name,
                  "Backup Pro");
  }
  void ServerTarget(int16_t version) {
    runlog::g_settings.local_dos_version = 0;
    runlog::g_settings.server_version = version;
  }
  // First line of a message text.
  static std::string FirstLine(int16_t number) {
    // Without a newline, find gives npos and substr returns the whole text.
    const std::string text = msgfile::GetMessage(number);
    return text.substr(0, text.find('\n'));
  }
  // All frames recorded since `from`, joined.
  std::string FramesSince(size_t from) const {
    std::string all;
    for (size_t i = from; i < frames().size(); ++i) all += frames()[i];
    return all;
  }
};

TEST_F(MenuTest, MainMenuChoicesByTargetKind) {
  struct Case {
    bool local;
    int16_t server_version;
    int value;
    int16_t shown;  // a box with this message, or a list with this title
  };
  // The server list needs a version from 300 up to but not including 500: 300 and 499 open it,
  // while 500 and 220 bring up message 103.
  const Case cases[] = {
      {true, 0, 5, 103},     // local target: no server tests
      {false, 312, 1, 106},  // server target: no local tests
      {false, 312, 5, 174},  // the server category list
      {false, 499, 5, 174}, {false, 300, 5, 174}, {false, 500, 5, 103},
      {false, 220, 5, 103}, {true, 0, 1, 34},  // the local category list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.local << " " << c.server_version << " " << c.value);
    // Both settings are assigned in either branch, since the cases share one fixture and would
    // otherwise inherit the previous target.
    if (c.local) {
      runlog::g_settings.local_dos_version = 622;
      runlog::g_settings.server_version = 0;
    } else {
      ServerTarget(c.server_version);
    }
    const size_t before = frames().size();
    // A key for the box; Escape leaves a list without a run.
    driver()->QueueKeys({kEscape});
    // -1 is the result for everything but a confirmed leave, whether a list or a refusal box was
    // shown.
    EXPECT_EQ(MainMenuAction(c.value, nullptr), -1);
    EXPECT_THAT(FramesSince(before), HasSubstr(FirstLine(c.shown)));
    // A key left over here would be read by the next case and falsify it.
    EXPECT_FALSE(screen::KeyWaiting());
  }
}

TEST_F(MenuTest, ServerCategoryListOffersAllFourCategories) {
  ServerTarget(312);
  const size_t before = frames().size();
  driver()->QueueKeys({kEscape});
  MainMenuAction(5, nullptr);
  const std::string shown = FramesSince(before);
  for (const int16_t item : {27, 339, 28, 31})
    EXPECT_THAT(shown, HasSubstr(msgfile::GetMessage(item)));
}

TEST_F(MenuTest, LocalCategoryListOffersOnlyTheTestFileCategories) {
  runlog::g_settings.local_dos_version = 622;
  const size_t before = frames().size();
  driver()->QueueKeys({kEscape});
  MainMenuAction(1, nullptr);
  const std::string shown = FramesSince(before);
  EXPECT_THAT(shown, HasSubstr(msgfile::GetMessage(27)));
  EXPECT_THAT(shown, HasSubstr(msgfile::GetMessage(339)));
  EXPECT_THAT(shown, Not(HasSubstr(msgfile::GetMessage(28))));
  EXPECT_THAT(shown, Not(HasSubstr(msgfile::GetMessage(31))));
}

TEST_F(MenuTest, LeavingTheMainMenuNeedsConfirmation) {
  struct Case {
    int value;
    std::vector<screen::Key> keys;
    int result;
  };
  // Only a Yes answer gives 0; No and Escape both give -1.
  const Case cases[] = {
      {0, {kEnter}, 0},                        // Yes is the default
      {-1, {kEnter}, 0},                       // Escape on the menu asks the same
      {0, {screen::Key{true, screen::kKeyDown}, kEnter}, -1},  // No
      {-1, {kEscape}, -1},                     // the question left with Escape
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    driver()->QueueKeys(c.keys);
    EXPECT_EQ(MainMenuAction(c.value, nullptr), c.result);
    EXPECT_FALSE(screen::KeyWaiting());
  }
}

TEST_F(MenuTest, LevelMenuChoosesTheLevelOrKeepsIt) {
  struct Case {
    std::vector<screen::Key> keys;
    int16_t level;  // from 2
  };
  const screen::Key down{true, screen::kKeyDown};
  // The bar starts on the first item whatever the current level, so Enter alone turns 2 into 1.
  // Three downs reach the item with value 0, which LevelMenuAction ignores.
  const Case cases[] = {
      {{kEnter}, 1},
      {{down, down, kEnter}, 3},
      {{down, down, down, kEnter}, 2},  // "no change"
      {{kEscape}, 2},
  };
  for (const Case& c : cases) {
    runlog::g_settings.log_detail_level = 2;
    driver()->QueueKeys(c.keys);
    LevelMenu();
    EXPECT_EQ(runlog::g_settings.log_detail_level, c.level);
    // LevelMenu ends in ShowHeader, which rewrites the file even after Escape. Text mode turns the
    // single newline into CR LF, and nothing follows the level digit.
    EXPECT_EQ(testsupport::ReadHostFile(OnC(msgfile::GetMessage(101))),
              "Backup Pro\r\n" + std::to_string(c.level));
  }
}

TEST_F(MenuTest, HeaderOfAServerTargetNamesServerAndVolumeOnLineOne) {
  ServerTarget(312);
  std::snprintf(runlog::g_settings.server_name, sizeof runlog::g_settings.server_name, "ALPHA");
  std::snprintf(runlog::g_settings.root_path, sizeof runlog::g_settings.root_path, "SYS:");
  std::snprintf(runlog::g_settings.os_description, sizeof runlog::g_settings.os_description,
                "Server v3.12");
  runlog::g_settings.log_detail_level = 3;
  ShowHeader();
  driver()->QueueKeys({kEnter});
  uint16_t code = 0;
  screen::ReadKey(&code);  // a wait records the screen
  const std::string frame = frames().back();
  EXPECT_THAT(frame, HasSubstr("\n ALPHA\\SYS:"));
  // The right-aligned text has 30 characters, so it starts at column 79 - 30 = 49 and ends at 78;
  // the next frame line follows directly.
  EXPECT_THAT(frame, HasSubstr("Product under test: Backup Pro\n Server v3.12"));
  EXPECT_EQ(testsupport::ReadHostFile(OnC(msgfile::GetMessage(101))), "Backup Pro\r\n3");
}

TEST_F(MenuTest, ReleasingTheStorageConnectionTriesBothStepsAndReportsEach) {
  runlog::g_settings.storage_connection = 7;  // no such connection: both steps fail
  const size_t before = frames().size();
  // One Enter for each of the two error boxes.
  driver()->QueueKeys({kEnter, kEnter});
  ReleaseStorageConnection();
  // The connection is forgotten even though both steps failed, which makes the second call below a
  // no-op.
  EXPECT_EQ(runlog::g_settings.storage_connection, 0u);
  const std::string shown = FramesSince(before);
  EXPECT_THAT(shown, HasSubstr("error 249"));
  EXPECT_THAT(shown, HasSubstr("error 250"));
  EXPECT_THAT(shown, HasSubstr("FFFEFFFF"));

  // Without a connection nothing is shown.
  const size_t after = frames().size();
  ReleaseStorageConnection();
  EXPECT_EQ(frames().size(), after);
}

}  // namespace

}  // namespace shell
