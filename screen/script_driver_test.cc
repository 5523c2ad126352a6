// The script protocol pieces: frame text, key lines, display driver file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/driver.h"
#include "screen/screen.h"

namespace screen {

namespace {

// Checks the text forms directly, with no stream or driver: a display against its whole frame, key
// lines against the keys they give, and settings text against the parsed fields.
TEST(ScriptFrame, HasHeaderRowsFocusCursorAndEnd) {
  Display d;
  d.grid.Put(0, 1, "Title  ", 0x1F);
  d.grid.Put(3, 5, "\xC9\xCD\xBB", 0x1F);  // box corners in code page 437
  d.has_focus = true;
  d.focus_row = 3;
  d.focus_column = 5;
  d.focus_width = 3;
  d.has_cursor = true;
  d.cursor_row = 4;
  d.cursor_column = 6;
  // Column 1 gives the leading space, and the trailing spaces of the title are dropped. The string
  // covers rows 0 to 3; the loop below adds the 21 empty rows from 4 to 24.
  std::string expected = "=== screen 7 wait\n Title\n\n\n     ╔═╗\n";
  for (int r = 4; r < 25; ++r) expected += "\n";
  expected += "=== focus 3 5 3\n=== cursor 4 6\n=== end\n";
  EXPECT_EQ(FormatFrame(7, false, 0, d), expected);

  Display plain;
  const std::string exit_frame = FormatFrame(8, true, 2, plain);
  EXPECT_EQ(exit_frame.substr(0, exit_frame.find('\n')), "=== screen 8 exit 2");
  // A blank display still has 25 rows, but no focus or cursor line.
  EXPECT_EQ(exit_frame, "=== screen 8 exit 2\n" + std::string(25, '\n') + "=== end\n");
}

TEST(ScriptKeyLine, NamesCharactersAndText) {
  using V = std::vector<Key>;
  const Key enter{true, kKeyEnter};
  struct Case {
    std::string line;
    bool ok;
    V keys;
  } cases[] = {
      {"<Enter>", true, {enter}},
      {"<Space>", true, {Key{false, ' '}}},
      {"<Alt-F10>", true, {Key{true, kKeyAltF10}}},
      {"<F10>", true, {Key{true, kKeyF10}}},
      {"<PgDn>", true, {Key{true, kKeyPageDown}}},
      {"<Ctrl-A>", true, {Key{false, 1}}},
      {"a", true, {Key{false, 'a'}}},
      {"<", true, {Key{false, '<'}}},
      {"<>", true, {Key{false, '<'}, Key{false, '>'}}},
      {"ab c", true, {Key{false, 'a'}, Key{false, 'b'}, Key{false, ' '}, Key{false, 'c'}}},
      {"é", true, {Key{false, 0x82}}},
      {"", true, {}},
      {"<Bogus>", false, {}},
      {"<enter>", false, {}},  // names are spelt as documented
  };
  for (const Case& c : cases) {
    // A fresh vector for each case, since ParseKeyLine appends.
    V keys;
    EXPECT_EQ(ParseKeyLine(c.line, &keys), c.ok) << c.line;
    EXPECT_EQ(keys, c.keys) << c.line;
  }
}

TEST(DisplayDriverFile, ReadsKeysValuesAndComments) {
  DriverSettings s;
  int bad = 0;
  // Covers spaces and a carriage return around a value, a space inside one, an unknown name and a
  // last line without a line feed.
  ASSERT_TRUE(ParseDriverSettings("# comment\n; also\n\n  Driver = Script \r\nkeys=/a b\nscreen = x\nother = 1", &s, &bad));
  EXPECT_EQ(s.driver, "script");
  EXPECT_EQ(s.keys, "/a b");
  EXPECT_EQ(s.screen, "x");

  DriverSettings d;
  // Empty text is valid and leaves the default driver in place.
  ASSERT_TRUE(ParseDriverSettings("", &d, &bad));
  EXPECT_EQ(d.driver, "curses");

  EXPECT_FALSE(ParseDriverSettings("driver = script\nnonsense\n", &d, &bad));
  // The line without an equals sign is the second, counted from 1.
  EXPECT_EQ(bad, 2);
}

}  // namespace

}  // namespace screen
