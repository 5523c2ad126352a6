// Batch runs of the built kelvadex: whole test runs with no screen and no
// keys, on a local target and on a tessarad target, with real tar as the
// product; product commands that fail; the command line's refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/message_texts.h"
#include "tests/support/products.h"
#include "tests/support/program_run.h"
#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"
#include "tests/support/tessarad_process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LogMatches;
using testsupport::ProgramResult;
using testsupport::ReadHostFile;
using testsupport::RunToEnd;
using testsupport::ScriptSession;
using testsupport::TempDir;
using testsupport::TessaradProcess;
using testsupport::WriteHostFile;
using ::testing::HasSubstr;
using ::testing::Not;

const testsupport::MessageTexts& T() { return testsupport::Texts(); }

constexpr char kProduct[] = "tar";
using testsupport::kTarXattrs;

std::string Kelvadex() { return ScriptSession::BuildPath("bin/kelvadex"); }

// The entries of a section of a shipped definition file: the items a step
// of that category goes through.
int SectionEntries(const std::string& file, const std::string& section) {
  std::istringstream in(ReadHostFile(testsupport::SourceDir() + "/data/defs/" + file));
  int entries = -1;  // -1 until the section starts
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == ';') continue;
    if (line[start] == '[') {
      if (entries >= 0) break;
      if (line.compare(start, section.size() + 2, "[" + section + "]") == 0) entries = 0;
    } else if (entries >= 0) {
      ++entries;
    }
  }
  return entries;
}

std::string WithoutReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(T()(147).empty()) << "KX_SOURCE_DIR does not lead to the message sources";
    ASSERT_TRUE(fs::exists(Kelvadex())) << Kelvadex() << " is not built";
  }

  // kelvadex --batch in the work directory (the local target) with `args`.
  ProgramResult Batch(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Kelvadex(), "--batch", "--product", kProduct};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunToEnd(argv, work_.path(), {{"TX_WORKSTATION", ""}});
  }
  std::vector<std::string> Tar(const std::string& tar) const {
    return {"--backup", tar + " --sparse -cpf " + archive_.Sub("k1.tar") + " -C {dir} .",
            "--restore", tar + " -xpf " + archive_.Sub("k1.tar") + " -C {dir}"};
  }
  std::string RunLog() const { return WithoutReturns(ReadHostFile(work_.Sub(T()(114)))); }

  TempDir work_;     // the local target: drive C:
  TempDir archive_;  // the product's archive, outside the target
};

TEST_F(BatchRun, TarKeepingExtendedAttributesPassesWithStatusZero) {
  const ProgramResult run = Batch(Tar(kTarXattrs));
  EXPECT_EQ(run.status, 0) << run.err << RunLog();
  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(147, {kProduct}))) << log;
  // Both categories of a local target ran, through the hand-over points.
  EXPECT_TRUE(LogMatches(log, T().Pattern(261, {T()(27)}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(261, {T()(339)}))) << log;
  EXPECT_THAT(log, HasSubstr("The backup command ended with status 0."));
  EXPECT_THAT(log, HasSubstr("The restore command ended with status 0."));
  // Progress: one line per step on standard error, with the items each
  // check went through and what it found, the verdict last.
  const int items = SectionEntries("KXLOCAL.DEF", "Test Files");
  ASSERT_GT(items, 0);
  for (const char* step : {"create", "check of the new tree", "check after the backup",
                           "check after the restore"}) {
    EXPECT_THAT(run.err, HasSubstr(std::string(step) + ", " + T()(27) + ": " +
                                   std::to_string(items) + " items, 0 differences in "));
  }
  EXPECT_THAT(run.err, HasSubstr("Running the backup command: "));
  EXPECT_THAT(run.err, HasSubstr("verdict: passed"));
  // The run's closing line comes after the last check's line.
  std::string closing = T()(730);
  while (!closing.empty() && closing.back() == '\n') closing.pop_back();
  const size_t closed = run.err.find(closing);
  ASSERT_NE(closed, std::string::npos) << run.err;
  EXPECT_GT(closed, run.err.rfind("check after the restore, ")) << run.err;
  EXPECT_LT(closed, run.err.find("verdict: passed")) << run.err;
  EXPECT_FALSE(fs::exists(work_.Sub("K1")));
}

