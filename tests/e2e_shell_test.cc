// The program shell end to end: kelvadex under the script driver in a fresh
// workstation directory (a local target).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::ReadHostFile;
using testsupport::ScreenFrame;
using testsupport::ScriptSession;
using testsupport::WriteHostFile;

// A bare file name: the tests resolve it with the session's Path(), and kelvadex started by that
// session reads and writes it at the same place.
constexpr char kStateFile[] = "KELVADEX.CFG";
// Both the first start and the product form behind the main menu show this text, so a wait for it
// does not tell the two apart; the keys sent before it do.
constexpr char kProductPrompt[] = "Name of the backup product under test:";
constexpr char kMainMenu[] = "Main Menu";

std::string Program() { return ScriptSession::BuildPath("bin/kelvadex"); }

// Starts kelvadex in the session, optionally with a state file.
void StartWithStateFile(ScriptSession* s, const std::string* state) {
  // The file has to be in place before Start, because the program takes its settings from it while
  // starting. A null state leaves the directory without one, which is what makes the run a first
  // start.
  if (state != nullptr) WriteHostFile(s->Path(kStateFile), *state);
  // A failed ASSERT returns from this helper and not from the test that called it; the caller's
  // next WaitFor is then what stops the test.
  ASSERT_TRUE(s->Start(Program()));
}

// Leaves the main menu, which the last frame shows, through its last item and
// checks the exit status.
void LeaveProgram(ScriptSession* s) {
  ASSERT_TRUE(s->frame().Contains(kMainMenu)) << s->Describe();
  // End reaches the last item from wherever the bar was left, so a test may call this after moving
  // through the menu.
  ASSERT_TRUE(s->Send({"<End>", "<Enter>"}));
  ASSERT_TRUE(s->WaitFor("Leave Kelvadex?")) << s->Describe();
  ASSERT_TRUE(s->Send("<Enter>"));  // Yes is the default
  EXPECT_EQ(s->WaitExit(), 0) << s->Describe();
}

// Escape alone does not end a first start: it leads to a question, and the two answers are tried
// in turn, first the one that returns to the prompt, then the one that ends the program.
TEST(ShellEndToEnd, FirstStartEscapeThenNoEndsWithoutStateFile) {
  ScriptSession s;
  StartWithStateFile(&s, nullptr);
  ASSERT_TRUE(s.WaitFor(kProductPrompt)) << s.Describe();
  ASSERT_TRUE(s.Send("<Esc>"));
  ASSERT_TRUE(s.WaitFor("Enter it now?")) << s.Describe();
  // Yes (the default) asks again.
  ASSERT_TRUE(s.Send("<Enter>"));
  ASSERT_TRUE(s.WaitFor(kProductPrompt)) << s.Describe();
  ASSERT_TRUE(s.Send("<Esc>"));
  ASSERT_TRUE(s.WaitFor("Enter it now?")) << s.Describe();
  ASSERT_TRUE(s.Send({"<Down>", "<Enter>"}));  // No
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
  // The frame outlives the program, so the last screen can still be examined after the exit: the
  // program ended from the question without going through the main menu.
  EXPECT_FALSE(s.frame().Contains(kMainMenu)) << s.Describe();
  EXPECT_FALSE(fs::exists(s.Path(kStateFile)));
}

// On a first start an empty name is accepted, unlike in the product form, which answers it with
// error 102.
TEST(ShellEndToEnd, FirstStartWithEmptyNameWritesStateFileAndHeader) {
  ScriptSession s;
  StartWithStateFile(&s, nullptr);
  ASSERT_TRUE(s.WaitFor(kProductPrompt)) << s.Describe();
  ASSERT_TRUE(s.Send("<Enter>"));
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  // The file is the name, CR LF and the level digit, with no line end after the digit. An empty
  // name therefore leaves the CR LF at the very front, and 2 is the level a first start begins
  // with.
  EXPECT_EQ(ReadHostFile(s.Path(kStateFile)), "\r\n2");
  // Line 1 ends with "Product under test:" and nothing after it; line 2 holds
  // the OS description and the label of level 2.
  const ScreenFrame& f = s.frame();
  // Guards the indexing below: rows[2] exists only when there are at least three rows, and a
  // failed ASSERT ends the test before it is read.
  ASSERT_GE(f.rows.size(), 3u);
  EXPECT_THAT(f.rows[1], ::testing::EndsWith("Product under test:"));
  EXPECT_THAT(f.rows[2], ::testing::StartsWith(" DOS v"));
  EXPECT_THAT(f.rows[2], ::testing::EndsWith("Log: errors"));
  LeaveProgram(&s);
}

