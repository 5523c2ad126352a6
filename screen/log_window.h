// The log window of a run, into which every log line is echoed, and the
// keyboard polls of long steps.
#ifndef KX_SCREEN_LOG_WINDOW_H_
#define KX_SCREEN_LOG_WINDOW_H_

#include <cstdint>
#include <string_view>

namespace screen {

// Opens the log window (line 4, column 4, 17 x 72, text area 13 x 70) titled
// with the message, makes it current, clears it and starts its cursor at the
// top; an open log window is closed first. CloseLogWindow closes it (nothing
// when none is open).
void OpenLogWindow(int16_t title_message);
void CloseLogWindow();

// Shows `text` in the log window (when one is open): lines of at most 70
// characters, "\n" ends a line, the text area scrolls up once its 13 lines are
// full, and characters after the last line break stay as the start of a line
// that the next text continues.
void EchoInLogWindow(std::string_view text);

// Discards every waiting key.
void FlushKeyboard();
// 1 when a waiting key was Escape (the key is consumed either way), else 0.
int AbortRequested();

}  // namespace screen

#endif  // KX_SCREEN_LOG_WINDOW_H_
