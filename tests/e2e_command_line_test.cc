// The command-line manners of every program of the build: --help and
// --version on standard output with status 0, an unknown option refused with
// one line on standard error and status 2, before anything is started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RunToEnd;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CommandLine, EveryProgramAnswersHelpAndVersionAndRefusesAnUnknownOption) {
  struct Program {
    const char* name;
    const char* version;  // what --version prints
    const char* usage;    // a part of what --help prints
  };
  const Program programs[] = {
      {"kelvadex", "Kelvadex 1.00\n", "--batch"},
      {"tessarad", "tessarad 1.00\n", "tessarad CONFIG user add NAME"},
      {"msgc", "msgc 1.00\n", "-o OUTPUT SOURCE"},
      {"sidfdump", "sidfdump 1.00\n", "sidfdump FILE"},
      {"sidfdiff", "sidfdiff 1.00\n", "sidfdiff MASTER.dat OTHER.dat"},
      {"mkdatasets", "mkdatasets 1.00\n", "mkdatasets OUTDIR"},
      {"txmount", "txmount 1.00\n", "SERVER/VOLUME:[DIR] MOUNTPOINT"},
  };
  testsupport::TempDir work;
  for (const Program& p : programs) {
    const std::string path = testsupport::ScriptSession::BuildPath(std::string("bin/") + p.name);
    // txmount is built where libfuse3 is (its own tests say when it is not).
    if (std::string(p.name) == "txmount" && !std::filesystem::exists(path)) continue;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;

    const ProgramResult help = RunToEnd({path, "--help"}, work.path());
    EXPECT_EQ(help.status, 0) << p.name;
    EXPECT_THAT(help.out, HasSubstr(p.usage)) << p.name;
    EXPECT_EQ(help.err, "") << p.name;

    const ProgramResult version = RunToEnd({path, "--version"}, work.path());
    EXPECT_EQ(version.status, 0) << p.name;
    EXPECT_EQ(version.out, p.version);

    const ProgramResult bad = RunToEnd({path, "--frobnicate", "x"}, work.path());
    EXPECT_EQ(bad.status, 2) << p.name;
    EXPECT_THAT(bad.err, StartsWith(std::string(p.name) + ": unknown option --frobnicate"));
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << p.name << ": " << bad.err;
    EXPECT_EQ(bad.out, "") << p.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));  // nothing was made
}

}  // namespace
