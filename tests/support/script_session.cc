/*
 * Runs a program as a child process joined to the test by two pipes: key lines go to its
 * descriptor 3, and screen frames come back from its descriptor 4. Start forks and connects the
 * pipes, Send writes to the first, and ReadMore appends what arrives on the second to buffer_,
 * from which NextFrame cuts one complete frame at a time into frame_. WaitFor and WaitExit loop
 * over NextFrame, so the frames they pass are used up and just the last parsed one stays. A
 * positive pid_ marks a child not yet reaped: Start refuses while it is set, and WaitExit clears
 * it.
 */
#include "tests/support/script_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/build_paths.h"

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait forever": 5 ms past the deadline
// gives 0, a plain check, not -5.
int RemainingMs(Clock::time_point deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

bool ParseFrame(const std::string& text, ScreenFrame* f) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return false;
  *f = ScreenFrame{};
  char kind[16] = {};
  // Number and kind are required, the status is optional and stays 0: "=== screen 7 exit 2" sets
  // number 7, exiting and status 2. The width 15 leaves room for the terminating NUL in kind.
  if (std::sscanf(line.c_str(), "=== screen %d %15s %d", &f->number, kind, &f->status) < 2) return false;
  f->exiting = std::strcmp(kind, "exit") == 0;
  while (std::getline(in, line)) {
    // Marker lines never become rows, so the row indexes used by focus and cursor count screen
    // lines alone.
    if (line.rfind("=== ", 0) == 0) {
      if (std::sscanf(line.c_str(), "=== focus %d %d %d", &f->focus_row, &f->focus_column,
                      &f->focus_width) == 3)
        f->has_focus = true;
      if (std::sscanf(line.c_str(), "=== cursor %d %d", &f->cursor_row, &f->cursor_column) == 2)
        f->has_cursor = true;
      continue;
    }
    if (f->rows.size() < 25) f->rows.push_back(line);
  }
  return true;
}

// The characters [first, first + count) of a UTF-8 row.
std::string Columns(const std::string& row, int first, int count) {
  std::string out;
  int column = -1;
  for (size_t i = 0; i < row.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so they stay with their
    // character: in C3 A9 the first byte opens a column and the second shares it. Starting at -1
    // makes the first character column 0.
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++column;
    if (column >= first && column < first + count) out.push_back(row[i]);
  }
  return out;
}

}  // namespace

