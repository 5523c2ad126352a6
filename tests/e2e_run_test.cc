// Whole test runs end to end: kelvadex under the script driver on a local
// target with both test file categories, the operator's backup and restore
// done by a real product (tar, cp) between the frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/hostile_names.h"
#include "tests/support/message_texts.h"
#include "tests/support/products.h"
#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"
#include "tests/support/unrecorded_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadHostFile;
using testsupport::ScriptSession;
using testsupport::TempDir;
using testsupport::WriteHostFile;

using testsupport::LogFind;
using testsupport::LogCount;
using testsupport::LogMatches;

const testsupport::MessageTexts& T() { return testsupport::Texts(); }

// ---------------------------------------------------------------------------
// One run: kelvadex in a fresh workstation directory whose \K1 is the test
// root; the product's archive goes to a directory outside it.

constexpr char kTestDir[] = "K1";
constexpr char kTar[] = "tar --sparse -cpf";
using testsupport::kTarXattrs;

class WholeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(T()(142).empty()) << "KX_SOURCE_DIR does not lead to the message sources";
    // The test definition file ships beside the program, found along PATH.
    const std::string bin = ScriptSession::BuildPath("bin");
    const char* path = std::getenv("PATH");
    s_.SetEnv("PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    // The state file: the product name and log detail level 2.
    WriteHostFile(s_.Path(T()(101)), std::string(kProduct) + "\r\n2");
  }

  // From the start to the test directory prompt, both categories marked.
  void StartRun() {
    ASSERT_TRUE(s_.Start(ScriptSession::BuildPath("bin/kelvadex"))) << s_.Describe();
    ASSERT_TRUE(s_.WaitFor("Main Menu")) << s_.Describe();
    ASSERT_TRUE(s_.Send("<Enter>"));  // first item: the local category list
    ASSERT_TRUE(s_.WaitFor(T()(34))) << s_.Describe();
    ASSERT_TRUE(s_.Send({"<Space>", "<Down>", "<Space>", "<Enter>"}));
    ASSERT_TRUE(s_.WaitFor(T().Lead(214))) << s_.Describe();
    // The key help line names the prompt's keys, not the list's marking key.
    const std::string& keys = s_.frame().rows.back();
    EXPECT_NE(keys.find("Accept"), std::string::npos) << s_.Describe();
    EXPECT_EQ(keys.find("Mark"), std::string::npos) << s_.Describe();
    ASSERT_TRUE(s_.Send({kTestDir, "<Enter>"}));
  }
  // Waits for the backup box (142) or the restore box (143).
  void WaitForHandOver(int message) {
    ASSERT_TRUE(s_.WaitFor(T().Lead(message), 120000)) << s_.Describe();
  }
  // Runs a product's command while the program waits.
  void Product(const std::string& command) { ASSERT_EQ(s_.RunCommand(command), 0) << command; }
  // From the backup box: backs the tree up with tar keeping the extended
  // attributes and restores it at the restore box, which stays up.
  void TarBackUpAndRestore() {
    WaitForHandOver(142);
    Product(std::string(kTarXattrs) + " --sparse -cpf " + Archive() + " K1");
    ASSERT_TRUE(s_.Send("<Enter>"));
    WaitForHandOver(143);
    Product(std::string(kTarXattrs) + " -xpf " + Archive());
  }
  // Answers question 145 (after a failed check) until the verdict box shows;
  // returns the verdict message (147 or 176).
  int AnswerNoUntilVerdict() {
    for (;;) {
      if (!s_.NextFrame(120000)) {
        ADD_FAILURE() << "no verdict: " << s_.Describe();
        return 0;
      }
      if (s_.frame().Contains(T().Lead(147)) || s_.frame().Contains(T().Lead(176))) break;
      if (s_.frame().Contains(T().Lead(454))) {
        EXPECT_TRUE(s_.Send("<Enter>"));  // Yes, the default: keep the restored tree
      }
      if (s_.frame().Contains(T().Lead(145))) {
        EXPECT_TRUE(s_.Send("<Enter>"));  // No, the default: go on
      } else if (s_.frame().Contains(T().Lead(247))) {
        EXPECT_TRUE(s_.Send("<Enter>"));  // the tree could not be removed
      }
    }
    const int verdict = s_.frame().Contains(T().Lead(147)) ? 147 : 176;
    EXPECT_TRUE(s_.Send("<Enter>"));
    return verdict;
  }
  // The main menu is up: leave the program.
  void Leave() {
    ASSERT_TRUE(s_.WaitFor("Main Menu")) << s_.Describe();
    ASSERT_TRUE(s_.Send("<Esc>"));
    ASSERT_TRUE(s_.WaitFor("Leave Kelvadex?")) << s_.Describe();
    ASSERT_TRUE(s_.Send("<Enter>"));
    EXPECT_EQ(s_.WaitExit(), 0) << s_.Describe();
  }
  std::string RunLog() const {
    std::string log = ReadHostFile(s_.Path(T()(114)));
    std::erase(log, '\r');
    return log;
  }
  std::string Archive() const { return backup_.Sub("k1.tar"); }
  std::string Host(const std::string& relative) const { return s_.Path(relative); }
  bool TreeInPlace() const { return fs::exists(Host("K1/DIR1/DIR2/DIR3/M32.DAT")); }

  static constexpr char kProduct[] = "Product X";
  ScriptSession s_;
  TempDir backup_;
};

