// The program kelvadex: brings up the workstation's DOS and its requester and
// runs the shell.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "fsclient/requester_startup.h"
#include "runlog/operator.h"
#include "screen/screen_operator.h"
#include "shell/batch.h"
#include "shell/shell.h"

namespace {

// Constructed before main, so it outlives the exit handlers registered there.
screen::ScreenOperator g_screen_operator;

// Ends the workstation, once, however the program ends: after the shell
// returns, and when the screen services end the program from inside (a fatal
// error box, the exit key), which leaves through exit(). Every DOS handle is
// closed first, while the connections still carry the handles of network
// drives; then every server connection is logged out and closed, so a server
// never keeps a session or a held-open file of a program that has gone.
void EndWorkstation() {
  static bool ended = false;
  if (ended) return;
  ended = true;
  dos::Shutdown();
  fsclient::StopRequester();
}

}  // namespace

int main(int argc, char** argv) {
  shell::BatchOptions options;
  std::string problem;
  const shell::CommandLineAction action = shell::ParseCommandLine(argc, argv, &options, &problem);
  switch (action) {
    case shell::CommandLineAction::kHelp:
      std::fputs(shell::CommandLineUsage().c_str(), stdout);
      return 0;
    case shell::CommandLineAction::kVersion:
      std::printf("%s %s\n", shell::ProgramName(), shell::ProgramVersion());
      return 0;
    case shell::CommandLineAction::kError:
      std::fprintf(stderr, "kelvadex: %s\n", problem.c_str());
      return shell::kBatchCouldNotRun;
    case shell::CommandLineAction::kInteractive:
    case shell::CommandLineAction::kBatch:
      break;
  }
  const bool batch = action == shell::CommandLineAction::kBatch;
  // The workstation file is read by the DOS layer's start-up.
  if (batch && !options.workstation.empty()) setenv("TX_WORKSTATION", options.workstation.c_str(), 1);

  dos::StartupError error;
  if (!dos::Startup(&error)) {
    std::string where = error.file;
    if (error.line != 0) where += ":" + std::to_string(error.line);
    std::fprintf(stderr, "%s%s%s\n", where.c_str(), where.empty() ? "" : ": ",
                 error.reason.c_str());
    return batch ? shell::kBatchCouldNotRun : 1;
  }
  std::string why;
  if (!fsclient::StartRequester(&why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    dos::Shutdown();
    return batch ? shell::kBatchCouldNotRun : 1;
  }
  // Registered after both start-ups, so that it runs before the DOS layer's
  // and the requester's own objects are destroyed.
  std::atexit(EndWorkstation);
  // Every subsystem shows its errors, polls for Escape and echoes its log
  // lines through the operator: the screen's, for the whole run.
  runlog::InstallOperator(&g_screen_operator);
  if (batch) return shell::RunBatch(options, dos::ProgramPath().c_str());
  return shell::RunProgram(dos::ProgramPath().c_str());
}
