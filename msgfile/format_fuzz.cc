// Feeds arbitrary format texts, with a fixed mix of typed arguments, through
// both entry points of the formatter. Outside input reaches the formatter as
// message texts, so it must neither crash nor read past its arguments.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "msgfile/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how many of the arguments are passed.
  const kxfmt::Arg all[] = {kxfmt::Arg(-1), kxfmt::Arg("text"), kxfmt::Arg(uint16_t{65535}),
                          kxfmt::Arg(static_cast<const char*>(nullptr)), kxfmt::Arg(INT64_MIN),
                          kxfmt::Arg(std::string_view("view", 2))};
  size_t count = data[0] % (sizeof all / sizeof all[0] + 1);
  std::string_view format(reinterpret_cast<const char*>(data + 1), size - 1);
  std::span<const kxfmt::Arg> args(all, count);
  std::string out = kxfmt::FormatArgs(format, args);
  char buf[64];
  size_t n = kxfmt::FormatIntoArgs(buf, sizeof buf, format, args);
  if (n >= sizeof buf || buf[n] != '\0') __builtin_trap();
  if (std::memcmp(buf, out.data(), n) != 0 || n != (out.size() < 63 ? out.size() : 63)) {
    __builtin_trap();
  }
  return 0;
}
