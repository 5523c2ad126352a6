// How a whole run ends: kelvadex under the script driver, on a local target
// and on a file server target, ended each way a run can end. Every way
// writes its closing line right before the run log's trailer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/message_texts.h"
#include "tests/support/products.h"
#include "tests/support/script_session.h"
#include "tests/support/server_target.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LogMatches;
using testsupport::MessageTexts;
using testsupport::ReadHostFile;
using testsupport::ScriptSession;
using testsupport::TempDir;
using testsupport::WriteHostFile;

const MessageTexts& T() { return testsupport::Texts(); }

using testsupport::kTarXattrs;
constexpr char kProduct[] = "Product X";
constexpr char kExitQuestion[] = "Do you want to end the program now?";

// One target of a run, as the ways of ending see it.
class Target {
 public:
  virtual ~Target() = default;
  virtual ScriptSession& s() = 0;
  // Starts the program and opens the target's category list.
  virtual void OpenCategoryList() = 0;
  // The host path of `relative` below the target drive's root.
  virtual std::string Host(const std::string& relative) const = 0;
  // The test directory as the program's texts name it: drive, "\" and the
  // test root path ("C:", "\", "K1"; on a server "", "", "SYS:K1").
  virtual std::vector<std::string> Where() const = 0;
  // The test definition file the program reads first (its current
  // directory), by its host path.
  virtual std::string DefinitionFile() const = 0;
  // Ends the file server (a server target only).
  virtual void StopServer() {}
  virtual bool IsServer() const = 0;

  std::string Log() const {
    std::string log = ReadHostFile(Host(T()(114)));
    std::erase(log, '\r');
    return log;
  }
  // Runs a product's command in the host directory of the drive's root.
  void RunProduct(const std::string& command) {
    const std::string line = "cd '" + Host("") + "' && " + command;
    ASSERT_EQ(s().RunCommand(line), 0) << line;
  }
  std::string TarFile() const { return archive_.Sub("k1.tar"); }

 private:
  TempDir archive_;
};

// What the program does after a way of ending: it ends with `status`, or
// (status -1) the run ends and the program stays.
struct Ending {
  int closing;                                   // the closing line's message
  std::function<std::vector<std::optional<std::string>>(const Target&)> args;
  int status = -1;
};

struct Way {
  const char* name;
  bool server_only;
  // Before the program starts (nullptr: nothing).
  std::function<void(Target&)> before;
  // From the category list with the test files marked: ends the run its way.
  std::function<void(Target&)> drive;
  Ending ending;
  // Further checks of the run log and the test tree.
  std::function<void(Target&, const std::string& log)> check;
};

// Step texts of the closing lines: a phase, with the category in the checks.
std::string Phase(int phase) { return T()(phase); }
std::string Checking(int phase) { return T()(phase) + " (" + T()(27) + ")"; }

void Wait(Target& t, int message) {
  ASSERT_TRUE(t.s().WaitFor(T().Lead(message), 120000)) << t.s().Describe() << t.Log();
}
void Send(Target& t, std::initializer_list<std::string> keys) {
  ASSERT_TRUE(t.s().Send(keys)) << t.s().Describe();
}
// Reads frames until one shows the lead of one of `messages`; returns that
// message, or 0 when none came.
int FirstOf(Target& t, std::initializer_list<int> messages) {
  for (;;) {
    for (int message : messages) {
      if (t.s().frame().Contains(T().Lead(message))) return message;
    }
    if (!t.s().NextFrame(120000)) return 0;
  }
}
// The test directory K1, then up to the backup box.
void ToBackupBox(Target& t) {
  Send(t, {"K1", "<Enter>"});
  Wait(t, 142);
}
void BackUpWithTar(Target& t) {
  t.RunProduct(std::string(kTarXattrs) + " --sparse -cpf " + t.TarFile() + " K1");
}
// The test tree is there (not emptied).
bool TreeInPlace(const Target& t) {
  return fs::is_directory(t.Host("K1")) && !fs::is_empty(t.Host("K1"));
}
// Escape after the first entry of the build: the key before it is taken by
// the first look for an Escape, the Escape by the second.
void EscapeDuringTheBuild(Target& t) { Send(t, {"K1", "<Enter>", "x", "<Esc>"}); }

