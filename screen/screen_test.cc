// The screen services rendered into the grid and read back as text, on the
// memory driver: boxes, questions, prompts, menus, lists, key help paging,
// windows, colour sets and the fatal and exit paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <string>
#include <vector>

#include "msgfile/msgfile.h"
#include "screen/internal.h"
#include "screen/screen.h"
#include "screen/screen_testing.h"

namespace screen {

namespace {

using screentest::ScreenTest;

// Compares bytes, so box-drawing characters match as long as both texts are UTF-8. An empty needle
// is found in any text.
bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Trims the leading blanks of a row (boxes are centred).
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  // An all-blank row must be caught here: find_first_not_of gives npos for it, and substr would
  // throw on that position.
  return b == std::string::npos ? std::string() : s.substr(b);
}

// ReadKey returns 0 for a character key and puts the character in code. Frame 0 is the display at
// the moment the first key was read, so Row(0, 0) is the top line seen while waiting for x.
TEST_F(ScreenTest, TopAreaShowsBothTitlesThreeColumnsApart) {
  Start({"x"});
  uint16_t code = 0;
  EXPECT_EQ(ReadKey(&code), 0);
  EXPECT_EQ(code, 'x');
  EXPECT_EQ(Row(0, 0), " Test   Screen tests");
  EXPECT_STREQ(ProgramTag(), "TESTER");
}

TEST_F(ScreenTest, MessageBoxIsCentredWithThePressAKeyLineAndWaitsForAKey) {
  Start({"<Enter>", "<Esc>", "x"});
  EXPECT_EQ(ShowMessageBox(21, 0, 0, "A.TXT"), 0);
  // A frame is recorded for each key read, so one frame means that the box waited for exactly one
  // key. Later tests use the same count to index the display before key n as Frame(n).
  ASSERT_EQ(frames().size(), 1u);
  // Escape is told apart from any other key.
  EXPECT_EQ(ShowMessageBox(21, 0, 0, "A.TXT"), 1);
  EXPECT_EQ(ShowMessageBox(21, 0, 0, "A.TXT"), 0);
  // 19 work lines (3..21); a box of 5 lines starts at line 10.
  EXPECT_EQ(Row(0, 10), std::string(25, ' ') + "╔════════════════════════════╗");
  // The longest line has 26 characters; with a blank on each side the inside is 28 wide and the
  // box 30. On 80 columns (80 - 30) / 2 leaves the 25 blanks. The top line follows in the same
  // way: 3 + (19 - 5) / 2 = 10.
  EXPECT_EQ(Row(0, 11), std::string(25, ' ') + "║ File A.TXT was saved.      ║");
  EXPECT_EQ(Row(0, 12), std::string(25, ' ') + "║                            ║");
  EXPECT_EQ(Row(0, 13), std::string(25, ' ') + "║ Press any key to continue. ║");
  EXPECT_EQ(Row(0, 14), std::string(25, ' ') + "╚════════════════════════════╝");
  EXPECT_EQ(Row(0, 24), " Any key Continue");
}

TEST_F(ScreenTest, BoxesFollowThePositionRule) {
  Start({"a", "b", "c"});
  ShowMessageBox(20, 0x80 + 4, 0x80 + 2);  // top line 4, left column 2
  ShowMessageBox(20, 12, 0);               // centred on line 12: 5 lines from 10
  ShowMessageBox(20, 0x80 + 30, 0);        // moved up into the work area
  // rfind with position 0 can match only at the start of the string, which makes it a starts-with
  // test. Here the two blanks are part of the match because the left column is 2.
  EXPECT_EQ(Row(0, 4).rfind("  ╔══", 0), 0u) << Frame(0);
  EXPECT_EQ(Trim(Row(1, 10)).rfind("╔══", 0), 0u) << Frame(1);
  EXPECT_EQ(Trim(Row(2, 21)).rfind("╚══", 0), 0u) << Frame(2);
}

// Both entry points have to take over the argument's text before they fetch the format. If they
// kept only the pointer, the box would show whatever message 21 had left in the buffer instead of
// Alpha or Beta.
TEST_F(ScreenTest, TextArgumentFromTheCatalogueSurvivesTheFormatsFetch) {
  Start({"a", "b"});
  // The argument lies in slot 1's buffer, which fetching message 21 reuses.
  ShowMessageBox(21, 0, 0, msgfile::GetMessageText(1, 24));
  ShowErrorBox(21, 2, msgfile::GetMessageText(1, 25));
  EXPECT_TRUE(Contains(Frame(0), "File Alpha was saved.")) << Frame(0);
  EXPECT_TRUE(Contains(Frame(1), "File Beta was saved.")) << Frame(1);
}

TEST_F(ScreenTest, NoticeBoxCarriesItsTitleOnTheFrame) {
  Start({"x"});
  ShowNoticeBox(23, 22);
  EXPECT_TRUE(Contains(Frame(0), "═ Pick one ═")) << Frame(0);
  EXPECT_TRUE(Contains(Frame(0), "║ First line"));
  EXPECT_TRUE(Contains(Frame(0), "║ Second, longer line"));
}

// The default only places the bar, so Enter alone returns the default, while Escape gives -1 even
// when the default is Yes. The screen is started and ended for each case, which gives each its own
// key queue.
TEST_F(ScreenTest, AskYesNoAnswers) {
  struct Case {
    int default_answer;
    std::vector<std::string> keys;
    int expected;
  } cases[] = {
      {1, {"<Enter>"}, 1},        {1, {"<Esc>"}, -1},        {0, {"<Enter>"}, 0},
      {0, {"<Up>", "<Enter>"}, 1}, {1, {"<Down>", "<Enter>"}, 0}, {0, {"y", "<Enter>"}, 1},
      {1, {"<End>", "<Enter>"}, 0},
  };
  for (const Case& c : cases) {
    Start(c.keys);
    EXPECT_EQ(AskYesNo(30, 0, 0, c.default_answer), c.expected)
        << "default " << c.default_answer << " keys " << c.keys[0];
    EndScreen();
  }
}

TEST_F(ScreenTest, AskYesNoShowsTheQuestionAndHighlightsTheDefault) {
  Start({"<Enter>"});
  AskYesNo(30, 0, 0, 1);
  const std::string f = Frame(0);
  EXPECT_TRUE(Contains(f, "║ Really? ║")) << f;
  EXPECT_TRUE(Contains(f, "║  Yes    ║"));
  EXPECT_TRUE(Contains(f, "║  No     ║"));
  // The bar lies on the Yes line, across the box's inside.
  int yes_row = -1;
  // The row is looked up in the drawn text, so the check does not depend on where the box is
  // placed. The frame's text form carries the bar's row after the word focus.
  for (int r = 0; r < 25; ++r)
    if (Contains(Row(0, r), "Yes")) yes_row = r;
  EXPECT_TRUE(Contains(f, "=== focus " + std::to_string(yes_row) + " ")) << f;
  EXPECT_EQ(Row(0, 24), " Enter Choose  ↑↓ Move  Esc Cancel");
}

// Severity 2 hands control back to the caller, whereas severity 1 ends the program, as the fatal
// box tests show. The frame holds the display while the box was waiting; Compose renders it as it
// is now, after the box has gone.
TEST_F(ScreenTest, ErrorBoxWithSeverityTwoReturnsAfterAKey) {
  Start({"<Enter>"});
  ShowErrorBox(31, 2, 42);
  ASSERT_EQ(frames().size(), 1u);
  const std::string f = Frame(0);
  EXPECT_TRUE(Contains(f, " TESTER error 31 ")) << f;
  EXPECT_TRUE(Contains(f, "║ Code 42"));
  EXPECT_TRUE(Contains(f, "The program goes on after this error."));
  EXPECT_TRUE(Contains(f, "Press any key to continue."));
  // The screen is restored afterwards.
  EXPECT_FALSE(Contains(screen_internal::Compose().grid.Text(), "Code 42"));
}

TEST_F(ScreenTest, ErrorBoxHeadingNamesLibraryMessagesAndSeverityLines) {
  Start({"a", "b"});
  // LibraryMessage marks a number as belonging to the screen services. The heading then names them
  // and still shows the plain 199, while an ordinary message such as 31 is headed by the program
  // tag and "error 31" alone.
  ShowErrorBox(msgfile::LibraryMessage(199), 3);
  ShowErrorBox(msgfile::LibraryMessage(312), 7);
  EXPECT_TRUE(Contains(Frame(0), "TESTER screen services error 199")) << Frame(0);
  EXPECT_TRUE(Contains(Frame(0), "The screen services could not complete this request."));
  // Library message 312 has an explanation in the error index: F1 is offered.
  EXPECT_TRUE(Contains(Frame(1), "Press F1 for an explanation of this error."));
}

TEST_F(ScreenTest, ErrorBoxDoesNothingBeforeStartAndAfterEnd) {
  ShowErrorBox(31, 1, 1);  // would end the program if it were shown
  Start({});
  EndScreen();
  ShowErrorBox(31, 1, 1);
  EXPECT_FALSE(ScreenStarted());
}

// Writes to standard error because EXPECT_EXIT runs its body in a child process: a variable set
// there would be lost to the parent, but the child's standard error is what the pattern is matched
// against.
void RecordHook(int16_t reason) { std::fprintf(stderr, "hook %d\n", reason); }

// A fatal box waits for its key, runs the hook with 1 and then exits with status 1. The print
// after the call would be reached only if the box came back to its caller.
TEST_F(ScreenTest, FatalErrorBoxRunsTheHookWithOneAndExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        Start({"<Enter>"});
        SetFatalExitHook(RecordHook);
        ShowErrorBox(31, 1, 5);
        std::fprintf(stderr, "returned\n");
      },
      ::testing::ExitedWithCode(1), "hook 1");
}

