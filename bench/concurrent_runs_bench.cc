// Whole batch runs of the program on a file server target, one run alone and
// many at once against one tessarad: each run is `kelvadex --batch` with a
// workstation file of its own whose current drive F: is rooted at a
// directory of its own on volume SYS (so its state file, run log and data
// sets are its own), every category the server offers, and GNU tar keeping
// the extended attributes as the product, working on the volume's host
// directory. A server that serialises its connections makes the many take
// as many times as long as one; the goal is that they take at most 8 times.
//
// Every repetition times both sides, rotating which goes first. Printed:
// each side's wall time, median and range, the ratio (many at once / one),
// median and range, and each side's processor time: the runs' own (the
// program and the product's commands, from wait4) and the server's (from
// /proc), with the load average at the start and the end.
//
// Environment: KX_BENCH_DIR (where the server's files and the runs go,
// default the system's temporary directory), KX_RUNS (runs at once, default
// 64), KX_RUNS_REPS (repetitions, default 5), KX_RUNS_CATEGORIES (the
// --categories of every run, default every category).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/products.h"
#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"
#include "tests/support/tessarad_process.h"

namespace {

using benchsupport::Clock;
using benchsupport::MillisecondsSince;
using benchsupport::Samples;
using benchsupport::Summary;
using benchsupport::EnvInt;
using benchsupport::LoadAverage;

constexpr char kUser[] = "OPERATOR";

// The files of one run: its workstation, its directory on SYS (the root of
// its F:), its working directory (where its product commands run) and its
// archive.
struct Station {
  std::string workstation;
  std::string password_file;
  std::string work_dir;
  std::string archive;
  std::string output;  // the program's standard output and error
};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Starts one whole batch run of `st`; the pid, -1 on failure.
pid_t StartRun(const std::string& program, const std::string& volume_dir, const Station& st,
               const std::string& categories) {
  const std::string tar = testsupport::kTarXattrs;
  std::vector<std::string> args = {
      program,
      "--batch",
      "--quiet",
      "--reuse",
      "--product",
      "GNU tar",
      "--workstation",
      st.workstation,
      "--server-dir",
      volume_dir,
      "--password-file",
      st.password_file,
      "--backup",
      tar + " --sparse -cpf " + Quoted(st.archive) + " -C {dir} .",
      "--restore",
      tar + " --skip-old-files -xpf " + Quoted(st.archive) + " -C {dir}",
  };
  if (!categories.empty()) {
    args.push_back("--categories");
    args.push_back(categories);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = open(st.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int in = open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0 || chdir(st.work_dir.c_str()) != 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  execv(argv[0], argv.data());
  _exit(127);
}

double Milliseconds(const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; }

// Processor time (user and system) of process `pid` so far, in ms.
double ProcessCpuMilliseconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  // After the name come the state (field 3) ... utime (14) and stime (15).
  std::istringstream fields(text.substr(name_end + 2));
  std::string skip;
  for (int f = 3; f < 14; ++f) fields >> skip;
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Timing {
  double wall_ms = 0;
  double runs_cpu_ms = 0;    // the programs and their product commands
  double server_cpu_ms = 0;  // tessarad
};

// Runs stations [0, n) at once; false when a run did not pass.
bool TimeRuns(const std::string& program, const testsupport::TessaradProcess& server,
              const std::vector<Station>& stations, int n, const std::string& categories,
              Timing* t) {
  benchsupport::Settle();
  const double server_start = ProcessCpuMilliseconds(server.pid());
  const Clock::time_point start = Clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pids.push_back(StartRun(program, server.VolumeDir(), stations[i], categories));
  }
  bool passed = true;
  double cpu = 0;
  for (int i = 0; i < n; ++i) {
    int status = 0;
    struct rusage u {};
    if (pids[i] < 0 || wait4(pids[i], &status, 0, &u) != pids[i]) {
      passed = false;
      continue;
    }
    cpu += Milliseconds(u.ru_utime) + Milliseconds(u.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "concurrent_runs_bench: run %d ended with status %d:\n%s", i,
                   WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                   testsupport::ReadHostFile(stations[i].output).c_str());
      passed = false;
    }
  }
  t->wall_ms = MillisecondsSince(start);
  t->runs_cpu_ms = cpu;
  t->server_cpu_ms = ProcessCpuMilliseconds(server.pid()) - server_start;
  return passed;
}

}  // namespace

