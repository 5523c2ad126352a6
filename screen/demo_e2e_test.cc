// The screen services end to end: the demo program under the script driver
// (through the test harness) and under the terminal driver in tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"

namespace screen {

namespace {

using testsupport::ScriptSession;

// The program is taken from the build tree, so the tests need it built beforehand.
std::string Demo() { return ScriptSession::BuildPath("bin/screendemo"); }

// Goes through the exit question twice over: Alt-F10 answered No must change nothing, and the
// menu's last item must then end the program normally.
TEST(ScreenDemo, ExitKeyAnsweredNoKeepsTheMenuAndLeaveEndsWithStatusZero) {
  ScriptSession s;
  ASSERT_TRUE(s.Start(Demo()));
  ASSERT_TRUE(s.WaitFor("Demonstration")) << s.Describe();
  // Keeps the whole menu screen, so that the frame after the refused question can be compared with
  // it row by row.
  const std::string menu = s.frame().Text();
  EXPECT_EQ(s.frame().FocusText(), "Message box");
  s.Send("<Alt-F10>");
  ASSERT_TRUE(s.WaitFor("Do you want to end the program now?")) << s.Describe();
  // The bar starts on No, so a bare Enter declines to end the program.
  EXPECT_EQ(s.frame().FocusText(), "No");
  s.Send("<Enter>");
  ASSERT_TRUE(s.NextFrame()) << s.Describe();
  // Comparing the full text, not just the title, shows that closing the question brings back
  // everything it covered.
  EXPECT_EQ(s.frame().Text(), menu);
  s.Send({"<End>", "<Enter>"});
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
  // After the exit, the session's current frame is the exit frame; its status must agree with that
  // of the process.
  EXPECT_TRUE(s.frame().exiting);
  EXPECT_EQ(s.frame().status, 0);
}

TEST(ScreenDemo, ExitKeyAnsweredYesRunsTheHookAndEndsWithStatusZero) {
  ScriptSession s;
  ASSERT_TRUE(s.Start(Demo()));
  ASSERT_TRUE(s.WaitFor("Demonstration")) << s.Describe();
  // Up moves the bar from the preselected No to Yes. The three keys go out together, without
  // waiting for the question to be shown.
  s.Send({"<Alt-F10>", "<Up>", "<Enter>"});
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
  // The number after "exit hook" is the status: 0 here, and 1 in the fatal error test.
  EXPECT_NE(s.Output().find("exit hook 0"), std::string::npos) << s.Output();
}

TEST(ScreenDemo, FatalErrorBoxEndsWithStatusOneAfterAKey) {
  ScriptSession s;
  ASSERT_TRUE(s.Start(Demo()));
  ASSERT_TRUE(s.WaitFor("Demonstration")) << s.Describe();
  // End goes to the last item, which leaves the program, and Up to the one before it, which raises
  // the fatal error.
  s.Send({"<End>", "<Up>", "<Enter>"});
  ASSERT_TRUE(s.WaitFor("This error ends the program.")) << s.Describe();
  EXPECT_TRUE(s.frame().Contains("A fatal error: the demonstration ends."));
  // The error box waits for a key before the program ends, so without this Enter the wait for the
  // exit would not see status 1.
  s.Send("<Enter>");
  EXPECT_EQ(s.WaitExit(), 1) << s.Describe();
  EXPECT_EQ(s.frame().status, 1);
  EXPECT_NE(s.Output().find("exit hook 1"), std::string::npos) << s.Output();
}

TEST(ScreenDemo, EndOfKeyInputEndsWithStatusTwoAfterALastFrame) {
  ScriptSession s;
  ASSERT_TRUE(s.Start(Demo()));
  ASSERT_TRUE(s.WaitFor("Demonstration")) << s.Describe();
  // Ends the key stream while the menu waits for a key. The program must treat this as the end of
  // input and finish with status 2, apart from 0 for a normal end and 1 for a fatal error.
  s.CloseKeys();
  EXPECT_EQ(s.WaitExit(), 2) << s.Describe();
  EXPECT_TRUE(s.frame().exiting);
  EXPECT_EQ(s.frame().status, 2);
  // The exit frame still shows the menu that was waiting when the keys ran out.
  EXPECT_TRUE(s.frame().Contains("Demonstration"));
}

TEST(ScreenDemo, CommandRunsBetweenFramesWhileTheProgramWaits) {
  ScriptSession s;
  ASSERT_TRUE(s.Start(Demo()));
  ASSERT_TRUE(s.WaitFor("Demonstration")) << s.Describe();
  s.Send("<Enter>");
  ASSERT_TRUE(s.WaitFor("This is a message box.")) << s.Describe();
  // The message box is open and the program is blocked on a key while the command runs. The
  // relative name made.txt is then found under the session's own directory.
  EXPECT_EQ(s.RunCommand("echo made > made.txt"), 0);
  EXPECT_EQ(testsupport::ReadHostFile(s.Path("made.txt")), "made\n");
  // The first Enter closes the message box; End and the second Enter leave through the menu's last
  // item.
  s.Send({"<Enter>", "<End>", "<Enter>"});
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
}

TEST(ScreenDemo, TypedTextLinesAndTheEditFieldCursor) {
  ScriptSession s;
  ASSERT_TRUE(s.Start(Demo()));
  ASSERT_TRUE(s.WaitFor("Demonstration")) << s.Describe();
  // Two steps down from the first item reach the third, which opens the edit field.
  s.Send({"<Down>", "<Down>", "<Enter>"});
  ASSERT_TRUE(s.WaitFor("Type a name:")) << s.Describe();
  // An edit field shows a cursor and no highlighted bar, so exactly one of the two flags is set.
  EXPECT_TRUE(s.frame().has_cursor);
  EXPECT_FALSE(s.frame().has_focus);
  // The Backspaces take out the text the field starts with. Anything left of it would appear in
  // the result, which must be exactly "tape 7", typed as six separate characters.
  s.Send({"<Backspace>", "<Backspace>", "<Backspace>", "<Backspace>", "tape 7", "<Enter>"});
  ASSERT_TRUE(s.WaitFor("Edit result 5, text \"tape 7\".")) << s.Describe();
  s.Send({"<Enter>", "<End>", "<Enter>"});
  EXPECT_EQ(s.WaitExit(), 0) << s.Describe();
}

TEST(ScreenDemo, StreamsNamedInTheDriverFile) {
  ScriptSession s;
  testsupport::WriteHostFile(s.Path("keys.txt"), "<Down>\n<Enter>\n<Esc>\n");
  // Naming both streams takes the place of descriptors 3 and 4, so this test reads keys and frames
  // from files and not through the session. The driver file must be written before the program
  // starts.
  testsupport::WriteHostFile(s.Path("IBM_PC_RUN.OVL"),
                             "driver = script\nkeys = " + s.Path("keys.txt") +
                                 "\nscreen = " + s.Path("frames.txt") + "\n");
  ASSERT_TRUE(s.Start(Demo()));
  // The Yes/No question is left with Escape, then the menu waits again and
  // the key file has ended.
  EXPECT_EQ(s.WaitExit(), 2) << s.Output();
  // The frames are read only after the exit, when the program has finished writing them.
  const std::string frames = testsupport::ReadHostFile(s.Path("frames.txt"));
  EXPECT_NE(frames.find("=== screen 1 wait\n"), std::string::npos) << frames;
  EXPECT_NE(frames.find("Do you like this demonstration?"), std::string::npos);
  EXPECT_NE(frames.find("The answer was -1."), std::string::npos);
  // Matches the end of the exit frame's heading, whatever the frame's number is.
  EXPECT_NE(frames.find(" exit 2\n"), std::string::npos);
}

// A driver file can name any file as the frame stream: an existing file that
// is neither a pipe nor a terminal is not emptied unless the driver file says
// screen-mode = replace.
TEST(ScreenDemo, AnExistingFrameFileIsReplacedOnlyWhenTheDriverFileSaysSo) {
  // Each case gives the line added to the driver file, the expected exit status, and whether the
  // old contents of the frame file must survive.
  struct Case {
    const char* mode_line;
    int status;
    bool kept;
  } cases[] = {
      {"", 1, true},
      {"screen-mode = replace\n", 0, false},  // Escape leaves the demonstration
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode_line);
    ScriptSession s;
    testsupport::WriteHostFile(s.Path("keys.txt"), "<Esc>\n");
    testsupport::WriteHostFile(s.Path("notes.txt"), "the operator's notes\n");
    testsupport::WriteHostFile(s.Path("IBM_PC_RUN.OVL"),
                               "driver = script\nkeys = " + s.Path("keys.txt") + "\nscreen = " +
                                   s.Path("notes.txt") + "\n" + c.mode_line);
    ASSERT_TRUE(s.Start(Demo()));
    // A refused frame file fails the start with status 1. With replacement allowed the menu runs,
    // and its one key, Escape, ends it with 0.
    EXPECT_EQ(s.WaitExit(), c.status) << s.Output();
    const std::string after = testsupport::ReadHostFile(s.Path("notes.txt"));
    if (c.kept) {
      EXPECT_EQ(after, "the operator's notes\n");
      EXPECT_NE(s.Output().find("it is not overwritten unless the driver file says "
                                "screen-mode = replace"),
                std::string::npos)
          << s.Output();
    } else {
      // The first frame must be there and the old text gone, which shows that the file was emptied
      // and not added to.
      EXPECT_NE(after.find("=== screen 1 wait\n"), std::string::npos) << after;
      EXPECT_EQ(after.find("the operator's notes"), std::string::npos);
    }
  }
}

TEST(ScreenDemo, StartFailuresPrintTheReasonAndTheClosingLine) {
  struct Case {
    const char* name;
    std::string driver_file;  // "" = none in the workstation (the shipped one is used)
    bool without_data;        // run a copy of the program away from its data
    std::string expected;
  } cases[] = {
      {"unknown driver", "driver = bogus\n", false, "the driver \"bogus\" is not known"},
      {"bad driver file line", "driver script\n", false, "line 1 is not of the form key = value"},
      {"missing key stream", "driver = script\nkeys = /nonexistent/keys\n", false,
       "the script stream /nonexistent/keys cannot be opened"},
      {"curses without a terminal", "driver = curses\n", false,
       "standard input and output must be a terminal"},
      {"message file missing", "driver = script\n", true,
       "VORTELIX-4.00-999: The message file VORTELIX.MSG cannot be found."},
  };
  for (const Case& c : cases) {
    ScriptSession s;
    testsupport::WriteHostFile(s.Path("IBM_PC_RUN.OVL"), c.driver_file);
    std::string program = Demo();
    // Only the program file is copied, into a directory of its own, so the message file that lies
    // with the original is out of its reach.
    if (c.without_data) {
      std::filesystem::create_directories(s.Path("alone"));
      std::filesystem::copy_file(Demo(), s.Path("alone/screendemo"));
      std::filesystem::permissions(s.Path("alone/screendemo"), std::filesystem::perms::owner_all);
      program = s.Path("alone/screendemo");
    }
    // Starting the process succeeds even in these cases; the failure shows only in its exit status
    // and output.
    ASSERT_TRUE(s.Start(program)) << c.name;
    EXPECT_EQ(s.WaitExit(), 1) << c.name << "\n" << s.Output();
    EXPECT_NE(s.Output().find(c.expected), std::string::npos) << c.name << "\n" << s.Output();
    // Whatever the reason, the same closing line must follow, set off by carriage return and line
    // feed.
    EXPECT_NE(s.Output().find("\r\nProgram initialization failure - Execution terminated.\r\n"),
              std::string::npos)
        << c.name;
  }
}

// ---- The terminal driver in tmux.

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Returns the standard output of a shell command. A command that cannot be started gives an empty
// string, the same as one that prints nothing.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs a tmux server of its own for one test. The process id in the socket name keeps it apart
// from the user's sessions and from other test processes, and the destructor kills the server with
// whatever still runs in it.
class Tmux {
 public:
  Tmux() : socket_("kxscreen" + std::to_string(getpid())) {}
  ~Tmux() { Run("kill-server >/dev/null 2>&1"); }
  // The arguments pass through the shell, so callers must quote them for it. The result is that of
  // std::system, 0 for success.
  int Run(const std::string& args) const {
    return std::system(("tmux -L " + socket_ + " " + args).c_str());
  }
  // Gives the visible pane as plain text, or an empty string while the session does not exist,
  // because the error message is discarded.
  std::string Pane() const { return Capture("tmux -L " + socket_ + " capture-pane -p -t demo 2>/dev/null"); }
  bool Alive() const { return Run("has-session -t demo >/dev/null 2>&1") == 0; }
  // Waits until the pane shows `text`.
  bool WaitFor(const std::string& text) const {
    // Looks up to 100 times with 100 ms between, so it gives up after ten seconds plus the time
    // the tmux calls take.
    for (int i = 0; i < 100; ++i) {
      if (Pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string socket_;
};

TEST(ScreenDemoTerminal, StartsShowsTheTopAreaFollowsResizesAndLeaves) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: the terminal smoke test is skipped";
  testsupport::TempDir dir;
  testsupport::WriteHostFile(dir.Sub("IBM_PC_RUN.OVL"), "driver = curses\n");
  Tmux tmux;
  // The program starts in the temporary directory, where it finds the driver file. The escaped
  // dollar sign keeps the outer shell from expanding the status, so the shell in the pane prints
  // the program's own. The final sleep keeps the pane open long enough to read it.
  ASSERT_EQ(tmux.Run("new-session -d -s demo -x 100 -y 30 \"cd '" + dir.path() + "' && TERM=xterm-256color '" +
                     Demo() + "'; echo status=\\$?; sleep 30\""),
            0);
  ASSERT_TRUE(tmux.WaitFor("Screen Demo   Screen services 4.01")) << tmux.Pane();
  EXPECT_NE(tmux.Pane().find("Demonstration"), std::string::npos) << tmux.Pane();
  // The double line shows that the frame is drawn in Unicode and not in its ASCII form.
  EXPECT_NE(tmux.Pane().find("║  Message box"), std::string::npos) << tmux.Pane();
  // Shrunk below 80 x 25 it asks for room; given room again it shows the menu.
  tmux.Run("resize-window -t demo -x 70 -y 20");
  EXPECT_TRUE(tmux.WaitFor("Please enlarge the terminal")) << tmux.Pane();
  tmux.Run("resize-window -t demo -x 100 -y 30");
  EXPECT_TRUE(tmux.WaitFor("║  Message box")) << tmux.Pane();
  tmux.Run("send-keys -t demo End");
  // Gives the program time to take End before Enter follows; no text on the screen is waited for
  // in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tmux.Run("send-keys -t demo Enter");
  EXPECT_TRUE(tmux.WaitFor("status=0")) << tmux.Pane();
}

TEST(ScreenDemoTerminal, TerminalBelowEightyByTwentyFiveIsRefused) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: the terminal smoke test is skipped";
  testsupport::TempDir dir;
  testsupport::WriteHostFile(dir.Sub("IBM_PC_RUN.OVL"), "driver = curses\n");
  Tmux tmux;
  // Here the terminal is too small from the start, which ends the program with status 1, whereas
  // shrinking it later only brings up a request for more room.
  ASSERT_EQ(tmux.Run("new-session -d -s demo -x 70 -y 20 \"cd '" + dir.path() + "' && '" + Demo() +
                     "'; echo status=\\$?; sleep 30\""),
            0);
  ASSERT_TRUE(tmux.WaitFor("status=1")) << tmux.Pane();
  // The reason must still be readable in the pane after the program has ended.
  EXPECT_NE(tmux.Pane().find("at least 25 lines and 80 columns"), std::string::npos) << tmux.Pane();
}

}  // namespace

}  // namespace screen
