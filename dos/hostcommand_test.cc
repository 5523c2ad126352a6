/*
 * Runs real shell commands through RunHostCommand and checks the lines and the result that come
 * back. Most cases go through one helper that collects the output; the stop request case calls the
 * function directly, because its stop condition depends on the lines received so far. The cases
 * that must kill a group use 30 second sleeps and a 20 second bound, so a surviving sleep shows as
 * a failure.
 */
#include "dos/hostcommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct CommandRun {
  dos::HostCommandResult result;
  std::vector<std::string> lines;
};

CommandRun RunCommand(const std::string& command, int limit = 0) {
  CommandRun run;
  run.result = dos::RunHostCommand(command, limit, [&](std::string_view line) {
    // The view is valid only during the call, so each line is copied.
    run.lines.emplace_back(line);
  });
  return run;
}

TEST(HostCommandTest, OutputOfBothStreamsComesLineByLineAndTheStatusIsKept) {
  // "three" ends in CR LF and loses both; "four" has no line end and is handed over after the
  // output closes.
  const CommandRun run = RunCommand("echo one; echo two >&2; printf 'three\\r\\nfour'; exit 3");
  EXPECT_TRUE(run.result.started);
  EXPECT_EQ(run.result.exit_status, 3);
  EXPECT_FALSE(run.result.Succeeded());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST(HostCommandTest, SucceedsOnlyOnExitStatusZero) {
  EXPECT_TRUE(RunCommand("true").result.Succeeded());
  // The shell signals itself, so it has a signal but no exit status.
  const CommandRun killed = RunCommand("kill -TERM $$");
  EXPECT_EQ(killed.result.signal, 15);
  EXPECT_FALSE(killed.result.Succeeded());
}

TEST(HostCommandTest, TheTimeLimitKillsTheWholeGroup) {
  const auto start = std::chrono::steady_clock::now();
  // The background sleep holds the output open: only killing the group ends it.
  const CommandRun run = RunCommand("sleep 30 & sleep 30", 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(run.result.timed_out);
  EXPECT_FALSE(run.result.Succeeded());
  EXPECT_LT(took, std::chrono::seconds(20));
}

// A stop request is seen once the command has written (and between waits);
// the group is asked to end, and killed when it does not.
TEST(HostCommandTest, AStopRequestEndsTheWholeGroup) {
  // The first command ends on SIGTERM. The second ignores it, as do its sleeps, which inherit
  // that, so only the SIGKILL after the 5 second grace ends it.
  for (const char* command : {"echo ready; sleep 30 & sleep 30",
                              "trap '' TERM; echo ready; sleep 30 & sleep 30"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    const dos::HostCommandResult result = dos::RunHostCommand(
        command, 0, [&](std::string_view line) { lines.emplace_back(line); },
        [&] { return !lines.empty(); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(lines, std::vector<std::string>{"ready"});
  }
}

TEST(HostCommandTest, StandardInputIsEmptyAndNoOtherDescriptorIsPassedOn) {
  // cat reads the end of /dev/null at once and prints nothing, which leaves the count as the only
  // line.
  const CommandRun run = RunCommand("cat; ls /proc/self/fd | wc -l");
  // ls sees 0, 1, 2 and the descriptor of the directory it lists.
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], "4");
}

TEST(HostCommandTest, AQuotedTextIsOneWordWithTheSameCharacters) {
  for (const std::string text : {"plain", "two words", "it's", "$HOME `x` \"q\" \\ ;|&", ""}) {
    // The bar marks where the word ends, so the empty text still gives "|"; a text split into two
    // words would give a second bar.
    const CommandRun run = RunCommand("printf '%s|' " + dos::ShellQuote(text) + "; echo");
    ASSERT_EQ(run.lines.size(), 1u) << text;
    EXPECT_EQ(run.lines[0], text + "|") << text;
  }
}

}  // namespace
