// Fuzz target: any pair of files as a stored data set collection, read back
// record by record as a restore reads it. The input is cut in two at the
// position its first two bytes give: the index file, then the data file.
// Every record that comes out has a chunk length inside the data buffer (or
// is a boundary) and a NUL-terminated name inside its buffer. The files live
// in a KXFUZZ directory under the directory the fuzzer runs in (drive C: of
// the default workstation).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dataset/store.h"
#include "dos/dos.h"
#include "tests/support/fuzz_input.h"

namespace {

bool SetUp() {
  if (!fuzzsupport::StartDosDirectory()) return false;
  std::strcpy(dataset::g_store_name, "C:\\KXFUZZ\\FUZZ");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = SetUp();
  if (!ready) std::abort();
  if (size < 2) return 0;
  const size_t cut = std::min<size_t>(size - 2, size_t{data[0]} << 8 | data[1]);
  fuzzsupport::WriteDosFile("C:\\KXFUZZ\\FUZZ.idx", data + 2, cut);
  fuzzsupport::WriteDosFile("C:\\KXFUZZ\\FUZZ.dat", data + 2 + cut, size - 2 - cut);
  if (dataset::OpenStore('r') != 0) std::abort();
  // Each record takes at least its 12 index bytes: the loop ends.
  for (;;) {
    int32_t length = 0;
    uint8_t parent = 0, relative = 0;
    if (dataset::ReadNextRecord(&length, &parent, &relative) == nullptr) break;
    if (length < dataset::kBoundaryLength ||
        length > static_cast<int32_t>(dataset::kDataBufferSize))
      std::abort();
    if (dataset::CurrentIndexRecord().name_length >= dataset::kDataSetNameSize) std::abort();
    if (strnlen(dataset::g_data_set_name, dataset::kDataSetNameSize) == dataset::kDataSetNameSize)
      std::abort();
  }
  dataset::CloseStore();
  return 0;
}