const Way kWays[] = {
    {"Passed", false, nullptr,
     [](Target& t) {
       ToBackupBox(t);
       BackUpWithTar(t);
       Send(t, {"<Enter>"});
       Wait(t, 143);
       t.RunProduct(std::string(kTarXattrs) + " -xpf " + t.TarFile());
       Send(t, {"<Enter>"});
       Wait(t, 147);
       Send(t, {"<Enter>"});
     },
     {730, [](const Target&) { return std::vector<std::optional<std::string>>{}; }},
     [](Target& t, const std::string&) { EXPECT_FALSE(fs::exists(t.Host("K1"))); }},
    {"FailedWithTheDifferenceCounts", false, nullptr,
     [](Target& t) {
       ToBackupBox(t);
       Send(t, {"<Enter>"});
       Wait(t, 143);
       Send(t, {"<Enter>"});  // nothing restored: every item is missing
       Wait(t, 145);
       Send(t, {"<Enter>"});  // No: go on
       Wait(t, 454);
       Send(t, {"<Enter>"});  // keep the (empty) restored tree
       Wait(t, 176);
       Send(t, {"<Enter>"});
     },
     {731,
      [](const Target&) {
        return std::vector<std::optional<std::string>>{std::nullopt, "0", "0", std::nullopt};
      }},
     [](Target&, const std::string& log) {
       // The counts are the summary block's: every difference after the restore.
       const auto all = testsupport::SummaryRow(log, 405);
       EXPECT_EQ(all[0], 0) << log;
       EXPECT_GT(all[2], 0) << log;
       EXPECT_TRUE(LogMatches(log, T().Pattern(731, {std::to_string(all[2]), "0", "0",
                                                     std::to_string(all[2])})))
           << log;
     }},
    {"StoppedAtAQuestion", false, nullptr,
     [](Target& t) {
       ToBackupBox(t);
       Send(t, {"<Enter>"});
       Wait(t, 143);
       Send(t, {"<Enter>"});
       Wait(t, 145);
       Send(t, {"<Home>", "<Enter>"});  // Yes: stop here
     },
     {732,
      [](const Target&) {
        return std::vector<std::optional<std::string>>{Checking(424), std::nullopt};
      }},
     [](Target&, const std::string& log) {
       EXPECT_FALSE(LogMatches(log, T().Pattern(732, {Checking(424), "0"}))) << log;
     }},
    {"AbortedWithEscapeDuringACheck", false, nullptr,
     [](Target& t) {
       ToBackupBox(t);
       Send(t, {"<Enter>", "<Esc>"});  // the check after the backup takes the Escape
     },
     {733, [](const Target&) { return std::vector<std::optional<std::string>>{Checking(422)}; }},
     [](Target& t, const std::string&) { EXPECT_TRUE(TreeInPlace(t)); }},
    {"AbortedWithEscapeAtTheBackupBox", false, nullptr,
     [](Target& t) {
       ToBackupBox(t);
       Send(t, {"<Esc>"});
       Wait(t, 144);
       Send(t, {"<Home>", "<Enter>"});  // Yes: abort
     },
     {733, [](const Target&) { return std::vector<std::optional<std::string>>{Phase(421)}; }},
     [](Target& t, const std::string&) { EXPECT_TRUE(TreeInPlace(t)); }},
    {"AbortedDuringTheBuildEmptiesThePartialTreeByDefault", false, nullptr,
     [](Target& t) {
       EscapeDuringTheBuild(t);
       Wait(t, 739);
       EXPECT_TRUE(t.s().frame().Contains(T().Lead(739))) << t.s().Describe();
       EXPECT_FALSE(fs::is_empty(t.Host("K1")));  // the partial tree, while asked
       Send(t, {"<Enter>"});
       Wait(t, 740);
       Send(t, {"<Enter>"});  // Yes, the default
     },
     {733, [](const Target&) { return std::vector<std::optional<std::string>>{Checking(420)}; }},
     [](Target& t, const std::string& log) {
       const std::vector<std::string> w = t.Where();
       EXPECT_TRUE(LogMatches(log, T().Pattern(741, {w[0], w[1], w[2]}))) << log;
       EXPECT_TRUE(fs::is_directory(t.Host("K1")));
       EXPECT_TRUE(fs::is_empty(t.Host("K1")));
     }},
    {"AbortedDuringTheBuildKeepsThePartialTreeOnNo", false, nullptr,
     [](Target& t) {
       EscapeDuringTheBuild(t);
       Wait(t, 739);
       Send(t, {"<Enter>"});
       Wait(t, 740);
       Send(t, {"<Down>", "<Enter>"});  // No
     },
     {733, [](const Target&) { return std::vector<std::optional<std::string>>{Checking(420)}; }},
     [](Target& t, const std::string& log) {
       const std::vector<std::string> w = t.Where();
       EXPECT_TRUE(LogMatches(log, T().Pattern(742, {w[0], w[1], w[2]}))) << log;
       EXPECT_FALSE(fs::is_empty(t.Host("K1")));
     }},
    {"EndedWithTheExitKeyLeavesTheTree", false, nullptr,
     [](Target& t) {
       ToBackupBox(t);
       Send(t, {"<Alt-F10>"});
       ASSERT_TRUE(t.s().WaitFor(kExitQuestion)) << t.s().Describe();
       Send(t, {"<Home>", "<Enter>"});  // Yes
     },
     {734,
      [](const Target& t) {
        const std::vector<std::string> w = t.Where();
        return std::vector<std::optional<std::string>>{Phase(421), w[0], w[1], w[2]};
      },
      0},
     [](Target& t, const std::string&) { EXPECT_TRUE(TreeInPlace(t)); }},
    {"EndedByAFatalErrorNamesIt", false,
     // A definition file in the current directory, where the program looks
     // first, without the category's section: the build cannot start (error
     // 56, fatal).
     [](Target& t) { WriteHostFile(t.DefinitionFile(), "; no sections\n"); },
     [](Target& t) {
       Send(t, {"K1", "<Enter>"});
       ASSERT_TRUE(t.s().WaitFor("is missing from the test definition file", 120000))
           << t.s().Describe();
       Send(t, {"<Enter>"});
     },
     {735,
      [](const Target&) {
        return std::vector<std::optional<std::string>>{Checking(420), std::nullopt};
      },
      1},
     [](Target&, const std::string& log) {
       // The line names the error: its number and its text.
       const size_t at = testsupport::LogFind(log, T().Pattern(735, {Checking(420)}));
       ASSERT_NE(at, std::string::npos) << log;
       const std::string line = log.substr(at, log.find('\n', at) - at);
       EXPECT_TRUE(LogMatches(line, "56: " + T().Pattern(56, {T()(183)}))) << line;
     }},
    {"EndedByTheEndOfKeyInput", false, nullptr,
     [](Target& t) {
       ToBackupBox(t);
       t.s().CloseKeys();
     },
     {738, [](const Target&) { return std::vector<std::optional<std::string>>{Phase(421)}; }, 2},
     [](Target& t, const std::string&) { EXPECT_TRUE(TreeInPlace(t)); }},
    {"EndedByALostServerConnection", true, nullptr,
     [](Target& t) {
       ToBackupBox(t);
       t.StopServer();
       Send(t, {"<Enter>"});
       // The first box names the lost connection: the run log on that
       // server cannot take the next line either, and box 743 says so, so
       // no box of the run log's failure (710) comes before it or after it.
       // No question follows a lost connection: the run ends, and says why.
       ASSERT_EQ(FirstOf(t, {710, 145, 743}), 743) << t.s().Describe();
       EXPECT_TRUE(t.s().frame().Contains("FS1")) << t.s().Describe();
       Send(t, {"<Enter>"});
       // The program goes on without the server, and can be left.
       while (!t.s().frame().Contains("Main Menu")) {
         ASSERT_FALSE(t.s().frame().Contains(T().Lead(710))) << t.s().Describe();
         ASSERT_TRUE(t.s().NextFrame(120000)) << t.s().Describe();
       }
       Send(t, {"<Esc>"});
       ASSERT_TRUE(t.s().WaitFor("Leave Kelvadex?")) << t.s().Describe();
       Send(t, {"<Enter>"});
     },
     {736,
      [](const Target&) {
        return std::vector<std::optional<std::string>>{"FS1", Checking(422)};
      },
      0},
     [](Target&, const std::string& log) {
       // The run log on the server holds every line up to the loss (the
       // check of the new tree), nothing after it.
       EXPECT_TRUE(LogMatches(log, T().Pattern(44, {T()(27)}))) << log;
       EXPECT_FALSE(LogMatches(log, T().Pattern(262))) << log;
     }},
};

