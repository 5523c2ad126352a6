/*
 * Checks how log text is laid out in the screen's log window: wrapping, continuing an unfinished
 * line, scrolling and reopening. Tests print through runlog::LogPrint and compare the rows that
 * Area() cuts out of the newest frame of the memory driver. Area() returns a copy, so a test that
 * prints more has to call it again. The last two tests leave the layout aside: one covers the
 * keyboard poll for an abort, the other a fatal exit, which has to run in a child process because
 * it ends the program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "screen/driver.h"
#include "screen/log_window.h"
#include "screen/screen.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "shell/shell.h"
#include "shell/shell_testing.h"
#include "tests/support/tempdir.h"

namespace shell {

namespace {

using ::testing::HasSubstr;

// The log window's text area: 13 lines of 70 columns above the bottom border
// of the 17-line window at line 4, inside its left border at column 4.
constexpr int kAreaTop = 4 + 17 - 1 - 13;
// Zero-based like kAreaTop, which comes to 7: the area covers frame rows 7 to 19 and columns 5 to
// 74.
constexpr int kAreaLeft = 5;
constexpr int kAreaLines = 13;
constexpr int kAreaColumns = 70;

// The cells of one UTF-8 frame row, one character each.
std::vector<std::string> Cells(const std::string& row) {
  // The lead byte gives the length of a character, so a border character stored as E2 95 91
  // becomes one cell of three bytes. Without this split, byte offsets would drift from screen
  // columns after the first border.
  std::vector<std::string> cells;
  for (size_t i = 0; i < row.size();) {
    size_t n = 1;
    // Where char is signed, bytes from 0x80 up are negative and would fail every comparison below;
    // the cast prevents that.
    const auto lead = static_cast<unsigned char>(row[i]);
    if (lead >= 0xF0) {
      n = 4;
    } else if (lead >= 0xE0) {
      n = 3;
    } else if (lead >= 0xC0) {
      n = 2;
    }
    cells.push_back(row.substr(i, n));
    i += n;
  }
  return cells;
}

class LogWindowTest : public shelltest::WorkstationTest {
 protected:
  // The base set-up comes first because it creates the workstation and opens the message file; the
  // window in turn needs a started screen.
  void SetUp() override {
    shelltest::WorkstationTest::SetUp();
    StartScreenOnMemory();
    screen::OpenLogWindow(70);
  }

  // The text area as the screen shows it now: the frame recorded at a wait
  // for one queued key.
  std::vector<std::string> Area() {
    driver()->QueueKeys({screen::Key{false, 'x'}});
    uint16_t code = 0;
    screen::ReadKey(&code);
    std::vector<std::string> rows;
    // Taken only after ReadKey has returned, since the wait for the key is what records the
    // current frame.
    std::istringstream frame(frames().back());
    std::string line;
    std::getline(frame, line);  // "=== screen N wait"
    for (int row = 0; row < 25 && std::getline(frame, line); ++row) rows.push_back(line);
    std::vector<std::string> area;
    for (int i = 0; i < kAreaLines; ++i) {
      // at() throws if the frame has too few rows, so a short frame fails the test instead of
      // reading past the vector.
      const std::vector<std::string> cells = Cells(rows.at(kAreaTop + i));
      std::string text;
      for (int c = kAreaLeft; c < kAreaLeft + kAreaColumns && c < static_cast<int>(cells.size());
           ++c) {
        text += cells[c];
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      area.push_back(text);
    }
    return area;
  }
};

// Repeats 0 to 9 without any blank, so a wrap can only fall at the column limit and a lost or
// doubled character shows up.
std::string Digits(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

TEST_F(LogWindowTest, LongTextWrapsAt70AndTheNextTextContinuesItsLastLine) {
  // 150 characters fill two rows of 70 and leave 10 on the third, which stays unfinished for the
  // second half of the test.
  const std::string text = Digits(150);
  runlog::LogPrint(9, "%s", text.c_str());
  std::vector<std::string> area = Area();
  EXPECT_EQ(area[0], text.substr(0, 70));
  EXPECT_EQ(area[1], text.substr(70, 70));
  EXPECT_EQ(area[2], text.substr(140));
  EXPECT_EQ(area[3], "");

  runlog::LogPrint(9, "..\n");  // progress dots carry on the line
  runlog::LogPrint(9, "next");
  area = Area();
  EXPECT_EQ(area[2], text.substr(140) + "..");
  EXPECT_EQ(area[3], "next");
}

TEST_F(LogWindowTest, ATextAfterAnUnfinishedLineStartsItsOwnLineUnlessItContinuesIt) {
  runlog::LogPrint(9, "   Verifying test file:  \\K1\\A.DAT ");
  runlog::LogPrint(9, "The held-open file was replaced.\n");  // a report of its own
  runlog::LogPrint(9, "Restoring [DS1] ");
  runlog::LogPrint(9, "...");                       // dots continue
  runlog::LogPrint(9, " done\n");                   // so does a text that starts with a blank
  // The line before is already finished, so this break alone produces the empty row 3.
  runlog::LogPrint(9, "\n");
  runlog::LogPrint(9, "ghi\n");
  const std::vector<std::string> area = Area();
  EXPECT_EQ(area[0], "   Verifying test file:  \\K1\\A.DAT");
  EXPECT_EQ(area[1], "The held-open file was replaced.");
  EXPECT_EQ(area[2], "Restoring [DS1] ... done");
  EXPECT_EQ(area[3], "");
  EXPECT_EQ(area[4], "ghi");
}

TEST_F(LogWindowTest, ALineTooLongBreaksAtItsLastBlank) {
  const std::string words =
      "Line 12: the held-open file \\K1\\OPEN\\R-NONE.DAT was opened with DENYNONE sharing.";
  runlog::LogPrint(9, "%s\n", words.c_str());
  const std::vector<std::string> area = Area();
  // The search includes index 70 because a blank there still leaves 70 characters for the row.
  // Here it finds index 63, the blank before DENYNONE; that blank itself is dropped, hence cut + 1
  // below.
  const size_t cut = words.rfind(' ', 70);
  EXPECT_EQ(area[0], words.substr(0, cut));
  EXPECT_EQ(area[1], words.substr(cut + 1));
  EXPECT_EQ(area[2], "");
}

// A full row must not wrap until another character comes; otherwise the line break would leave an
// empty row between the two texts.
TEST_F(LogWindowTest, ExactlySeventyCharactersThenLineBreakTakeOneLine) {
  runlog::LogPrint(9, "%s\n", Digits(70).c_str());
  runlog::LogPrint(9, "second\n");
  const std::vector<std::string> area = Area();
  EXPECT_EQ(area[0], Digits(70));
  EXPECT_EQ(area[1], "second");
}

TEST_F(LogWindowTest, StartingAFourteenthLineScrollsTheFirstOutOfView) {
  for (int i = 1; i <= 12; ++i) runlog::LogPrint(9, "line %d\n", i);
  // Without a line break the 13th row is in use but nothing has scrolled yet.
  runlog::LogPrint(9, "line 13");
  std::vector<std::string> area = Area();
  EXPECT_EQ(area[0], "line 1");
  EXPECT_EQ(area[12], "line 13");

  runlog::LogPrint(9, "\n");  // the fourteenth line begins
  area = Area();
  EXPECT_EQ(area[0], "line 2");
  EXPECT_EQ(area[11], "line 13");
  EXPECT_EQ(area[12], "");

  runlog::LogPrint(9, "line 14\nline 15\n");
  area = Area();
  EXPECT_EQ(area[0], "line 4");
  EXPECT_EQ(area[10], "line 14");
  EXPECT_EQ(area[11], "line 15");
  EXPECT_EQ(area[12], "");
}

TEST_F(LogWindowTest, PendingTextOnTheLastLineMovesUpWhenItWraps) {
  for (int i = 1; i <= 12; ++i) runlog::LogPrint(9, "line %d\n", i);
  // Line 13 starts as a pending continuation, then wraps past column 70.
  runlog::LogPrint(9, "head ");
  const std::string rest = Digits(70);
  runlog::LogPrint(9, "%s", rest.c_str());
  const std::vector<std::string> area = Area();
  EXPECT_EQ(area[0], "line 2");
  EXPECT_EQ(area[10], "line 12");
  // The word that passes column 70 moves down whole.
  EXPECT_EQ(area[11], "head");
  EXPECT_EQ(area[12], rest);
}

TEST_F(LogWindowTest, ReopenedWindowStartsAtTheTop) {
  // Left unfinished on purpose: neither the text nor its pending line may carry over into the new
  // window.
  runlog::LogPrint(9, "old text");
  screen::CloseLogWindow();
  screen::OpenLogWindow(70);
  runlog::LogPrint(9, "new");
  const std::vector<std::string> area = Area();
  EXPECT_EQ(area[0], "new");
}

TEST_F(LogWindowTest, AbortRequestedConsumesWaitingKeysAndAnswersEscapeOnly) {
  EXPECT_EQ(screen::AbortRequested(), 0);  // nothing waits: no wait either
  driver()->QueueKeys(
      {screen::Key{false, 'a'}, screen::Key{true, screen::kKeyEscape}, screen::Key{false, 'b'}});
  EXPECT_EQ(screen::AbortRequested(), 0);  // 'a' is lost
  // Each call takes one key: the one before stopped at 'a' and left Escape for this one, and 'b'
  // is still queued afterwards.
  EXPECT_EQ(screen::AbortRequested(), 1);
  screen::FlushKeyboard();  // 'b' is discarded
  EXPECT_FALSE(screen::KeyWaiting());
  EXPECT_EQ(screen::AbortRequested(), 0);
}

using FatalExitTest = shelltest::WorkstationTest;

TEST_F(FatalExitTest, MissingDefinitionFileEndsTheProgramAfterClosingTheRunLog) {
  // The block runs in a child process. The log file it writes stays on disk, so the parent can
  // read it after the child has ended.
  EXPECT_EXIT(
      {
        StartScreenOnMemory();
        screen::SetFatalExitHook(ShutdownHook);
        dos::SetEnv("PATH", nullptr);
        runlog::OpenRunLog("RUN.LOG");
        driver()->QueueKeys({screen::Key{true, screen::kKeyEnter}});
        runlog::OpenDefinitionFile("MISSING.DEF");
      },
      ::testing::ExitedWithCode(1), "");
  // The hook wrote the trailer before the program ended.
  EXPECT_THAT(testsupport::ReadHostFile(OnC("RUN.LOG")), HasSubstr(msgfile::GetMessage(111)));
}

}  // namespace

}  // namespace shell
