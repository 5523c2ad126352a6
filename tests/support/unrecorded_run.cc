/*
 * Reads the session frame by frame and answers each known box with Enter, running the matching
 * callback to its end before that key goes out, until a verdict or a failure returns.
 */
#include "tests/support/unrecorded_run.h"

#include "tests/support/message_texts.h"

namespace testsupport {

std::string DriveUnrecordedRun(ScriptSession& s, const std::function<void()>& backup,
                               const std::function<void()>& restore) {
  const MessageTexts& t = Texts();
  int told = 0;
  for (;;) {
    if (!s.NextFrame(120000)) return "no verdict: " + s.Describe();
    const ScreenFrame& f = s.frame();
    // Leaves before the Enter below, so the verdict box stays unanswered and its frame is still
    // current for the last check.
    if (f.Contains(t.Lead(711))) break;
    if (f.Contains(t.Lead(147)) || f.Contains(t.Lead(176))) return "a verdict: " + s.Describe();
    if (f.Contains(t.Lead(710))) {
      if (!f.Contains(t(114)) || !f.Contains(t(473))) return "the box: " + s.Describe();
      ++told;
    } else if (f.Contains(t.Lead(142))) {
      backup();
    } else if (f.Contains(t.Lead(143))) {
      restore();
    } else {
      continue;  // a frame of the log window: no key is read
    }
    if (!s.Send("<Enter>")) return "no more keys: " + s.Describe();
  }
  // A count of 0 or 2 fails here even though verdict 711 came.
  if (told != 1) return "told " + std::to_string(told) + " times";
  if (!s.frame().Contains(t(473))) return "the verdict: " + s.Describe();
  return "";
}

}  // namespace testsupport