std::string WayName(const ::testing::TestParamInfo<Way>& i) { return i.param.name; }
void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

// Drives the way on the target and checks the closing line: once, the last
// line before the trailer.
void EndTheRun(Target& t, const Way& way) {
  if (way.before) way.before(t);
  t.OpenCategoryList();
  Send(t, {"<Space>", "<Enter>"});  // the test files
  Wait(t, 214);
  way.drive(t);
  if (::testing::Test::HasFatalFailure()) return;
  if (way.ending.status >= 0) {
    EXPECT_EQ(t.s().WaitExit(), way.ending.status) << t.s().Describe();
  } else {
    // The run is over: the category list (after an abort) or the main menu
    // is back.
    const std::string list = t.IsServer() ? T()(174) : T()(34);
    while (!t.s().frame().Contains(list) && !t.s().frame().Contains("Main Menu")) {
      ASSERT_TRUE(t.s().NextFrame(120000)) << t.s().Describe();
    }
  }
  const std::string log = t.Log();
  if (way.ending.closing == 736) {
    // The run log is on the server that went away: the closing line is
    // logged, and its text shown in the error box (checked above), but the
    // file cannot take it.
    way.check(t, log);
    return;
  }
  const std::string closing = T().Pattern(way.ending.closing, way.ending.args(t));
  EXPECT_TRUE(LogMatches(log, closing + "\n" + T().Pattern(111) + "  [^\n]*$")) << closing << "\n" << log;
  for (int other = 730; other <= 738; ++other) {
    if (other == way.ending.closing) continue;
    EXPECT_FALSE(LogMatches(log, T().Pattern(other))) << other << "\n" << log;
  }
  if (way.check) way.check(t, log);
}

