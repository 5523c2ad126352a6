// Fuzz target: the workstation file parser never crashes and, on failure,
// always names a line within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dos/workstation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  dos::WorkstationConfig config;
  dos::StartupError error;
  if (!dos::ParseWorkstation("/fuzz/ws.ini", text, &config, &error)) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (error.line == 0 || error.line > lines || error.reason.empty()) std::abort();
  }
  return 0;
}
