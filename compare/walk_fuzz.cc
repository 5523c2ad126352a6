// The data set walks over an arbitrary data file: FindNextDataSet and
// SkipDataSet in turn until the end or a format error.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compare/sidf.h"
#include "compare/fuzz_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = sidffuzz::WriteFile("WALK.DAT", data, size);
  std::vector<uint8_t> block(kSidfBlockSize);
  DataSetReader r;
  if (OpenReader(path.c_str(), block.data(), &r) != 0) return 0;
  for (int guard = 0; guard < 100000; ++guard) {
    DataSetName name;
    int rc = FindNextDataSet(&r, &name);
    if (rc != kSidfOk) break;
    if (name.length > kMaxDataSetName || name.text[name.length] != '\0') std::abort();
    rc = SkipDataSet(&r);
    if (rc != kSidfOk) break;
  }
  CloseReader(&r);
  return 0;
}
