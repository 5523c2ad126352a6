// The pages that tell a user what to type work as written: their `sh` blocks
// are run as they stand, with the build's bin/ for the checkout's and a
// temporary directory for the page's working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ProgramResult;
using testsupport::ReadHostFile;
using testsupport::RunToEnd;
using testsupport::TempDir;
using ::testing::HasSubstr;

// The fenced blocks of a Markdown page whose info string is "sh".
std::vector<std::string> ShellBlocks(const std::string& page) {
  std::vector<std::string> blocks;
  size_t at = 0;
  while ((at = page.find("\n```sh\n", at)) != std::string::npos) {
    const size_t start = at + 7;
    const size_t end = page.find("\n```\n", start);
    if (end == std::string::npos) break;
    blocks.push_back(page.substr(start, end - start + 1));
    at = end + 4;
  }
  return blocks;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class DocsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("KX_SOURCE_DIR");
    const char* build = std::getenv("KX_BUILD_DIR");
    ASSERT_TRUE(source != nullptr && build != nullptr) << "CTest sets KX_SOURCE_DIR and KX_BUILD_DIR";
    source_ = source;
    bin_ = std::string(build) + "/bin";
  }
  std::string Page(const std::string& name) const {
    return ReadHostFile(source_ + "/docs/" + name);
  }
  // Runs a script with bash, stopping at the first command that fails; any
  // process it left in the background is ended with it.
  ProgramResult Bash(const std::string& script, const std::string& dir) const {
    const std::string guarded =
        "set -euo pipefail\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n" + script;
    return RunToEnd({"/bin/bash", "-c", guarded}, dir, {{"TX_WORKSTATION", ""}});
  }
  std::string ForThisBuild(const std::string& script) const {
    return Replace(script, "/path/to/kelvadex/build/bin", bin_);
  }

  std::string source_, bin_;
};

TEST_F(DocsPage, TheServerTargetPageRunsAsWritten) {
  const std::vector<std::string> blocks = ShellBlocks(Page("server-target.md"));
  ASSERT_GE(blocks.size(), 5u);
  TempDir work;
  std::string script;
  for (const std::string& block : blocks) script += block;
  script = Replace(ForThisBuild(script), "/srv/kx", work.path());
  ASSERT_THAT(script, ::testing::Not(HasSubstr("/path/to/kelvadex"))) << script;

  const ProgramResult run = Bash(script, work.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("tessarad: added user OPERATOR in " + work.path()));
  EXPECT_THAT(run.out, HasSubstr("exit status 0: passed"));
  EXPECT_THAT(run.out, HasSubstr("exit status 1: failed"));
  // The run did happen on the server's volume, every category of it.
  const std::string log = ReadHostFile(work.Sub("sys/KELVADEX.LOG"));
  EXPECT_THAT(log, HasSubstr("Data sets"));
  EXPECT_THAT(log, HasSubstr("Open files"));
}

TEST_F(DocsPage, TheAutomationPageExamplesRunAsWritten) {
  const std::vector<std::string> blocks = ShellBlocks(Page("automation.md"));
  ASSERT_EQ(blocks.size(), 2u);  // the batch run and the same run key by key
  for (const std::string& block : blocks) {
    TempDir work;
    const ProgramResult run = Bash(ForThisBuild(block), work.path());
    EXPECT_EQ(run.status, 0) << block << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Test run passed")) << block;
  }
}

}  // namespace
