// Helpers shared by the benchmark programs.
#ifndef KX_BENCH_BENCH_SUPPORT_H_
#define KX_BENCH_BENCH_SUPPORT_H_

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace benchsupport {

// The process's peak resident set so far (VmHWM), in MiB; 0 when unknown.
inline double PeakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// The directory a benchmark puts its files in: $KX_BENCH_DIR (bench/run sets
// it), otherwise `fallback` under the system's temporary directory.
inline std::filesystem::path BenchDirectory(const char* fallback) {
  const char* env = std::getenv("KX_BENCH_DIR");
  return env != nullptr && *env ? std::filesystem::path(env)
                                : std::filesystem::temp_directory_path() / fallback;
}

// The file size a benchmark works on: $KX_BENCH_BYTES, else `fallback`.
inline uint64_t BenchBytes(uint64_t fallback) {
  const char* v = std::getenv("KX_BENCH_BYTES");
  const uint64_t n = v ? std::strtoull(v, nullptr, 10) : 0;
  return n ? n : fallback;
}

// No write-back pending from the pass before: every timed pass meets the
// same machine.
inline void Settle() { sync(); }

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a reference command and returns its wall time in milliseconds, or -1
// if it failed.
inline double TimeCommand(const std::string& command) {
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return MillisecondsSince(start);
}

// Repeated measurements of one quantity: their median and range.
class Samples {
 public:
  void Add(double v) { values_.push_back(v); }
  bool empty() const { return values_.empty(); }
  double Median() const {
    std::vector<double> v = values_;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double Min() const {
    return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end());
  }
  double Max() const {
    return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end());
  }

 private:
  std::vector<double> values_;
};

// "median (min-max)" with `digits` decimals.
inline std::string Summary(const Samples& s, int digits = 2) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*f (%.*f-%.*f)", digits, s.Median(), digits, s.Min(), digits,
                s.Max());
  return buf;
}

// A positive whole number from the environment variable `name`; `fallback`
// when it is unset, not a number or not above 0.
inline int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// The host's load averages over 1, 5 and 15 minutes, as /proc gives them.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// One side of a comparison: what is timed, a check of what it did (not
// timed; none when empty), and its times.
struct Side {
  const char* name;
  std::function<bool()> run;
  std::function<bool()> check;
  Samples ms;
};

// One repetition over the `n` sides, rotated by `rep` so that each goes
// first in turn: every side settles, runs timed, then is checked. The time
// of side i goes to ms[i]. Returns the first side whose run or check
// failed (the rest are not run), or nullptr when every one succeeded.
inline const Side* TimeRotated(Side* sides, size_t n, int rep, double* ms) {
  for (size_t k = 0; k < n; ++k) {
    Side& side = sides[(k + static_cast<size_t>(rep)) % n];
    Settle();
    const Clock::time_point start = Clock::now();
    const bool ok = side.run();
    ms[&side - sides] = MillisecondsSince(start);
    if (!ok || (side.check && !side.check())) return &side;
  }
  return nullptr;
}

}  // namespace benchsupport

#endif  // KX_BENCH_BENCH_SUPPORT_H_
