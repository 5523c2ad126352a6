// The script driver: frames to a stream, key lines from a stream.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "dos/cp437.h"
#include "msgfile/format.h"
#include "screen/driver.h"
#include "screen/screen.h"

namespace screen {

namespace {

// Drives the screen through text: each wait for a key becomes a numbered frame, and lines read
// back become keys. ScriptDriver writes a frame, then serves its key queue, which ReadLine refills
// from the key stream by way of ParseKeyLine. MakeScriptDriver builds it from settings that
// ParseDriverSettings has read, using opened paths or descriptors 3 and 4. MemoryDriver shares the
// frame text through FormatFrame but keeps frames in memory and takes keys queued beforehand.
struct KeyName {
  const char* name;
  uint16_t code;
};
// Names are matched exactly, case included. F2 to F9 and F11 are offsets from kKeyF1, so the table
// relies on those codes being consecutive.
constexpr KeyName kKeyNames[] = {
    {"Enter", kKeyEnter},       {"Esc", kKeyEscape},        {"Backspace", kKeyBackspace},
    {"Tab", kKeyTab},           {"Shift-Tab", kKeyShiftTab}, {"Up", kKeyUp},
    {"Down", kKeyDown},         {"Left", kKeyLeft},         {"Right", kKeyRight},
    {"PgUp", kKeyPageUp},       {"PgDn", kKeyPageDown},     {"Home", kKeyHome},
    {"End", kKeyEnd},           {"Ins", kKeyInsert},        {"Del", kKeyDelete},
    {"F1", kKeyF1},             {"F2", kKeyF1 + 1},         {"F3", kKeyF1 + 2},
    {"F4", kKeyF1 + 3},         {"F5", kKeyF1 + 4},         {"F6", kKeyF1 + 5},
    {"F7", kKeyF1 + 6},         {"F8", kKeyF1 + 7},         {"F9", kKeyF1 + 8},
    {"F10", kKeyF10},           {"F11", kKeyF1 + 10},       {"F12", kKeyF12},
    {"Alt-F10", kKeyAltF10},    {"Ctrl-F10", kKeyCtrlF10},  {"Alt-X", kKeyAltX},
};

// A write may take only part of the text, so the loop resumes at the first unwritten byte: if 600
// of 1000 bytes went out, the next call starts at offset 600. An interrupted call is repeated; any
// other failure gives false.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class ScriptDriver : public ScreenDriver {
 public:
  ScriptDriver(int key_fd, bool own_keys, int screen_fd, bool own_screen)
      : key_fd_(key_fd), screen_fd_(screen_fd), own_keys_(own_keys), own_screen_(own_screen) {}
  // Closes just the streams this driver owns; descriptors inherited from the caller stay open.
  ~ScriptDriver() override {
    if (own_keys_) close(key_fd_);
    if (own_screen_) close(screen_fd_);
  }

  // Redraws write nothing, so frame numbers count key waits and the exit, not screen updates.
  void Show(const Display&) override {}

  // The frame goes out before the queue is looked at, so every key gets its own frame: the line
  // "abc" answers three calls and yields three frames. False means the key stream ended with no
  // key left.
  bool WaitKey(const Display& display, Key* key) override {
    WriteAll(screen_fd_, FormatFrame(++frame_, false, 0, display));
    for (;;) {
      if (!queue_.empty()) {
        *key = queue_.front();
        queue_.erase(queue_.begin());
        return true;
      }
      if (!ReadLine(true)) return false;
    }
  }

  // ReadLine returns true just when the queue holds a key, so the loop ends after one success or
  // one failure.
  bool KeyWaiting() override {
    while (queue_.empty()) {
      if (!ReadLine(false)) return false;
    }
    return true;
  }

  void Beep() override {}

  // The guard keeps a second call from writing another exit frame.
  void End(const Display& display, int status) override {
    if (ended_) return;
    ended_ = true;
    WriteAll(screen_fd_, FormatFrame(++frame_, true, status, display));
  }

