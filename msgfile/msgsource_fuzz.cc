// Feeds arbitrary bytes to the message source parser, checks and builds what
// it accepts, and reads every text back through the built index.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgfile/msgsource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  std::vector<msgfile::MessageEntry> entries;
  std::vector<msgfile::MessageDiagnostic> diagnostics;
  if (!msgfile::ParseMessageSource("fuzz.txt", source, &entries, &diagnostics)) return 0;
  if (!msgfile::CheckMessageEntries(entries, 2000, &diagnostics)) return 0;
  std::string image = msgfile::BuildMessageFile(entries, "H");
  for (const msgfile::MessageEntry& e : entries) {
    size_t at = 2 + 6 + 4 * static_cast<size_t>(e.number);
    if (at + 4 > image.size()) __builtin_trap();
    uint32_t off = 0;
    for (int k = 0; k < 4; ++k) off |= uint32_t{static_cast<uint8_t>(image[at + k])} << (8 * k);
    if (image.compare(8 + off, e.text.size() + 1, e.text + '\0') != 0) __builtin_trap();
  }
  return 0;
}
