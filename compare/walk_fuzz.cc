// The data set walks over an arbitrary data file: FindNextDataSet and
// SkipDataSet in turn until the end or a format error.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compare/sidf.h"
#include "compare/fuzz_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = sidffuzz::WriteFile("WALK.DAT", data, size);
  std::vector<uint8_t> block(compare::kSidfBlockSize);
  compare::DataSetReader r;
  if (compare::OpenReader(path.c_str(), block.data(), &r) != 0) return 0;
  for (int guard = 0; guard < 100000; ++guard) {
    compare::DataSetName name;
    int rc = compare::FindNextDataSet(&r, &name);
    if (rc != compare::kSidfOk) break;
    if (name.length > compare::kMaxDataSetName || name.text[name.length] != '\0') std::abort();
    rc = compare::SkipDataSet(&r);
    if (rc != compare::kSidfOk) break;
  }
  compare::CloseReader(&r);
  return 0;
}
