// Helpers shared by the benchmark programs.
#ifndef KX_BENCH_BENCH_SUPPORT_H_
#define KX_BENCH_BENCH_SUPPORT_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace benchsupport

#endif  // KX_BENCH_BENCH_SUPPORT_H_