TEST(ShellEndToEnd, HeaderShowsStateFileSettingsRightAligned) {
  struct Case {
    std::string state;
    std::string product_line;
    std::string label;
  };
  // Levels 1 and 5 share the label "Log: results", while 2 gives errors and 3 gives details. The
  // last case has no second line at all.
  const Case cases[] = {
      {"Tape Saver\r\n5", "Product under test: Tape Saver", "Log: results"},
      {"Tape Saver\r\n1", "Product under test: Tape Saver", "Log: results"},
      {"Backup Pro\r\n3", "Product under test: Backup Pro", "Log: details"},
      {"Backup Pro", "Product under test: Backup Pro", "Log: errors"},  // level stays 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // A session for each case, so that the state file one case leaves behind cannot become the
    // input of the next.
    ScriptSession s;
    StartWithStateFile(&s, &c.state);
    ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
    const ScreenFrame& f = s.frame();
    ASSERT_GE(f.rows.size(), 3u);
    // Both texts end at column 78: the rows are 79 characters long.
    EXPECT_EQ(f.rows[1], std::string(79 - c.product_line.size(), ' ') + c.product_line);
    // Row 2 begins with the OS description, which this table does not fix, so the label at its end
    // and the total length are compared instead of the whole row.
    EXPECT_THAT(f.rows[2], ::testing::EndsWith(c.label));
    EXPECT_EQ(f.rows[2].size(), 79u) << f.rows[2];
    LeaveProgram(&s);
  }
}

TEST(ShellEndToEnd, LevelMenuSetsTheLevelAndRewritesTheStateFile) {
  ScriptSession s;
  const std::string state = "Backup Pro\r\n2";
  StartWithStateFile(&s, &state);
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  ASSERT_TRUE(s.Send({"<Down>", "<Down>", "<Enter>"}));
  ASSERT_TRUE(s.WaitFor("Log Detail Level")) << s.Describe();
  ASSERT_TRUE(s.Send({"<Down>", "<Down>", "<Enter>"}));  // level 3
  // The new label in the header is the signal to read the file. The read does not wait by itself,
  // so the program must have written the file by the time this frame is shown.
  ASSERT_TRUE(s.WaitFor("Log: details")) << s.Describe();
  EXPECT_EQ(ReadHostFile(s.Path(kStateFile)), "Backup Pro\r\n3");

  // Escape leaves the level as it is, and the state file is written again.
  fs::remove(s.Path(kStateFile));
  ASSERT_TRUE(s.Send("<Enter>"));  // the bar stayed on the level item
  ASSERT_TRUE(s.WaitFor("Log Detail Level")) << s.Describe();
  ASSERT_TRUE(s.Send("<Esc>"));
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  EXPECT_TRUE(s.frame().Contains("Log: details")) << s.Describe();
  // The file was removed before the menu was opened, so finding it here proves a new write even
  // though the level did not change.
  EXPECT_EQ(ReadHostFile(s.Path(kStateFile)), "Backup Pro\r\n3");
  LeaveProgram(&s);
}

TEST(ShellEndToEnd, ProductFormRefusesAnEmptyName) {
  ScriptSession s;
  const std::string state = "Old\r\n2";
  StartWithStateFile(&s, &state);
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  fs::remove(s.Path(kStateFile));

  // Cleared and left with Escape: the old name stays and nothing is written.
  ASSERT_TRUE(s.Send({"<Down>", "<Down>", "<Down>", "<Enter>"}));
  ASSERT_TRUE(s.WaitFor(kProductPrompt)) << s.Describe();
  // One Backspace for each letter of "Old". A longer starting name would need more of them, or the
  // field would not be empty.
  ASSERT_TRUE(s.Send({"<Backspace>", "<Backspace>", "<Backspace>", "<Esc>"}));
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  EXPECT_TRUE(s.frame().Contains("Product under test: Old")) << s.Describe();
  EXPECT_FALSE(fs::exists(s.Path(kStateFile)));

  // Cleared and confirmed: error 102, then the form again.
  ASSERT_TRUE(s.Send("<Enter>"));
  ASSERT_TRUE(s.WaitFor(kProductPrompt)) << s.Describe();
  ASSERT_TRUE(s.Send({"<Backspace>", "<Backspace>", "<Backspace>", "<Enter>"}));
  ASSERT_TRUE(s.WaitFor("The product name cannot be empty.")) << s.Describe();
  EXPECT_TRUE(s.frame().Contains("error 102")) << s.Describe();
  ASSERT_TRUE(s.Send("<Enter>"));
  ASSERT_TRUE(s.WaitFor(kProductPrompt)) << s.Describe();
  // The field is empty now: even Escape is refused.
  ASSERT_TRUE(s.Send("<Esc>"));
  ASSERT_TRUE(s.WaitFor("The product name cannot be empty.")) << s.Describe();
  ASSERT_TRUE(s.Send("<Enter>"));
  ASSERT_TRUE(s.WaitFor(kProductPrompt)) << s.Describe();
  ASSERT_TRUE(s.Send({"New Name", "<Enter>"}));
  ASSERT_TRUE(s.WaitFor("Product under test: New Name")) << s.Describe();
  // Changing the name carries the level over: the 2 comes from the state file this test started
  // with.
  EXPECT_EQ(ReadHostFile(s.Path(kStateFile)), "New Name\r\n2");
  LeaveProgram(&s);
}

