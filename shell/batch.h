// Batch runs: one whole test run without a screen or an operator. The
// program runs as it does on a terminal, through the same menus, run driver,
// steps and run log; the batch screen driver stands in for the operator. It
// answers each prompt by what the prompt asks (the service and its message
// number, never the place on the screen), runs the product's backup and
// restore commands at the two hand-over points and notes how the run ended.
//
// Exit status of a batch run: 0 passed, 1 failed, 2 could not run (bad
// options, no target, a product command that failed, a fatal error, a prompt
// the batch cannot answer).
#ifndef KX_SHELL_BATCH_H_
#define KX_SHELL_BATCH_H_

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

constexpr int kBatchPassed = 0;
constexpr int kBatchFailed = 1;
constexpr int kBatchCouldNotRun = 2;

struct BatchOptions {
  std::string product;          // the product name of the run
  std::string backup;           // backup command template
  std::string restore;          // restore command template
  std::string report;           // JSON report file ("" = none)
  std::string junit;            // JUnit XML file ("" = none)
  std::string workstation;      // workstation file ("" = TX_WORKSTATION as set)
  std::string password_file;    // data set password file ("" = none)
  std::string server_dir;       // host directory of the target drive's root on a server target
  uint16_t categories = 0;      // category bits; 0: every category the target offers
  std::string test_dir = "K1";  // two characters
  bool reuse = false;           // an existing test directory may be used
  bool quiet = false;           // no progress lines
  int time_limit_seconds = 3600;  // per product command; 0: none
};

// What the command line asks for.
enum class CommandLineAction { kInteractive, kBatch, kHelp, kVersion, kError };

// Parses kelvadex's command line (argv[0] is the program). Options take their
// value as the next argument or after "=" ("--product=tar"). kError comes
// with a one-line reason in *error.
CommandLineAction ParseCommandLine(int argc, const char* const* argv, BatchOptions* options,
                                   std::string* error);

// The usage text of --help.
std::string CommandLineUsage();

// The category bits of a comma-separated list of category names
// ("test-files", "additional-files", "open-files", "data-sets", "all"); false
// for an unknown or empty name.
bool ParseCategoryList(const std::string& list, uint16_t* bits);

// The command of a template: "{dir}" replaced by the host path and "{dos}" by
// the DOS path of the test directory, each shell-quoted, so no directory name
// can change what the command does. "{{" and "}}" give "{" and "}"; other
// text is kept as written.
std::string SubstituteProductCommand(const std::string& command, const std::string& host_dir,
                                     const std::string& dos_path);

// Runs the program in batch mode: the batch screen driver answers for the
// operator. Returns the exit status above; a run ended from inside the screen
// services (a fatal error) ends the process with status 2 after the reports
// are written.
// REQUIRES: the DOS layer and the requester are started.
int RunBatch(const BatchOptions& options, const char* program_path);

}  // namespace shell

#endif  // KX_SHELL_BATCH_H_