// Alt-F10 raises the exit question on top of the fatal box, and Up is needed because the
// question's bar starts on No. Answering Yes normally means hook 0 and status 0; under a fatal
// error both must remain 1, so that the failure is not reported as a normal end.
TEST_F(ScreenTest, ExitKeyUnderAFatalErrorBoxStillEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        Start({"<Alt-F10>", "<Up>", "<Enter>"});
        SetFatalExitHook(RecordHook);
        ShowErrorBox(31, 1, 5);
      },
      ::testing::ExitedWithCode(1), "hook 1");
}

// Frame 1 shows the menu with the bar on Beta, frame 2 the exit question, whose Enter takes the
// preset No, and frame 3 the menu again. With no action function, Enter closes the menu and
// RunMenu returns the item's value, here 2.
TEST_F(ScreenTest, ExitKeyAnsweredNoLeavesTheMenuAsItWas) {
  Start({"<Down>", "<Alt-F10>", "<Enter>", "<Enter>"});
  NewItemList();
  AddMenuItem(24, 1, 1, 28);
  AddMenuItem(25, 2, 1, -1);
  const int r = RunMenu(23, 0, 0, 3, nullptr, nullptr);
  EXPECT_EQ(r, 2);  // the second Enter chose Beta: the bar stayed there
  ASSERT_EQ(frames().size(), 4u);
  EXPECT_TRUE(Contains(Frame(2), "Do you want to end the program now?"));
  // Everything from the first line break on must be the same before and after the question; the
  // first line of the frame text is left out of the comparison.
  EXPECT_EQ(Frame(3).substr(Frame(3).find('\n')), Frame(1).substr(Frame(1).find('\n')));
  FreeItemList();
}

