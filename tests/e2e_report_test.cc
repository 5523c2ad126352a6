// The reports of batch runs: the JSON report checked against the schema that
// docs/report.md documents, and the JUnit report, after runs that passed,
// failed, could not be carried out and were interrupted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/products.h"
#include "tests/support/program_run.h"
#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::ReadHostFile;
using testsupport::RunToEnd;
using testsupport::TempDir;
using testsupport::WriteHostFile;
using ::testing::HasSubstr;
using ::testing::Not;

using testsupport::kTarXattrs;

// Fixture for runs that leave their reports in one place. The target tree and the output directory
// are separate temporary directories, so the archive and reports never land in the tree being
// backed up. Batch names the same report files each time, so a test must read a run's reports
// before it starts the next one.
class BatchReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test gets as far as calling the
    // checker without its interpreter.
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "the checker needs python3";
    const char* source = std::getenv("KX_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "CTest sets KX_SOURCE_DIR";
    source_ = source;
  }
  // A batch run in a fresh local target with the reports in the archive directory.
  ProgramResult Batch(const std::string& backup, const std::string& restore) {
    // The commands go through as given, with {dir} still in them; it is kelvadex that fills it in,
    // not this helper.
    return RunToEnd({testsupport::ScriptSession::BuildPath("bin/kelvadex"), "--batch", "--quiet",
                     "--product", "tar", "--backup", backup, "--restore", restore, "--report",
                     Report(), "--junit", out_.Sub("junit.xml")},
                    work_.path(), {{"TX_WORKSTATION", ""}});
  }
  std::vector<std::string> Tar(const std::string& tar) const {
    // Element 0 is the backup command and element 1 the restore; callers index them that way. The
    // argument is the start of a command line, so options in it apply to both.
    return {tar + " --sparse -cpf " + out_.Sub("k1.tar") + " -C {dir} .",
            tar + " -xpf " + out_.Sub("k1.tar") + " -C {dir}"};
  }
  std::string Report() const { return out_.Sub("report.json"); }
  std::string JUnit() const { return ReadHostFile(out_.Sub("junit.xml")); }
  // tools/check-json-schema with the schema of docs/report.md.
  ProgramResult CheckAgainstSchema(const std::string& file) const {
    // The schema is read out of the Markdown page itself, so page and program are held to the same
    // text. The paths are absolute because the checker runs in the output directory.
    return RunToEnd({"/usr/bin/python3", source_ + "/tools/check-json-schema", "--markdown",
                     source_ + "/docs/report.md", file},
                    out_.path());
  }

  std::string source_;
  TempDir work_;
  TempDir out_;
};

TEST_F(BatchReports, AFailedRunNamesEveryDifferenceWithItsCheckAndCategory) {
  const auto tar = Tar("tar");
  const ProgramResult run = Batch(tar[0], tar[1]);
  EXPECT_EQ(run.status, 1) << run.err;
  const ProgramResult check = CheckAgainstSchema(Report());
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  const std::string json = ReadHostFile(Report());
  EXPECT_THAT(json, HasSubstr("\"verdict\": \"failed\""));
  EXPECT_THAT(json, HasSubstr("\"exit_status\": 1"));
  EXPECT_THAT(json, HasSubstr("\"categories\": [\"test-files\", \"additional-files\"]"));
  EXPECT_THAT(json, Not(HasSubstr("\"attributes\": 0,")));
  // The hidden file lost its hidden bit in the restore; the backup changed nothing.
  EXPECT_THAT(json, HasSubstr("{\"kind\": \"attributes\", \"phase\": \"check_after_restore\", "
                              "\"category\": \"test-files\", \"path\": \"\\\\K1\\\\HIDDEN.DAT\""));
  // Only a difference entry has its phase followed directly by a category, so this rules out
  // differences found after the backup while letting the phase's name appear elsewhere.
  EXPECT_THAT(json, Not(HasSubstr("\"phase\": \"check_after_backup\", \"category\"")));
  EXPECT_THAT(json, HasSubstr("\"check_after_restore\": "));

  const std::string junit = JUnit();
  EXPECT_THAT(junit, HasSubstr("<testsuite name=\"kelvadex: tar\""));
  EXPECT_THAT(junit, HasSubstr("name=\"Test files: check_after_restore\""));
  EXPECT_THAT(junit, HasSubstr("name=\"Test files: check_after_backup\""));
  EXPECT_THAT(junit, HasSubstr("<failure type=\"differences\""));
  // One backslash per separator here; the JSON text above doubles each one as its escape.
  EXPECT_THAT(junit, HasSubstr("\\K1\\HIDDEN.DAT (attributes)"));
  // Differences count as failures; the errors count is for runs that could not be carried out.
  EXPECT_THAT(junit, HasSubstr("errors=\"0\""));
}

TEST_F(BatchReports, APassingRunAndOneThatCouldNotRunAreReportedToo) {
  const auto tar = Tar(kTarXattrs);
  const ProgramResult passed = Batch(tar[0], tar[1]);
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(CheckAgainstSchema(Report()).status, 0) << CheckAgainstSchema(Report()).out;
  EXPECT_THAT(ReadHostFile(Report()), HasSubstr("\"verdict\": \"passed\""));
  EXPECT_THAT(ReadHostFile(Report()), HasSubstr("\"differences\": []"));
  EXPECT_THAT(JUnit(), HasSubstr("failures=\"0\" errors=\"0\""));

  // The first run's tree is still in the target directory; removing it lets the second run start
  // afresh.
  std::filesystem::remove_all(work_.Sub("K1"));
  // The backup's status 3 becomes kelvadex's own status 2, and the reason quotes the 3. The
  // restore command is a harmless filler.
  const ProgramResult broken = Batch("echo full >&2; exit 3", "true");
  EXPECT_EQ(broken.status, 2);
  const ProgramResult check = CheckAgainstSchema(Report());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const std::string json = ReadHostFile(Report());
  EXPECT_THAT(json, HasSubstr("\"verdict\": \"could not run\""));
  EXPECT_THAT(json, HasSubstr("\"reason\": \"the backup command ended with status 3\""));
  EXPECT_THAT(JUnit(), HasSubstr("<error type=\"could not run\" message=\"the backup command"));
}

