// Fatal reports of the test tree, through the run log and the operator's
// error box. Internal to testtree/.
#ifndef KX_TESTTREE_REPORT_H_
#define KX_TESTTREE_REPORT_H_

#include <cstdint>

#include "msgfile/msgfile.h"
#include "runlog/operator.h"
#include "runlog/runlog.h"
#include "runlog/steps.h"

namespace testtree {

// Marks that a fatal problem was reported (DefinitionFault()).
void SetDefinitionFault();

// A problem of the definition file: message `number` with the arguments to
// the run log (whatever the detail level) and into a severity-1 error box.
template <typename... A>
void ReportDefinitionFault(int16_t number, const A&... a) {
  SetDefinitionFault();
  runlog::ReportPrint(msgfile::GetMessage(number), a...);
  runlog::OperatorErrorBox(number, 1, a...);
}

// An entry that stops a step: logged at level 2 and shown in a severity-1
// error box.
template <typename... A>
void ReportStepFault(int16_t number, const A&... a) {
  SetDefinitionFault();
  runlog::LogPrint(2, msgfile::GetMessage(number), a...);
  runlog::OperatorErrorBox(number, 1, a...);
}

}  // namespace testtree

#endif  // KX_TESTTREE_REPORT_H_