// ReadKey deals with these three keys itself, so a caller never gets them as codes when the answer
// is Yes. Hook argument 0 and status 0 set this end apart from the fatal one, which gives 1 for
// both.
TEST_F(ScreenTest, ExitKeyAnsweredYesRunsTheHookWithZeroAndExitsWithStatusZero) {
  for (const char* key : {"<Alt-F10>", "<Ctrl-F10>", "<Alt-X>"}) {
    EXPECT_EXIT(
        {
          Start({key, "<Up>", "<Enter>"});
          SetFatalExitHook(RecordHook);
          uint16_t code;
          ReadKey(&code);
          std::fprintf(stderr, "returned\n");
        },
        ::testing::ExitedWithCode(0), "hook 0")
        << key;
  }
}

// Running out of keys ends the program instead of blocking, so a test that queues too few keys
// stops with status 2 rather than hanging. The empty pattern accepts any output.
TEST_F(ScreenTest, EndOfKeyInputEndsTheProgramWithStatusTwo) {
  EXPECT_EXIT(
      {
        Start({});
        uint16_t code;
        ReadKey(&code);
      },
      ::testing::ExitedWithCode(2), "");
}

// The old content is not a starting text: the result is "ab", not "oldab". Frame 3 is the display
// before Backspace, when three characters had been typed, hence three stars.
TEST_F(ScreenTest, PasswordPromptTakesBackspaceAndHidesTheText) {
  Start({"a", "b", "c", "<Backspace>", "<Enter>"});
  char buffer[128] = "old";
  EXPECT_EQ(PasswordPrompt(0, 0, buffer, 29), 0);
  EXPECT_STREQ(buffer, "ab");
  ASSERT_EQ(frames().size(), 5u);
  EXPECT_TRUE(Contains(Frame(3), "Name: ***")) << Frame(3);
  for (const auto& f : frames()) EXPECT_FALSE(Contains(f, "abc"));
  EXPECT_TRUE(Contains(Frame(0), "Enter Accept  Esc Cancel  Backspace Erase last character"));
}

// The control character is accepted while typing and refused only at the first Enter: frames 0 to
// 2 belong to x, Ctrl-A and that Enter, and frame 3 is the message. The second Enter closes it,
// and the entry begins anew, since the result is "ok" without the x.
TEST_F(ScreenTest, PasswordPromptRefusesControlCharactersAndStartsAgain) {
  Start({"x", "<Ctrl-A>", "<Enter>", "<Enter>", "o", "k", "<Enter>"});
  char buffer[128] = "";
  EXPECT_EQ(PasswordPrompt(0, 0, buffer, 29), 0);
  EXPECT_STREQ(buffer, "ok");
  EXPECT_TRUE(Contains(Frame(3), "The password contains a control character.")) << Frame(3);
}

// The last argument is the buffer size including the terminator, so 4 leaves room for three
// characters, and d and e are not stored. The G bytes at 5 to 7 act as a guard behind the stated
// size.
TEST_F(ScreenTest, PasswordPromptNeverWritesPastItsBuffer) {
  Start({"a", "b", "c", "d", "e", "<Enter>"});
  char buffer[8] = {'x', 'x', 'x', 'x', 0, 'G', 'G', 'G'};
  EXPECT_EQ(PasswordPrompt(0, 0, buffer, 29, 4), 0);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(std::string(buffer + 5, 3), "GGG");
}

TEST_F(ScreenTest, PasswordPromptEscapeKeepsTheBuffer) {
  Start({"a", "<Esc>"});
  char buffer[128] = "keep";
  EXPECT_EQ(PasswordPrompt(0, 0, buffer, 29), -1);
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(ScreenTest, EditFieldPromptResults) {
  struct Case {
    const char* initial;
    // Counts characters without the terminator, unlike the size given to PasswordPrompt: with 2,
    // the keys a, b, c leave "ab", so the buffer needs at least max + 1 bytes.
    int max;
    std::vector<std::string> keys;
    // Names the key that ended the entry, combined with flags for a changed and for an empty text.
    // Escape puts the initial text back, so x then Escape on "old" carries no changed flag, and
    // Escape on an empty field still carries the empty one.
    int result;
    const char* text;
  } cases[] = {
      {"old", 50, {"<Enter>"}, kEditEnter, "old"},
      {"old", 50, {"<Backspace>", "<Backspace>", "<Backspace>", "<Enter>"},
       kEditEnter | kEditChanged | kEditEmpty, ""},
      {"old", 50, {"x", "<Esc>"}, kEditEscape, "old"},
      {"", 50, {"<Esc>"}, kEditEscape | kEditEmpty, ""},
      {"", 2, {"a", "b", "c", "<Enter>"}, kEditEnter | kEditChanged, "ab"},
      {"ab", 50, {"<Home>", "x", "<End>", "y", "<Enter>"}, kEditEnter | kEditChanged, "xaby"},
      {"abc", 50, {"<Left>", "<Del>", "<Enter>"}, kEditEnter | kEditChanged, "ab"},
      {"abc", 50, {"<Home>", "<Ins>", "X", "<Enter>"}, kEditEnter | kEditChanged, "Xbc"},
      {"a", 50, {"<Up>"}, kEditUp, "a"},
      {"a", 50, {"<Down>"}, kEditDown, "a"},
      {"a", 50, {"<End>", "b", "<Tab>"}, kEditTab | kEditChanged, "ab"},
      // The first printable key replaces a pre-filled text, even in a full
      // field; a movement key first keeps it for editing.
      {"K2", 2, {"K", "3", "<Enter>"}, kEditEnter | kEditChanged, "K3"},
      {"old", 50, {"n", "e", "w", "<Enter>"}, kEditEnter | kEditChanged, "new"},
      {"old", 50, {"<Ins>", "X", "<Enter>"}, kEditEnter | kEditChanged, "oldX"},
      {"K2", 2, {"<Backspace>", "3", "<Enter>"}, kEditEnter | kEditChanged, "K3"},
      {"ab", 2, {"<End>", "c", "<Enter>"}, kEditEnter, "ab"},
      {"a", 50, {"<F2>"}, kEditFunction, "a"},
  };
  // The cursor starts behind the initial text. For "abc", Left puts it before c and Del removes c,
  // giving "ab". Home, Ins, X goes to the start, switches to overtyping and replaces a, giving
  // "Xbc".
  for (const Case& c : cases) {
    Start(c.keys);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.initial);
    EXPECT_EQ(EditFieldPrompt(0, 0, 1, 60, 29, -1, buffer, c.max, 0, 0), c.result)
        << c.initial << " / " << c.keys[0];
    EXPECT_STREQ(buffer, c.text) << c.initial << " / " << c.keys[0];
    EndScreen();
  }
}