// How the run ended, with its closing line, in both reports: for the
// verdicts, a product command that failed and an interrupt.
TEST_F(BatchReports, BothReportsSayHowTheRunEnded) {
  const auto plain = Tar("tar");
  const auto xattrs = Tar(kTarXattrs);
  struct Case {
    std::string backup, restore;
    int status;
    const char* ending;
    const char* closing_line;  // its start
  };
  // Status 2 covers both a failed product and an interrupt, so the ending has to tell them apart.
  // $PPID is the process that started the command's shell. In the SIGTERM case, wait keeps the
  // backup open until the signal lands; in the SIGINT case, the subshell goes to the background
  // with its output redirected, so the backup ends first and the signal comes during the check.
  const Case cases[] = {
      {xattrs[0], xattrs[1], 0, "passed", "Run ended: passed."},
      {plain[0], plain[1], 1, "failed", "Run ended: failed, 20 differences (new tree 0, "},
      {"exit 3", "true", 2, "product_failed",
       "Run ended: the product could not be run: the backup command ended with status 3, "
       "during backup by the product."},
      {"sleep 60 & kill -TERM $PPID; wait", "true", 2, "interrupted",
       "Run ended: interrupted by SIGTERM during backup by the product."},
      // While the check after the backup runs, not in a product command.
      {"(sleep 0.05; kill -INT $PPID) >/dev/null 2>&1 &", "true", 2, "interrupted",
       "Run ended: interrupted by SIGINT during check after the backup ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    std::filesystem::remove_all(work_.Sub("K1"));
    const ProgramResult run = Batch(c.backup, c.restore);
    EXPECT_EQ(run.status, c.status) << run.err;
    const ProgramResult check = CheckAgainstSchema(Report());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const std::string json = ReadHostFile(Report());
    // The closing quote pins the whole value; the closing line below has none, since only its
    // start is given.
    EXPECT_THAT(json, HasSubstr("\"ending\": \"" + std::string(c.ending) + "\",\n"));
    EXPECT_THAT(json, HasSubstr("\"closing_line\": \"" + std::string(c.closing_line)));
    // The two properties must stand next to each other, in this order and with this indentation.
    EXPECT_THAT(JUnit(), HasSubstr("<property name=\"ending\" value=\"" + std::string(c.ending) +
                                   "\"/>\n      <property name=\"closing_line\" value=\"" +
                                   c.closing_line));
  }
}

TEST_F(BatchReports, TheSchemaCheckerRefusesWhatTheSchemaDoesNotAllowAndThePageExampleFits) {
  // The page's own example is a report the schema takes.
  const std::string page = ReadHostFile(source_ + "/docs/report.md");
  const size_t start = page.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  const size_t end = page.find("\n```\n", start);
  // The opening fence with its newline is 8 characters. With start 100 and end 400, the example is
  // the 292 characters from 108, without the newline before the closing fence.
  const std::string example = page.substr(start + 8, end - start - 8);
  WriteHostFile(out_.Sub("example.json"), example);
  const ProgramResult fits = CheckAgainstSchema(out_.Sub("example.json"));
  EXPECT_EQ(fits.status, 0) << fits.out << fits.err;

  struct Case {
    std::string from, to, says;
  };
  // Each case spoils one thing: a value outside the allowed set, a missing member, a wrong type or
  // an unknown member. The last string is what the checker must say about it.
  const Case cases[] = {
      {"\"verdict\": \"failed\"", "\"verdict\": \"lost\"", "$.verdict"},
      {"\"report_version\": 1,", "", "report_version is missing"},
      {"\"line\": 31", "\"line\": \"31\"", "$.differences[0].line"},
      {"\"kind\": \"attributes\", \"phase\"", "\"kind\": \"colour\", \"phase\"",
       "$.differences[0].kind"},
      {"\"seconds\": 0.512", "\"seconds\": 0.512, \"extra\": 1", "extra is not in the schema"},
      {"\"ending\": \"failed\"", "\"ending\": \"ended\"", "$.ending"},
  };
  for (const Case& c : cases) {
    // A new copy each time, so that one case's damage does not carry into the next.
    std::string broken = example;
    const size_t at = broken.find(c.from);
    // An edit whose text is no longer in the page's example stops the test here; replace would
    // throw on npos.
    ASSERT_NE(at, std::string::npos) << c.from;
    broken.replace(at, c.from.size(), c.to);
    WriteHostFile(out_.Sub("broken.json"), broken);
    const ProgramResult refused = CheckAgainstSchema(out_.Sub("broken.json"));
    EXPECT_EQ(refused.status, 1) << c.says;
    // Python also exits with 1 on an uncaught exception, so the status alone would not show that
    // the checker found this fault.
    EXPECT_THAT(refused.out, HasSubstr(c.says));
  }
}

}  // namespace