TEST(ShellEndToEnd, EscapeOnTheMainMenuAnsweredNoStays) {
  ScriptSession s;
  const std::string state = "Backup Pro\r\n2";
  StartWithStateFile(&s, &state);
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  ASSERT_TRUE(s.Send("<Esc>"));
  ASSERT_TRUE(s.WaitFor("Leave Kelvadex?")) << s.Describe();
  ASSERT_TRUE(s.Send({"<Down>", "<Enter>"}));  // No
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  // The menu title alone would not show that the question is gone if the menu stayed visible
  // beneath it, so the absence of the question is checked too.
  EXPECT_FALSE(s.frame().Contains("Leave Kelvadex?")) << s.Describe();
  // Escape answered Yes ends the program.
  ASSERT_TRUE(s.Send("<Esc>"));
  ASSERT_TRUE(s.WaitFor("Leave Kelvadex?")) << s.Describe();
  ASSERT_TRUE(s.Send("<Enter>"));
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
}

TEST(ShellEndToEnd, LocalTargetOffersNoServerTests) {
  ScriptSession s;
  const std::string state = "Backup Pro\r\n2";
  StartWithStateFile(&s, &state);
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  ASSERT_TRUE(s.Send({"<Down>", "<Enter>"}));
  ASSERT_TRUE(s.WaitFor("File server tests need a file server drive")) << s.Describe();
  ASSERT_TRUE(s.Send("<Enter>"));
  // The refusal comes back to the menu with the bar off the first item, which is why the next keys
  // begin with Home.
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  // The first item opens the local category list with the two test file
  // categories.
  ASSERT_TRUE(s.Send({"<Home>", "<Enter>"}));
  ASSERT_TRUE(s.WaitFor("Test Categories: Local Drive")) << s.Describe();
  EXPECT_TRUE(s.frame().Contains("Additional test files")) << s.Describe();
  EXPECT_FALSE(s.frame().Contains("Open files")) << s.Describe();
  // Rows count from 0, so this is the 25th line of the screen, where the keys are named.
  EXPECT_THAT(s.frame().rows[24], HasSubstr("Space Mark")) << s.Describe();
  ASSERT_TRUE(s.Send("<Esc>"));  // no run: back to the main menu
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  LeaveProgram(&s);
}

TEST(ShellEndToEnd, ExitKeyEndsTheProgramWithStatusZero) {
  ScriptSession s;
  const std::string state = "Backup Pro\r\n2";
  StartWithStateFile(&s, &state);
  ASSERT_TRUE(s.WaitFor(kMainMenu)) << s.Describe();
  // A copy of the text, taken before the key is sent: frame() moves on with each new frame, and
  // the comparison below needs the screen as it was.
  const std::string menu = s.frame().Text();
  ASSERT_TRUE(s.Send("<Alt-F10>"));
  ASSERT_TRUE(s.WaitFor("Do you want to end the program now?")) << s.Describe();
  // Here No has the focus, whereas the question on leaving the main menu defaults to Yes; Enter
  // alone therefore cancels, and Yes takes an Up first.
  EXPECT_EQ(s.frame().FocusText(), "No");
  ASSERT_TRUE(s.Send("<Enter>"));  // No: back where the operator was
  // Takes the next frame instead of waiting for a text, since the whole screen is then compared
  // with the saved one.
  ASSERT_TRUE(s.NextFrame()) << s.Describe();
  EXPECT_EQ(s.frame().Text(), menu);
  ASSERT_TRUE(s.Send({"<Alt-F10>", "<Up>", "<Enter>"}));  // Yes
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
  EXPECT_TRUE(s.frame().exiting);
}