// In the first case End keeps "K2" for editing, so the field is full and both x and y are refused
// with a beep. In the last, K replaces the whole text, which leaves room for 3. The count starts
// again with each Start.
TEST_F(ScreenTest, EditFieldPromptBeepsForEveryKeyItCannotTake) {
  struct Case {
    const char* initial;
    std::vector<std::string> keys;
    int beeps;
    const char* text;
  } cases[] = {
      {"K2", {"<End>", "x", "y", "<Enter>"}, 2, "K2"},    // full field
      {"", {"a", "b", "c", "<Enter>"}, 1, "ab"},          // third key does not fit
      {"K2", {"K", "3", "<Enter>"}, 0, "K3"},              // replaced, nothing lost
  };
  for (const Case& c : cases) {
    Start(c.keys);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%s", c.initial);
    EditFieldPrompt(0, 0, 1, 60, 29, -1, buffer, 2, 0, 0);
    EXPECT_STREQ(buffer, c.text) << c.initial << " / " << c.keys[0];
    EXPECT_EQ(Beeps(), c.beeps) << c.initial << " / " << c.keys[0];
    EndScreen();
  }
}

TEST_F(ScreenTest, EditFieldPromptShowsTheTextAndTheCursor) {
  Start({"<Enter>"});
  char buffer[51] = "Tape 9";
  EditFieldPrompt(0, 0, 1, 60, 29, -1, buffer, 50, 0, 0);
  const std::string f = Frame(0);
  int row = -1;
  for (int r = 0; r < 25; ++r)
    if (Contains(Row(0, r), "Tape 9")) row = r;
  ASSERT_GE(row, 0) << f;
  // Display column: count characters, not UTF-8 bytes.
  const std::string before = Row(0, row).substr(0, Row(0, row).find("Tape 9"));
  int column = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so only bytes outside that form begin a
  // character. The box border ║ takes three bytes but adds one column.
  for (unsigned char ch : before) column += (ch & 0xC0) != 0x80;
  // "Tape 9" has six characters, so column + 6 is the cell just behind the text, where the cursor
  // waits.
  EXPECT_TRUE(Contains(f, "=== cursor " + std::to_string(row) + " " + std::to_string(column + 6)))
      << f;
  EXPECT_TRUE(Contains(f, "║ Name:"));
}

// A menu of four items; the action records what it was given.
std::vector<int> g_values;
// A menu action returns -1 to keep the menu open; another value closes it and becomes the result
// of RunMenu. The 30 differs from the item value 3, so the test can tell which of the two came
// back.
int Record(int value, void*) {
  g_values.push_back(value);
  return value == 3 ? 30 : -1;  // Gamma leaves the menu
}

// Down and Enter call the action with 2, and the menu stays. Escape calls it with -1 and also
// leaves the menu open, because the action answers -1. End goes to item 4, Up back to Gamma, and
// Enter gives 3, which closes the menu with 30.
TEST_F(ScreenTest, MenuBarMovesAndTheActionDecidesWhenTheMenuCloses) {
  Start({"<Down>", "<Enter>", "<Esc>", "<End>", "<Up>", "<Enter>"});
  NewItemList();
  for (int i = 0; i < 4; ++i) AddMenuItem(static_cast<int16_t>(24 + i), static_cast<uint16_t>(i + 1), 1, -1);
  g_values.clear();
  EXPECT_EQ(RunMenu(23, 0, 0, 3, nullptr, Record), 30);
  EXPECT_EQ(g_values, (std::vector<int>{2, -1, 3}));
  // First frame: the bar on Alpha, the help message of nothing.
  EXPECT_TRUE(Contains(Frame(0), "║ Pick one ║")) << Frame(0);
  EXPECT_TRUE(Contains(Frame(0), "║  Alpha   ║"));
  FreeItemList();
}

TEST_F(ScreenTest, MenuShowsTheItemHelpInTheStatusArea) {
  Start({"<Enter>"});
  NewItemList();
  AddMenuItem(24, 1, 1, 28);
  RunMenu(23, 0, 0, 3, nullptr, nullptr);
  EXPECT_EQ(Row(0, 22), " About alpha");
  FreeItemList();
}

