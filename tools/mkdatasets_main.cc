// mkdatasets OUTDIR: makes the stored data sets that ship with the server
// definition files (DS1.dat, DS1.idx, ...) in OUTDIR, from the known trees of
// tools/mkdatasets.cc captured through the server's own TSA code. The trees
// are laid out for the moment in a directory below OUTDIR, which must be on a
// file system with user extended attributes. Exit status 0, 1 on a failure
// (the reason on standard error), 2 on a wrong command line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "dataset/store.h"
#include "dos/dos.h"
#include "msgfile/format.h"
#include "runlog/operator.h"
#include "tools/command_line.h"
#include "tools/mkdatasets.h"

namespace {

// The operator on the console: the store's errors on standard error.
class ConsoleOperator : public runlog::Operator {
 public:
  void ErrorBox(int16_t message, int, std::span<const kxfmt::Arg> args) override {
    const char* role = !args.empty() && args[0].s != nullptr ? args[0].s : "";
    std::fputs(
        kxfmt::Format("mkdatasets: store error %d on the %s file\n", message, role).c_str(),
        stderr);
  }
};

}  // namespace

constexpr char kUsage[] =
    "usage: mkdatasets OUTDIR\n"
    "Makes the stored data sets that ship (DS1, DS2) in OUTDIR.\n";

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int status = 0;
  if (cli::AnswerHelpAndVersion(argc, argv, "mkdatasets", kUsage, &args, &status)) return status;
  if (const std::string option = cli::FirstOption(args); !option.empty()) {
    return cli::RefuseOption("mkdatasets", option);
  }
  if (args.size() != 1) return cli::Refuse("mkdatasets", "takes one OUTDIR (--help shows the usage)");
  std::error_code ec;
  std::filesystem::create_directories(args[0], ec);
  const std::string out = std::filesystem::absolute(args[0], ec).lexically_normal().string();
  if (ec || !std::filesystem::is_directory(out)) {
    std::fputs(kxfmt::Format("mkdatasets: %s is not a directory\n", args[0]).c_str(), stderr);
    return 1;
  }
  // The stores are written through the DOS layer of the build's own host, not
  // a configured workstation.
  unsetenv("TX_WORKSTATION");
  dos::StartupError startup;
  if (!dos::Startup(&startup)) {
    std::fputs(kxfmt::Format("mkdatasets: %s\n", startup.reason).c_str(), stderr);
    return 1;
  }
  ConsoleOperator console;
  runlog::InstallOperator(&console);
  std::string error;
  const bool ok = mkdatasets::MakeDataSets(out, &error);
  dos::Shutdown();
  if (!ok) {
    std::fputs(kxfmt::Format("mkdatasets: %s\n", error).c_str(), stderr);
    return 1;
  }
  return 0;
}
