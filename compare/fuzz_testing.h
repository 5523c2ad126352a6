// Fuzz-only: writes inputs as data files of a workstation directory (the run log
// stays quiet: no operator is installed).
#ifndef KX_COMPARE_FUZZ_TESTING_H_
#define KX_COMPARE_FUZZ_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "dos/dos.h"

namespace sidffuzz {

// The directory of the fuzz run's data files (made once, with the DOS layer).
inline const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    dos::StartupError error;
    dos::Startup(&error);
    std::filesystem::path d = std::filesystem::temp_directory_path() /
                              ("kx-sidf-fuzz-" + std::to_string(std::hash<std::string>{}(
                                                     std::filesystem::current_path().string())));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Writes `n` bytes as file `name` and returns its DOS path.
inline std::string WriteFile(const char* name, const uint8_t* data, size_t n) {
  const std::filesystem::path p = Dir() / name;
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                             static_cast<std::streamsize>(n));
  return dos::DosPathOfHost(p.string());
}

}  // namespace sidffuzz

#endif  // KX_COMPARE_FUZZ_TESTING_H_