TEST_F(BatchRun, PlainTarFailsWithStatusOneNamingTheLostAttributes) {
  const ProgramResult run = Batch(Tar("tar"));
  EXPECT_EQ(run.status, 1) << run.err << RunLog();
  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(176, {kProduct}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(122, {std::nullopt, "\\K1\\HIDDEN.DAT"}))) << log;
  EXPECT_THAT(run.err, ::testing::ContainsRegex("check after the backup, " + T()(27) +
                                                ": [1-9][0-9]* items, 0 differences in "));
  EXPECT_THAT(run.err, ::testing::ContainsRegex("check after the restore, " + T()(27) +
                                                ": [1-9][0-9]* items, [1-9][0-9]* differences in "));
  EXPECT_THAT(run.err, HasSubstr("verdict: failed"));
}

TEST_F(BatchRun, QuietRunSaysOnlyWhyItCouldNotRun) {
  std::vector<std::string> args = Tar(kTarXattrs);
  args.push_back("--quiet");
  const ProgramResult run = Batch(args);
  EXPECT_EQ(run.status, 0) << RunLog();
  EXPECT_EQ(run.err, "");

  const ProgramResult broken = Batch({"--quiet", "--backup", "exit 5", "--restore", "true"});
  EXPECT_EQ(broken.status, 2);
  EXPECT_THAT(broken.err, HasSubstr("could not run: the backup command ended with status 5"));
  EXPECT_EQ(std::count(broken.err.begin(), broken.err.end(), '\n'), 1) << broken.err;
}

TEST_F(BatchRun, OnlyTheCategoriesAskedForRun) {
  std::vector<std::string> args = Tar(kTarXattrs);
  args.insert(args.end(), {"--categories", "additional-files"});
  const ProgramResult run = Batch(args);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(261, {T()(339)}))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(261, {T()(27)}))) << log;

  // A category the target does not offer: the line names it and what is.
  args = Tar(kTarXattrs);
  args.insert(args.end(), {"--categories", "test-files,data-sets"});
  const ProgramResult refused = Batch(args);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("could not run: a local target does not offer data-sets "
                                     "(it offers test-files, additional-files)"));
}

TEST_F(BatchRun, ADirectoryNameCannotChangeTheCommand) {
  // {dir} is quoted: the shell sees one word whatever the directory is called.
  const fs::path odd = fs::path(work_.path()) / "a b;touch pwned'";
  fs::create_directories(odd);
  const ProgramResult run =
      RunToEnd({Kelvadex(), "--batch", "--product", kProduct, "--backup",
                "printf '%s\\n' {dir} > " + archive_.Sub("seen") + "; " + kTarXattrs +
                    " --sparse -cpf " + archive_.Sub("k1.tar") + " -C {dir} .",
                "--restore", std::string(kTarXattrs) + " -xpf " + archive_.Sub("k1.tar") + " -C {dir}"},
               odd.string(), {{"TX_WORKSTATION", ""}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadHostFile(archive_.Sub("seen")), (odd / "K1").string() + "\n");
  EXPECT_FALSE(fs::exists(odd / "pwned'"));
  EXPECT_FALSE(fs::exists(fs::path(work_.path()) / "pwned'"));
}

// --test-dir comes as the terminal gives it, in UTF-8: its characters make
// the DOS name, and the host directory is named by them again.
TEST_F(BatchRun, ATestDirectoryNameBeyondAsciiIsTakenByItsCharacters) {
  const std::string name = "\xc3\x84\xc3\x96";  // A and O with diaeresis, upper case
  const ProgramResult run =
      Batch({"--categories", "test-files", "--test-dir", name, "--backup",
             "printf '%s\\n' {dir} > " + archive_.Sub("seen"), "--restore", "true"});
  EXPECT_EQ(run.status, 1) << run.err;  // the restore gave nothing back
  EXPECT_EQ(ReadHostFile(archive_.Sub("seen")), work_.Sub(name) + "\n");
  EXPECT_TRUE(fs::is_directory(work_.Sub(name)));  // kept for inspection
}

// A product command that does not succeed ends the run with status 2, says
// why on standard error, and leaves its output in the run log.
TEST_F(BatchRun, AProductCommandThatFailsCouldNotRun) {
  struct Case {
    std::vector<std::string> args;
    std::string why;     // on standard error
    std::string in_log;  // in the run log
  };
  const Case cases[] = {
      {{"--backup", "echo no space left >&2; exit 3", "--restore", "true"},
       "the backup command ended with status 3", "  | no space left"},
      {{"--backup", "true", "--restore", "echo restoring; kill -KILL $$"},
       "the restore command was ended by signal 9", "  | restoring"},
      {{"--backup", "sleep 60", "--restore", "true", "--time-limit", "1"},
       "the backup command was stopped at its time limit of 1 seconds",
       "The backup command was stopped"},
  };
  for (const Case& c : cases) {
    fs::remove_all(work_.Sub("K1"));
    const ProgramResult run = Batch(c.args);
    EXPECT_EQ(run.status, 2) << c.why << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr("could not run: " + c.why));
    const std::string log = RunLog();
    EXPECT_THAT(log, HasSubstr(c.in_log)) << log;
    EXPECT_FALSE(LogMatches(log, T().Pattern(147))) << log;
    EXPECT_FALSE(LogMatches(log, T().Pattern(176))) << log;
    // The run log is closed with its trailer line however the run ended.
    EXPECT_TRUE(LogMatches(log, T().Pattern(111))) << log;
  }
}