TEST_F(WholeRun, TarKeepingExtendedAttributesPasses) {
  StartRun();
  WaitForHandOver(142);
  // The operator is told the drive the tree is on (the start directory, C:),
  // not the drive the program lives on.
  EXPECT_NE(s_.frame().Text().find("C:\\K1"), std::string::npos) << s_.Describe();
  EXPECT_EQ(s_.frame().Text().find("Z:\\K1"), std::string::npos) << s_.Describe();
  Product(std::string(kTarXattrs) + " --sparse -cpf " + Archive() + " K1");
  ASSERT_TRUE(s_.Send("<Enter>"));
  WaitForHandOver(143);
  EXPECT_TRUE(fs::is_directory(Host("K1")));
  EXPECT_TRUE(fs::is_empty(Host("K1")));  // the tree is gone before the restore
  Product(std::string(kTarXattrs) + " -xpf " + Archive());
  ASSERT_TRUE(s_.Send("<Enter>"));
  EXPECT_EQ(AnswerNoUntilVerdict(), 147) << RunLog();
  Leave();  // the category list closed after the verdict

  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(147, {kProduct}))) << log;
  // The verdict names what was compared: dates and holes among it.
  const size_t verdict = LogFind(log, T().Pattern(147, {kProduct}));
  ASSERT_NE(verdict, std::string::npos) << log;
  const size_t compared = log.find("Compared: ", verdict);
  ASSERT_NE(compared, std::string::npos) << log;
  const std::string list = log.substr(compared, log.find('\n', compared) - compared);
  for (int checked : {430, 431, 432, 433, 434, 435}) {
    EXPECT_NE(list.find(T()(checked)), std::string::npos) << checked << "\n" << list;
  }
  EXPECT_EQ(testsupport::SummaryRow(log, 405), (std::array<int, 3>{0, 0, 0})) << log;
  // The header names the version, the target as DOS and host paths, the
  // categories and the definition file by its full path.
  const std::string header = log.substr(0, log.find("\n\n"));
  EXPECT_TRUE(LogMatches(header, T()(448) + "  1\\.00\n")) << header;
  EXPECT_NE(header.find(T()(449) + "  local drive C:, test directory C:\\K1 (host directory " +
                        (fs::canonical(s_.dir()) / "K1").string() + ")\n"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find(T()(450) + "  " + T()(27) + ", " + T()(339) + "\n"), std::string::npos)
      << header;
  EXPECT_TRUE(LogMatches(header, T()(451) + "  [A-Z]:\\\\[^\n]*\\\\KXLOCAL\\.DEF$")) << header;
  for (int difference : {118, 119, 120, 122, 444, 447}) {
    EXPECT_FALSE(LogMatches(log, T().Pattern(difference))) << difference << "\n" << log;
  }
  // Both categories, in their order, through all three checks.
  for (int headline : {43, 44, 262, 261}) {
    const size_t first = LogFind(log, T().Pattern(headline, {T()(27)}));
    const size_t second = LogFind(log, T().Pattern(headline, {T()(339)}));
    EXPECT_NE(first, std::string::npos) << headline << "\n" << log;
    EXPECT_NE(second, std::string::npos) << headline << "\n" << log;
    EXPECT_LT(first, second) << headline << "\n" << log;
  }
  EXPECT_FALSE(fs::exists(Host("K1")));  // removed after the last check
}

