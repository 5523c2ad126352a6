/*
 * Passes the operator's calls on to the screen services with their arguments unchanged, except
 * that Echo drops the level, so it plays no part in what the log window receives.
 */
#include "screen/screen_operator.h"

#include "screen/log_window.h"
#include "screen/screen.h"

namespace screen {

void ScreenOperator::ErrorBox(int16_t message, int severity, std::span<const kxfmt::Arg> args) {
  ShowErrorBoxArgs(message, severity, args);
}

void ScreenOperator::Notice(int16_t title_message, int16_t message,
                            std::span<const kxfmt::Arg> args) {
  ShowNoticeBoxArgs(title_message, message, args);
}

int ScreenOperator::AbortPoll() { return AbortRequested(); }

void ScreenOperator::Echo(int16_t, std::string_view text) { EchoInLogWindow(text); }

}  // namespace screen
