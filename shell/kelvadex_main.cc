// The program kelvadex: brings up the workstation's DOS and runs the shell.
#include <cstdio>
#include <string>

#include "compare/compare.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "screen/screen.h"
#include "shell/shell.h"

int main() {
  dos::StartupError error;
  if (!dos::Startup(&error)) {
    std::string where = error.file;
    if (error.line != 0) where += ":" + std::to_string(error.line);
    std::fprintf(stderr, "%s%s%s\n", where.c_str(), where.empty() ? "" : ": ",
                 error.reason.c_str());
    return 1;
  }
  // The comparison and the data set store report through the screen's error
  // box (they do not depend on the screen themselves).
  SetCompareErrorBox(&ShowErrorBoxArgs);
  SetStoreErrorBox(&ShowErrorBoxArgs);
  const int status = RunProgram(dos::ProgramPath().c_str());
  dos::Shutdown();
  return status;
}