TEST_F(WholeRun, TarWithoutExtendedAttributesFailsOnTheAttributes) {
  StartRun();
  WaitForHandOver(142);
  Product(std::string(kTar) + " " + Archive() + " K1");
  ASSERT_TRUE(s_.Send("<Enter>"));
  WaitForHandOver(143);
  Product("tar -xpf " + Archive());
  ASSERT_TRUE(s_.Send("<Enter>"));
  EXPECT_EQ(AnswerNoUntilVerdict(), 176) << RunLog();
  Leave();

  const std::string log = RunLog();
  // A hidden file comes back without its hidden bit: message 122 with the
  // expected listing (305) and the actual one (306).
  const std::string hidden_file =
      T().Pattern(122, {std::nullopt, "\\K1\\HIDDEN.DAT"}) +
      testsupport::MessageTexts::Quote(T()(305) + "HIDDEN ARCHIVE\n" + T()(306) + "ARCHIVE\n");
  EXPECT_TRUE(LogMatches(log, hidden_file)) << log;
  // A system directory comes back as a plain one.
  const std::string system_dir =
      T().Pattern(122, {std::nullopt, "\\K1\\SYSTEMD"}) +
      testsupport::MessageTexts::Quote(T()(305) + "SYSTEM\n" + T()(306) + "(none)\n");
  EXPECT_TRUE(LogMatches(log, system_dir)) << log;
  // The backup itself changed nothing: every difference is after the restore.
  const size_t restore_check = LogFind(log, T().Pattern(261, {T()(27)}));
  ASSERT_NE(restore_check, std::string::npos) << log;
  EXPECT_FALSE(LogMatches(log.substr(0, restore_check), T().Pattern(122))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(176, {kProduct}))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(147))) << log;
  // The restored tree is the evidence: kept (the default answer), and the log
  // says where.
  EXPECT_TRUE(TreeInPlace());
  EXPECT_TRUE(LogMatches(log, T().Pattern(455, {"C:", "\\", "K1"}))) << log;
}

TEST_F(WholeRun, RestoreThatAltersTheTreeIsCaughtAndStoppingLeavesTheTreeInPlace) {
  StartRun();
  TarBackUpAndRestore();
  // The restore goes wrong three ways: one byte of one file, a file dropped,
  // a file one byte too long.
  {
    std::fstream f(Host("K1/B100000.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.is_open());
    f.seekg(5000);
    const char c = static_cast<char>(f.get());
    f.seekp(5000);
    f.put(static_cast<char>(c ^ 0x01));
  }
  ASSERT_TRUE(fs::remove(Host("K1/B513.DAT")));
  {
    std::ofstream f(Host("K1/DIR1/K16.DAT"), std::ios::app | std::ios::binary);
    ASSERT_TRUE(f.is_open());
    f.put('x');
  }
  ASSERT_TRUE(s_.Send("<Enter>"));
  ASSERT_TRUE(s_.WaitFor(T().Lead(145), 120000)) << s_.Describe();
  ASSERT_TRUE(s_.Send({"<Home>", "<Enter>"}));  // Yes: stop the run
  Leave();                                      // the category list closed

  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(119, {std::nullopt, "\\K1\\B100000.DAT"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(118, {std::nullopt, "\\K1\\B513.DAT"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(119, {std::nullopt, "\\K1\\DIR1\\K16.DAT"}))) << log;
  // Nothing else differs, and the run stopped before its verdict and before
  // the second category was checked again.
  const std::regex any_difference(T().Pattern(118) + "|" + T().Pattern(119) + "|" +
                                  T().Pattern(120) + "|" + T().Pattern(122));
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), any_difference),
                          std::sregex_iterator()),
            3)
      << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(261, {T()(339)}))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(147))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(176))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(111))) << log;  // the trailer
  // The restored tree stays as it is for the operator to look at.
  EXPECT_TRUE(TreeInPlace());
  EXPECT_FALSE(fs::exists(Host("K1/B513.DAT")));
}

