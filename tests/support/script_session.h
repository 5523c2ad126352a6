// End-to-end harness for programs on the screen services: runs a program
// (kelvadex, screendemo, ...) with the script driver in a temporary
// workstation directory, reads its frames, sends it keys, runs commands
// between frames and reads its exit status. See docs/script-driver.md.
//
//   testsupport::ScriptSession s;
//   ASSERT_TRUE(s.Start(testsupport::ScriptSession::BuildPath("bin/kelvadex")));
//   ASSERT_TRUE(s.WaitFor("Main Menu")) << s.Describe();
//   s.Send({"<Down>", "<Enter>"});
//   ...
//   EXPECT_EQ(s.WaitExit(), 0);
#ifndef KX_TESTS_SUPPORT_SCRIPT_SESSION_H_
#define KX_TESTS_SUPPORT_SCRIPT_SESSION_H_

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace testsupport {

// In a child process before it starts a program: files it writes may not
// grow past `bytes` (RLIMIT_FSIZE, with SIGXFSZ ignored), so a write past
// that fails as the host's write on a full disk does. Pipes are not limited.
void LimitFileSize(uint64_t bytes);

// One frame of the script driver.
struct ScreenFrame {
  int number = 0;
  bool exiting = false;  // an "exit" frame: the program ends with `status`
  int status = 0;
  std::vector<std::string> rows;  // 25 rows, UTF-8, trailing blanks removed
  bool has_focus = false;
  int focus_row = 0, focus_column = 0, focus_width = 0;
  bool has_cursor = false;
  int cursor_row = 0, cursor_column = 0;

  // The rows joined by "\n".
  std::string Text() const;
  bool Contains(const std::string& text) const;
  // The text of the highlighted bar (empty without focus).
  std::string FocusText() const;
};

class ScriptSession {
 public:
  // A temporary workstation directory holding the display driver file
  // "<machine>_RUN.OVL" with "driver = script" (frames on descriptor 4, keys
  // on descriptor 3).
  explicit ScriptSession(const std::string& machine = "IBM_PC");
  ~ScriptSession();  // kills a program still running
  ScriptSession(const ScriptSession&) = delete;
  ScriptSession& operator=(const ScriptSession&) = delete;

  // The workstation directory: the program's current directory (drive C:).
  const std::string& dir() const { return dir_.path(); }
  std::string Path(const std::string& relative) const { return dir_.Sub(relative); }

  // Environment of the program: the test's own, without TX_WORKSTATION and
  // TXLANGUAGE, plus what is set here (an empty value unsets).
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

  // Files the program writes may not grow past `bytes` (LimitFileSize);
  // for the next Start.
  void SetFileSizeLimit(uint64_t bytes) { file_size_limit_ = bytes; }

  // Starts `program` (a host path). false when it cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& args = {});

  // Reads frames until one shows `text`; true when found. On failure the last
  // frame read stays in frame() (Describe() for the test message).
  bool WaitFor(const std::string& text, int timeout_ms = 10000);
  // Reads the next frame; false on time-out or when the program closed its
  // frame stream.
  bool NextFrame(int timeout_ms = 10000);
  const ScreenFrame& frame() const { return frame_; }
  // The last frame as text, with the program's output, for failure messages.
  std::string Describe() const;

  // Sends key lines ("<Enter>", "a", "some text"); false when the program no
  // longer reads keys.
  bool Send(const std::string& key_line);
  bool Send(std::initializer_list<std::string> key_lines);
  // Ends the key stream (the program ends with status 2 at its next wait).
  void CloseKeys();

  // Runs a shell command in the workstation directory while the program
  // waits; returns its exit status (-1 when it could not run).
  int RunCommand(const std::string& shell_command);

  // Reads the remaining frames and waits for the program's end; returns its
  // exit status, 128 + signal when killed by one, -1 on time-out.
  int WaitExit(int timeout_ms = 10000);

  // Sends `signal` to the running program and waits for its end; returns
  // its exit status as WaitExit does (-1 when none runs).
  int Kill(int signal);

  // What the program wrote to its standard output and error.
  std::string Output() const;

  // $KX_BUILD_DIR/relative (the build tree; CTest sets KX_BUILD_DIR). Without
  // the variable, the parent of the test program's directory is taken.
  static std::string BuildPath(const std::string& relative);

 private:
  bool ReadMore(int timeout_ms);

  TempDir dir_;
  TempDir scratch_;  // the program's output, kept out of the workstation
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  uint64_t file_size_limit_ = 0;
  int keys_fd_ = -1;
  int frames_fd_ = -1;
  bool frames_eof_ = false;
  std::string buffer_;
  ScreenFrame frame_;
  int exit_status_ = -1;
};

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_SCRIPT_SESSION_H_
