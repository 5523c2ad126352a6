// Host commands: a command line of the host run through `sh -c`, for the
// programs that hand a tree over to a product under test without an operator.
#ifndef KX_DOS_HOSTCOMMAND_H_
#define KX_DOS_HOSTCOMMAND_H_

#include <functional>
#include <string>
#include <string_view>

namespace dos {

struct HostCommandResult {
  bool started = false;    // false: the shell could not be started (see error)
  bool timed_out = false;  // killed at the time limit
  bool stopped = false;    // ended because `stop_requested` said so
  int exit_status = -1;    // the shell's exit status when it exited
  int signal = 0;          // the signal that ended it, when one did
  std::string error;       // why it could not be started
  // True when the command ran and exited with status 0.
  bool Succeeded() const {
    return started && !timed_out && !stopped && signal == 0 && exit_status == 0;
  }
};

// Runs `command` with `/bin/sh -c` in its own process group, standard input
// from /dev/null, standard output and standard error together handed to
// `on_line` one line at a time (without the line end; a last line without one
// is handed too). No descriptor of this process other than 0 to 2 is passed
// on. The command has ended when every process holding its output has closed
// it (a child left running in the background keeps it going). After
// `time_limit_seconds` (0: none) the whole process group is killed.
// `stop_requested`, when given, is asked whenever the wait is woken (output,
// a signal of this process) and at least five times a second: once it says
// true the group gets SIGTERM, and SIGKILL when it has not closed its output
// within kStopGraceSeconds.
inline constexpr int kStopGraceSeconds = 5;
HostCommandResult RunHostCommand(const std::string& command, int time_limit_seconds,
                                 const std::function<void(std::string_view line)>& on_line,
                                 const std::function<bool()>& stop_requested = {});

// A text the shell reads as one word with exactly these characters: in single
// quotes, a single quote written as '\''.
std::string ShellQuote(std::string_view text);

}  // namespace dos

#endif  // KX_DOS_HOSTCOMMAND_H_