// A restore that leaves names no DOS name can be ("..\VICTIM.DAT" and the
// like, as an archive made elsewhere may hold): each is a difference, the run
// fails, and removing the tree at its end touches nothing outside it.
TEST_F(WholeRun, NamesThatAreNoDosNamesFailTheRunAndNothingOutsideIsTouched) {
  WriteHostFile(Host("VICTIM.DAT"), "victim");
  WriteHostFile(Host("OTHER/KEEP.DAT"), "keep");
  WriteHostFile(Host("ROOT.DAT"), "root");
  StartRun();
  TarBackUpAndRestore();
  testsupport::PlantHostileNames(Host("K1"));
  testsupport::PlantHostileNames(Host("K1/DIR1"));
  const std::vector<std::string> own = {"K1", T()(114), T()(101)};
  const auto outside = testsupport::SnapshotTree(s_.dir(), own);
  ASSERT_TRUE(s_.Send("<Enter>"));
  EXPECT_EQ(AnswerNoUntilVerdict(), 176) << RunLog();
  Leave();

  EXPECT_EQ(testsupport::SnapshotTree(s_.dir(), own), outside);
  const std::string log = RunLog();
  for (const testsupport::HostileName& h : testsupport::HostileNames()) {
    for (const char* dir : {"\\K1", "\\K1\\DIR1"}) {
      EXPECT_TRUE(LogMatches(log, T().Pattern(701, {std::string(dir), std::string(h.escaped)})))
          << dir << " " << h.escaped << "\n" << log;
    }
    EXPECT_TRUE(fs::exists(Host("K1/") + h.host)) << h.escaped;
  }
  EXPECT_TRUE(LogMatches(log, T().Pattern(176, {kProduct}))) << log;
}

TEST_F(WholeRun, EscapeDuringTheCheckAfterTheBackupAbortsAndKeepsTheListOpen) {
  StartRun();
  WaitForHandOver(142);
  // Enter closes the box; the Escape typed ahead is seen by the check.
  ASSERT_TRUE(s_.Send({"<Enter>", "<Esc>"}));
  // The check takes the Escape at its next item (one more frame while the log
  // window is up), and the run ends as aborted: the category list is back.
  ASSERT_TRUE(s_.WaitFor(T()(34), 120000)) << s_.Describe();
  EXPECT_TRUE(s_.frame().has_focus) << s_.Describe();
  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(262, {T()(27)}))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(262, {T()(339)}))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(147))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(176))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(111))) << log;  // closed with its trailer
  EXPECT_TRUE(TreeInPlace());
  ASSERT_TRUE(s_.Send("<Esc>"));  // leaves the list
  Leave();
}

TEST_F(WholeRun, EnterKeepsAnOwnDirectoryATypedNameReplacesTheOfferedOneAndEscapeAsks) {
  WriteHostFile(Host("K2/MINE.TXT"), "the operator's own file");
  ASSERT_TRUE(s_.Start(ScriptSession::BuildPath("bin/kelvadex"))) << s_.Describe();
  ASSERT_TRUE(s_.WaitFor("Main Menu")) << s_.Describe();
  ASSERT_TRUE(s_.Send("<Enter>"));
  ASSERT_TRUE(s_.WaitFor(T()(34))) << s_.Describe();
  ASSERT_TRUE(s_.Send({"<Space>", "<Down>", "<Space>", "<Enter>"}));
  ASSERT_TRUE(s_.WaitFor(T().Lead(214))) << s_.Describe();
  ASSERT_TRUE(s_.Send({"K2", "<Enter>"}));
  ASSERT_TRUE(s_.WaitFor(T().Lead(239))) << s_.Describe();
  ASSERT_TRUE(s_.Send("<Enter>"));
  ASSERT_TRUE(s_.WaitFor(T().Lead(244))) << s_.Describe();
  ASSERT_TRUE(s_.Send("<Enter>"));  // the default keeps the directory
  // The prompt offers K2 again; K3 typed over it is the name taken.
  ASSERT_TRUE(s_.WaitFor(T().Lead(214))) << s_.Describe();
  EXPECT_TRUE(s_.frame().Contains("K2")) << s_.Describe();
  ASSERT_TRUE(s_.Send({"K3", "<Enter>"}));
  WaitForHandOver(142);
  EXPECT_TRUE(s_.frame().Contains("\\K3")) << s_.Describe();
  EXPECT_TRUE(fs::exists(Host("K3/DIR1/DIR2/DIR3/M32.DAT")));
  // Escape at the box asks; No shows the box again, Yes aborts the run.
  ASSERT_TRUE(s_.Send("<Esc>"));
  ASSERT_TRUE(s_.WaitFor(T().Lead(144))) << s_.Describe();
  ASSERT_TRUE(s_.Send("<Enter>"));
  WaitForHandOver(142);
  ASSERT_TRUE(s_.Send("<Esc>"));
  ASSERT_TRUE(s_.WaitFor(T().Lead(144))) << s_.Describe();
  ASSERT_TRUE(s_.Send({"<Home>", "<Enter>"}));
  ASSERT_TRUE(s_.WaitFor(T()(34), 120000)) << s_.Describe();
  EXPECT_EQ(ReadHostFile(Host("K2/MINE.TXT")), "the operator's own file");
  EXPECT_TRUE(fs::exists(Host("K3/DIR1/DIR2/DIR3/M32.DAT")));  // nothing emptied
  const std::string log = RunLog();
  EXPECT_FALSE(LogMatches(log, T().Pattern(262, {T()(27)}))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(147))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(176))) << log;
  ASSERT_TRUE(s_.Send("<Esc>"));
  Leave();
}

