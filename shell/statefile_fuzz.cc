// Fuzz target: any bytes as the state file, read through a DOS text stream
// as the program reads it at start. The product name stays inside its buffer
// (an exact-size copy, so a write past it is caught), is one line, and the
// level is left alone unless a number follows the first line. The file lives
// in a KXFUZZ directory under the directory the fuzzer runs in (drive C: of
// the default workstation).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dos/dos.h"
#include "tests/support/fuzz_input.h"
#include "dos/stream.h"
#include "runlog/settings.h"
#include "shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = fuzzsupport::StartDosDirectory();
  if (!ready) std::abort();
  fuzzsupport::WriteDosFile("C:\\KXFUZZ\\FUZZ.STA", data, size);

  dos::Stream* s = dos::OpenStream("C:\\KXFUZZ\\FUZZ.STA", "rt");
  if (s == nullptr) std::abort();
  constexpr size_t kName = sizeof(runlog::ShellSettings::product_name);
  auto name = std::make_unique<char[]>(kName);
  int16_t level = 12345;
  shell::ReadStateFile(s, name.get(), &level);
  dos::CloseStream(s);
  const size_t length = strnlen(name.get(), kName);
  if (length == kName || std::memchr(name.get(), '\n', length) != nullptr) std::abort();
  if (level != 12345 && std::memchr(data, '\n', size) == nullptr) std::abort();
  return 0;
}