// The fifth argument of RunMenu is the item the bar starts on. When the whole list fits, PgDn goes
// from the second item to the last and PgUp from the third to the first. The same item list serves
// both runs and is freed by the caller.
TEST_F(ScreenTest, MenuPreselectionAndPagingKeys) {
  Start({"<PgDn>", "<Enter>", "<PgUp>", "<Enter>"});
  NewItemList();
  ListItem* items[4];
  for (int i = 0; i < 4; ++i) items[i] = AddMenuItem(static_cast<int16_t>(24 + i), static_cast<uint16_t>(i + 1), 1, -1);
  EXPECT_EQ(RunMenu(23, 0, 0, 3, items[1], nullptr), 4);
  EXPECT_EQ(RunMenu(23, 0, 0, 3, items[2], nullptr), 1);
  FreeItemList();
}

int g_event = -9;
// Receives 0 when the list is confirmed with Enter and 1 when it is left with Escape. The tests
// preset g_event to -9, a value neither key produces, so an unchanged -9 would show that the
// callback did not run.
int ListDone(int event, void*) {
  g_event = event;
  return 0;
}

// Space marks Alpha, two Downs pass Beta, and Space marks Gamma, where the bar still is at Enter;
// selection comes back as that item. Frame 4 is the display just before Enter, with both marks
// drawn.
TEST_F(ScreenTest, SelectionListMarksWithSpaceAndConfirmsWithEnter) {
  Start({"<Space>", "<Down>", "<Down>", "<Space>", "<Enter>"});
  NewItemList();
  for (const char* t : {"Alpha", "Beta", "Gamma"}) AddListItem(t, 0, kItemMarkable, 1, -1);
  ListItem* selection = nullptr;
  g_event = -9;
  EXPECT_EQ(RunSelectionList(32, 0, 0, 11, 3, 7, 0x2111, &selection, ListDone), 0);
  EXPECT_EQ(g_event, 0);
  std::string marked;
  // The marks are kept on the items, not in the closed list box, so they can be read afterwards,
  // but only until FreeItemList.
  for (const ListItem* i = FirstListItem(); i; i = NextListItem(i))
    if (ListItemMarked(i)) marked += ListItemText(i);
  EXPECT_EQ(marked, "AlphaGamma");
  ASSERT_NE(selection, nullptr);
  EXPECT_STREQ(selection->text, "Gamma");
  EXPECT_TRUE(Contains(Frame(4), "║ √  Alpha  ║")) << Frame(4);
  EXPECT_TRUE(Contains(Frame(4), "║    Beta   ║"));
  EXPECT_TRUE(Contains(Frame(4), "║ √  Gamma  ║"));
  FreeItemList();
}

// The caller gets a marked item after Enter even if the operator never pressed Space: the bar is
// on Beta, so Beta alone is marked. The selection pointer may be null when it is not wanted.
TEST_F(ScreenTest, SelectionListEnterWithNothingMarkedMarksTheBarItem) {
  Start({"<Down>", "<Enter>"});
  NewItemList();
  for (const char* t : {"Alpha", "Beta"}) AddListItem(t, 0, kItemMarkable, 1, -1);
  RunSelectionList(32, 0, 0, 11, 2, 7, 0x2111, nullptr, ListDone);
  EXPECT_FALSE(ListItemMarked(FirstListItem()));
  EXPECT_TRUE(ListItemMarked(NextListItem(FirstListItem())));
  FreeItemList();
}

TEST_F(ScreenTest, SelectionListEscapeGivesEventOne) {
  Start({"<Space>", "<Esc>"});
  NewItemList();
  AddListItem("Alpha", 0, kItemMarkable, 1, -1);
  g_event = -9;
  RunSelectionList(32, 0, 0, 11, 1, 7, 0x2111, nullptr, ListDone);
  EXPECT_EQ(g_event, 1);
  FreeItemList();
}

// The list shows two of its five items. End scrolls just far enough to bring the last one in at
// the bottom, so the display changes from One and Two to Four and Five.
TEST_F(ScreenTest, SelectionListScrollsWhenItShowsFewerItemsThanItHas) {
  Start({"<End>", "<Enter>"});
  NewItemList();
  for (const char* t : {"One", "Two", "Three", "Four", "Five"}) AddListItem(t, 0, kItemMarkable, 1, -1);
  RunSelectionList(32, 0, 0, 11, 2, 7, 0x2111, nullptr, ListDone);
  EXPECT_TRUE(Contains(Frame(0), "One") && Contains(Frame(0), "Two"));
  EXPECT_FALSE(Contains(Frame(0), "Three"));
  EXPECT_TRUE(Contains(Frame(1), "Four") && Contains(Frame(1), "Five"));
  EXPECT_FALSE(Contains(Frame(1), "One"));
  FreeItemList();
}

// Saving puts the current list away and leaves an empty one in its place, which is why the first
// item is "inner" afterwards. A save that finds no room returns 0 and leaves the current list as
// it was. Each inner list is freed before the earlier one is restored, and one restore too many
// returns 0.
TEST_F(ScreenTest, ItemListsAreSavedUpToElevenAndRestored) {
  Start({});
  NewItemList();
  AddListItem("outer", 0, 0, 1, -1);
  for (int i = 0; i < kSavedItemLists; ++i) {
    ASSERT_EQ(SaveItemList(), 1) << i;
    AddListItem("inner", 0, 0, 1, -1);
  }
  EXPECT_EQ(SaveItemList(), 0);
  EXPECT_STREQ(ListItemText(FirstListItem()), "inner");
  for (int i = 0; i < kSavedItemLists; ++i) {
    FreeItemList();
    ASSERT_EQ(RestoreItemList(), 1);
  }
  EXPECT_STREQ(ListItemText(FirstListItem()), "outer");
  EXPECT_EQ(RestoreItemList(), 0);
  FreeItemList();
  EXPECT_EQ(FirstListItem(), nullptr);
}

