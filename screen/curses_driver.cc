// The curses driver: the grid on a terminal through ncursesw, code page 437
// shown as Unicode where the locale's character set is UTF-8 (elsewhere frames
// in ASCII), keys decoded from the terminal's bytes by KeyDecoder.
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <langinfo.h>
// <curses.h> tags its opaque terminal record `struct screen`, the name of
// this toolkit's namespace; here the tag is renamed (the record is only
// ever handled through SCREEN pointers).
#define screen curses_screen_record
#include <ncursesw/curses.h>
#undef screen
#include <unistd.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "dos/cp437.h"
#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "screen/driver.h"

namespace screen {

namespace {

// DOS colour numbers 0..7 -> curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

using Clock = std::chrono::steady_clock;

// What a code page 437 byte shows where the locale cannot show box drawing
// characters: lines of frames as "-" and "|", corners and joints as "+",
// shades and blocks as "#", arrows as "^", "v", "<" and ">", the mark as "*";
// any other character as itself where the locale has it, else "?".
wchar_t AsciiGlyph(uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return ch;
  switch (ch) {
    case 0xB3: case 0xBA: return L'|';
    case 0xC4: case 0xCD: return L'-';
    case 0xB0: case 0xB1: case 0xB2: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
    case 0xFE: return L'#';
    case 0x18: case 0x1E: return L'^';
    case 0x19: case 0x1F: return L'v';
    case 0x1A: case 0x10: return L'>';
    case 0x1B: case 0x11: return L'<';
    case 0xFB: return L'*';
    case 0xF9: case 0xFA: return L'.';
    default: break;
  }
  if (ch >= 0xB4 && ch <= 0xDA) return L'+';  // corners and joints
  const auto u = static_cast<wchar_t>(dos::Cp437ToUnicode(ch));
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(bytes, u, &state) == static_cast<size_t>(-1) ? L'?' : u;
}

class CursesDriver : public ScreenDriver {
 public:
  explicit CursesDriver(SCREEN* screen) : screen_(screen) {
    const char* codeset = nl_langinfo(CODESET);
    unicode_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    colours_ = has_colors() && start_color() == OK && COLOR_PAIRS >= 65;
    if (colours_) {
      for (short bg = 0; bg < 8; ++bg)
        for (short fg = 0; fg < 8; ++fg)
          init_pair(static_cast<short>(bg * 8 + fg + 1), kCursesColour[fg], kCursesColour[bg]);
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    curs_set(0);
  }
  ~CursesDriver() override {
    if (!ended_) {
      endwin();
      delscreen(screen_);
    }
  }

  void Show(const Display& display) override {
    last_ = display;
    Draw();
  }

  bool WaitKey(const Display& display, Key* key) override {
    Show(display);
    for (;;) {
      if (decoder_.Next(key)) return true;
      const int timeout_ms = decoder_.Pending() ? 10 : 200;
      wtimeout(stdscr, timeout_ms);
      const int c = wgetch(stdscr);
      CheckSize();
      if (c == ERR) {
        PassTime();
        continue;
      }
      Feed(c);
    }
  }

  bool KeyWaiting() override {
    wtimeout(stdscr, 0);
    for (;;) {
      const int c = wgetch(stdscr);
      if (c == ERR) break;
      Feed(c);
    }
    CheckSize();
    PassTime();
    return decoder_.HasKey();
  }

  void Beep() override { beep(); }

  void End(const Display&, int) override {
    if (ended_) return;
    ended_ = true;
    endwin();
    delscreen(screen_);
  }

 private:
  void Feed(int c) {
    if (c < 0 || c > 255) return;  // KEY_RESIZE and other curses codes
    decoder_.Add(static_cast<uint8_t>(c));
    last_byte_ = Clock::now();
  }

  // Tells the decoder how much quiet time passed since it last heard of time.
  void PassTime() {
    const auto now = Clock::now();
    if (!decoder_.Pending()) {
      last_byte_ = now;
      return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_byte_).count();
    if (ms <= 0) return;
    decoder_.Timeout(static_cast<int>(ms));
    last_byte_ = now;
  }

  void CheckSize() {
    int rows = 0, cols = 0;
    getmaxyx(stdscr, rows, cols);
    if (rows != rows_ || cols != cols_) Draw();
  }

  // Without colours a light or alarming ground (cyan, brown, grey, red:
  // message and notice boxes, the key help line, the error window and the
  // failed verdict) is reverse video and a dark one (black, blue, green,
  // magenta: windows, menus, the passed verdict) normal, and the bar of a menu
  // or list is always reverse video, so it stays visible.
  attr_t AttrOf(uint8_t a, bool bar, short* pair) const {
    const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    attr_t attrs = (fg & 0x08) ? A_BOLD : A_NORMAL;
    if (colours_) {
      *pair = static_cast<short>(bg * 8 + (fg & 0x07) + 1);
    } else {
      *pair = 0;
      const bool light = bg == 3 || bg == 4 || bg == 6 || bg == 7;
      if (light || bar) attrs |= A_REVERSE;
    }
    return attrs;
  }

  bool OnBar(int row, int column) const {
    return last_.has_focus && row == last_.focus_row && column >= last_.focus_column &&
           column < last_.focus_column + last_.focus_width;
  }

  void Draw() {
    getmaxyx(stdscr, rows_, cols_);
    erase();
    if (rows_ < Grid::kRows || cols_ < Grid::kColumns) {
      // Too small after a resize: say so until the terminal is large enough.
      std::string text =
          kxfmt::Format(msgfile::GetMessage(msgfile::LibraryMessage(636)), cols_, rows_);
      // Wrapped at blanks to the terminal's width.
      for (int row = 0; row < rows_ && !text.empty() && cols_ > 0; ++row) {
        size_t cut = text.size();
        if (static_cast<int>(cut) > cols_) {
          cut = text.rfind(' ', static_cast<size_t>(cols_));
          if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(cols_);
        }
        mvaddnstr(row, 0, text.c_str(), static_cast<int>(cut));
        text.erase(0, cut);
        while (!text.empty() && text[0] == ' ') text.erase(0, 1);
      }
      curs_set(0);
      refresh();
      return;
    }
    const int top = (rows_ - Grid::kRows) / 2, left = (cols_ - Grid::kColumns) / 2;
    for (int r = 0; r < Grid::kRows; ++r) {
      for (int c = 0; c < Grid::kColumns; ++c) {
        const Cell cell = last_.grid.At(r, c);
        wchar_t wide[2] = {L' ', 0};
        if (cell.ch != 0) {
          wide[0] =
              unicode_ ? static_cast<wchar_t>(dos::Cp437ToUnicode(cell.ch)) : AsciiGlyph(cell.ch);
        }
        short pair = 0;
        const attr_t attrs = AttrOf(cell.attr, OnBar(r, c), &pair);
        cchar_t cc;
        setcchar(&cc, wide, attrs, pair, nullptr);
        mvadd_wch(top + r, left + c, &cc);
      }
    }
    if (last_.has_cursor) {
      curs_set(1);
      move(top + last_.cursor_row, left + last_.cursor_column);
    } else {
      curs_set(0);
    }
    refresh();
  }

  SCREEN* screen_;
  bool unicode_ = false;  // the locale shows every character of code page 437
  bool colours_ = false;
  bool ended_ = false;
  int rows_ = 0, cols_ = 0;
  Display last_;
  KeyDecoder decoder_;
  Clock::time_point last_byte_ = Clock::now();  // last byte, or last time passed on
};

}  // namespace

std::unique_ptr<ScreenDriver> MakeCursesDriver(DriverFailure* failure) {
  if (!isatty(0) || !isatty(1)) {
    failure->kind = DriverFailure::kNoTerminal;
    return nullptr;
  }
  std::setlocale(LC_ALL, "");
  return MakeCursesDriverOn(nullptr, stdout, stdin, failure);
}

std::unique_ptr<ScreenDriver> MakeCursesDriverOn(const char* terminal_type, FILE* out, FILE* in,
                                                 DriverFailure* failure) {
  SCREEN* screen = newterm(terminal_type, out, in);
  if (screen == nullptr) {
    failure->kind = DriverFailure::kNoTerminal;
    return nullptr;
  }
  set_term(screen);
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  if (rows < Grid::kRows || cols < Grid::kColumns) {
    endwin();
    delscreen(screen);
    failure->kind = DriverFailure::kTerminalTooSmall;
    failure->rows = rows;
    failure->columns = cols;
    return nullptr;
  }
  return std::make_unique<CursesDriver>(screen);
}

}  // namespace screen
