// sidfdiff MASTER.dat OTHER.dat: compares two data files offline and prints
// the differences report exactly as a run writes it to the run log. Exit
// status: 0 no differences, 1 differences, 2 the files could not be compared
// (a file cannot be opened, or a format error stopped the comparison).
#include <cstdio>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "compare/compare.h"
#include "dos/dos.h"
#include "tools/command_line.h"
#include "msgfile/format.h"
#include "runlog/operator.h"

namespace {

// The operator on the console: the differences report (the run log's lines)
// on standard output, the comparison's errors on standard error.
class ConsoleOperator : public runlog::Operator {
 public:
  void ErrorBox(int16_t message, int, std::span<const kxfmt::Arg> args) override {
    std::string text;
    if (message == compare::kMessageCannotOpenFile && !args.empty() && args[0].s != nullptr) {
      text = kxfmt::Format("sidfdiff: cannot open the data file %s\n", args[0].s);
    } else if (message == compare::kMessageNoMemory) {
      text = "sidfdiff: not enough memory for the comparison's blocks\n";
    } else {
      text = kxfmt::Format("sidfdiff: error %d\n", message);
    }
    std::fputs(text.c_str(), stderr);
  }
  void LogSink(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
};

// A host path as a DOS path of the workstation (absolute host paths lie on Z:).
std::string DosPath(const char* arg) {
  if (arg[0] == '/') {
    std::string dos_path = dos::DosPathOfHost(arg);
    if (!dos_path.empty()) return dos_path;
  }
  return arg;
}

}  // namespace

constexpr char kUsage[] =
    "usage: sidfdiff MASTER.dat OTHER.dat\n"
    "Compares two data set files and prints the differences report.\n"
    "Exit status: 0 no differences, 1 differences, 2 could not compare.\n";

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int status = 0;
  if (cli::AnswerHelpAndVersion(argc, argv, "sidfdiff", kUsage, &args, &status)) return status;
  if (const std::string option = cli::FirstOption(args); !option.empty()) {
    return cli::RefuseOption("sidfdiff", option);
  }
  if (args.size() != 2) {
    return cli::Refuse("sidfdiff", "takes MASTER.dat and OTHER.dat (--help shows the usage)");
  }
  dos::StartupError error;
  if (!dos::Startup(&error)) {
    std::fputs(kxfmt::Format("sidfdiff: %s (%s line %u)\n", error.reason, error.file, error.line)
                   .c_str(),
               stderr);
    return 2;
  }
  const std::string master = DosPath(args[0].c_str());
  const std::string other = DosPath(args[1].c_str());
  ConsoleOperator console;
  runlog::InstallOperator(&console);
  compare::CompareOutcome outcome;
  const int result = compare::CompareDataSetFiles(master.c_str(), other.c_str(), &outcome);
  std::fflush(stdout);
  runlog::InstallOperator(nullptr);
  dos::Shutdown();
  if (result == compare::kComparePassed) return 0;
  if (outcome.not_compared || outcome.format_error || result == runlog::kStepAborted) return 2;
  return 1;
}