 private:
  // Takes one complete line from the key stream into the queue. With `block`
  // waits for it; without, reads only what is there. false: no line (at the
  // end of the stream, or nothing there when not blocking).
  bool ReadLine(bool block) {
    for (;;) {
      // Buffered lines are used up before the stream is read again, as one chunk may hold several
      // lines or only part of one.
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An unknown name adds no key; it is reported on standard error and reading goes on.
        if (!ParseKeyLine(line, &queue_)) {
          const std::string note = "script driver: unknown key name " + line + " ignored\n";
          WriteAll(2, note);
        }
        // An empty line or an unknown name leaves the queue empty, so the search moves to the next
        // line instead of reporting a key that is not there.
        if (!queue_.empty()) return true;
        continue;
      }
      if (eof_) {
        if (buffer_.empty()) return false;
        // The added line feed sends the remainder through the normal path above; the next pass
        // then finds the buffer empty and reports the end.
        buffer_.push_back('\n');  // a last line without its line feed
        continue;
      }
      if (!block) {
        // A zero timeout makes poll return at once. The test is repeated before each read, because
        // after half a line the next read could otherwise wait.
        pollfd p{key_fd_, POLLIN, 0};
        const int r = poll(&p, 1, 0);
        if (r <= 0) return false;
      }
      char chunk[512];
      const ssize_t n = read(key_fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // A read error counts as the end of the stream, so text already buffered is still turned
      // into keys.
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  int key_fd_, screen_fd_;
  bool own_keys_, own_screen_;
  std::string buffer_;
  std::vector<Key> queue_;
  bool eof_ = false;
  bool ended_ = false;
  int frame_ = 0;
};

}  // namespace

// The status appears only in an exit header, and the focus and cursor lines only when the display
// has them, so a reader must go by the line prefixes and not by a fixed line count.
std::string FormatFrame(int number, bool exiting, int status, const Display& display) {
  std::string out = exiting ? kxfmt::Format("=== screen %d exit %d\n", number, status)
                            : kxfmt::Format("=== screen %d wait\n", number);
  out += display.grid.Text();
  if (display.has_focus)
    out += kxfmt::Format("=== focus %d %d %d\n", display.focus_row, display.focus_column,
                       display.focus_width);
  if (display.has_cursor)
    out += kxfmt::Format("=== cursor %d %d\n", display.cursor_row, display.cursor_column);
  out += "=== end\n";
  return out;
}

// Keys are appended to what the vector already holds, and a false result leaves it unchanged. A
// name needs at least one character between the brackets, so "<" and "<>" are typed as text.
bool ParseKeyLine(const std::string& line, std::vector<Key>* keys) {
  if (line.size() > 2 && line.front() == '<' && line.back() == '>') {
    const std::string name = line.substr(1, line.size() - 2);
    // Space is handled apart from the table because it yields a character key, while table entries
    // are stored with the flag set to true.
    if (name == "Space") {
      keys->push_back(Key{false, ' '});
      return true;
    }
    for (const KeyName& k : kKeyNames) {
      if (name == k.name) {
        keys->push_back(Key{true, k.code});
        return true;
      }
    }
    // Control letters become their control codes: "Ctrl-C" gives 'C' - 'A' + 1 = 3. Lower-case
    // letters are refused.
    if (name.size() == 6 && name.compare(0, 5, "Ctrl-") == 0 && name[5] >= 'A' && name[5] <= 'Z') {
      keys->push_back(Key{false, static_cast<uint16_t>(name[5] - 'A' + 1)});
      return true;
    }
    return false;
  }
  // Text: each character typed (UTF-8 mapped to code page 437).
  KeyDecoder decoder;
  for (char c : line) {
    const auto b = static_cast<uint8_t>(c);
    // Bytes from 0x80 up pass this test, so the parts of a multi-byte UTF-8 character reach the
    // decoder together.
    if (b < 0x20 || b == 0x7F) continue;  // control bytes are not text
    decoder.Add(b);
  }
  Key k;
  while (decoder.Next(&k)) keys->push_back(k);
  return true;
}

// Settings not mentioned keep their values, unknown names are ignored and a repeated name takes
// the last value. On failure, lines before the bad one have already been applied, and bad_line
// counts from 1.
bool ParseDriverSettings(const std::string& text, DriverSettings* settings, int* bad_line) {
  int line_no = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    const auto trim = [](std::string s) {
      const size_t b = s.find_first_not_of(" \t\r");
      if (b == std::string::npos) return std::string();
      const size_t e = s.find_last_not_of(" \t\r");
      return s.substr(b, e - b + 1);
    };
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      if (end == text.size()) break;
      continue;
    }
    // The first equals sign divides the line, so a value may contain more of them: "keys=a=b"
    // gives the value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *bad_line = line_no;
      return false;
    }
    std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "driver") {
      std::string v = value;
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      settings->driver = v;
    } else if (key == "keys") {
      // Unlike the driver name, paths keep their case.
      settings->keys = value;
    } else if (key == "screen") {
      settings->screen = value;
    } else if (key == "screen-mode") {
      std::string v = value;
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      settings->screen_replace = v == "replace";
    }
    if (end == text.size()) break;
  }
  return true;
}