// An interrupt (a cancelled CI job, Ctrl-C) ends the run as one that could
// not be carried out: a product command that runs is stopped with its whole
// group, and both reports are written.
TEST_F(BatchRun, AnInterruptedRunStopsTheProductAndStillWritesBothReports) {
  struct Case {
    const char* backup;
    const char* why;
  };
  const Case cases[] = {
      // During the backup command, whose background sleep holds its output.
      {"sleep 60 & kill -TERM $PPID; wait", "interrupted by SIGTERM; the backup command was stopped"},
      // While the check after the backup runs.
      {"(sleep 0.05; kill -INT $PPID) >/dev/null 2>&1 &", "interrupted by SIGINT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup);
    fs::remove_all(work_.Sub("K1"));
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult run =
        Batch({"--backup", c.backup, "--restore", "true", "--report", archive_.Sub("r.json"),
               "--junit", archive_.Sub("r.xml")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("could not run: " + std::string(c.why)));
    const std::string report = ReadHostFile(archive_.Sub("r.json"));
    EXPECT_THAT(report, HasSubstr("\"verdict\": \"could not run\""));
    EXPECT_THAT(report, HasSubstr(c.why));
    EXPECT_THAT(ReadHostFile(archive_.Sub("r.xml")),
                HasSubstr("<error type=\"could not run\" message=\"" + std::string(c.why)));
    EXPECT_TRUE(LogMatches(RunLog(), T().Pattern(111))) << RunLog();
  }
}

// A run log that stops being written (the host refuses to let it grow, as
// on a full disk) makes a run that would pass one that could not run: the
// operator's error box is said on standard error, and the reason is the
// verdict that the run could not be recorded.
TEST_F(BatchRun, ARunLogThatCannotBeWrittenCouldNotRun) {
  WriteHostFile(work_.Sub(T()(332)), testsupport::SmallDefinitionText());  // found first
  // The limit binds the product too: cp, whose files are small, not tar.
  const std::vector<std::string> argv = {
      Kelvadex(), "--batch", "--product", kProduct,
      "--backup", "cp -a {dir} " + archive_.Sub("K1"),
      "--restore", "cp -a " + archive_.Sub("K1") + "/. {dir}"};
  constexpr uint64_t kLogRoom = 900;  // the header fits, the whole run does not
  const ProgramResult run = RunToEnd(argv, work_.path(), {{"TX_WORKSTATION", ""}}, 180000, kLogRoom);
  EXPECT_EQ(run.status, 2) << run.err << RunLog();
  EXPECT_THAT(run.err, HasSubstr(T().Lead(710))) << run.err;
  EXPECT_THAT(run.err, HasSubstr("could not run: " + T().Lead(711))) << run.err;
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("verdict: passed"))) << run.err;
  EXPECT_LE(fs::file_size(work_.Sub(T()(114))), kLogRoom);
}

TEST_F(BatchRun, AnExistingTestDirectoryIsUsedOnlyWithReuse) {
  fs::create_directories(work_.Sub("K1/OLD"));
  const ProgramResult refused = Batch(Tar(kTarXattrs));
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("--reuse"));
  EXPECT_TRUE(fs::exists(work_.Sub("K1/OLD")));

  std::vector<std::string> args = Tar(kTarXattrs);
  args.push_back("--reuse");
  const ProgramResult reused = Batch(args);
  EXPECT_EQ(reused.status, 0) << reused.err;
}