// ---------------------------------------------------------------------------
// Faults of a restore: a faithful restore (tar keeping the extended attributes
// and the holes), then one thing changed in the restored tree before the
// check. Each is found, named with what was expected and found, counted under
// its kind in the summary block, and fails the run; nothing else differs.

struct RestoreFault {
  const char* name;
  const char* command;  // run in the workstation directory after the restore
  int headline;         // the difference's message
  const char* path;     // its DOS path
  int kind_row;         // the summary block's row of its kind
  const char* expected; // a piece of the "Expected:" line (a regular expression)
  const char* found;    // a piece of the "Found:" line
};

// Commands keep the file's modification time, so only the named fault differs.
const RestoreFault kLocalFaults[] = {
    {"ChangedDate", "touch -m -d '2001-02-03 04:05:06' K1/B511.DAT", 447, "\\K1\\B511.DAT", 414,
     "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}", "2001-02-03 04:05:06"},
    {"ByteInsideAHole",
     "f=K1/TABSPAR.DAT; t=$(stat -c %Y $f); printf x | dd of=$f bs=1 seek=5000 conv=notrunc "
     "status=none; touch -m -d @$t $f",
     119, "\\K1\\TABSPAR.DAT", 411, "00 at offset 5000", "78 at offset 5000"},
    {"HoleLost",
     "f=K1/SPARSE1M.DAT; t=$(stat -c %Y $f); dd if=$f of=$f bs=64k conv=notrunc status=none; "
     "touch -m -d @$t $f",
     444, "\\K1\\SPARSE1M.DAT", 415, "a hole", "restored fully allocated"},
    {"SparseFileGrownByOneByte",
     "f=K1/DIR1/DIR2/SPARSE64.DAT; t=$(stat -c %Y $f); printf ' ' >> $f; touch -m -d @$t $f",
     119, "\\K1\\DIR1\\DIR2\\SPARSE64.DAT", 412, "67108868 bytes", "67108869 bytes"},
};

class LocalRestoreFault : public WholeRun, public ::testing::WithParamInterface<RestoreFault> {};

TEST_P(LocalRestoreFault, IsFoundNamedWithExpectedAndFoundCountedAndFailsTheRun) {
  const RestoreFault& f = GetParam();
  StartRun();
  WaitForHandOver(142);
  Product(std::string(kTarXattrs) + " --sparse -cpf " + Archive() + " K1");
  ASSERT_TRUE(s_.Send("<Enter>"));
  WaitForHandOver(143);
  Product(std::string(kTarXattrs) + " -xpf " + Archive());
  Product(f.command);
  ASSERT_TRUE(s_.Send("<Enter>"));
  EXPECT_EQ(AnswerNoUntilVerdict(), 176) << RunLog();
  Leave();

  const std::string log = RunLog();
  const std::string report = T().Pattern(f.headline, {std::nullopt, f.path}) +
                             testsupport::MessageTexts::Quote(T()(305)) + "[^\n]*" + f.expected +
                             "[^\n]*\n" + testsupport::MessageTexts::Quote(T()(306)) +
                             "[^\n]*" + f.found;
  EXPECT_TRUE(LogMatches(log, report)) << report << "\n" << log;
  EXPECT_EQ(LogCount(log, T().Pattern(f.headline)), 1u) << log;
  // Counted under its kind, after the restore; the only difference.
  const std::array<int, 3> kind = testsupport::SummaryRow(log, f.kind_row);
  EXPECT_EQ(kind, (std::array<int, 3>{0, 0, 1})) << log;
  EXPECT_EQ(testsupport::SummaryRow(log, 405), (std::array<int, 3>{0, 0, 1})) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(176, {kProduct}))) << log;
}