TEST_F(ScreenTest, KeyHelpLineTakesTwentyPairsAndPagesThem) {
  // Pairs 1..20 are "Kn meaning n"; pairs 21..25 are "EXTRA EXTRA" and must
  // never be shown.
  static char names[20][8], meanings[20][16];
  static char extra[] = "EXTRA";
  for (int i = 0; i < 20; ++i) {
    std::snprintf(names[i], sizeof names[i], "K%d", i + 1);
    std::snprintf(meanings[i], sizeof meanings[i], "meaning %d", i + 1);
  }
  Start({"<F12>", "<F12>", "<F12>", "<F12>", "<F12>", "q"});
  std::vector<int16_t> numbers;
  // Names take the numbers -2 to -21 and meanings -22 to -41, so the ranges do not meet and -42 is
  // left for the filler. The number -1 cannot be used for a text because it ends the list.
  for (int i = 0; i < 20; ++i) {
    // For i = 10 this is -12, the number Start binds to the exit question. The registration comes
    // after Start, and the line must show K11 there.
    msgfile::RegisterMessageText(static_cast<int16_t>(-2 - i), names[i]);
    msgfile::RegisterMessageText(static_cast<int16_t>(-22 - i), meanings[i]);
    numbers.push_back(static_cast<int16_t>(-2 - i));
    numbers.push_back(static_cast<int16_t>(-22 - i));
  }
  msgfile::RegisterMessageText(-42, extra);
  for (int i = 0; i < 5; ++i) {
    numbers.push_back(-42);
    numbers.push_back(-42);
  }
  numbers.push_back(-1);
  PushKeyHelpArray(1, numbers);
  uint16_t code;
  // The five F12 keys turn pages inside ReadKey and do not reach the caller, who gets only the q.
  EXPECT_EQ(ReadKey(&code), 0);
  EXPECT_EQ(code, 'q');
  ASSERT_EQ(frames().size(), 6u);
  std::string all;
  for (size_t i = 0; i < 6; ++i) all += Row(i, 24) + "\n";
  // The trailing blank in the search text matters: without it "K1 meaning 1" would also be found
  // in a text with "meaning 10".
  for (int i = 1; i <= 20; ++i)
    EXPECT_TRUE(Contains(all, " K" + std::to_string(i) + " meaning " + std::to_string(i) + " "))
        << i << "\n" << all;
  EXPECT_FALSE(Contains(all, "EXTRA")) << all;
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(Contains(Row(i, 24), "F12 More keys")) << all;
  // Five pages, then the first again.
  EXPECT_NE(Row(0, 24), Row(4, 24));
  EXPECT_EQ(Row(0, 24), Row(5, 24));
  PopKeyHelp();
}

// With a single pair there is nothing to page, so ReadKey leaves F12 to the program. The pairs are
// passed as arguments here, and -1 ends them as it does in the array form.
TEST_F(ScreenTest, ShortKeyHelpLineHasNoPaging) {
  Start({"<F12>", "q"});
  static char key[] = "F1", meaning[] = "Help";
  msgfile::RegisterMessageText(-2, key);
  msgfile::RegisterMessageText(-3, meaning);
  PushKeyHelp(1, -2, -3, -1);
  uint16_t code;
  EXPECT_EQ(ReadKey(&code), 1);  // F12 is the program's own key here
  EXPECT_EQ(code, kKeyF12);
  EXPECT_EQ(Row(0, 24), " F1 Help");
  PopKeyHelp();
}

TEST_F(ScreenTest, StatusOptionOneGivesTwoStatusLines) {
  Start({}, ScreenOptions{2, 0, 1, 1, 1});
  EXPECT_EQ(screen_internal::S().status_rows, 2);
  EXPECT_EQ(screen_internal::S().work_bottom(), 22);
}

// The modulo keeps the set numbers valid, so the refused push fails for lack of room alone. It
// leaves the stack untouched, as the full number of pops still succeeds. Each of the two failures
// shows an error box, and these use up the two queued keys.
TEST_F(ScreenTest, ColourSetStackHoldsTwentyAndReportsMisuse) {
  Start({"a", "b"});
  for (int i = 0; i < kColourStackDepth; ++i) ASSERT_EQ(PushColourSet(i % kColourSetCount), 0);
  EXPECT_EQ(PushColourSet(3), -1);
  EXPECT_TRUE(Contains(Frame(0), "Colour set 3 cannot be selected")) << Frame(0);
  for (int i = 0; i < kColourStackDepth; ++i) ASSERT_EQ(PopColourSet(), 0);
  EXPECT_EQ(PopColourSet(), -1);
  EXPECT_TRUE(Contains(Frame(1), "There is no earlier colour set")) << Frame(1);
}

// The arguments are line, column, text and length, with -1 for the whole text; length 3 cuts
// "abcdef" to "abc". The colour is fixed when the text is written, so popping the set does not
// change the header already on the screen.
TEST_F(ScreenTest, WriteOnScreenUsesTheCurrentColourSet) {
  Start({});
  PushColourSet(kColourError);
  WriteOnScreen(1, 1, "header", -1);
  PopColourSet();
  WriteOnScreen(2, 1, "abcdef", 3);
  const Display d = screen_internal::Compose();
  EXPECT_EQ(d.grid.RowText(1), " header");
  EXPECT_EQ(d.grid.RowText(2), " abc");
  EXPECT_EQ(d.grid.At(1, 1).attr, screen_internal::Attr(kColourError, screen_internal::kText));
}

