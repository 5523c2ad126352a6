// The log window and the keyboard polls of long steps.
#include "screen/log_window.h"

#include <cstdint>

#include "msgfile/msgfile.h"
#include "runlog/runlog.h"
#include "screen/screen.h"

namespace screen {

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

// The line being filled: its place in the text area and its characters,
// which are written out whole whenever they change.
int16_t g_current_line = 0;
int16_t g_fill = 0;
bool g_line_has_text = false;  // a character other than a blank on the line
char g_line[kTextColumns];

void ShowCurrentLine() {
  char shown[kTextColumns];
  for (int i = 0; i < kTextColumns; ++i) shown[i] = i < g_fill ? g_line[i] : ' ';
  WriteInWindow(g_current_line, 0, shown, kTextColumns);
}

// Starts a fresh line below the current one, scrolling when it was the last.
void NewLine() {
  ++g_current_line;
  if (g_current_line == kTextLines) {
    ScrollWindow(0, 0, kTextLines, kTextColumns, 0, 1, kScrollUp);
    g_current_line = kTextLines - 1;
  }
  g_fill = 0;
  g_line_has_text = false;
}

// A character that does not fit the full line: the word it continues moves
// to the next line with it (the line breaks at its last blank); a line
// without a blank, or past a blank, breaks where it is full.
void WrapFullLine(char next) {
  int blank = g_fill - 1;
  while (blank >= 0 && g_line[blank] != ' ') --blank;
  if (next == ' ' || blank <= 0 || blank == g_fill - 1) {
    ShowCurrentLine();
    NewLine();
    return;
  }
  char word[kTextColumns];
  const int n = g_fill - blank - 1;
  for (int i = 0; i < n; ++i) word[i] = g_line[blank + 1 + i];
  g_fill = static_cast<int16_t>(blank);
  ShowCurrentLine();
  NewLine();
  for (int i = 0; i < n; ++i) g_line[i] = word[i];
  g_fill = static_cast<int16_t>(n);
  g_line_has_text = true;
}

}  // namespace

void EchoInLogWindow(std::string_view text) {
  if (g_window < 0) return;
  SelectWindow(g_window);
  if (g_line_has_text && runlog::StartsOwnLine(text)) NewLine();
  for (const char c : text) {
    if (c == '\n') {
      ShowCurrentLine();
      NewLine();
      continue;
    }
    if (g_fill >= kTextColumns) {
      WrapFullLine(c);
      if (c == ' ' && g_fill == 0) continue;  // the blank at a break is not shown
    }
    g_line[g_fill++] = c;
    if (c != ' ') g_line_has_text = true;
  }
  if (g_fill > 0) ShowCurrentLine();
  RefreshWindow();
}

void OpenLogWindow(int16_t title_message) {
  if (g_window >= 0) CloseLogWindow();
  const int handle = OpenWindow(kWindowTop, kWindowLeft, kWindowHeight, kWindowWidth, kTextLines,
                                kTextColumns, 1, msgfile::GetMessage(title_message), 1, 2, 1, 0, 0);
  g_current_line = g_fill = 0;
  g_line_has_text = false;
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

}  // namespace screen
