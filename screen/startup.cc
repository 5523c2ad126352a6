// Start and end of the screen services: message file, display driver file,
// error index, top area, bottom lines, help files; the fatal and exit paths.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/stream.h"
#include "msgfile/msgfile.h"
#include "screen/internal.h"

namespace screen {

using namespace screen_internal;

namespace {

// Brings the screen services up in a fixed order and takes them down again, with all state in the
// single State that S() returns. StartScreen opens the toolkit's messages first, since later
// failures are worded from them, then sets the geometry, driver, error index, top area and help. A
// failure before the screen is marked started goes to StartFailure, which does not return. Normal
// and fatal ends meet in EndScreenWithStatus, which clears the state so that a new start is
// possible.
constexpr const char* kToolkitMessageFile = "VORTELIX.MSG";
constexpr const char* kToolkitHelpFile = "VORTELIX.HEP";
constexpr const char* kErrorIndexFile = "VORTELIX.IDX";
constexpr const char* kClosingLine = "\r\nProgram initialization failure - Execution terminated.\r\n";

void Console(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Ends a failed start: the driver gives the terminal back, then the reason
// and the closing line go to the console; the hook runs; status 1.
[[noreturn]] void StartFailure(const std::string& reason) {
  State& s = S();
  // A failure may come before the supplied driver has been moved into place, so either holder may
  // have it. The exit status is asked for now because the driver is destroyed below.
  ScreenDriver* const answering = s.driver ? s.driver.get() : s.test_driver.get();
  const int status = answering != nullptr ? answering->ExitStatus(1) : 1;
  if (s.driver) {
    s.ending = true;
    // The driver ends before any console text, so that the reason is not written to a screen still
    // under its control.
    s.driver->End(Compose(), 1);
    s.driver.reset();
  }
  Console(reason);
  msgfile::CloseAllMessageFiles();
  Console(kClosingLine);
  if (s.hook) {
    // The hook is cleared before it is called, so it runs at most once even if it leaves by an
    // exception. It receives 1; if it returns, the process exits with the driver's status.
    FatalExitHook hook = s.hook;
    s.hook = nullptr;
    hook(1);
  }
  std::exit(status);
}

std::string Formatted(int n, std::span<const kxfmt::Arg> args) {
  return "\r\n" + kxfmt::FormatArgs(Text(msgfile::LibraryMessage(n)), args) + "\r\n";
}
template <typename... A>
std::string Library(int n, const A&... a) {
  // The extra argument keeps the array from having zero length when there are no values; the span
  // leaves it out.
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  return Formatted(n, std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// The console text of a failed open of the toolkit's message file.
std::string MessageFileFailure(int code) {
  // These texts are literals because the catalogue that would supply them is the file that failed
  // to open.
  switch (code) {
    case -1: return "\r\nVORTELIX-4.00-999: The message file VORTELIX.MSG cannot be found.\r\n";
    case -2: return "\r\nVORTELIX-4.00-996: The message file VORTELIX.MSG cannot be opened.\r\n";
    case -3:
      return "\r\nVORTELIX-4.00-995: A memory allocation error occured during this utility's "
             "attempt to initialize the message file VORTELIX.MSG";
    case -4:
      return "\r\nVORTELIX-4.00-994: A read error has occurred. The message file VORTELIX.MSG "
             "cannot be read.\r\n";
    case -5:
    case -6:
      return "\r\nVORTELIX-4.00-993: Too many message files are open. No slot is available for "
             "VORTELIX.MSG.\r\n";
    case -7: return "\r\nThe load directory has not been set.\n";
    // StartScreen passes -8 to reach this text when the file opens but its version is too low.
    default:
      return "\r\nVORTELIX-4.00-577: The message file found is an incorrect version of system "
             "message file VORTELIX.MSG.\nThe correct version is 4.01.\nSee your network "
             "supervisor for assistance.\n";
  }
}

// Reads a whole file through the DOS layer; false when it cannot be read.
bool ReadDosFile(const char* path, std::string* out) {
  dos::Stream* f = dos::OpenStream(path, "rb");
  if (f == nullptr) return false;
  char chunk[1024];
  size_t n;
  out->clear();
  while ((n = dos::StreamRead(chunk, sizeof chunk, f)) > 0) out->append(chunk, n);
  // A read of zero bytes ends the loop both at the end of the file and on an error, so the stream
  // is asked which it was, before it is closed.
  const bool bad = dos::StreamError(f);
  dos::CloseStream(f);
  return !bad;
}

void ErrorBoxHook(int16_t message, int severity, long argument) {
  ShowErrorBox(message, severity, argument);
}

// As in StartFailure, the hook is cleared before its call. If it returns, the screen is ended with
// status 1, but the process is not ended here.
void FatalShutdownHook() {
  State& s = S();
  if (s.hook) {
    FatalExitHook hook = s.hook;
    s.hook = nullptr;
    hook(1);
  }
  EndScreenWithStatus(1);
}

// Both titles and a gap of three must fit in 36 columns. Titles of 20 and 20 need 43, so the
// second is cut to 36 - 20 - 3 = 13. A first title of 33 to 36 leaves no room for the second, and
// a longer one is itself cut to 36.
void DrawTopArea(int16_t title_message, int16_t second_title_message) {
  State& s = S();
  const uint8_t attr = Attr(kColourHeader, kText), title_attr = Attr(kColourHeader, kTitle);
  if (s.top_rows == 0) return;
  s.base.Fill(0, 0, s.top_rows, kScreenColumns, ' ', attr);
  const bool framed = s.options.top_area_style == 1;
  if (framed) s.base.Frame(0, 0, s.top_rows, kScreenColumns, kFrameDouble, Attr(kColourHeader, kFrame));
  std::string first = Text(title_message), second = Text(second_title_message);
  constexpr size_t kTitleRoom = 36;
  bool cut = false;
  if (first.size() > kTitleRoom) {
    first.resize(kTitleRoom);
    second.clear();
    cut = true;
  } else if (!second.empty() && first.size() + 3 + second.size() > kTitleRoom) {
    // The test comes before the subtraction because the sizes are unsigned and would wrap round.
    second.resize(first.size() + 3 >= kTitleRoom ? 0 : kTitleRoom - first.size() - 3);
    cut = true;
  }
  const int row = framed ? 1 : 0;
  // Text starts at row 1, column 2 inside a frame, and at row 0, column 1 without one.
  s.base.Put(row, 1 + (framed ? 1 : 0), first, title_attr);
  if (!second.empty())
    s.base.Put(row, 1 + (framed ? 1 : 0) + static_cast<int>(first.size()) + 3, second, title_attr);
  // The warning waits until the titles are drawn, and StartScreen sets started before calling here
  // so that it can be shown.
  if (cut) ShowErrorBox(msgfile::LibraryMessage(354), 2);
}

// Reads the display driver file and prepares the driver it names (or the
// test's driver); a failure ends the start.
void StartDriverFromFile() {
  State& s = S();
  const std::string driver_name = dos::MachineName() + "_RUN.OVL";
  char driver_path[msgfile::kMessagePathSize] = {};
  std::vector<std::string> passed_over;
  const int not_found = msgfile::FindDriverFile(driver_name.c_str(), driver_path, &passed_over);
  // Paths that were passed over are reported even when the file is found elsewhere.
  for (const std::string& path : passed_over) Console(Library(650, path));
  if (not_found != 0) StartFailure(Library(10, driver_name, msgfile::GetLoadDirectory()));
  std::string driver_text;
  if (!ReadDosFile(driver_path, &driver_text))
    StartFailure(Library(109, driver_path, Text(msgfile::LibraryMessage(635))));
  DriverSettings settings;
  int bad_line = 0;
  if (!ParseDriverSettings(driver_text, &settings, &bad_line))
    StartFailure(
        Library(109, driver_path, kxfmt::Format(Text(msgfile::LibraryMessage(634)), bad_line)));
  // A supplied driver takes the place of the named one only after the file has been found, read
  // and parsed, so errors in the file still end the start.
  if (s.test_driver) {
    s.driver = std::move(s.test_driver);
  } else {
    DriverFailure failure;
    if (settings.driver == "curses") s.driver = MakeCursesDriver(&failure);
    else if (settings.driver == "script") s.driver = MakeScriptDriver(settings, &failure);
    else failure = DriverFailure{DriverFailure::kUnknownDriver, settings.driver, 0, 0};
    if (!s.driver) {
      std::string reason;
      // The reason chosen here is set into message 109 along with the driver file's path.
      switch (failure.kind) {
        case DriverFailure::kUnknownDriver:
          reason = kxfmt::Format(Text(msgfile::LibraryMessage(630)), failure.detail);
          break;
        case DriverFailure::kNoTerminal: reason = Text(msgfile::LibraryMessage(631)); break;
        case DriverFailure::kStreamExists:
          reason = kxfmt::Format(Text(msgfile::LibraryMessage(651)), failure.detail);
          break;
        case DriverFailure::kTerminalTooSmall:
          reason = kxfmt::Format(Text(msgfile::LibraryMessage(632)), failure.rows, failure.columns);
          break;
        default: reason = kxfmt::Format(Text(msgfile::LibraryMessage(633)), failure.detail); break;
      }
      StartFailure(Library(109, driver_path, reason));
    }
  }
}

}  // namespace

void SetScreenOptions(const ScreenOptions& options) {
  // Once the screen runs, the row counts have been derived from the options, so a later change is
  // ignored.
  if (!S().started) S().options = options;
}

void SetFatalExitHook(FatalExitHook hook) { S().hook = hook; }

const char* ProgramTag() { return S().tag; }

const std::string& FatalErrorText() { return S().fatal_error; }

// The driver is held until StartScreen takes it over. The display driver file must still exist and
// parse, unlike with UseScreenDriver.
void UseScreenDriverForTest(std::unique_ptr<ScreenDriver> driver) {
  S().test_driver = std::move(driver);
  S().driver_file_needed = true;
}

// StartScreen uses this driver without looking for a display driver file.
void UseScreenDriver(std::unique_ptr<ScreenDriver> driver) {
  S().test_driver = std::move(driver);
  S().driver_file_needed = false;
}

// Returns 0 on success, and also when the screen is already running, in which case the arguments
// are ignored. Start failures do not come back as a return value. The tag is fetched before the
// toolkit's file is opened, so its message must be readable by then.
int StartScreen(int16_t title_message, int16_t second_title_message, int16_t tag_message,
                int top_area_type, const char* help_file) {
  State& s = S();
  if (s.started) return 0;

  // Message catalogue: buffer size, program tag, the toolkit's file.
  msgfile::SetMessageBufferSize(256);
  {
    // The tag is limited to eight bytes, and the old one is cleared first so that a shorter tag
    // keeps no tail of it.
    const std::string tag = Text(tag_message).substr(0, 8);
    std::memset(s.tag, 0, sizeof s.tag);
    for (size_t i = 0; i < tag.size(); ++i) s.tag[i] = static_cast<char>(dos::UpperCase(static_cast<uint8_t>(tag[i])));
  }
  const int slot = msgfile::OpenMessageFile(0, kToolkitMessageFile);
  if (slot < 0) StartFailure(MessageFileFailure(slot));
  {
    const char* version = msgfile::GetMessageText(0, 573);
    // The version is compared as text from the ninth character on: "4.00" sorts before "4.01" and
    // is refused, "4.01" passes. A text shorter than eight characters gives an empty string, which
    // is refused too.
    const char* from_ninth = std::strlen(version) >= 8 ? version + 8 : "";
    if (std::strcmp("4.01", from_ninth) > 0) StartFailure(MessageFileFailure(-8));
  }
  msgfile::MessageHooks hooks;
  hooks.error_box = ErrorBoxHook;
  hooks.fatal_shutdown = FatalShutdownHook;
  msgfile::SetMessageHooks(hooks);

  // Geometry from the options record.
  const ScreenOptions& o = s.options;
  // A style outside 0 to 2 becomes 2 and is written back, because DrawTopArea reads it again to
  // decide on the frame.
  const int style = (o.top_area_style >= 0 && o.top_area_style <= 2) ? o.top_area_style : 2;
  s.options.top_area_style = static_cast<int16_t>(style);
  const bool header_lines = (top_area_type & 4) != 0;
  // Bit 4 of the type adds two rows: a framed area grows from 3 to 5, a plain one from 1 to 3.
  // Style 0 has no rows whatever the type.
  s.top_rows = style == 0 ? 0 : style == 1 ? (header_lines ? 5 : 3) : (header_lines ? 3 : 1);
  s.key_help_rows = o.key_help_lines >= 1 ? 1 : 0;
  // Zero or less gives no status area, 1 gives two rows, and larger values are used up to four: 3
  // stays 3, 9 becomes 4.
  s.status_rows = o.status_lines <= 0 ? 0 : o.status_lines == 1 ? 2 : std::min<int>(o.status_lines, 4);
  s.monochrome = o.monochrome == 1;

  // The display driver.
  if (s.test_driver && !s.driver_file_needed) {
    s.driver = std::move(s.test_driver);
  } else {
    StartDriverFromFile();
  }

  // The error index and the error window.
  char index_path[msgfile::kMessagePathSize] = {};
  // Unlike the help files below, the error index is required; without it the start fails.
  if (msgfile::FindMessageFile(kErrorIndexFile, index_path) != 0)
    StartFailure(Library(15, kErrorIndexFile));
  s.error_index.clear();
  if (!LoadErrorIndex(index_path, &s.error_index)) StartFailure(Library(16, index_path));
  s.base = Grid();
  s.layers.clear();
  s.colour = kColourHeader;
  s.colour_stack.clear();
  s.started = true;  // from here on the error window reports

  // Top area, key help line and status area.
  DrawTopArea(title_message, second_title_message);
  DrawBottom();

  // Help files.
  s.toolkit_help.clear();
  s.program_help.clear();
  char help_path[msgfile::kMessagePathSize] = {};
  // A help file that is not found is passed over and the start goes on; a null help_file means the
  // program has none.
  if (msgfile::FindMessageFile(kToolkitHelpFile, help_path) == 0)
    LoadHelpFile(help_path, &s.toolkit_help);
  if (help_file && msgfile::FindMessageFile(help_file, help_path) == 0)
    LoadHelpFile(help_path, &s.program_help);
  {
    const auto v = s.toolkit_help.find(53);
    std::string version;
    if (v != s.toolkit_help.end() && !v->second.lines.empty()) version = v->second.lines[0];
    const std::string from_ninth = version.size() >= 8 ? version.substr(8) : std::string();
    // The ninth character onward is again compared as text. If entry 53 exists but is empty or
    // short, the string is empty and the warning appears; if the entry is missing, there is no
    // warning.
    if (v != s.toolkit_help.end() && from_ninth < "4.00")
      ShowErrorBox(msgfile::LibraryMessage(576), 2, "4.00");
  }

  // The exit key's question, bound to -12.
  std::snprintf(s.exit_text, sizeof s.exit_text, "%s",
                msgfile::GetMessage(msgfile::LibraryMessage(452)));
  msgfile::RegisterMessageText(-12, s.exit_text);
  Present();
  return 0;
}

namespace screen_internal {

// Also ends a start that has a driver but was not yet marked started. The options and the fatal
// exit hook are kept, so they apply to the next start.
void EndScreenWithStatus(int status) {
  State& s = S();
  if (!s.driver && !s.started) return;
  s.ending = true;
  if (s.driver) {
    // Composed before the layers are cleared below, so the last frame still shows the open
    // windows.
    s.driver->End(Compose(), status);
    s.driver.reset();
  }
  s.layers.clear();
  s.current_window = -1;
  s.key_help.clear();
  s.colour_stack.clear();
  s.colour = kColourHeader;
  s.program_help.clear();
  s.toolkit_help.clear();
  s.error_index.clear();
  s.has_focus = s.has_cursor = false;
  s.prompts.clear();
  s.status_text.clear();
  s.started = false;
  // Default hooks go in before the files are closed, so that message errors from here on do not
  // call into a screen that has ended.
  msgfile::SetMessageHooks(msgfile::MessageHooks{});
  msgfile::CloseAllMessageFiles();
  s.ending = false;
}

}  // namespace screen_internal

void EndScreen() {
  // A repeated call, or one before any start, does nothing.
  if (!S().started) return;
  EndScreenWithStatus(0);
}

}  // namespace screen