INSTANTIATE_TEST_SUITE_P(Faults, LocalRestoreFault, ::testing::ValuesIn(kLocalFaults),
                         [](const ::testing::TestParamInfo<RestoreFault>& i) {
                           return std::string(i.param.name);
                         });

// The run log is written through: a kill at the backup prompt (closing the
// terminal does no better) leaves the header and every line of the build.
TEST_F(WholeRun, AKillAtTheBackupPromptLeavesTheHeaderAndEveryLineSoFar) {
  StartRun();
  WaitForHandOver(142);
  EXPECT_EQ(s_.Kill(SIGKILL), 128 + SIGKILL);
  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, testsupport::LogAtBackupPromptPattern(kProduct))) << log;
}

// A run log that stops being written (here the host refuses to let it grow,
// as on a full disk) is told at once, and a run that would pass otherwise
// cannot: its verdict is that it could not be recorded.
TEST_F(WholeRun, ARunLogThatCannotBeWrittenIsToldAtOnceAndTheRunCannotPass) {
  WriteHostFile(Host(T()(332)), testsupport::SmallDefinitionText());  // found first
  WriteHostFile(s_.Path(T()(101)), std::string(kProduct) + "\r\n3");  // every detail
  constexpr uint64_t kLogRoom = 1200;  // the header fits, the whole run does not
  s_.SetFileSizeLimit(kLogRoom);
  StartRun();
  const auto tar = [this](const std::string& options) {
    Product(std::string(kTarXattrs) + " " + options);
  };
  EXPECT_EQ(testsupport::DriveUnrecordedRun(
                s_, [&] { tar("-cpf " + Archive() + " K1"); }, [&] { tar("-xpf " + Archive()); }),
            "");
  ASSERT_TRUE(s_.Send("<Enter>"));
  Leave();

  // What is on disk is the log up to the failed write: its header, no verdict.
  const std::string log = RunLog();
  EXPECT_LE(fs::file_size(Host(T()(114))), kLogRoom);
  EXPECT_EQ(log.rfind(T()(108), 0), 0u) << log;
  for (int verdict : {147, 176, 711}) EXPECT_FALSE(LogMatches(log, T().Pattern(verdict))) << log;
}

// cp copies the tree out and back into the emptied test directory: with -a it
// keeps the extended attributes that hold the DOS attributes, with -r alone it
// gives back every byte but not the hidden and system bits.
struct CopyCase {
  const char* options;
  int verdict;
};
class CopyRun : public WholeRun, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyRun, CpPassesOnlyWhenItKeepsTheAttributes) {
  const std::string cp = std::string("cp ") + GetParam().options + " ";
  StartRun();
  WaitForHandOver(142);
  Product(cp + "K1 " + backup_.Sub("K1"));
  ASSERT_TRUE(s_.Send("<Enter>"));
  WaitForHandOver(143);
  Product(cp + backup_.Sub("K1") + "/. K1/");
  ASSERT_TRUE(s_.Send("<Enter>"));
  EXPECT_EQ(AnswerNoUntilVerdict(), GetParam().verdict) << RunLog();
  Leave();

  const std::string log = RunLog();
  EXPECT_EQ(LogMatches(log, T().Pattern(122)), GetParam().verdict == 176) << log;
  for (int difference : {118, 119, 120}) {
    EXPECT_FALSE(LogMatches(log, T().Pattern(difference))) << difference << "\n" << log;
  }
}

std::string CopyCaseName(const ::testing::TestParamInfo<CopyCase>& c) {
  return c.param.verdict == 147 ? "Archive" : "Recursive";
}
INSTANTIATE_TEST_SUITE_P(Cp, CopyRun, ::testing::Values(CopyCase{"-a", 147}, CopyCase{"-r", 176}),
                         CopyCaseName);

}  // namespace