// A copy of the program in its own directory, with the chosen message, help
// and index files beside it in NLS/ENGLISH.
class ProgramCopy {
 public:
  // The copy lives inside the session's directory, so each test creates the session first. It must
  // also be made before Start, and once per session, because copy_file throws when the target
  // already exists.
  ProgramCopy(const ScriptSession& s, const std::vector<std::string>& nls_files)
      : dir_(s.Path("prog")) {
    // copy_file does not create directories, so the deepest one is made first; that also creates
    // the parent the program itself is copied into.
    fs::create_directories(dir_ + "/NLS/ENGLISH");
    fs::copy_file(Program(), path());
    const std::string nls = ScriptSession::BuildPath("bin/NLS/ENGLISH/");
    for (const std::string& f : nls_files) fs::copy_file(nls + f, dir_ + "/NLS/ENGLISH/" + f);
  }
  std::string path() const { return dir_ + "/kelvadex"; }
  std::string Nls(const std::string& f) const { return dir_ + "/NLS/ENGLISH/" + f; }

 private:
  std::string dir_;
};

// All the files a copy needs except KELVADEX.MSG, so a test that uses the list unchanged gets the
// missing message file, and one that adds it gets a full set.
const std::vector<std::string> kToolkitFiles = {"VORTELIX.MSG", "VORTELIX.IDX", "VORTELIX.HEP",
                                                "KELVADEX.HEP"};

TEST(ShellEndToEnd, MissingProgramMessageFilePrintsText999AndEndsWithZero) {
  ScriptSession s;
  ProgramCopy copy(s, kToolkitFiles);
  ASSERT_TRUE(s.Start(copy.path()));
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
  // Compared whole, not by substring: nothing else may be printed, neither a screen before the
  // text nor a second message after it.
  EXPECT_EQ(s.Output(),
            "\nKelvadex-1.00-999: The message file for this utility (Kelvadex.Msg)\r\n"
            "cannot be found.\n");
}

TEST(ShellEndToEnd, ProgramMessageFileOfAnotherVersionPrintsText998AndEndsWithZero) {
  ScriptSession s;
  std::vector<std::string> files = kToolkitFiles;
  files.push_back("KELVADEX.MSG");
  ProgramCopy copy(s, files);
  std::string msg = ReadHostFile(copy.Nls("KELVADEX.MSG"));
  const size_t at = msg.find("Version 1.00");
  // Without this a text that is not found would make replace throw instead of failing with a clear
  // message.
  ASSERT_NE(at, std::string::npos);
  // 12 is the length of "Version 1.00", and the new text is just as long, so the rest of the file
  // keeps its offsets and the version is the sole difference.
  msg.replace(at, 12, "Version 1.01");
  WriteHostFile(copy.Nls("KELVADEX.MSG"), msg);
  ASSERT_TRUE(s.Start(copy.path()));
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
  EXPECT_EQ(s.Output(),
            "\nKelvadex-1.00-998:\nThe message file found for this utility (Kelvadex.Msg) is an "
            "incorrect version.\r\nThe correct version is 1.00.\r\n"
            "See your network supervisor for assistance.\n");
  EXPECT_FALSE(fs::exists(s.Path(kStateFile)));
}

TEST(ShellEndToEnd, MissingToolkitMessageFileEndsTheStartWithStatusOne) {
  ScriptSession s;
  // Written out because kToolkitFiles contains VORTELIX.MSG, the one file that has to be absent
  // here.
  ProgramCopy copy(s, {"KELVADEX.MSG", "VORTELIX.IDX", "VORTELIX.HEP", "KELVADEX.HEP"});
  ASSERT_TRUE(s.Start(copy.path()));
  // A missing toolkit message file gives status 1, while a missing or mismatched KELVADEX.MSG ends
  // with 0; a caller of the program sees the two differently.
  EXPECT_EQ(s.WaitExit(), 1) << s.Describe();
  EXPECT_THAT(
      s.Output(),
      HasSubstr("\r\nVORTELIX-4.00-999: The message file VORTELIX.MSG cannot be found.\r\n"));
  EXPECT_THAT(s.Output(),
              HasSubstr("\r\nProgram initialization failure - Execution terminated.\r\n"));
  EXPECT_FALSE(fs::exists(s.Path(kStateFile)));
}

}  // namespace
