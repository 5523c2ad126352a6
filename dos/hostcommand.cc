// Host commands through /bin/sh.
#include "dos/hostcommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace dos {
namespace {

// Hands every whole line of `pending` to on_line and keeps the rest.
void HandLines(std::string* pending, const std::function<void(std::string_view)>& on_line) {
  // Only whole lines leave: "a\r\nb" hands over "a" and keeps "b" for the next read to complete.
  // The views point into `pending`, so the erase waits until all of them have been handed over.
  size_t start = 0;
  for (size_t nl; (nl = pending->find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(pending->data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (on_line) on_line(line);
  }
  pending->erase(0, start);
}

}  // namespace

// Inside single quotes the shell treats no character specially, so only the quote itself needs
// work: close, escaped quote, reopen. it's becomes 'it'\''s', and an empty text becomes '', still
// one word.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

HostCommandResult RunHostCommand(const std::string& command, int time_limit_seconds,
                                 const std::function<void(std::string_view line)>& on_line,
                                 const std::function<bool()>& stop_requested) {
  HostCommandResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    result.error = std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return result;
  }
  if (pid == 0) {
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    // The copies made by dup2 do not carry O_CLOEXEC, so they survive the exec while the pipe's
    // own descriptors do not.
    dup2(out[1], 1);
    dup2(out[1], 2);
    close_range(3, ~0U, 0);
    // An ignored signal stays ignored across exec, so the default is put back for the command.
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Descriptor 2 is the pipe by now, so the caller gets this as an output line, with `started`
    // true and exit status 127.
    const char message[] = "cannot start /bin/sh\n";
    (void)!write(2, message, sizeof message - 1);
    // Unlike exit, _exit neither runs the parent's exit handlers nor flushes its copied stdio
    // buffers in the child.
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the kill below finds the group at once
  // While this end stayed open here, the read below would never see the end of the output.
  close(out[1]);
  result.started = true;

  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(time_limit_seconds);
  bool limited = time_limit_seconds > 0;
  std::string pending;
  char buffer[4096];
  for (;;) {
    if (!result.stopped && stop_requested && stop_requested()) {
      // The group is asked to end; what it still writes is kept.
      result.stopped = true;
      kill(-pid, SIGTERM);
      const auto grace = Clock::now() + std::chrono::seconds(kStopGraceSeconds);
      // The grace can only bring the deadline forward: with 2 seconds of the limit left, the group
      // gets 2, not 5.
      if (!limited || grace < deadline) deadline = grace;
      limited = true;
    }
    int wait_ms = -1;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        if (!result.stopped) result.timed_out = true;
        // The shell is not reaped until after the loop, so its pid, and with it the group's
        // number, cannot have been reused.
        kill(-pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    // A request that came just before the wait is seen within this time.
    constexpr int kStopCheckMs = 200;
    // A wait without limit or of 5000 ms is cut to 200 ms; one of 150 ms stays.
    if (stop_requested && !result.stopped && (wait_ms < 0 || wait_ms > kStopCheckMs)) {
      wait_ms = kStopCheckMs;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is checked above
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer has closed the pipe
    pending.append(buffer, static_cast<size_t>(n));
    HandLines(&pending, on_line);
  }
  close(out[0]);
  if (!pending.empty() && on_line) on_line(pending);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace dos
