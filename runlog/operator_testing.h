// Test-only: an operator that records what the subsystems show it (error and
// notice boxes with their arguments, the log sink's text, the echoed log
// lines) and answers its abort poll with 1 at a chosen poll.
#ifndef KX_RUNLOG_OPERATOR_TESTING_H_
#define KX_RUNLOG_OPERATOR_TESTING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgfile/format.h"
#include "runlog/operator.h"

namespace runlog {

class RecordingOperator : public Operator {
 public:
  struct Box {
    int16_t title = -1;  // notices only
    int16_t message = 0;
    int severity = 0;                // 0 for a notice
    std::vector<int64_t> numbers;    // the integer arguments, in order
    std::vector<std::string> texts;  // every argument as text, in order
  };

  void ErrorBox(int16_t message, int severity, std::span<const kxfmt::Arg> args) override {
    boxes.push_back(Record(-1, message, severity, args));
  }
  void Notice(int16_t title_message, int16_t message, std::span<const kxfmt::Arg> args) override {
    notices.push_back(Record(title_message, message, 0, args));
  }
  int AbortPoll() override { return ++polls == abort_at_poll ? 1 : 0; }
  void Echo(int16_t, std::string_view text) override { echoed.append(text); }
  void LogSink(std::string_view text) override { log.append(text); }

  // Forgets everything recorded and the abort setting.
  void Reset() { *this = RecordingOperator(); }

  std::vector<Box> boxes;
  std::vector<Box> notices;
  std::string log;     // the log sink's text
  std::string echoed;  // every log line echoed
  int polls = 0;          // abort polls asked so far
  int abort_at_poll = 0;  // the poll (counted from 1) that answers 1; 0 never

 private:
  static Box Record(int16_t title, int16_t message, int severity,
                    std::span<const kxfmt::Arg> args) {
    Box box{title, message, severity, {}, {}};
    for (const kxfmt::Arg& a : args) {
      if (a.kind == kxfmt::Arg::Kind::kInt) {
        box.numbers.push_back(a.i);
        box.texts.push_back(std::to_string(a.i));
      } else {
        box.texts.emplace_back(a.s != nullptr ? std::string(a.s, a.n) : std::string());
      }
    }
    return box;
  }
};

// Installs a recording operator for its lifetime; the previous one comes back
// when it goes.
class ScopedRecordingOperator : public RecordingOperator {
 public:
  ScopedRecordingOperator() : previous_(&CurrentOperator()) { InstallOperator(this); }
  ~ScopedRecordingOperator() override { InstallOperator(previous_); }
  ScopedRecordingOperator(const ScopedRecordingOperator&) = delete;
  ScopedRecordingOperator& operator=(const ScopedRecordingOperator&) = delete;

 private:
  Operator* previous_;
};

}  // namespace runlog

#endif  // KX_RUNLOG_OPERATOR_TESTING_H_
