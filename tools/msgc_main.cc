// msgc: compiles message sources (UTF-8, see docs/messages.md) into one binary
// message file.
//
//   msgc [--max N] [--header TEXT] -o OUTPUT SOURCE...
//
// --max is the largest message number the file may hold (default 32767).
// Every fault is reported as "file:line: text"; any error leaves OUTPUT
// untouched and exits with status 1 (2 for a usage error).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "msgfile/format.h"
#include "msgfile/msgsource.h"
#include "tools/command_line.h"

namespace {

// The 32767 is plain text here, while the default and the limit come from
// msgfile::kMaxMessageNumber; a change to one needs the other.
constexpr char kUsage[] =
    "usage: msgc [--max N] [--header TEXT] -o OUTPUT SOURCE...\n"
    "Compiles message sources into one message file.\n"
    "  --max N        the largest message number the file may hold (default 32767)\n"
    "  --header TEXT  the file's header text\n"
    "  -o OUTPUT      the message file to write\n";

// Hands back the exit status, so main can return the call directly.
int Usage(const std::string& why) { return cli::Refuse("msgc", why + " (--help shows the usage)"); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int status = 0;
  if (cli::AnswerHelpAndVersion(argc, argv, "msgc", kUsage, &args, &status)) return status;
  std::string output;
  std::string header = "Message file\r\n";
  int max_number = msgfile::kMaxMessageNumber;
  std::vector<std::string> sources;
  const size_t count = args.size();
  for (size_t k = 0; k < count; ++k) {
    const std::string& a = args[k];
    // One check covers all three options, so each `++k` below stays in range. The value is taken
    // as it stands, even if it starts with a dash.
    if ((a == "-o" || a == "--max" || a == "--header") && k + 1 >= count) {
      return Usage(a + " needs a value");
    }
    if (a == "-o") {
      output = args[++k];
    } else if (a == "--max") {
      char* end = nullptr;
      long v = std::strtol(args[++k].c_str(), &end, 10);
      // Trailing characters are refused, as in "12x". A number too large for long is clamped by
      // strtol and so fails the upper limit.
      if (*end != '\0' || v < 0 || v > msgfile::kMaxMessageNumber) {
        return Usage(
            kxfmt::Format("--max must be a number from 0 to %d", msgfile::kMaxMessageNumber));
      }
      max_number = static_cast<int>(v);
    } else if (a == "--header") {
      header = args[++k];
      // The line end is added before the length check below, so it counts towards the limit.
      header += "\r\n";
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      sources.push_back(a);
    }
  }
  if (output.empty()) return Usage("no output file (-o)");
  if (sources.empty()) return Usage("no source files");
  if (header.find('\x1A') != std::string::npos || header.size() > msgfile::kMaxMessageHeader) {
    return Usage(kxfmt::Format("the header must hold no 0x1A byte and at most %u bytes",
                             static_cast<unsigned>(msgfile::kMaxMessageHeader)));
  }

  std::vector<msgfile::MessageEntry> entries;
  std::vector<msgfile::MessageDiagnostic> diagnostics;
  // A fault only clears this flag; the remaining sources are still read, so one run reports as
  // much as it can.
  bool ok = true;
  for (const std::string& name : sources) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::cerr << "msgc: cannot read " << name << "\n";
      ok = false;
      continue;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The call stands left of `&&` so that it runs even after an earlier failure.
    ok = msgfile::ParseMessageSource(name, text.str(), &entries, &diagnostics) && ok;
  }
  // Needs the entries of all sources together, so it comes after the loop.
  ok = msgfile::CheckMessageEntries(entries, max_number, &diagnostics) && ok;
  int errors = 0;
  for (const msgfile::MessageDiagnostic& d : diagnostics) {
    std::cerr << msgfile::FormatDiagnostic(d) << "\n";
    // Diagnostics not marked as errors are printed but not counted.
    if (d.error) ++errors;
  }
  if (!ok) {
    std::cerr << "msgc: " << output << " not written"
              << (errors ? kxfmt::Format(" (%d errors)", errors) : std::string()) << "\n";
    return 1;
  }

  std::string image = msgfile::BuildMessageFile(entries, header);
  // Written beside the output and renamed over it, so a failed write leaves the old file whole.
  std::string temp = output + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // Closing first flushes the buffer, so the test below also sees late write errors, as well as
    // a failed open.
    out.close();
    if (!out) {
      std::cerr << "msgc: cannot write " << temp << "\n";
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::cerr << "msgc: cannot replace " << output << "\n";
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