// The attribute of the first cell of `text` on the display (0 when it is not
// there).
uint8_t AttrOfText(const Display& d, const std::string& text) {
  for (int r = 0; r < Grid::kRows; ++r) {
    std::string row;
    for (int c = 0; c < Grid::kColumns; ++c) row += static_cast<char>(d.grid.At(r, c).ch);
    const size_t at = row.find(text);
    if (at != std::string::npos) return d.grid.At(r, static_cast<int>(at)).attr;
  }
  return 0;
}

TEST_F(ScreenTest, PassedAndFailedVerdictBoxesDifferInColourAndMonochrome) {
  for (const int16_t monochrome : {0, 1}) {
    SCOPED_TRACE(monochrome);
    Start({"x", "x", "x"}, {2, 0, 1, 2, 1, monochrome});
    ShowMessageBoxIn(kColourPassed, 20, 0, 0);
    ShowMessageBoxIn(kColourFailed, 20, 0, 0);
    ShowMessageBox(20, 0, 0);
    ASSERT_EQ(displays_->size(), 3u);
    const uint8_t passed = AttrOfText((*displays_)[0], "Hello, operator.");
    const uint8_t failed = AttrOfText((*displays_)[1], "Hello, operator.");
    const uint8_t plain = AttrOfText((*displays_)[2], "Hello, operator.");
    ASSERT_NE(passed, 0) << Frame(0);
    // Bits 4 to 6 (0x70) of a text-mode attribute hold the background colour, so the mask leaves
    // out the colour of the letters.
    ASSERT_NE(failed, 0) << Frame(1);
    // The box's ground differs, not only its letters.
    EXPECT_NE(passed & 0x70, failed & 0x70);
    EXPECT_NE(failed & 0x70, plain & 0x70);
    for (int r = 0; r < Grid::kRows; ++r) EXPECT_EQ(Row(0, r), Row(1, r));  // the same box
    EndScreen();
    msgfile::CloseAllMessageFiles();
  }
}

TEST_F(ScreenTest, LogWindowScrollsItsTextAreaUp) {
  Start({});
  const int w = OpenWindow(4, 4, 17, 72, 13, 70, 1, "Log", 1, 2, 1, 0, 0);
  ASSERT_GE(w, 0);
  ASSERT_EQ(SelectWindow(w), 0);
  ClearWindow();
  for (int i = 0; i < 13; ++i) {
    const std::string t = "line " + std::to_string(i);
    WriteInWindow(i, 0, t.c_str(), -1);
  }
  ScrollWindow(0, 0, 13, 70, 0, 1, 6);
  WriteInWindow(12, 0, "line 13", -1);
  const Display d = screen_internal::Compose();
  // Border on line 4, title on 5, rule on 6, text area 7..19, border 20.
  EXPECT_EQ(d.grid.RowText(4), "    ╔══════════════════════════════════════════════════════════════════════╗");
  EXPECT_TRUE(Contains(d.grid.RowText(5), "Log"));
  EXPECT_TRUE(Contains(d.grid.RowText(6), "╟───"));
  EXPECT_EQ(d.grid.RowText(7), "    ║line 1                                                                ║");
  EXPECT_TRUE(Contains(d.grid.RowText(19), "║line 13 "));
  EXPECT_TRUE(Contains(d.grid.RowText(20), "╚═══"));
  CloseWindow(w);
  EXPECT_EQ(screen_internal::Compose().grid.RowText(7), "");
  // The number of a closed window is no longer accepted.
  EXPECT_EQ(SelectWindow(w), -1);
}

TEST_F(ScreenTest, WindowThatDoesNotFitIsRefusedAndReported) {
  Start({"a", "b"});
  EXPECT_EQ(OpenWindow(20, 4, 17, 72, 13, 70, 1, "x"), -1);
  EXPECT_EQ(OpenWindow(4, 4, 10, 20, 13, 70, 1, "x"), -1);
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_TRUE(Contains(Frame(0), "A window cannot be opened")) << Frame(0);
}

// The first title has 30 characters and the gap 3, which leaves 3 of the 36 for the second title:
// "sec". The cut is reported in a box, but StartScreen still returns 0, so the program can go on.
TEST_F(ScreenTest, TooLongTitlePairIsCutToThirtySixCharactersAndReported) {
  static char first[] = "Thirty characters of title....";
  static char second[] = "second title";
  msgfile::RegisterMessageText(-2, first);
  msgfile::RegisterMessageText(-3, second);
  ASSERT_EQ(msgfile::OpenMessageFile(1, "TEST.MSG"), 1);
  auto driver = std::make_unique<MemoryDriver>();
  driver->QueueKeys(screentest::Keys({"<Enter>"}));
  // The log has to be taken before the driver is moved away, because the pointer is null
  // afterwards.
  frames_ = driver->frame_log();
  UseScreenDriverForTest(std::move(driver));
  ASSERT_EQ(StartScreen(-2, -3, 2, 4, "KELVADEX.HEP"), 0);
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_TRUE(Contains(Frame(0), "TESTER screen services error 354")) << Frame(0);
  EXPECT_EQ(Row(0, 0), " Thirty characters of title....   sec");
}

// The fourth argument of RunMenu is the help context, 13 here. Escape closes only the help window;
// the menu below is still running and takes the Enter.
TEST_F(ScreenTest, HelpKeyShowsTheMenusHelpContext) {
  Start({"<F1>", "<Esc>", "<Enter>"});
  NewItemList();
  AddMenuItem(24, 1, 1, -1);
  RunMenu(23, 0, 0, 13, nullptr, nullptr);
  ASSERT_EQ(frames().size(), 3u);
  EXPECT_TRUE(Contains(Frame(1), " Log Detail Level ")) << Frame(1);
  EXPECT_TRUE(Contains(Frame(1), "Esc Close help"));
  EXPECT_FALSE(Contains(Frame(2), "Log Detail Level"));
  FreeItemList();
}

