// The operator on the screen: error and notice boxes of the screen services,
// Escape on the keyboard as the abort poll, and log lines echoed in the log
// window. The program installs it (InstallOperator) before it runs.
#ifndef KX_SCREEN_SCREEN_OPERATOR_H_
#define KX_SCREEN_SCREEN_OPERATOR_H_

#include "runlog/operator.h"

namespace screen {

class ScreenOperator : public runlog::Operator {
 public:
  void ErrorBox(int16_t message, int severity, std::span<const kxfmt::Arg> args) override;
  void Notice(int16_t title_message, int16_t message, std::span<const kxfmt::Arg> args) override;
  int AbortPoll() override;
  void Echo(int16_t level, std::string_view text) override;
};

}  // namespace screen

#endif  // KX_SCREEN_SCREEN_OPERATOR_H_