// The command line: one line on standard error and status 2 for what it
// cannot take; help and version on standard output.
TEST(BatchCommandLine, RefusesWhatItCannotTakeWithOneLineAndStatusTwo) {
  TempDir work;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--batch", "--backup", "true", "--restore", "true"}, "needs --product"},
      {{"--batch", "--product", "p", "--restore", "true"}, "needs --backup"},
      {{"--batch", "--product", "p", "--backup", "true", "--restore", "true", "--categories",
        "files"},
       "unknown category"},
      {{"--batch", "--product", "p", "--backup", "true", "--restore", "true", "--test-dir", "K/"},
       "two-character"},
      {{"--batch", "--product", "p", "--backup", "true", "--restore", "true", "--test-dir",
        "\xc3\xa9"},  // one character, two bytes
       "two-character"},
      {{"--batch", "--product", "p", "--backup", "true", "--restore", "true", "--time-limit",
        "soon"},
       "--time-limit"},
      {{"--batch", "--product"}, "needs a value"},
      {{"--product", "p"}, "add --batch"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {Kelvadex()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProgramResult run = RunToEnd(argv, work.path());
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(fs::is_empty(work.path()));  // nothing started

  const ProgramResult help = RunToEnd({Kelvadex(), "--help"}, work.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--batch"));
  const ProgramResult version = RunToEnd({Kelvadex(), "--version"}, work.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Kelvadex 1.00\n");
}

TEST(BatchCommandLine, ADataSetPasswordFileOthersMayReadIsRefused) {
  TempDir work;
  const std::string file = work.Sub("password");
  WriteHostFile(file, "secret\n");
  chmod(file.c_str(), 0644);
  const ProgramResult run =
      RunToEnd({Kelvadex(), "--batch", "--product", "p", "--backup", "true", "--restore", "true",
                "--password-file", file},
               work.path(), {{"TX_WORKSTATION", ""}});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("chmod 600"));
}

// A file server target: tessarad with a volume, the workstation file naming
// it, the product run over the volume's host directory (--server-dir).
class ServerBatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(TessaradProcess::Program())) << TessaradProcess::Program();
    ASSERT_EQ(server_.AddUser("OPERATOR", password_), 0) << server_.Output();
    ASSERT_TRUE(server_.Start()) << server_.Output();
    workstation_ =
        testsupport::WriteServerWorkstation(config_.path(), server_, "OPERATOR", password_);
    // The stored data sets the definition files name, in the volume's root.
    for (const auto& entry : fs::directory_iterator(ScriptSession::BuildPath("bin/DATASETS"))) {
      fs::copy_file(entry.path(), fs::path(server_.VolumeDir()) / entry.path().filename());
    }
  }

  ProgramResult Batch(const std::string& tar, const std::string& restore_option) {
    const std::string archive = archive_.Sub("k1.tar");
    return RunToEnd({Kelvadex(), "--batch", "--product", kProduct, "--workstation", workstation_,
                     "--server-dir", server_.VolumeDir(), "--password-file",
                     config_.Sub(server_.name() + ".password"), "--backup",
                     tar + " --sparse -cpf " + archive + " -C {dir} .", "--restore",
                     tar + " " + restore_option + " -xpf " + archive + " -C {dir}", "--report",
                     archive_.Sub("report.json")},
                    config_.path());
  }
  std::string RunLog() const {
    return WithoutReturns(ReadHostFile(server_.VolumeDir() + "/" + T()(114)));
  }

  TessaradProcess server_{TessaradProcess::Options{.name = "FS1"}};
  const std::string password_ = testsupport::RandomPassword();
  TempDir config_;
  TempDir archive_;
  std::string workstation_;
};

TEST_F(ServerBatchRun, EveryCategoryPassesWithTarKeepingExtendedAttributes) {
  // The held-open files of the open-files category are left alone by the restore.
  const ProgramResult run = Batch(kTarXattrs, "--skip-old-files");
  EXPECT_EQ(run.status, 0) << run.err << RunLog();
  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(147, {kProduct}))) << log;
  for (int category : {27, 339, 28, 31}) {
    EXPECT_TRUE(LogMatches(log, T().Pattern(261, {T()(category)}))) << category << "\n" << log;
  }
  EXPECT_THAT(run.err, Not(HasSubstr(password_)));
  EXPECT_THAT(log, Not(HasSubstr(password_)));
}