int main() {
  const char* dir = std::getenv("KX_BENCH_DIR");
  if (dir != nullptr && *dir) setenv("TMPDIR", dir, 1);
  const int many = std::max(2, EnvInt("KX_RUNS", 64));
  const int reps = EnvInt("KX_RUNS_REPS", 5);
  const char* cats = std::getenv("KX_RUNS_CATEGORIES");
  const std::string categories = cats != nullptr ? cats : "";
  const std::string program = testsupport::ScriptSession::BuildPath("bin/kelvadex");
  if (!std::filesystem::exists(program)) {
    std::fprintf(stderr, "concurrent_runs_bench: %s is not built\n", program.c_str());
    return 1;
  }

  // Each run holds a file service and a KVRQ connection.
  testsupport::TessaradProcess server(
      {.name = "FS1", .server_lines = "max-connections = " + std::to_string(4 * many + 16) + "\n"});
  const std::string password = testsupport::RandomPassword();
  if (server.AddUser(kUser, password) != 0 || !server.Start()) {
    std::fprintf(stderr, "concurrent_runs_bench: the server did not start: %s\n",
                 server.Output().c_str());
    return 1;
  }
  testsupport::TempDir work;
  std::vector<Station> stations;
  for (int i = 0; i < many; ++i) {
    const std::string name = "R" + std::to_string(i);
    const std::string home = work.Sub(name);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(server.VolumeDir() + "/" + name);
    Station st;
    st.workstation =
        testsupport::WriteServerWorkstation(home, server, kUser, password, "SYS:" + name);
    st.password_file = home + "/" + server.name() + ".password";
    st.work_dir = home;
    st.archive = home + "/backup.tar";
    st.output = home + "/output";
    stations.push_back(st);
  }

  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  Samples one, all, ratio, runs_cpu_one, runs_cpu_all, server_cpu_one, server_cpu_all;
  for (int rep = 0; rep < reps; ++rep) {
    Timing t[2];
    for (int k = 0; k < 2; ++k) {
      const int side = (k + rep) % 2;
      if (!TimeRuns(program, server, stations, side == 0 ? 1 : many, categories, &t[side])) {
        std::fprintf(stderr, "concurrent_runs_bench: a run did not pass\n");
        return 1;
      }
    }
    one.Add(t[0].wall_ms);
    all.Add(t[1].wall_ms);
    ratio.Add(t[1].wall_ms / t[0].wall_ms);
    runs_cpu_one.Add(t[0].runs_cpu_ms);
    runs_cpu_all.Add(t[1].runs_cpu_ms);
    server_cpu_one.Add(t[0].server_cpu_ms);
    server_cpu_all.Add(t[1].server_cpu_ms);
  }
  std::printf("load average at the end:   %s\n", LoadAverage().c_str());
  std::printf("1 run:          %s ms\n", Summary(one, 1).c_str());
  std::printf("%d at once:     %s ms\n", many, Summary(all, 1).c_str());
  std::printf("ratio:          %s (a server that serialises: about %d)\n", Summary(ratio).c_str(),
              many);
  std::printf("processor time, 1 run:      runs %s ms, server %s ms\n",
              Summary(runs_cpu_one, 1).c_str(), Summary(server_cpu_one, 1).c_str());
  std::printf("processor time, %d at once: runs %s ms, server %s ms\n", many,
              Summary(runs_cpu_all, 1).c_str(), Summary(server_cpu_all, 1).c_str());
  return server.Stop() == 0 ? 0 : 1;
}
