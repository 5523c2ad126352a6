// End-to-end helper for runs whose run log cannot be written whole: the host
// stops taking it (LimitFileSize in tests/support/script_session.h) part way.
#ifndef KX_TESTS_SUPPORT_UNRECORDED_RUN_H_
#define KX_TESTS_SUPPORT_UNRECORDED_RUN_H_

#include <functional>
#include <string>

#include "tests/support/script_session.h"

namespace testsupport {

// From the test directory prompt on: runs `backup` and `restore` at the
// hand-over boxes and acknowledges the run log's error box (message 710),
// until a verdict box is up. Returns "" when that verdict is 711 (the run
// could not be recorded) and the error box came exactly once, naming the run
// log and a full disk; otherwise what went wrong, with the last frame.
std::string DriveUnrecordedRun(ScriptSession& s, const std::function<void()>& backup,
                               const std::function<void()>& restore);

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_UNRECORDED_RUN_H_
