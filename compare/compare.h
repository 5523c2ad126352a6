// The comparison of two data files (the master captured before the backup and
// a verification captured after it) and its differences report.
//
// CompareDataSetFiles walks both SIDF streams, pairs their data sets by name
// (searching the other file forward and wrapping once to its start), compares
// every data set field by field and every data stream byte by byte, and writes
// each difference to the run log through LogPrint: report lines at level 2,
// progress dots at level 9, blank separator lines at level 0. Pass 1 leads with
// the master ("Original") and compares contents; pass 2 leads with the
// verification ("Restored") and only looks for what the master lacks.
//
// Memory: two blocks of kSidfBlockSize bytes, whatever the size of the files.
#ifndef KX_COMPARE_COMPARE_H_
#define KX_COMPARE_COMPARE_H_

#include <cstdint>
#include <span>

#include "msgfile/format.h"
#include "runlog/steps.h"

namespace compare {

// Messages shown in the error box (severity 2).
constexpr int16_t kMessageNoMemory = 195;        // [i] bytes that could not be had
constexpr int16_t kMessageCannotOpenFile = 196;  // [s] path

// Errors are shown in the operator's error box (severity 2, runlog/operator.h);
// the operator's abort poll is asked before each data set of the leading file
// and before each data set comparison (1 = abort).

// Results of CompareDataSetFiles (runlog/steps.h): kStepDone when nothing was
// found, kStepFailed, kStepAborted.
constexpr int kComparePassed = runlog::kStepDone;
constexpr int kCompareFailed = runlog::kStepFailed;

// What a comparison met, for callers that need more than the verdict.
struct CompareOutcome {
  uint32_t differences = 0;   // report entries and format errors
  bool format_error = false;  // a format error ended the comparison
  bool not_compared = false;  // no memory, or a file could not be opened
};

// Compares the master data file with the verification data file (DOS paths).
// Returns kComparePassed when nothing was found, kCompareFailed when anything
// was reported or the comparison was impossible, kStepAborted when the
// operator pressed Escape (no verdict line then). *outcome, when given, is
// filled in every case.
int CompareDataSetFiles(const char* master, const char* verification,
                        CompareOutcome* outcome = nullptr);

// Prints `n` bytes from `p` as hex with a text column, 16 bytes a line, at
// level 2. A dump of 0 bytes prints only the leading "   ".
void HexDump(const uint8_t* p, uint32_t n);

}  // namespace compare

#endif  // KX_COMPARE_COMPARE_H_