// A data set password the target service refuses: the run does not start,
// and the line says why.
TEST_F(ServerBatchRun, ARefusedDataSetPasswordIsNamedAsWhyTheRunCouldNotRun) {
  const std::string wrong = config_.Sub("wrong.password");
  WriteHostFile(wrong, password_ + "x\n");
  chmod(wrong.c_str(), 0600);
  const ProgramResult run =
      RunToEnd({Kelvadex(), "--batch", "--product", kProduct, "--workstation", workstation_,
                "--server-dir", server_.VolumeDir(), "--password-file", wrong, "--categories",
                "data-sets", "--backup", "true", "--restore", "true"},
               config_.path());
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_THAT(run.err, HasSubstr("could not run: the target service refused the password in " +
                                 wrong));
  EXPECT_THAT(run.err, Not(HasSubstr(password_)));
}

// The file server goes away during the run (the backup command ends it):
// the run ends as a lost connection, said first and once, though the run
// log on that server cannot take another line.
TEST_F(ServerBatchRun, AServerLostDuringTheRunEndsItAsALostConnection) {
  const ProgramResult run =
      RunToEnd({Kelvadex(), "--batch", "--product", kProduct, "--workstation", workstation_,
                "--categories", "test-files", "--backup",
                "kill -KILL " + std::to_string(server_.pid()), "--restore", "true", "--report",
                archive_.Sub("report.json")},
               config_.path());
  EXPECT_EQ(run.status, 2) << run.err;
  const std::string lost = T().Lead(743);
  const size_t told = run.err.find("could not run: " + lost);
  ASSERT_NE(told, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(lost), run.err.find(lost, told)) << run.err;
  EXPECT_THAT(run.err, HasSubstr(T().Lead(736))) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr(T().Lead(710)))) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr(T().Lead(744)))) << run.err;
  const std::string report = ReadHostFile(archive_.Sub("report.json"));
  EXPECT_THAT(report, HasSubstr("\"ending\": \"connection_lost\"")) << report;
  EXPECT_THAT(report, HasSubstr("\"verdict\": \"could not run\"")) << report;
  // Nothing the check after the backup could not read counts as differing:
  // it says how much it did not check, and its progress line, the report's
  // list and its counts hold none.
  // The loss is met at the first item: every item of the tree is unchecked.
  std::smatch built;
  ASSERT_TRUE(std::regex_search(run.err, built, std::regex("new tree, [^\n]*: ([0-9]+) items")))
      << run.err;
  EXPECT_THAT(run.err, ::testing::ContainsRegex(T().Pattern(870, {built[1].str()}))) << run.err;
  EXPECT_THAT(run.err, HasSubstr("check after the backup")) << run.err;
  EXPECT_THAT(run.err,
              Not(::testing::ContainsRegex("after the backup[^\n]* [1-9][0-9]* difference")))
      << run.err;
  EXPECT_THAT(report, HasSubstr("\"differences\": []")) << report;
  EXPECT_THAT(report, Not(::testing::ContainsRegex("\"counts\": \\{[^}]*: [1-9]"))) << report;
}

TEST_F(ServerBatchRun, PlainTarFailsWithStatusOneAndTheReportNamesTheServerFieldsLost) {
  const ProgramResult run = Batch("tar", "--skip-old-files");
  EXPECT_EQ(run.status, 1) << run.err << RunLog();
  EXPECT_TRUE(LogMatches(RunLog(), T().Pattern(176, {kProduct}))) << RunLog();

  const std::string report = ReadHostFile(archive_.Sub("report.json"));
  EXPECT_THAT(report, HasSubstr("\"target\": {\"kind\": \"server\", \"version\": "
                                "\"Tessara File Server v3.12\", \"test_directory\": "
                                "\"FS1\\\\SYS:K1\""));
  EXPECT_THAT(report, HasSubstr("\"kind\": \"rights\", \"phase\": \"check_after_restore\", "
                                "\"category\": \"test-files\""));
  EXPECT_THAT(report, HasSubstr("\"kind\": \"data_set_field\", \"phase\": "
                                "\"check_after_restore\", \"category\": \"data-sets\""));
  const char* source = std::getenv("KX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const ProgramResult check =
      RunToEnd({"/usr/bin/python3", std::string(source) + "/tools/check-json-schema", "--markdown",
                std::string(source) + "/docs/report.md", archive_.Sub("report.json")},
               config_.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
