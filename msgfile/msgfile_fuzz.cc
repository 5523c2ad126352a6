// Opens arbitrary bytes as a message file and fetches texts from it, with
// both text buffer sizes: a damaged file must give empty or cut texts and
// never a read outside a buffer. The file lives in a KXFUZZ directory under
// the directory the fuzzer runs in (drive C: of the default workstation).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "tests/support/fuzz_input.h"

namespace {

bool SetUp() {
  if (!fuzzsupport::StartDosDirectory()) return false;
  msgfile::SetLoadDirectory("C:\\KXFUZZ\\KELVADEX.EXE");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = SetUp();
  if (!ready) std::abort();
  fuzzsupport::WriteDosFile("C:\\KXFUZZ\\FUZZ.MSG", data, size);

  msgfile::SetMessageBufferSize(size % 2 ? 256 : 2048);
  int slot = msgfile::OpenMessageFile(1, "FUZZ.MSG");
  if (slot == 1) {
    msgfile::SetMessageBufferSize(size % 3 ? 2048 : 256);
    for (uint16_t n = 0; n < 40; ++n) {
      const char* text = msgfile::GetMessage(static_cast<int16_t>(n));
      if (std::strlen(text) >= 2048) __builtin_trap();
    }
    uint16_t pick = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) & 0x7FFF : 0;
    if (std::strlen(msgfile::GetMessageText(1, pick)) >= 2048) __builtin_trap();
  }
  msgfile::CloseAllMessageFiles();
  return 0;
}
