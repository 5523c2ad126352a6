// The curses driver on terminals and locales that can and cannot show box
// drawing characters and colours: what it draws is read back from the curses
// screen.
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <gtest/gtest.h>
// <curses.h> tags its opaque terminal record `struct screen`, the name of
// this toolkit's namespace; here the tag is renamed (the record is only
// ever handled through SCREEN pointers).
#define screen curses_screen_record
#include <ncursesw/curses.h>
#undef screen

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen/driver.h"

namespace screen {

namespace {

// What one cell shows on the curses screen.
struct Drawn {
  wchar_t ch = 0;
  bool reverse = false;
  short pair = 0;
  bool operator==(const Drawn&) const = default;
};

Drawn DrawnAt(int row, int column) {
  cchar_t cc;
  Drawn d;
  if (mvwin_wch(stdscr, row, column, &cc) != OK) return d;
  wchar_t text[CCHARW_MAX + 1] = {};
  attr_t attrs = 0;
  getcchar(&cc, text, &attrs, &d.pair, nullptr);
  d.ch = text[0];
  d.reverse = (attrs & A_REVERSE) != 0;
  return d;
}

// A menu of white on blue in a double frame at rows 5..9, columns 10..30,
// with its bar (black on cyan) on row 7 and a mark before the bar's text; a
// passed (black on green) and a failed (white on red) verdict cell on row 12.
Display MenuAndVerdicts() {
  Display d;
  d.grid.Fill(5, 10, 5, 21, ' ', 0x1F);
  d.grid.Frame(5, 10, 5, 21, kFrameDouble, 0x1B);
  d.grid.Put(6, 12, "Alpha", 0x1F);
  d.grid.Fill(7, 11, 1, 19, ' ', 0x30);
  d.grid.Put(7, 12, "\xFB" "Beta", 0x30);
  d.has_focus = true;
  d.focus_row = 7;
  d.focus_column = 11;
  d.focus_width = 19;
  d.grid.Put(12, 10, "P", 0x20);
  d.grid.Put(12, 20, "F", 0x4F);
  return d;
}

class CursesDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::setlocale(LC_ALL, nullptr);
    old_locale_ = old != nullptr ? old : "C";
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    out_ = std::fopen("/dev/null", "w");
    in_ = std::fopen("/dev/null", "r");
    ASSERT_NE(out_, nullptr);
    ASSERT_NE(in_, nullptr);
  }
  void TearDown() override {
    std::fclose(out_);
    std::fclose(in_);
    unsetenv("LINES");
    unsetenv("COLUMNS");
    std::setlocale(LC_ALL, old_locale_.c_str());
  }

  std::string old_locale_;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
};

TEST_F(CursesDriverTest, FramesAndTheBarStayVisibleOnEveryTerminalAndLocale) {
  const struct {
    const char* terminal;
    const char* locale;
    bool unicode;  // box drawing characters as such, else ASCII
    bool colours;
  } cases[] = {
      {"xterm-256color", "C.UTF-8", true, true},
      {"xterm-256color", "C", false, true},
      {"vt100", "C.UTF-8", true, false},
      {"vt100", "C", false, false},
      {"xterm-mono", "C.UTF-8", true, false},
  };
  std::string missing;  // what this machine does not have
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.terminal) + " in " + c.locale);
    if (std::setlocale(LC_ALL, c.locale) == nullptr) {
      missing += std::string(" locale ") + c.locale;
      continue;
    }
    DriverFailure failure;
    std::unique_ptr<ScreenDriver> driver = MakeCursesDriverOn(c.terminal, out_, in_, &failure);
    if (driver == nullptr) {
      missing += std::string(" terminal description ") + c.terminal;
      continue;
    }
    const Display display = MenuAndVerdicts();
    driver->Show(display);

    EXPECT_EQ(DrawnAt(5, 10).ch, c.unicode ? L'\u2554' : L'+');  // corner
    EXPECT_EQ(DrawnAt(5, 11).ch, c.unicode ? L'\u2550' : L'-');  // top line
    EXPECT_EQ(DrawnAt(6, 10).ch, c.unicode ? L'\u2551' : L'|');  // side
    EXPECT_EQ(DrawnAt(9, 30).ch, c.unicode ? L'\u255D' : L'+');
    EXPECT_EQ(DrawnAt(7, 12).ch, c.unicode ? L'\u221A' : L'*');  // the mark
    EXPECT_EQ(DrawnAt(6, 12).ch, L'A');

    const Drawn text = DrawnAt(6, 12), bar = DrawnAt(7, 13);
    if (c.colours) {
      EXPECT_NE(bar.pair, text.pair);
    } else {
      EXPECT_TRUE(bar.reverse);
      EXPECT_FALSE(text.reverse);  // the menu itself is not, or the bar would vanish
    }
    // The two verdicts differ at a glance.
    const Drawn passed = DrawnAt(12, 10), failed = DrawnAt(12, 20);
    EXPECT_TRUE(passed.reverse != failed.reverse || passed.pair != failed.pair);
    if (!c.colours) { EXPECT_TRUE(failed.reverse); }
    driver->End(display, 0);
  }
  if (!missing.empty()) GTEST_SKIP() << "not checked, this machine lacks:" << missing;
}

}  // namespace

}  // namespace screen
