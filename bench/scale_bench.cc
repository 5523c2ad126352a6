// How the test tree's cost grows with the number of files: a tree of N small
// files (100 bytes of content each) built by the create step, checked by the
// verify step and removed by the local cleanup's walk, in one directory ("flat")
// and at 100 files per directory ("per100"), on the local drive C: and on a
// network drive F: (a tessarad in this process over loopback), beside the
// host's own commands on the same tree on the same file system: `cp -a` of
// it, `tar -cf - | cat` of it (tar skips reading the files when it writes to
// /dev/null itself) and `rm -rf` of the copy.
//
// Every repetition runs each phase on every side one after the other and
// rotates which side goes first, so each meets the same machine state in
// every position. Printed per phase: each side's median time and range, the
// median and range of the ratio of each drive to the host (and of F: to C:),
// and the cost per file (median), whose growth from 1k to 50k files is what
// the benchmark is for; for F:, the requests per file of each phase, by op.
// Beside the wall time each side's processor time (user and system; the
// host's commands as children) per file is printed: a wall time per file
// that grows while the processor time per file stays flat is spent waiting
// for the file system, not computing.
//
// Environment: KX_BENCH_DIR (directory for the trees and the server's
// volume, default the current one), KX_SCALE_FILES (comma-separated file
// counts, default 1000,10000), KX_SCALE_REPS (repetitions, default 3),
// KX_SCALE_DRIVES ("C", "F" or "C,F", the default), KX_SCALE_LAYOUTS
// ("flat", "per100" or both, the default); KX_SCALE_LOG (set: the run log
// goes to standard error).
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/net_workstation.h"
#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "runlog/operator.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "testtree/cleanup.h"
#include "testtree/create.h"
#include "testtree/dates.h"
#include "testtree/verify.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::BenchDir;
using benchsupport::Clock;
using benchsupport::MillisecondsSince;
using benchsupport::Samples;
using benchsupport::Settle;
using benchsupport::Summary;
using benchsupport::TimeCommand;

constexpr int kContentBytes = 100;
constexpr int kPerDirectory = 100;
constexpr const char kSection[] = "Scale";

// With KX_SCALE_LOG set, the run log's lines go to standard error.
class LoudOperator : public runlog::Operator {
 public:
  void LogSink(std::string_view s) override { std::fwrite(s.data(), 1, s.size(), stderr); }
};