// Frame 1 shows the keys help after the first F1. The second F1 has no effect there, so frame 2
// matches frame 1 instead of opening another level. The first Escape returns to the help for
// context 13, and the second one closes it.
TEST_F(ScreenTest, HelpWindowOffersTheKeysHelpOnce) {
  Start({"<F1>", "<F1>", "<Esc>", "<Esc>"});
  ShowHelp(13);
  ASSERT_EQ(frames().size(), 4u);
  EXPECT_TRUE(Contains(Row(0, 24), "F1 Keys")) << Frame(0);
  EXPECT_TRUE(Contains(Frame(1), " Using menus and lists ")) << Frame(1);
  EXPECT_FALSE(Contains(Row(1, 24), "F1 Keys"));
  EXPECT_EQ(Frame(2).substr(Frame(2).find('\n')), Frame(1).substr(Frame(1).find('\n')));
  EXPECT_TRUE(Contains(Frame(3), " Log Detail Level "));
}

TEST_F(ScreenTest, HelpForAnUnknownContextSaysSo) {
  Start({"<Esc>"});
  ShowHelp(999);
  EXPECT_TRUE(Contains(Frame(0), "No help is available here.")) << Frame(0);
}

TEST_F(ScreenTest, ExitQuestionIsBoundToRegisteredNumberMinusTwelve) {
  Start({});
  EXPECT_STREQ(msgfile::GetMessage(-12), "Do you want to end the program now?");
}

// KeyWaiting only looks: the key is still there for ReadKey, and the queue is empty after that.
TEST_F(ScreenTest, KeyWaitingSeesQueuedKeys) {
  Start({"a"});
  EXPECT_TRUE(KeyWaiting());
  uint16_t code;
  EXPECT_EQ(ReadKey(&code), 0);
  EXPECT_FALSE(KeyWaiting());
}

// A return value of 1 means that code is a key number and not a character, so a caller must look
// at the result before the code. Starting from 99 shows that the 0 for Escape was really written.
TEST_F(ScreenTest, SpecialKeysComeBackWithTheirCodes) {
  Start({"<Esc>", "<Backspace>", "<Enter>"});
  uint16_t code = 99;
  EXPECT_EQ(ReadKey(&code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadKey(&code), 1);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ReadKey(&code), 1);
  EXPECT_EQ(code, 7);
}

}  // namespace

namespace {

// "alpha beta" fills width 10 exactly. Its rest "gam" takes in "de" as "gam de", but "gamma delta"
// would need 11, so delta starts a new line. Lines that were not wrapped stay apart: "one" and
// "two" are not joined although they would fit. A word longer than the width is split, and a final
// line break adds no empty line.
TEST(WrapText, BreaksAtBlanksAndFlowsWrappedLinesIntoTheirParagraph) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    int width;
    V lines;
  } cases[] = {
      {"short", 10, {"short"}},
      {"", 10, {""}},
      {"one\ntwo\r\n", 10, {"one", "two"}},
      {"alpha beta gamma", 10, {"alpha beta", "gamma"}},
      // The rest of a wrapped line joins the next line of the paragraph...
      {"alpha beta gamma\ndelta", 10, {"alpha beta", "gamma", "delta"}},
      {"alpha beta gam\nde", 10, {"alpha beta", "gam de"}},
      // ...but not an empty or indented line.
      {"alpha beta gam\n\nde", 10, {"alpha beta", "gam", "", "de"}},
      {"alpha beta gam\n  de", 10, {"alpha beta", "gam", "  de"}},
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
      {"word \nnext", 4, {"word", "next"}},
      {"a\tb", 10, {"a b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(screen_internal::WrapText(c.text, c.width), c.lines) << c.text;
}

}  // namespace

namespace {

class ScreenStartTest : public screentest::ScreenTest {};

TEST_F(ScreenStartTest, StartFailuresPrintTheReasonAndEndWithStatusOne) {
  struct Case {
    const char* name;
    const char* remove;         // a file taken away
    const char* toolkit_source; // replaces VORTELIX.MSG when set
    const char* expected;
  } cases[] = {
      {"message file missing", "VORTELIX.MSG", nullptr,
       "VORTELIX-4.00-999: The message file VORTELIX.MSG cannot be found."},
      {"old message file", nullptr, "573 \"Version 4.00\"\n",
       "VORTELIX-4.00-577: The message file found is an incorrect version of system message file "
       "VORTELIX.MSG.\nThe correct version is 4.01.\nSee your network supervisor for assistance."},
      {"driver file missing", "IBM_PC_RUN.OVL", nullptr,
       "The display driver file IBM_PC_RUN.OVL was not found"},
      {"error index missing", "VORTELIX.IDX", nullptr, "The error index file VORTELIX.IDX was not found."},
  };
  for (const Case& c : cases) {
    if (c.remove) std::remove(dir_.Sub(c.remove).c_str());
    if (c.toolkit_source)
      testsupport::WriteHostFile(dir_.Sub("VORTELIX.MSG"),
                                 screentest::CompileMessages({{"old", c.toolkit_source}}));
    // The child works on the files as altered above. It sets the hook before Start because Start
    // itself ends the process, and the hook must still run with 1.
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the console texts go to standard output
          SetFatalExitHook(RecordHook);
          Start({});
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr(c.expected),
                         ::testing::HasSubstr("\r\nProgram initialization failure - Execution "
                                              "terminated.\r\n"),
                         ::testing::HasSubstr("hook 1")))
        << c.name;
    // Puts the toolkit files back; otherwise a file removed or replaced for one case would still
    // be wrong in the next, which expects a different message.
    WriteToolkitFiles();
  }
}

}  // namespace

}  // namespace screen