// ---------------------------------------------------------------------------
// A local target: the workstation directory is drive C:, the test root C:\K1.

class LocalRunEnding : public ::testing::TestWithParam<Way>, public Target {
 protected:
  void SetUp() override {
    ASSERT_FALSE(T()(730).empty()) << "KX_SOURCE_DIR does not lead to the message sources";
    const std::string bin = ScriptSession::BuildPath("bin");
    const char* path = std::getenv("PATH");
    s_.SetEnv("PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    WriteHostFile(s_.Path(T()(101)), std::string(kProduct) + "\r\n2");
  }
  ScriptSession& s() override { return s_; }
  void OpenCategoryList() override {
    ASSERT_TRUE(s_.Start(ScriptSession::BuildPath("bin/kelvadex"))) << s_.Describe();
    ASSERT_TRUE(s_.WaitFor("Main Menu")) << s_.Describe();
    ASSERT_TRUE(s_.Send("<Enter>"));
    ASSERT_TRUE(s_.WaitFor(T()(34))) << s_.Describe();
  }
  std::string Host(const std::string& relative) const override { return s_.Path(relative); }
  std::vector<std::string> Where() const override { return {"C:", "\\", "K1"}; }
  std::string DefinitionFile() const override { return s_.Path(T()(332)); }
  bool IsServer() const override { return false; }

  ScriptSession s_;
};

TEST_P(LocalRunEnding, WritesItsClosingLineBeforeTheTrailer) { EndTheRun(*this, GetParam()); }

// The ways that apply to a local target.
std::vector<Way> LocalWays() {
  std::vector<Way> ways;
  for (const Way& way : kWays) {
    if (!way.server_only) ways.push_back(way);
  }
  return ways;
}
INSTANTIATE_TEST_SUITE_P(Ways, LocalRunEnding, ::testing::ValuesIn(LocalWays()), WayName);

// ---------------------------------------------------------------------------
// A file server target: drive F: is FS1/SYS:, the test root SYS:K1.

class ServerRunEnding : public testsupport::ServerTargetTest,
                        public ::testing::WithParamInterface<Way>,
                        public Target {
 protected:
  ServerRunEnding() : ServerTargetTest("Tessara File Server v3.12") {}
  ScriptSession& s() override { return *s_; }
  void OpenCategoryList() override {
    StartProgram();
    ASSERT_TRUE(s_->Send("<Enter>"));  // the bar starts on the server list
    ASSERT_TRUE(s_->WaitFor(T()(174))) << s_->Describe();
  }
  std::string Host(const std::string& relative) const override { return Volume(relative); }
  std::vector<std::string> Where() const override { return {"", "", "SYS:K1"}; }
  std::string DefinitionFile() const override { return Volume(T()(329)); }
  void StopServer() override { server_.Stop(); }
  bool IsServer() const override { return true; }
};

TEST_P(ServerRunEnding, WritesItsClosingLineBeforeTheTrailer) { EndTheRun(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Ways, ServerRunEnding, ::testing::ValuesIn(kWays), WayName);

}  // namespace
