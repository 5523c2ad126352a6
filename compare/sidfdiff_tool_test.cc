// The sidfdiff tool: exit status by outcome, the report exactly as the run log
// gets it, and a clear text for a file it cannot open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "compare/compare.h"
#include "compare/files_testing.h"
#include "compare/sidf_testing.h"

namespace compare {

namespace {

using sidftest::Stream;

// The status stays -1 when the shell command itself fails, which matches none of the expected exit
// codes.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

class SidfdiffTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs are laid out beside the test executable.
    std::error_code ec;
    // If the link cannot be read, `self` is empty and tool_ becomes a bare relative name, so ec is
    // tested before the existence check.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    tool_ = (self.parent_path() / "sidfdiff").string();
    if (ec || !std::filesystem::exists(tool_)) GTEST_SKIP() << "sidfdiff is not built";
  }
  ToolRun Run(const std::string& a, const std::string& b) {
    // The shell writes the tool's exit code to a file, so the result of std::system is that of the
    // echo and not of the tool. Paths stand in single quotes and must not contain one.
    const std::string command = "'" + tool_ + "' '" + a + "' '" + b + "' >'" +
                                files_.HostPath("out") + "' 2>'" + files_.HostPath("err") +
                                "'; echo $? >'" + files_.HostPath("rc") + "'";
    ToolRun run;
    if (std::system(command.c_str()) != 0) return run;
    run.status = std::atoi(testsupport::ReadHostFile(files_.HostPath("rc")).c_str());
    run.out = testsupport::ReadHostFile(files_.HostPath("out"));
    run.err = testsupport::ReadHostFile(files_.HostPath("err"));
    return run;
  }
  // The report the comparison writes to the run log for the same two files.
  std::string Report(const std::string& a, const std::string& b) {
    // Clearing first leaves only this comparison's lines. The comparison takes DOS paths, while
    // the tool is given host paths.
    files_.ClearLog();
    CompareDataSetFiles(files_.Path(a).c_str(), files_.Path(b).c_str());
    return files_.log();
  }

  sidftest::Files files_;
  std::string tool_;
};

TEST_F(SidfdiffTool, ExitStatusAndReportFollowTheComparison) {
  const std::string base = Stream().File("A", 0, Stream().Fixed(0x41, "ab").bytes()).bytes();
  files_.Write("SAME.DAT", base);
  files_.Write("DIFF.DAT", Stream().File("A", 0, Stream().Fixed(0x41, "ac").bytes()).bytes());
  // The base is 13 bytes long. Without the last 4, the file ends right after the FID 0x41, so both
  // its data bytes and the trailer are gone.
  files_.Write("CUT.DAT", base.substr(0, base.size() - 4));
  const struct {
    const char* other;
    int status;
  } cases[] = {{"SAME.DAT", 0}, {"DIFF.DAT", 1}, {"CUT.DAT", 2}};
  files_.Write("MASTER.DAT", base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    const ToolRun run = Run(files_.HostPath("MASTER.DAT"), files_.HostPath(c.other));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, Report("MASTER.DAT", c.other));
  }
}

TEST_F(SidfdiffTool, NamesTheFileItCannotOpen) {
  files_.Write("MASTER.DAT", Stream().File("A", 0, "").bytes());
  // Only the second file is absent, so the message has to name that one.
  const ToolRun run = Run(files_.HostPath("MASTER.DAT"), files_.HostPath("NONE.DAT"));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("NONE.DAT"), std::string::npos) << run.err;
  // The quotes pass two empty arguments, not none.
  const ToolRun usage = Run("", "");
  EXPECT_EQ(usage.status, 2);
}

}  // namespace

}  // namespace compare
