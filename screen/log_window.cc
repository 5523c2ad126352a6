// The log window and the keyboard polls of long steps.
#include "screen/log_window.h"

#include <cstdint>

#include "msgfile/msgfile.h"
#include "screen/screen.h"

namespace {

// Geometry of the log window and its text area.
constexpr int kWindowTop = 4;
constexpr int kWindowLeft = 4;
constexpr int kWindowHeight = 17;
constexpr int kWindowWidth = 72;
constexpr int kTextLines = 13;
constexpr int kTextColumns = 70;

// Scroll direction "up" of ScrollWindow.
constexpr int kScrollUp = 6;

int g_window = -1;  // handle of the open log window, -1 when none

// Cursor state: where the pending text goes, and the line being filled.
int16_t g_write_line = 0;
int16_t g_write_column = 0;
int16_t g_current_line = 0;
int16_t g_fill = 0;

// Characters of the current line not yet on the screen.
struct LineBuffer {
  char text[kTextColumns];
  int length = 0;
};

void WritePending(const LineBuffer& pending) {
  if (pending.length > 0) {
    WriteInWindow(g_write_line, g_write_column, pending.text, pending.length);
  }
}

// Ends the current line: scrolls when it was the last one, writes the pending
// characters where they belong and starts a fresh line.
void EndLine(LineBuffer* pending) {
  ++g_current_line;
  if (g_current_line == kTextLines) {
    ScrollWindow(0, 0, kTextLines, kTextColumns, 0, 1, kScrollUp);
    g_current_line = kTextLines - 1;
    --g_write_line;  // the pending characters moved up with their line
  }
  WritePending(*pending);
  g_write_line = g_current_line;
  g_write_column = 0;
  g_fill = 0;
  pending->length = 0;
}

}  // namespace

void EchoInLogWindow(std::string_view text) {
  if (g_window < 0) return;
  SelectWindow(g_window);
  LineBuffer pending;
  for (const char c : text) {
    if (c == '\n') {
      EndLine(&pending);
      continue;
    }
    if (g_fill >= kTextColumns) {
      EndLine(&pending);
    }
    pending.text[pending.length++] = c;
    ++g_fill;
  }
  if (pending.length > 0) {
    WritePending(pending);
    g_write_line = g_current_line;
    g_write_column = g_fill;
  }
  RefreshWindow();
}

void OpenLogWindow(int16_t title_message) {
  if (g_window >= 0) CloseLogWindow();
  const int handle = OpenWindow(kWindowTop, kWindowLeft, kWindowHeight, kWindowWidth, kTextLines,
                                kTextColumns, 1, GetMessage(title_message), 1, 2, 1, 0, 0);
  g_write_line = g_write_column = g_current_line = g_fill = 0;
  if (handle < 0) return;
  g_window = handle;
  SelectWindow(g_window);
  ClearWindow();
  RefreshWindow();
}

void CloseLogWindow() {
  if (g_window < 0) return;
  CloseWindow(g_window);
  g_window = -1;
}

void FlushKeyboard() {
  uint16_t code = 0;
  while (KeyWaiting()) ReadKey(&code);
}

int AbortRequested() {
  if (!KeyWaiting()) return 0;
  uint16_t code = 0xFFFF;
  ReadKey(&code);
  return code == kKeyEscape ? 1 : 0;
}
