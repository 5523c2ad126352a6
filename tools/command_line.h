// Command-line manners every program of the build shares: --help prints the
// usage on standard output, --version the program and version, and anything
// the program cannot take is one line on standard error with exit status 2.
// Header only, so that programs of any folder (the server too) can use it.
#ifndef KX_TOOLS_COMMAND_LINE_H_
#define KX_TOOLS_COMMAND_LINE_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The version of every program of this build.
inline constexpr char kVersion[] = "1.00";

// Exit status of a command line the program cannot take.
inline constexpr int kUsageStatus = 2;

// One line on standard error ("PROGRAM: WHY"); returns kUsageStatus.
inline int Refuse(std::string_view program, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(why.size()), why.data());
  return kUsageStatus;
}

// The arguments after argv[0], with --help (or -h) and --version answered:
// true with *status set when the program is done (usage or version printed),
// false to go on with *args.
inline bool AnswerHelpAndVersion(int argc, char** argv, std::string_view program,
                                 std::string_view usage, std::vector<std::string>* args,
                                 int* status) {
  args->clear();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      *status = 0;
      return true;
    }
    if (a == "--version") {
      std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), kVersion);
      *status = 0;
      return true;
    }
    args->push_back(a);
  }
  return false;
}

// The first argument that looks like an option ("-x", "--x"; "-" alone is
// not one), or "" when there is none.
inline std::string FirstOption(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-') return a;
  }
  return {};
}

// Refuses an unknown option: "PROGRAM: unknown option X (--help shows the usage)".
inline int RefuseOption(std::string_view program, const std::string& option) {
  return Refuse(program, "unknown option " + option + " (--help shows the usage)");
}

}  // namespace cli

#endif  // KX_TOOLS_COMMAND_LINE_H_
