// The conformance sheet (tools/conformance) with products given on its
// command line and in a products file, run through the built kelvadex.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/products.h"
#include "tests/support/program_run.h"
#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RunToEnd;
using testsupport::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the conformance script under python3 as a child process and judges it by exit status,
// standard output and standard error. The fixture puts the interpreter, the script and the path of
// the built kelvadex in front of each test's own arguments and starts the child in that test's
// temporary directory. Products reach the script as options, as a products file written there
// first, or as a built-in name. The statuses expected are 0 for a finished run, 1 when a product
// failed or could not run, and 2 for a bad products file.
std::string Sheet() {
  return testsupport::SourceDir() + "/tools/conformance";
}

class ConformanceSheet : public ::testing::Test {
 protected:
  // A machine without python3 skips the test, while a missing script fails it. Either way
  // googletest does not go on to the test body.
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "the sheet needs python3";
    ASSERT_TRUE(std::filesystem::exists(Sheet())) << Sheet();
  }
  // Takes its arguments by value because it inserts in front of them; the caller's list stays as
  // it was and can be used for another run.
  ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/python3", Sheet(), "--kelvadex",
                 testsupport::ScriptSession::BuildPath("bin/kelvadex")});
    return RunToEnd(args, work_.path());
  }
  TempDir work_;
};

using testsupport::kTarXattrs;

TEST_F(ConformanceSheet, ProductsGivenOnTheCommandLineRunThroughBatchRuns) {
  // One product for each verdict: tar with extended attributes passes, plain tar loses them, and
  // the third ends its backup with status 4 after writing to standard error.
  const std::vector<std::string> products = {
      "--product", "mine", "--backup",
      std::string(kTarXattrs) + " --sparse -cpf {bk}/a.tar -C {dir} .",
      "--restore", std::string(kTarXattrs) + " -xpf {bk}/a.tar -C {dir}",
      "--product", "plain", "--backup", "tar -cpf {bk}/a.tar -C {dir} .",
      "--restore", "tar -xpf {bk}/a.tar -C {dir}",
      "--product", "broken", "--backup", "echo disk full >&2; exit 4", "--restore", "true"};
  std::vector<std::string> args = products;
  args.push_back("--json");
  const ProgramResult json = Run(args);
  EXPECT_EQ(json.status, 1) << json.err;  // a product failed
  // The rows in the order given, with their verdicts and counts.
  const size_t mine = json.out.find("\"product\": \"mine\"");
  const size_t plain = json.out.find("\"product\": \"plain\"");
  const size_t broken = json.out.find("\"product\": \"broken\"");
  // These must stop the test: substr() below throws when its start is npos.
  ASSERT_NE(mine, std::string::npos) << json.out;
  ASSERT_NE(plain, std::string::npos) << json.out;
  ASSERT_NE(broken, std::string::npos) << json.out;
  EXPECT_LT(mine, plain);
  EXPECT_LT(plain, broken);
  // The text from one product's key up to the next belongs to that product, so a verdict found in
  // the slice cannot be another row's. This relies on the order checked just above.
  EXPECT_THAT(json.out.substr(mine, plain - mine), HasSubstr("\"verdict\": \"passed\""));
  EXPECT_THAT(json.out.substr(plain, broken - plain), HasSubstr("\"verdict\": \"failed\""));
  EXPECT_THAT(json.out.substr(plain, broken - plain), Not(HasSubstr("\"attributes\": 0")));
  EXPECT_THAT(json.out.substr(broken), HasSubstr("\"verdict\": \"could not run\""));
  EXPECT_THAT(json.out.substr(broken), HasSubstr("the backup command ended with status 4"));

  // Starting again from products drops --json. The same two products still fail, but --no-fail
  // turns the status from 1 into 0.
  args = products;
  args.insert(args.end(), {"--csv", "--no-fail", "--jobs", "3"});
  const ProgramResult csv = Run(args);
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_THAT(csv.out, HasSubstr("product,version,verdict,missing,content,attributes"));
  EXPECT_THAT(csv.out, HasSubstr("mine,-,passed,0,0,0,0,0,"));
}

