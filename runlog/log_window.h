// The log window: the scrolling window of a run into which every log line is
// echoed, with its cursor state. Internal to the run log.
#ifndef KX_RUNLOG_LOG_WINDOW_H_
#define KX_RUNLOG_LOG_WINDOW_H_

#include <string_view>

// Shows `text` in the log window (when one is open): lines of at most 70
// characters, "\n" ends a line, the text area scrolls up once its 13 lines are
// full, and characters after the last line break stay as the start of a line
// that the next text continues.
void EchoInLogWindow(std::string_view text);

#endif  // KX_RUNLOG_LOG_WINDOW_H_