std::string ScreenFrame::Text() const {
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

bool ScreenFrame::Contains(const std::string& text) const {
  for (const auto& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

std::string ScreenFrame::FocusText() const {
  if (!has_focus || focus_row < 0 || focus_row >= static_cast<int>(rows.size())) return std::string();
  std::string t = Columns(rows[focus_row], focus_column, focus_width);
  // Blanks around the text are padding of the bar: "  Yes " has b = 2 and e = 4, so three
  // characters from 2 remain. An all-blank bar gives an empty string.
  const size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

ScriptSession::ScriptSession(const std::string& machine) {
  WriteHostFile(dir_.Sub(machine + "_RUN.OVL"), "driver = script\n");
}

ScriptSession::~ScriptSession() {
  if (keys_fd_ >= 0) close(keys_fd_);
  if (frames_fd_ >= 0) close(frames_fd_);
  // SIGKILL cannot be caught, so the blocking waitpid ends and leaves no zombie. After WaitExit
  // has reaped the child pid_ is -1, and no reused pid is signalled.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::string ScriptSession::BuildPath(const std::string& relative) {
  return BuildDir() + "/" + relative;
}

bool ScriptSession::Start(const std::string& program, const std::vector<std::string>& args) {
  if (pid_ > 0) return false;
  // With SIGPIPE ignored, writing to a program that has closed its keys fails with EPIPE and Send
  // returns false; otherwise the signal would end the test program itself.
  signal(SIGPIPE, SIG_IGN);
  int keys[2], frames[2];
  if (pipe2(keys, O_CLOEXEC) != 0) return false;
  if (pipe2(frames, O_CLOEXEC) != 0) {
    close(keys[0]);
    close(keys[1]);
    return false;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    const std::string name = s.substr(0, s.find('='));
    // Names set through SetEnv are dropped here and added below, so the child never gets two
    // entries for one name.
    if (name == "TX_WORKSTATION" || name == "TXLANGUAGE" || env_.count(name)) continue;
    env_strings.push_back(s);
  }
  for (const auto& [name, value] : env_)
    if (!value.empty()) env_strings.push_back(name + "=" + value);
  // These pointers lead into env_strings and arg_strings, so neither vector may change once its
  // pointers are taken.
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string output = scratch_.Sub("output");

  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Move the pipe ends out of the way, then onto descriptors 3 and 4.
    const int k = fcntl(keys[0], F_DUPFD, 10), f = fcntl(frames[1], F_DUPFD, 10);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (k < 0 || f < 0 || out < 0 || in < 0 || chdir(dir_.path().c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    dup2(k, 3);
    dup2(f, 4);
    // The F_DUPFD copies lack the close-on-exec flag. A leftover copy of the frame pipe would keep
    // the stream open after the program closes descriptor 4.
    for (int fd = 5; fd < 1024; ++fd) close(fd);
    if (file_size_limit_ != 0) LimitFileSize(file_size_limit_);
    execve(program.c_str(), argv.data(), envp.data());
    // A failed exec shows up as exit status 127 in WaitExit; Start has already returned true by
    // then.
    _exit(127);
  }
  // The parent must drop the child's ends: its own copy of frames[1] would keep the frame stream
  // from ever reaching end of file.
  close(keys[0]);
  close(frames[1]);
  pid_ = pid;
  keys_fd_ = keys[1];
  frames_fd_ = frames[0];
  return true;
}

bool ScriptSession::ReadMore(int timeout_ms) {
  if (frames_eof_ || frames_fd_ < 0) return false;
  pollfd p{frames_fd_, POLLIN, 0};
  const int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  char chunk[8192];
  const ssize_t n = read(frames_fd_, chunk, sizeof chunk);
  // poll also wakes on a hang-up, and read then returns 0. Only this ends the stream for good; a
  // time-out leaves it open.
  if (n <= 0) {
    frames_eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool ScriptSession::NextFrame(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t start = buffer_.find("=== screen ");
    if (start != std::string::npos) {
      const size_t end = buffer_.find("\n=== end\n", start);
      if (end != std::string::npos) {
        const std::string text = buffer_.substr(start, end + 1 - start);
        // The 9 is the length of "\n=== end\n". Anything before the frame's header goes with it,
        // and a partial frame stays buffered for the next call.
        buffer_.erase(0, end + 9);
        ScreenFrame f;
        if (ParseFrame(text, &f)) {
          frame_ = f;
          return true;
        }
        continue;
      }
    }
    // Nothing more within the time left, or the program closed the stream.
    if (!ReadMore(RemainingMs(deadline))) return false;
  }
}

// One deadline covers all frames read. The frame already in frame_ is not looked at, so text shown
// before the call counts only if a new frame repeats it.
bool ScriptSession::WaitFor(const std::string& text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!NextFrame(RemainingMs(deadline))) return false;
    if (frame_.Contains(text)) return true;
  }
}

std::string ScriptSession::Describe() const {
  std::ostringstream out;
  out << "last frame " << frame_.number << (frame_.exiting ? " (exit)" : "") << ":\n"
      << frame_.Text();
  const std::string o = Output();
  if (!o.empty()) out << "program output:\n" << o;
  return out.str();
}

bool ScriptSession::Send(const std::string& key_line) {
  if (keys_fd_ < 0) return false;
  const std::string line = key_line + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(keys_fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptSession::Send(std::initializer_list<std::string> key_lines) {
  for (const auto& k : key_lines)
    if (!Send(k)) return false;
  return true;
}

void ScriptSession::CloseKeys() {
  if (keys_fd_ >= 0) close(keys_fd_);
  keys_fd_ = -1;
}

int ScriptSession::RunCommand(const std::string& shell_command) {
  const std::string command = "cd '" + dir_.path() + "' && " + shell_command;
  const int r = std::system(command.c_str());
  if (r == -1 || !WIFEXITED(r)) return -1;
  return WEXITSTATUS(r);
}

int ScriptSession::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return exit_status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Draining comes before the exit check, since a program blocked on a full frame pipe could
    // never end.
    while (NextFrame(0)) {
    }
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // The child may have written its last frames just before it ended; they are still in the
      // pipe and must be read before frame_ is final.
      while (ReadMore(0)) {
      }
      while (NextFrame(0)) {
      }
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    // On time-out pid_ stays set, so the caller may wait again or use Kill.
    if (RemainingMs(deadline) == 0) return -1;
    if (!ReadMore(20)) usleep(10000);
  }
}

int ScriptSession::Kill(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  return WaitExit();
}

void LimitFileSize(uint64_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const struct rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

std::string ScriptSession::Output() const { return ReadHostFile(scratch_.Sub("output")); }

}  // namespace testsupport