TEST_F(ConformanceSheet, AProductsFileIsReadAndItsFaultsNamed) {
  const std::string file = work_.Sub("products.conf");
  // The backup value runs on over an indented line. The second section needs a program that does
  // not exist, so its package name has to turn up in the install hint.
  testsupport::WriteHostFile(
      file, "# my products\n[keeps]\nname = tar keeping attributes\nneeds = tar\n"
            "backup = tar --xattrs --xattrs-include='user.*'\n  --sparse -cpf {bk}/a.tar -C {dir} .\n"
            "restore = tar --xattrs --xattrs-include='user.*' -xpf {bk}/a.tar -C {dir}\n"
            "[absent]\nneeds = no-such-program-here\npackage = nothing\n"
            "backup = no-such-program-here {dir}\nrestore = true\n");
  const ProgramResult run = Run({"--products", file});
  EXPECT_EQ(run.status, 0) << run.err << run.out;  // a product not installed is no failure
  EXPECT_THAT(run.out, HasSubstr("tar keeping attributes"));
  EXPECT_THAT(run.out, HasSubstr("passed"));
  EXPECT_THAT(run.out, HasSubstr("not installed"));
  EXPECT_THAT(run.out, HasSubstr("apt-get install nothing"));

  testsupport::WriteHostFile(work_.Sub("bad.conf"), "[p]\nbackup = true\ncolour = red\n");
  const ProgramResult bad = Run({"--products", work_.Sub("bad.conf")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("bad.conf:3: unknown key 'colour'"));
}

TEST_F(ConformanceSheet, TheSmbClientProductGoesThroughAPrivateServerOrIsListedAsMissing) {
  const ProgramResult run = Run({"smbclient-tar", "--json", "--no-fail"});
  EXPECT_EQ(run.status, 0) << run.err;
  const bool installed = std::filesystem::exists("/usr/sbin/smbd") &&
                         std::filesystem::exists("/usr/bin/smbclient");
  // Even without samba the row and its install hint are checked before the test is skipped.
  if (!installed) {
    EXPECT_THAT(run.out, HasSubstr("\"verdict\": \"not installed\""));
    EXPECT_THAT(run.out, HasSubstr("apt-get install samba smbclient"));
    GTEST_SKIP() << "samba and smbclient are not installed (tools/ensure-deps installs them)";
  }
  // The run reached a verdict: both commands worked through the server.
  EXPECT_THAT(run.out, ::testing::AnyOf(HasSubstr("\"verdict\": \"passed\""),
                                        HasSubstr("\"verdict\": \"failed\"")))
      << run.out;
}

// On a file server target each product gets a tessarad of its own that
// speaks TLS with a certificate the run's workstation file pins; in mount
// mode the product works in a txmount of the volume, under the server's
// sharing table, so the files held open with deny-read are refused to it.
TEST_F(ConformanceSheet, OnAServerTargetProductsWorkOnTheHostDirectoryOrThroughAMount) {
  const std::string kept = work_.Sub("kept");
  const ProgramResult host = Run({"--server", "--categories", "open-files", "--json", "--keep",
                                  kept, "tar-xattrs"});
  EXPECT_EQ(host.status, 0) << host.err << host.out;
  EXPECT_THAT(host.out, HasSubstr("\"mode\": \"host-directory\""));
  EXPECT_THAT(host.out, HasSubstr("\"verdict\": \"passed\""));
  int runs = 0;
  for (const auto& run : std::filesystem::directory_iterator(kept)) {
    ++runs;
    const std::string workstation =
        testsupport::ReadHostFile((run.path() / "workstation/workstation.ini").string());
    EXPECT_THAT(workstation, ::testing::ContainsRegex("tls-fingerprint FS1 = sha256:[0-9a-f]{64}"));
    // The pin's own name begins with "tls", so only the "tls =" setting can be ruled out here; the
    // server's file must not hold "tls" at all.
    EXPECT_THAT(workstation, Not(HasSubstr("tls =")));
    EXPECT_THAT(testsupport::ReadHostFile((run.path() / "server/tessarad.ini").string()),
                Not(HasSubstr("tls")));
  }
  // With nothing kept the loop would check nothing and still pass. One product in one category
  // leaves exactly one directory.
  EXPECT_EQ(runs, 1);

  const ProgramResult mount =
      Run({"--server", "--mount", "--categories", "open-files", "--json", "tar-xattrs"});
  // Only this message excuses a status 2; with any other cause the test goes on and fails below.
  if (mount.status == 2 && mount.err.find("no mount mode on this machine") != std::string::npos) {
    GTEST_SKIP() << mount.err;
  }
  EXPECT_EQ(mount.status, 1) << mount.err << mount.out;
  EXPECT_THAT(mount.out, HasSubstr("\"mode\": \"mount\""));
  EXPECT_THAT(mount.out, HasSubstr("\"verdict\": \"could not run\""));
  // The 2 here is tar's own status, quoted in the row; the sheet itself ends with 1.
  EXPECT_THAT(mount.out, HasSubstr("the backup command ended with status 2; it wrote: tar: "));
  EXPECT_THAT(mount.out, HasSubstr("Cannot open: Permission denied"));
}

TEST_F(ConformanceSheet, TheListEndsQuietlyWhenItsReaderStops) {
  // Enough products that the list fills the pipe after head has gone.
  std::string many;
  for (int i = 0; i < 3000; ++i) {
    many += "[p" + std::to_string(i) + "]\nbackup = true\nrestore = true\n";
  }
  testsupport::WriteHostFile(work_.Sub("many.conf"), many);
  // A pipeline's status is that of its last command, here head, so the empty standard error is
  // what shows that the sheet stopped quietly. The relative many.conf is found because the shell
  // starts in the temporary directory.
  const ProgramResult run =
      RunToEnd({"/bin/sh", "-c",
                "/usr/bin/python3 '" + Sheet() + "' --products many.conf --list | head -n 2"},
               work_.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");  // no traceback, no broken-pipe message
  EXPECT_THAT(run.out, HasSubstr("p0"));

  // The built-in list is itself a products file.
  const ProgramResult list = Run({"--list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_THAT(list.out, HasSubstr("tar-xattrs"));
}

}  // namespace