std::vector<std::string> Split(const char* env, const char* fallback) {
  std::string s = env && *env ? env : fallback;
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find(',', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The relative path (DOS separators) of file i of a tree.
std::string FilePath(bool flat, int i) {
  char buf[32];
  if (flat) {
    std::snprintf(buf, sizeof buf, "F%05d.DAT", i);
  } else {
    std::snprintf(buf, sizeof buf, "D%03d\\F%05d.DAT", i / kPerDirectory, i);
  }
  return buf;
}

// The definition file of the tree (in the current directory of C:).
bool WriteDefinition(bool flat, int files) {
  std::ofstream def(BenchDir() + "/SCALE.DEF");
  def << "[" << kSection << "]\n";
  for (int i = 0; i < files; ++i) {
    if (!flat && i % kPerDirectory == 0) {
      char dir[16];
      std::snprintf(dir, sizeof dir, "D%03d", i / kPerDirectory);
      def << "DIR .\\" << dir << "\n";
    }
    def << "FILE .\\" << FilePath(flat, i) << " " << kContentBytes << "\n";
  }
  return static_cast<bool>(def);
}

// The same tree straight on the host (the references copy and read it).
bool WriteHostTree(const std::string& top, bool flat, int files) {
  std::error_code ec;
  fs::remove_all(top, ec);
  fs::create_directories(top, ec);
  const std::string content(kContentBytes + 4, 'x');
  for (int i = 0; i < files; ++i) {
    std::string rel = FilePath(flat, i);
    for (char& c : rel) c = c == '\\' ? '/' : c;
    if (!flat && i % kPerDirectory == 0) fs::create_directory(top + "/" + rel.substr(0, 4), ec);
    std::ofstream(top + "/" + rel) << content;
  }
  return !ec;
}

// Processor time (user and system) in milliseconds used so far by this
// process (`who` RUSAGE_SELF) or by its waited-for children (RUSAGE_CHILDREN).
double ProcessorMs(int who) {
  struct rusage u;
  if (getrusage(who, &u) != 0) return 0;
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Side {
  std::string name;  // "C:", "F:", "host"
  std::function<bool()> phase[3];
  fsclient::Session::RequestCounts requests[3] = {};  // F: only, last repetition
  int rusage_who = RUSAGE_SELF;  // whose processor time the side's phases use
  Samples ms[3];
  Samples cpu_ms[3];
  Samples ratio_host[3];   // this side / host
  Samples ratio_local[3];  // F: / C:
};

constexpr const char* kPhases[] = {"create", "verify", "empty"};

// The create, verify and empty phases of the product on a drive.
Side DriveSide(int drive, int slot) {
  Side s;
  s.name = std::string(1, static_cast<char>('A' + drive)) + ":";
  auto enter = [drive] {
    std::snprintf(runlog::g_settings.current_directory, sizeof runlog::g_settings.current_directory,
                  "%c:\\", 'A' + drive);
    return dos::SetCurrentDrive(drive) == dos::kOk && dos::ChangeDirectory("\\") == dos::kOk;
  };
  s.phase[0] = [=] {
    if (!enter()) return false;
    dos::MakeDirectory("\\KX");
    return testtree::CreateStep(slot, kSection, 0) == 1;
  };
  // The directories' dates are the ones this drive's create gave them: the
  // dates recorded are per path, without the drive.
  s.phase[1] = [=] {
    testtree::ForgetDirectoryDates();
    return enter() && testtree::VerifyStep(slot, kSection, 0) == 1;
  };
  // The local cleanup's walk (the network drive is not a server target here).
  s.phase[2] = [=] {
    if (!enter()) return false;
    dos::FindData found;
    if (dos::FindFirst("\\KX", dos::kAttrDirectory, &found) != dos::kOk) return true;
    return testtree::ClearLocalTree("\\KX") == 0 && dos::RemoveDirectory("\\KX") == dos::kOk;
  };
  return s;
}

Side HostSide(const std::string& source, const std::string& copy) {
  Side s;
  s.name = "host";
  s.rusage_who = RUSAGE_CHILDREN;
  s.phase[0] = [=] { return TimeCommand("cp -a '" + source + "' '" + copy + "'") >= 0; };
  s.phase[1] = [=] {
    const fs::path p(source);
    return TimeCommand("tar -cf - -C '" + p.parent_path().string() + "' '" + p.filename().string() +
                       "' | cat >/dev/null") >= 0;
  };
  s.phase[2] = [=] { return TimeCommand("rm -rf '" + copy + "'") >= 0; };
  return s;
}

// The name of a DOS op of a network drive.
const char* OpName(size_t op) {
  switch (op) {
    case fsproto::kOpen: return "open";
    case fsproto::kRead: return "read";
    case fsproto::kWrite: return "write";
    case fsproto::kGetFileSize: return "size";
    case fsproto::kGetFileDateTime: return "get-time";
    case fsproto::kSetFileDateTime: return "set-time";
    case fsproto::kCommit: return "commit";
    case fsproto::kClose: return "close";
    case fsproto::kFileKey: return "key";
    case fsproto::kGetEntry: return "entry";
    case fsproto::kSetAttributes: return "set-attr";
    case fsproto::kDelete: return "delete";
    case fsproto::kRename: return "rename";
    case fsproto::kMakeDirectory: return "mkdir";
    case fsproto::kRemoveDirectory: return "rmdir";
    case fsproto::kList: return "list";
    case fsproto::kResolve: return "resolve";
    case fsproto::kFreeSpace: return "free";
    case fsproto::kReadAtOnce: return "read-at-once";
    case fsproto::kCreateAtOnce: return "create-at-once";
    case fsproto::kFinishFile: return "finish";
    default: return nullptr;
  }
}

void PrintRequests(const Side& s, int ph, int files) {
  uint64_t total = 0;
  for (uint64_t n : s.requests[ph]) total += n;
  if (total == 0) return;
  std::printf("%-22s requests per file %.2f:", "", double(total) / files);
  for (size_t op = 0; op < s.requests[ph].size(); ++op) {
    if (s.requests[ph][op] == 0) continue;
    const char* name = OpName(op);
    if (name) {
      std::printf(" %s %.2f", name, double(s.requests[ph][op]) / files);
    } else {
      std::printf(" op%zu %.2f", op, double(s.requests[ph][op]) / files);
    }
  }
  std::printf("\n");
}

void Print(const char* layout, int files, std::vector<Side>& sides) {
  for (int ph = 0; ph < 3; ++ph) {
    const Side& host = sides.back();
    for (const Side& s : sides) {
      std::printf("%-7s %6d %-6s %-4s %s ms  per file %.1f us (cpu %.1f us)", layout, files,
                  kPhases[ph], s.name.c_str(), Summary(s.ms[ph], 1).c_str(),
                  s.ms[ph].Median() * 1000.0 / files, s.cpu_ms[ph].Median() * 1000.0 / files);
      if (&s != &host) {
        std::printf("  /host %s", Summary(s.ratio_host[ph]).c_str());
        if (!s.ratio_local[ph].empty()) std::printf("  /C: %s", Summary(s.ratio_local[ph]).c_str());
      }
      std::printf("\n");
      PrintRequests(s, ph, files);
    }
  }
  std::fflush(stdout);
}

}  // namespace

int main() {
  const std::vector<std::string> counts = Split(std::getenv("KX_SCALE_FILES"), "1000,10000");
  const int reps =
      std::max(1, std::atoi(std::getenv("KX_SCALE_REPS") ? std::getenv("KX_SCALE_REPS") : "3"));
  const std::vector<std::string> drives = Split(std::getenv("KX_SCALE_DRIVES"), "C,F");
  const std::vector<std::string> layouts = Split(std::getenv("KX_SCALE_LAYOUTS"), "flat,per100");

  benchsupport::Workstation ws;
  if (!ws.ready()) {
    std::fprintf(stderr, "scale_bench: %s\n", ws.error().c_str());
    return 1;
  }
  msgfile::SetLoadDirectory(dos::ProgramPath().c_str());
  if (msgfile::OpenMessageFile(1, "KELVADEX.MSG") != 1) {
    std::fprintf(stderr, "scale_bench: no message file beside the program\n");
    return 1;
  }
  static LoudOperator loud;
  if (std::getenv("KX_SCALE_LOG") != nullptr) runlog::InstallOperator(&loud);
  runlog::g_settings.local_dos_version = 622;
  runlog::g_settings.log_detail_level = 1;
  std::strcpy(runlog::g_settings.test_root_path, "KX");
  const std::string source = BenchDir() + "/scale-source/KX";
  const std::string copy = BenchDir() + "/scale-copy";
  std::printf("layout   files phase  side median (range) ms, per file; ratios median (range)\n");
  for (const std::string& layout : layouts) {
    const bool flat = layout == "flat";
    for (const std::string& count : counts) {
      const int files = std::atoi(count.c_str());
      if (files <= 0 || files > 99999) continue;
      dos::SetCurrentDrive(2);
      dos::ChangeDirectory("C:\\");
      if (!WriteDefinition(flat, files) || !WriteHostTree(source, flat, files)) return 1;
      const int slot = runlog::OpenDefinitionFile("SCALE.DEF");
      if (slot < 0) {
        std::fprintf(stderr, "scale_bench: the definition file does not open\n");
        return 1;
      }
      std::vector<Side> sides;
      for (const std::string& d : drives) {
        sides.push_back(DriveSide(d == "F" ? benchsupport::kNetworkDrive : 2, slot));
      }
      sides.push_back(HostSide(source, copy));
      for (Side& s : sides) s.phase[2]();  // nothing left from before
      for (int rep = 0; rep < reps; ++rep) {
        for (int ph = 0; ph < 3; ++ph) {
          std::vector<double> ms(sides.size()), cpu(sides.size());
          for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(rep)) % sides.size();
            Settle();
            const fsclient::Session::RequestCounts before = ws.session().requests();
            const double cpu_before = ProcessorMs(sides[i].rusage_who);
            const Clock::time_point start = Clock::now();
            if (!sides[i].phase[ph]()) {
              std::fprintf(stderr, "scale_bench: %s %s failed\n", sides[i].name.c_str(),
                           kPhases[ph]);
              return 1;
            }
            ms[i] = MillisecondsSince(start);
            for (size_t op = 0; op < before.size(); ++op) {
              sides[i].requests[ph][op] = ws.session().requests()[op] - before[op];
            }
            cpu[i] = ProcessorMs(sides[i].rusage_who) - cpu_before;
          }
          for (size_t i = 0; i < sides.size(); ++i) {
            sides[i].ms[ph].Add(ms[i]);
            sides[i].cpu_ms[ph].Add(cpu[i]);
            sides[i].ratio_host[ph].Add(ms[i] / ms.back());
            if (sides[i].name == "F:" && sides[0].name == "C:")
              sides[i].ratio_local[ph].Add(ms[i] / ms[0]);
          }
        }
      }
      Print(flat ? "flat" : "per100", files, sides);
    }
  }
  std::error_code ec;
  fs::remove_all(BenchDir() + "/scale-source", ec);
  fs::remove(BenchDir() + "/SCALE.DEF", ec);
  return 0;
}
