// Creating and verifying a test file (1 GiB, or KX_BENCH_BYTES) through the
// create and verify steps, side by side with dd writing (bs=1M) and cat
// reading the same size on the same drive. Every timed case starts settled
// (no write-back pending from the case before). Counter peak_rss_MiB: the
// process's peak resident memory after the runs (flat when the steps stream
// through their one block buffer). It works in KX_BENCH_DIR/kx-tree-bench
// (KX_BENCH_DIR defaults to the system's temporary directory) and removes
// that directory at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "testtree/create.h"
#include "testtree/verify.h"

namespace {

namespace fs = std::filesystem;

// The test file's size: $KX_BENCH_BYTES (a multiple of 1 MiB), else 1 GiB.
uint64_t FileBytes() { return benchsupport::BenchBytes(uint64_t{1} << 30); }

using benchsupport::PeakRssMiB;

fs::path BenchDir() { return benchsupport::BenchDirectory("kx-tree-bench") / "tree"; }

// The workstation: C: is the bench directory (current), Z: the host root;
// the program's message file from beside the benchmark; a local target with
// the test root \KX; the definition file in slot `Slot()`.
struct Bench {
  fs::path dir;
  int slot = -1;
  std::string big;  // host path of the test file

  Bench() {
    dir = BenchDir();
    fs::create_directories(dir / "KX");
    const fs::path ini = dir / "workstation.ini";
    std::ofstream(ini) << "[dos]\ndrive C = " << dir.string() << "\ndrive Z = /\ncurrent = C:\\\n";
    setenv("TX_WORKSTATION", ini.c_str(), 1);
    dos::StartupError error;
    if (!dos::Startup(&error)) std::abort();
    msgfile::SetLoadDirectory(dos::ProgramPath().c_str());
    if (msgfile::OpenMessageFile(1, "KELVADEX.MSG") != 1) std::abort();
    runlog::g_settings.local_dos_version = 622;
    runlog::g_settings.log_detail_level = 1;
    std::strcpy(runlog::g_settings.test_root_path, "KX");
    std::strcpy(runlog::g_settings.current_directory, "C:\\");
    std::ofstream(dir / "BENCH.DEF") << "[Bench]\nFILE .\\BIG.DAT " << (FileBytes() >> 20) << "M\n";
    slot = runlog::OpenDefinitionFile("BENCH.DEF");
    if (slot < 0) std::abort();
    big = (dir / "KX" / "BIG.DAT").string();
  }
};

Bench& Setup() {
  static Bench bench;
  return bench;
}

void RemoveBig(const Bench& b) {
  std::error_code ec;
  fs::remove(b.big, ec);
}

void BM_CreateStep(benchmark::State& state) {
  Bench& b = Setup();
  for (auto _ : state) {
    state.PauseTiming();
    RemoveBig(b);
    benchsupport::Settle();
    state.ResumeTiming();
    if (testtree::CreateStep(b.slot, "Bench", 0) != 1) {
      state.SkipWithError("the create step failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_DdWrite(benchmark::State& state) {
  Bench& b = Setup();
  const std::string command = "dd if=/dev/zero of='" + b.big + "' bs=1M count=" +
                              std::to_string(FileBytes() >> 20) + " status=none";
  for (auto _ : state) {
    state.PauseTiming();
    RemoveBig(b);
    benchsupport::Settle();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("dd failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}

void BM_VerifyStep(benchmark::State& state) {
  Bench& b = Setup();
  RemoveBig(b);
  if (testtree::CreateStep(b.slot, "Bench", 0) != 1) {
    state.SkipWithError("the create step failed");
    return;
  }
  benchsupport::Settle();
  for (auto _ : state) {
    if (testtree::VerifyStep(b.slot, "Bench", 0) != 1) {
      state.SkipWithError("the verify step failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_CatRead(benchmark::State& state) {
  Bench& b = Setup();
  const std::string command = "cat '" + b.big + "' > /dev/null";
  benchsupport::Settle();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cat failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}

BENCHMARK(BM_CreateStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DdWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VerifyStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CatRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The 1 GiB file does not outlive the run.
  std::error_code ec;
  fs::remove_all(BenchDir(), ec);
  return 0;
}
