// The operator of a run as the subsystems see it: where errors are shown, how
// a long step asks whether the operator wants it stopped, and who watches the
// log lines. The program installs one (the screen's, screen/screen_operator.h)
// before it starts; tools without a screen install a console one; tests
// install doubles. Single-threaded.
#ifndef KX_RUNLOG_OPERATOR_H_
#define KX_RUNLOG_OPERATOR_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "msgfile/format.h"

namespace runlog {

// Every member does nothing by default, which is the operator in place while
// none is installed: nothing is shown and nothing is ever aborted.
class Operator {
 public:
  virtual ~Operator() = default;

  // An error box of message `message` with its arguments. Severity 1 is
  // fatal: the screen ends the program and the call does not return while it
  // runs. Severity 2 waits for the operator to acknowledge it.
  virtual void ErrorBox(int16_t message, int severity, std::span<const kxfmt::Arg> args);
  // A notice box: message `message` under title message `title_message`
  // (-1: none).
  virtual void Notice(int16_t title_message, int16_t message, std::span<const kxfmt::Arg> args);
  // 1 when the operator asked to stop (a waiting Escape; a waiting key is
  // consumed either way), else 0. Asked between the units of a long step.
  virtual int AbortPoll();
  // Every log line (LogPrint, whatever the log detail level) with its level,
  // as it is logged, for the operator to watch.
  virtual void Echo(int16_t level, std::string_view text);
  // Every text that goes to the run log (LogPrint within the log detail level,
  // ReportPrint), whether or not a run log file is open.
  virtual void LogSink(std::string_view text);
};

// Makes `op` the operator (nullptr: the do-nothing one). The caller keeps
// `op` alive while it is installed.
void InstallOperator(Operator* op);
Operator& CurrentOperator();

// An error box of the current operator with the arguments `a`.
template <typename... A>
void OperatorErrorBox(int16_t message, int severity, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  CurrentOperator().ErrorBox(message, severity,
                             std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// A notice box of the current operator with the arguments `a`.
template <typename... A>
void OperatorNotice(int16_t title_message, int16_t message, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  CurrentOperator().Notice(title_message, message,
                           std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

}  // namespace runlog

#endif  // KX_RUNLOG_OPERATOR_H_
