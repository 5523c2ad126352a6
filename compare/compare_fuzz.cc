// The comparison of two arbitrary data files: the input is cut in two at the
// position its first two bytes give.
#include <cstdint>
#include <cstdlib>

#include "compare/compare.h"
#include "compare/fuzz_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cut = std::min<size_t>(size - 2, (size_t{data[0]} << 8 | data[1]));
  const std::string master = sidffuzz::WriteFile("MASTER.DAT", data + 2, cut);
  const std::string other = sidffuzz::WriteFile("OTHER.DAT", data + 2 + cut, size - 2 - cut);
  const int rc = compare::CompareDataSetFiles(master.c_str(), other.c_str());
  if (rc != compare::kComparePassed && rc != compare::kCompareFailed && rc != runlog::kStepAborted)
    std::abort();
  return 0;
}
