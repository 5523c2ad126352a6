// Fuzz target: any bytes as a help file and as the error index, read
// through the DOS layer as the screen reads them. A help text never ends
// with a blank line and never holds a line break; an index entry maps a
// program or library message to a help context of the same kinds. The file
// lives in a KXFUZZ directory under the directory the fuzzer runs in (drive
// C: of the default workstation).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "dos/dos.h"
#include "tests/support/fuzz_input.h"
#include "screen/internal.h"

namespace {

// A message number of either kind: 0..0x7FFF, or a library one (negative).
bool IsMessage(int n) { return n >= -0x8000 && n <= 0x7FFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = fuzzsupport::StartDosDirectory();
  if (!ready) std::abort();
  fuzzsupport::WriteDosFile("C:\\KXFUZZ\\FUZZ.HEP", data, size);

  std::map<int, screen::screen_internal::HelpText> help;
  if (screen::screen_internal::LoadHelpFile("C:\\KXFUZZ\\FUZZ.HEP", &help)) {
    for (const auto& [number, text] : help) {
      if (number < 0 || number > 0x7FFF) std::abort();
      if (!text.lines.empty() && text.lines.back().empty()) std::abort();
      for (const std::string& line : text.lines) {
        if (line.find('\n') != std::string::npos) std::abort();
      }
    }
  }
  std::map<int, int> index;
  if (screen::screen_internal::LoadErrorIndex("C:\\KXFUZZ\\FUZZ.HEP", &index)) {
    for (const auto& [message, context] : index) {
      if (!IsMessage(message) || !IsMessage(context)) std::abort();
    }
  }
  return 0;
}
