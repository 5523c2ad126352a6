// The vocabulary every step of a run shares: step results, pass codes and the
// search attributes of the tree steps.
#ifndef KX_RUNLOG_STEPS_H_
#define KX_RUNLOG_STEPS_H_

#include <cstdint>

#include "dos/dos.h"

namespace runlog {

// Results of a step (tree steps, data set jobs, data set comparisons): done
// (or, for a comparison, nothing found), failed, stopped because the operator
// pressed Escape, or (a step that asks after a difference whether to stop)
// failed and stopped because the operator answered Yes.
constexpr int kStepDone = 1;
constexpr int kStepFailed = 0;
constexpr int kStepAborted = 309;
constexpr int kStepStopped = 2;

// Pass codes of the tree steps: the plain pass, and the first and second
// passes of a run with held-open files (test file sizes double in the second).
constexpr uint16_t kPlainPass = 0;
constexpr uint16_t kFirstOpenFilesPass = 256;
constexpr uint16_t kSecondOpenFilesPass = 512;

// Search attributes: every entry of a directory (files of every attribute and
// subdirectories).
constexpr uint8_t kSearchEveryEntry = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem |
                                      dos::kAttrDirectory | dos::kAttrArchive;

}  // namespace runlog

#endif  // KX_RUNLOG_STEPS_H_
