/*
 * Keeps the screen as one array of character cells, draws text, boxes and rules into it, and turns
 * it into UTF-8. The drawing methods all write through Set, which drops cells outside the grid, so
 * a shape may hang over an edge. Reading goes through At, and Text joins the rows that RowText
 * converts.
 */
#include "screen/grid.h"

#include "dos/cp437.h"

namespace screen {

namespace {

struct FrameChars {
  uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
  uint8_t rule_left, rule_right;  // a single rule meeting the side
};
constexpr FrameChars kSingle = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC3, 0xB4};
constexpr FrameChars kDouble = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xC7, 0xB6};

// Any style other than kFrameSingle gives double lines.
const FrameChars& CharsOf(int style) { return style == kFrameSingle ? kSingle : kDouble; }

// Writes one to three bytes, enough for code points up to U+FFFF. For example U+2551, the double
// vertical line, becomes E2 95 91.
void AppendUtf8(std::string* out, char32_t u) {
  if (u < 0x80) {
    out->push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (u >> 6)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (u >> 12)));
    out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

}  // namespace

Cell Grid::At(int row, int column) const {
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return Cell{};
  return cells_[row * kColumns + column];
}

void Grid::Set(int row, int column, Cell cell) {
  // The column needs its own test: column 80 of row 0 would otherwise land on the first cell of
  // row 1.
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
  cells_[row * kColumns + column] = cell;
}

void Grid::Put(int row, int column, std::string_view text, uint8_t attr, int limit) {
  int n = 0;
  for (char c : text) {
    if (limit >= 0 && n >= limit) break;
    // Clipped characters count as well, so text put at column -2 loses its first two characters
    // and the third stands in column 0.
    Set(row, column + n, Cell{static_cast<uint8_t>(c), attr});
    ++n;
  }
}

void Grid::Fill(int top, int left, int height, int width, uint8_t ch, uint8_t attr) {
  for (int r = top; r < top + height; ++r)
    for (int c = left; c < left + width; ++c) Set(r, c, Cell{ch, attr});
}

void Grid::Frame(int top, int left, int height, int width, int style, uint8_t attr) {
  // Anything smaller has no separate corners to draw.
  if (height < 2 || width < 2) return;
  const FrameChars& f = CharsOf(style);
  const int bottom = top + height - 1, right = left + width - 1;
  for (int c = left + 1; c < right; ++c) {
    Set(top, c, Cell{f.horizontal, attr});
    Set(bottom, c, Cell{f.horizontal, attr});
  }
  for (int r = top + 1; r < bottom; ++r) {
    Set(r, left, Cell{f.vertical, attr});
    Set(r, right, Cell{f.vertical, attr});
  }
  Set(top, left, Cell{f.top_left, attr});
  Set(top, right, Cell{f.top_right, attr});
  Set(bottom, left, Cell{f.bottom_left, attr});
  Set(bottom, right, Cell{f.bottom_right, attr});
}

void Grid::Rule(int row, int left, int width, int frame_style, uint8_t attr) {
  if (width < 2) return;
  const FrameChars& f = CharsOf(frame_style);
  // The rule is a single line even in a double frame; only its two ends follow the frame's style.
  for (int c = left + 1; c < left + width - 1; ++c) Set(row, c, Cell{0xC4, attr});
  Set(row, left, Cell{f.rule_left, attr});
  Set(row, left + width - 1, Cell{f.rule_right, attr});
}

std::string Grid::RowText(int row) const {
  int end = kColumns;
  while (end > 0 && (At(row, end - 1).ch == ' ' || At(row, end - 1).ch == 0)) --end;
  std::string out;
  for (int c = 0; c < end; ++c) {
    const uint8_t ch = At(row, c).ch;
    // A zero byte inside the row is written as a space, so the columns after it keep their places.
    AppendUtf8(&out, ch == 0 ? U' ' : dos::Cp437ToUnicode(ch));
  }
  return out;
}

std::string Grid::Text() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    out += RowText(r);
    out += '\n';
  }
  return out;
}

}  // namespace screen
