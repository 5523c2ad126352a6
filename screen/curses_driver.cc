// The curses driver: the grid on a terminal through ncursesw, code page 437
// shown as Unicode, keys decoded from the terminal's bytes by KeyDecoder.
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <ncursesw/curses.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>

#include "dos/cp437.h"
#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "screen/driver.h"

namespace {

// DOS colour numbers 0..7 -> curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

using Clock = std::chrono::steady_clock;

class CursesDriver : public ScreenDriver {
 public:
  explicit CursesDriver(SCREEN* screen) : screen_(screen) {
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

  attr_t AttrOf(uint8_t a, short* pair) const {
    const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    attr_t attrs = (fg & 0x08) ? A_BOLD : A_NORMAL;
    if (colours_) {
      *pair = static_cast<short>(bg * 8 + (fg & 0x07) + 1);
    } else {
      *pair = 0;
      if (bg != 0) attrs |= A_REVERSE;
    }
    return attrs;
  }

  void Draw() {
    getmaxyx(stdscr, rows_, cols_);
    erase();
    if (rows_ < Grid::kRows || cols_ < Grid::kColumns) {
      // Too small after a resize: say so until the terminal is large enough.
      std::string text = kxfmt::Format(GetMessage(LibraryMessage(636)), cols_, rows_);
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
        wchar_t wide[2] = {static_cast<wchar_t>(cell.ch == 0 ? U' ' : Cp437ToUnicode(cell.ch)), 0};
        short pair = 0;
        const attr_t attrs = AttrOf(cell.attr, &pair);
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
  SCREEN* screen = newterm(nullptr, stdout, stdin);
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
