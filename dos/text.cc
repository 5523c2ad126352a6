// Text helpers of the DOS layer: case-insensitive equality with the country
// case map, and copies into fixed text fields.
#include <cstring>

#include "dos/dos.h"

namespace dos {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperCase(static_cast<uint8_t>(a[i])) != UpperCase(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

void CopyText(char* to, size_t size, std::string_view from) {
  if (size == 0) return;
  const size_t n = from.size() < size ? from.size() : size - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace dos
