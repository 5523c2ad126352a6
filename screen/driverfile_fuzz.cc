// Fuzz target: any text as the display driver file, and each of its lines as
// a key line of the script driver. A file that is refused names a line of
// the text; a key line gives CP437 characters and known special keys only,
// a key name one key at most, and a line that is not a key name in angle brackets is always
// taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "screen/driver.h"
#include "screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  screen::DriverSettings settings;
  int bad_line = 0;
  if (!screen::ParseDriverSettings(text, &settings, &bad_line)) {
    int lines = 1;
    for (char c : text) lines += c == '\n';
    if (bad_line < 1 || bad_line > lines) std::abort();
  }
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::vector<screen::Key> keys;
    const bool named = line.size() > 2 && line.front() == '<' && line.back() == '>';
    if (!screen::ParseKeyLine(line, &keys) && !named) std::abort();
    for (const screen::Key& k : keys) {
      if (k.special ? k.code > screen::kKeyAltX : k.code == 0 || k.code > 0xFF) std::abort();
    }
    if (named && keys.size() > 1) std::abort();
  }
  return 0;
}
