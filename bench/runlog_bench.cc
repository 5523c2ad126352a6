// What writing the run log through costs: the same log lines written by
// LogPrint to a run log opened with OpenRunLog (each line handed to the file
// before the call returns), and formatted the same way but written to a
// buffered DOS stream that is flushed only when it is full or closed (what
// the run log did before it was written through). Each side writes
// KX_RUNLOG_LINES lines (default 10000) of a verify step's length, once on
// the local drive C: and once on the network drive F: (a tessarad in this
// process, written behind as the workstation mounts its drives). Also timed:
// one commit of the run log, which the screen makes before every wait for a
// key.
//
// Every repetition times both sides and alternates which goes first.
// Printed: the wall time of each side, median and range, per line in
// microseconds, and the ratio (through / buffered), median and range.
//
// Environment: KX_BENCH_DIR (the directory of drive C: and of the server's
// volume), KX_RUNLOG_REPS (repetitions, default 7), KX_RUNLOG_LINES.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/net_workstation.h"
#include "dos/dos.h"
#include "dos/stream.h"
#include "msgfile/format.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"

namespace {

using benchsupport::Clock;
using benchsupport::MillisecondsSince;
using benchsupport::Samples;
using benchsupport::Summary;
using benchsupport::EnvInt;

constexpr char kLine[] = "   Verifying test file:  \\K1\\DIR1\\DIR2\\F%05d.DAT\n";

// Milliseconds for `lines` lines through the run log `path`; -1 on failure.
double Through(const std::string& path, int lines) {
  const Clock::time_point start = Clock::now();
  if (runlog::OpenRunLog(path.c_str()) < 0) return -1;
  for (int i = 0; i < lines; ++i) runlog::LogPrint(1, kLine, i);
  runlog::CloseRunLog();
  return runlog::RunLogWriteError() == 0 ? MillisecondsSince(start) : -1;
}

// The same lines to a buffered stream.
double Buffered(const std::string& path, int lines) {
  const Clock::time_point start = Clock::now();
  dos::Stream* s = dos::OpenStream(path.c_str(), "wt");
  if (s == nullptr) return -1;
  bool ok = true;
  for (int i = 0; i < lines; ++i) {
    const std::string text = kxfmt::Format(kLine, i);
    ok = dos::StreamWrite(text.data(), text.size(), s) == text.size() && ok;
  }
  ok = dos::CloseStream(s) == 0 && ok;
  return ok ? MillisecondsSince(start) : -1;
}

// Milliseconds of one commit after a line.
double OneCommit(const std::string& path) {
  if (runlog::OpenRunLog(path.c_str()) < 0) return -1;
  runlog::LogPrint(1, kLine, 0);
  const Clock::time_point start = Clock::now();
  runlog::CommitRunLog();
  const double ms = MillisecondsSince(start);
  runlog::CloseRunLog();
  return runlog::RunLogWriteError() == 0 ? ms : -1;
}

bool Measure(const char* drive, int reps, int lines) {
  const std::string through_log = std::string(drive) + "\\THROUGH.LOG";
  const std::string buffered_log = std::string(drive) + "\\BUFFERED.LOG";
  Samples through, buffered, ratio, commit;
  for (int r = 0; r < reps; ++r) {
    double t = 0, b = 0;
    if (r % 2 == 0) {
      t = Through(through_log, lines);
      b = Buffered(buffered_log, lines);
    } else {
      b = Buffered(buffered_log, lines);
      t = Through(through_log, lines);
    }
    const double c = OneCommit(through_log);
    if (t < 0 || b < 0 || c < 0) {
      std::fprintf(stderr, "runlog_bench: a write on %s failed\n", drive);
      return false;
    }
    through.Add(t * 1000 / lines);
    buffered.Add(b * 1000 / lines);
    ratio.Add(t / b);
    commit.Add(c);
  }
  std::printf("%s  %d lines, %d repetitions\n", drive, lines, reps);
  std::printf("  written through  %s us per line\n", Summary(through).c_str());
  std::printf("  buffered         %s us per line\n", Summary(buffered).c_str());
  std::printf("  through/buffered %s\n", Summary(ratio).c_str());
  std::printf("  one commit       %s ms\n", Summary(commit, 3).c_str());
  dos::Delete(through_log.c_str());
  dos::Delete(runlog::KeptRunLogName(through_log.c_str()).c_str());
  dos::Delete(buffered_log.c_str());
  return true;
}

}  // namespace

int main() {
  benchsupport::Workstation ws;
  if (!ws.ready()) {
    std::fprintf(stderr, "runlog_bench: %s\n", ws.error().c_str());
    return 1;
  }
  runlog::g_settings.log_detail_level = 3;
  const int reps = EnvInt("KX_RUNLOG_REPS", 7);
  const int lines = EnvInt("KX_RUNLOG_LINES", 10000);
  return Measure("C:", reps, lines) && Measure("F:", reps, lines) ? 0 : 1;
}
