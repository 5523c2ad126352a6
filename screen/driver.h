// The display driver interface: what the screen services hand to a driver and
// take from it. Drivers: curses (a terminal), script (streams of frames and key
// lines, for automation) and memory (a test double with queued keys).
#ifndef KX_SCREEN_DRIVER_H_
#define KX_SCREEN_DRIVER_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "screen/grid.h"
#include "screen/keydecode.h"

namespace screen {

// What the program is waiting for at a key wait: the service and its message
// (program-wide number), so that a driver answering for an operator (the
// batch driver) can tell the questions apart by what they ask rather than by
// where they stand on the screen.
struct PromptInfo {
  enum Kind {
    kNone,        // a plain key read (ReadKey)
    kMessageBox,  // ShowMessageBox: any key continues
    kNoticeBox,   // ShowNoticeBox: any key continues
    kErrorBox,    // the error window: any key continues (severity 1 ends the program)
    kQuestion,    // AskYesNo: items Yes (value 1) and No (value 0)
    kMenu,        // RunMenu
    kList,        // RunSelectionList
    kEditField,   // EditFieldPrompt
    kPassword,    // PasswordPrompt
    kHelp,        // the help window
  };
  Kind kind = kNone;
  int message = -1;   // box text, question, menu or list title, prompt text
  int severity = 0;   // error window
  std::string text;   // the formatted text of a box or error window; an edit field's text
  // Menus, lists and questions: the item under the bar.
  bool has_item = false;
  int item_value = 0;
  int item_help = -1;  // the item's help message
  bool item_marked = false;
  int item_index = 0, item_count = 0;
};

// The composed screen with where the operator's attention is.
struct Display {
  Grid grid;
  bool has_focus = false;  // a menu or list bar is highlighted
  int focus_row = 0, focus_column = 0, focus_width = 0;
  bool has_cursor = false;  // an edit field has the cursor
  int cursor_row = 0, cursor_column = 0;
  PromptInfo prompt;  // the innermost service waiting
};

class ScreenDriver {
 public:
  virtual ~ScreenDriver() = default;
  // Shows the display now (the script driver shows only at waits).
  virtual void Show(const Display& display) = 0;
  // The program waits for a key: shows the display (the script driver writes a
  // "wait" frame) and blocks until a key comes. false: no more input, ever.
  virtual bool WaitKey(const Display& display, Key* key) = 0;
  // True when a key can be taken without blocking.
  virtual bool KeyWaiting() = 0;
  virtual void Beep() = 0;
  // The program ends with `status`: the last display (the script driver writes
  // an "exit" frame); the terminal is given back.
  virtual void End(const Display& display, int status) = 0;
  // The exit status the process ends with when the screen services end the
  // program with `status` (a fatal error, the exit key, the end of input).
  virtual int ExitStatus(int status) { return status; }
};

// Why a driver could not be prepared.
struct DriverFailure {
  enum Kind { kNone, kUnknownDriver, kNoTerminal, kTerminalTooSmall, kStreamFailed, kStreamExists };
  Kind kind = kNone;
  std::string detail;  // the driver name or the stream
  int rows = 0, columns = 0;
};

// Settings of the display driver file: "key = value" lines, "#" comments.
struct DriverSettings {
  std::string driver = "curses";
  std::string keys;    // script: key stream path ("" = descriptor 3)
  std::string screen;  // script: frame stream path ("" = descriptor 4)
  // script, "screen-mode = replace": an existing regular file named by
  // `screen` may be truncated. Without it only a new file, a FIFO or a
  // terminal is written to, so a driver file cannot make the program empty
  // a file of the operator's.
  bool screen_replace = false;
};
// Parses the text of a display driver file. Unknown keys are ignored; returns
// false with *bad_line (1-based) for a line that is not "key = value".
bool ParseDriverSettings(const std::string& text, DriverSettings* settings, int* bad_line);

// The curses driver on the terminal (standard input and output), in the
// locale the environment names.
std::unique_ptr<ScreenDriver> MakeCursesDriver(DriverFailure* failure);
// The curses driver on a terminal of type `terminal_type` (nullptr: $TERM)
// written through `out` and read through `in`, in the current locale; the
// streams need not be terminals. The driver draws code page 437 as Unicode
// where the locale's character set is UTF-8 and frames in ASCII elsewhere;
// without colours it shows light grounds and the bar in reverse video.
std::unique_ptr<ScreenDriver> MakeCursesDriverOn(const char* terminal_type, FILE* out, FILE* in,
                                                 DriverFailure* failure);
std::unique_ptr<ScreenDriver> MakeScriptDriver(const DriverSettings& settings,
                                               DriverFailure* failure);

// Installs a driver to be used by the next StartScreen instead of the one the
// display driver file names (tests). The file must still be found.
void UseScreenDriverForTest(std::unique_ptr<ScreenDriver> driver);
// Installs the driver the next StartScreen uses; the display driver file is
// then neither looked for nor read (a program that brings its own driver).
void UseScreenDriver(std::unique_ptr<ScreenDriver> driver);

// A test double: keys queued ahead, a frame recorded (script frame format) at
// every wait and at the end. An empty queue at a wait is the end of input.
class MemoryDriver : public ScreenDriver {
 public:
  void QueueKeys(const std::vector<Key>& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
  const std::vector<std::string>& frames() const { return *frames_; }
  // Frames survive the driver (the toolkit owns and deletes it).
  std::shared_ptr<std::vector<std::string>> frame_log() const { return frames_; }
  // The display of every wait, cells with their attributes; survives the
  // driver as the frames do.
  std::shared_ptr<std::vector<Display>> display_log() const { return displays_; }

  void Show(const Display& display) override { last_ = display; }
  bool WaitKey(const Display& display, Key* key) override;
  bool KeyWaiting() override { return !keys_.empty(); }
  void Beep() override { ++beeps_; }
  void End(const Display& display, int status) override;
  int beeps() const { return beeps_; }

 private:
  std::vector<Key> keys_;
  std::shared_ptr<std::vector<std::string>> frames_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<Display>> displays_ = std::make_shared<std::vector<Display>>();
  Display last_;
  int beeps_ = 0;
};

// Script protocol pieces (docs/script-driver.md).
// "=== screen N wait" / "=== screen N exit S", rows, focus, cursor, "=== end".
std::string FormatFrame(int number, bool exiting, int status, const Display& display);
// One key line: a key name ("<Enter>", "<F10>", "<Alt-F10>", ...) or text whose
// characters are typed one by one. Appends the keys; false for an unknown name
// in angle brackets.
bool ParseKeyLine(const std::string& line, std::vector<Key>* keys);

}  // namespace screen

#endif  // KX_SCREEN_DRIVER_H_
