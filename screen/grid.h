// The 80 x 25 grid of code page 437 cells that the screen services draw into
// and the drivers show. A cell is a character byte and a DOS attribute byte
// (low nibble foreground, high nibble background, colours 0..15).
#ifndef KX_SCREEN_GRID_H_
#define KX_SCREEN_GRID_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Frame characters: single and double lines.
enum FrameStyle : int { kFrameSingle = 1, kFrameDouble = 2 };

class Grid {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  Grid() = default;

  // Cells outside the grid are ignored by writers and read as a blank.
  Cell At(int row, int column) const;
  void Set(int row, int column, Cell cell);
  // Writes up to `limit` characters of `text` from (row, column), stopping at
  // the right edge (limit < 0: the whole text).
  void Put(int row, int column, std::string_view text, uint8_t attr, int limit = -1);
  // Fills a rectangle (clipped to the grid).
  void Fill(int top, int left, int height, int width, uint8_t ch, uint8_t attr);
  // Draws a frame on the rectangle's outline (clipped).
  void Frame(int top, int left, int height, int width, int style, uint8_t attr);
  // A horizontal rule across the frame at `row`, joined to the frame's sides.
  void Rule(int row, int left, int width, int frame_style, uint8_t attr);

  // The rows as UTF-8 text, trailing blanks removed, each ended by "\n".
  std::string Text() const;
  // One row as UTF-8, trailing blanks removed.
  std::string RowText(int row) const;

 private:
  std::array<Cell, kRows * kColumns> cells_{};
};

}  // namespace screen

#endif  // KX_SCREEN_GRID_H_
