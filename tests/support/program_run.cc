/*
 * Forks a child with its output on two pipes, collects both until they end or the time runs out,
 * then reaps the child and translates its wait status. The directory, environment and size limit
 * are set after the fork, so they leave the calling process unchanged.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/script_session.h"

namespace testsupport {

ProgramResult RunToEnd(const std::vector<std::string>& args, const std::string& dir,
                       const std::map<std::string, std::string>& env, int timeout_ms,
                       uint64_t file_size_limit) {
  ProgramResult result;
  int out[2], err[2];
  if (args.empty() || pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  // A copy, because execv takes pointers to non-const characters.
  std::vector<std::string> strings = args;
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // The descriptors dup2 makes lack the close-on-exec flag, so these three survive execv while
    // the pipes' original ends close.
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) {
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
    if (file_size_limit != 0) LimitFileSize(file_size_limit);
    // execv does not search PATH, and a relative args[0] is resolved in dir, since chdir came
    // first.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end open, its reads would never see the end of the stream.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool out_open = true, err_open = true, killed = false;
  char buffer[4096];
  // Reading both pipes in one loop keeps the child from blocking on a full one while the parent
  // waits on the other.
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // poll ignores a negative descriptor and reports no events for it, which drops a finished
    // pipe.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The status stays -1 after a kill at the limit, though the output read so far is kept.
  if (killed) return result;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace testsupport