namespace {

// Opens the frame stream for writing: a new file is created; an existing FIFO
// or terminal is opened as it is; an existing regular file only with
// `replace` (then truncated). -1 otherwise, with *exists set when the refusal
// is that the file exists.
int OpenFrameStream(const std::string& path, bool replace, bool* exists) {
  // O_EXCL makes the existence check and the creation one step, so an existing file is never
  // opened by this call. Errors other than EEXIST go straight back to the caller.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0 || errno != EEXIST) return fd;
  // O_NONBLOCK keeps the open of a FIFO without a reader from hanging here;
  // the frames are written with blocking writes once it is open.
  fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  // ENXIO is the answer for a FIFO that has no reader yet; this second open waits until one
  // arrives.
  if (fd < 0 && errno == ENXIO) fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // The type is taken from the open descriptor, not the path, so it describes the very file that
  // will be written.
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    const int flags = fcntl(fd, F_GETFL);
    // With O_NONBLOCK left on, a full pipe would make write fail with EAGAIN and WriteAll would
    // give up in mid-frame.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  if (replace && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  close(fd);
  *exists = true;
  return -1;
}

}  // namespace

// An empty path selects an inherited descriptor, 3 for keys and 4 for frames, which must already
// be open; F_GETFD tests that without touching the stream. On failure the result is null and the
// detail names the path or descriptor.
std::unique_ptr<ScreenDriver> MakeScriptDriver(const DriverSettings& settings,
                                               DriverFailure* failure) {
  int key_fd = 3, screen_fd = 4;
  if (!settings.keys.empty()) {
    key_fd = open(settings.keys.c_str(), O_RDONLY | O_CLOEXEC);
    if (key_fd < 0) {
      failure->kind = DriverFailure::kStreamFailed;
      failure->detail = settings.keys;
      return nullptr;
    }
  } else if (fcntl(3, F_GETFD) < 0) {
    failure->kind = DriverFailure::kStreamFailed;
    failure->detail = "3";
    return nullptr;
  }
  if (!settings.screen.empty()) {
    bool exists = false;
    screen_fd = OpenFrameStream(settings.screen, settings.screen_replace, &exists);
    if (screen_fd < 0) {
      // Only a key stream opened above is closed here; descriptor 3 belongs to the caller.
      if (!settings.keys.empty()) close(key_fd);
      failure->kind = exists ? DriverFailure::kStreamExists : DriverFailure::kStreamFailed;
      failure->detail = settings.screen;
      return nullptr;
    }
  } else if (fcntl(4, F_GETFD) < 0) {
    if (!settings.keys.empty()) close(key_fd);
    failure->kind = DriverFailure::kStreamFailed;
    failure->detail = "4";
    return nullptr;
  }
  return std::make_unique<ScriptDriver>(key_fd, !settings.keys.empty(), screen_fd,
                                        !settings.screen.empty());
}

// The frame is logged before the queue is checked, so the call that runs out of keys still leaves
// its frame. Numbers start at 1.
bool MemoryDriver::WaitKey(const Display& display, Key* key) {
  last_ = display;
  frames_->push_back(FormatFrame(static_cast<int>(frames_->size()) + 1, false, 0, display));
  displays_->push_back(display);
  if (keys_.empty()) return false;
  *key = keys_.front();
  keys_.erase(keys_.begin());
  return true;
}

// The exit frame enters the text log alone; displays_ gets no matching entry.
void MemoryDriver::End(const Display& display, int status) {
  frames_->push_back(FormatFrame(static_cast<int>(frames_->size()) + 1, true, status, display));
}

}  // namespace screen
