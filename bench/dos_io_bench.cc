// DOS handle I/O throughput: a file written through 512-byte DOS writes and
// read back through 512-byte DOS reads, as the test tree and the data set
// store do, against the reference commands on the same size in the same
// directory: dd bs=1M writing and cat reading.
//
// Side by side means interleaved: every repetition times the DOS pass and
// then the reference pass, one after the other, so both meet the same machine
// state (on a shared machine the speed drifts between consecutive runs of one
// case far more than the difference being measured). The benchmark's time is
// the DOS pass; the counters are dos_ms, ref_ms and ratio (dos / reference),
// whose median over the repetitions is the figure to read. Counter
// max_rss_MiB: the process's peak resident memory (flat whatever the file
// size).
//
// Environment: KX_BENCH_DIR (directory for the files, default the current
// one), KX_BENCH_BYTES (file size, a multiple of 1 MiB, default 1 GiB).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "benchmark/benchmark.h"
#include "dos/dos.h"

namespace {

using benchsupport::Clock;
using benchsupport::MillisecondsSince;
using benchsupport::PeakRssMiB;
using benchsupport::Settle;
using benchsupport::TimeCommand;

constexpr uint32_t kBlock = 512;
constexpr const char kPath[] = "C:\\DOSIO.BIN";

uint64_t FileBytes() { return benchsupport::BenchBytes(uint64_t{1} << 30); }

bool StartDos(benchmark::State& state) {
  Settle();
  const char* dir = std::getenv("KX_BENCH_DIR");
  if (dir && *dir && chdir(dir) != 0) {
    state.SkipWithError("KX_BENCH_DIR cannot be entered");
    return false;
  }
  dos::StartupError error;
  if (!dos::Startup(&error)) {
    state.SkipWithError(("dos::Startup: " + error.reason).c_str());
    return false;
  }
  return true;
}

// Writes the whole file through 512-byte DOS writes; false on any failure.
bool DosWritePass(uint64_t blocks) {
  uint8_t block[kBlock];
  for (uint32_t i = 0; i < kBlock; ++i) block[i] = static_cast<uint8_t>(i * 7);
  int h;
  if (dos::Create(kPath, 0, &h) != dos::kOk) return false;
  uint32_t put = 0;
  bool ok = true;
  for (uint64_t b = 0; ok && b < blocks; ++b) {
    block[0] = static_cast<uint8_t>(b);
    ok = dos::Write(h, block, kBlock, &put) == dos::kOk && put == kBlock;
  }
  return dos::Close(h) == dos::kOk && ok;
}

// Reads the whole file back through 512-byte DOS reads; false unless every
// byte came.
bool DosReadPass(uint64_t blocks, uint64_t* sum) {
  uint8_t block[kBlock];
  int h;
  if (dos::Open(kPath, dos::kAccessRead, &h) != dos::kOk) return false;
  uint32_t got = 0;
  uint64_t read = 0;
  while (dos::Read(h, block, kBlock, &got) == dos::kOk && got > 0) {
    *sum += block[0];
    read += got;
  }
  dos::Close(h);
  return read == blocks * kBlock;
}

std::string BenchFile(const char* name) {
  const char* dir = std::getenv("KX_BENCH_DIR");
  return std::string(dir && *dir ? dir : ".") + "/" + name;
}

void Report(benchmark::State& state, double dos_ms, double ref_ms) {
  state.SetIterationTime(dos_ms / 1000.0);
  state.counters["dos_ms"] = dos_ms;
  state.counters["ref_ms"] = ref_ms;
  state.counters["ratio"] = dos_ms / ref_ms;
}

void BM_Write512VsDd(benchmark::State& state) {
  if (!StartDos(state)) return;
  const uint64_t blocks = FileBytes() / kBlock;
  const std::string dd = "dd if=/dev/zero of='" + BenchFile("dd-reference.bin") +
                         "' bs=1M count=" + std::to_string(FileBytes() >> 20) + " status=none";
  for (auto _ : state) {
    // Each pass writes a new file: replacing one would time the file
    // system's freeing of the old blocks as well.
    std::remove(BenchFile("DOSIO.BIN").c_str());
    std::remove(BenchFile("dd-reference.bin").c_str());
    Settle();
    Clock::time_point start = Clock::now();
    if (!DosWritePass(blocks)) {
      state.SkipWithError("DOS write failed");
      break;
    }
    double dos_ms = MillisecondsSince(start);
    Settle();
    double ref_ms = TimeCommand(dd);
    if (ref_ms < 0) {
      state.SkipWithError(("failed: " + dd).c_str());
      break;
    }
    Report(state, dos_ms, ref_ms);
  }
  std::remove(BenchFile("dd-reference.bin").c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlock));
  state.counters["max_rss_MiB"] = PeakRssMiB();
}

// Both passes read the same file, made once through DOS writes.
void BM_Read512VsCat(benchmark::State& state) {
  if (!StartDos(state)) return;
  const uint64_t blocks = FileBytes() / kBlock;
  if (!DosWritePass(blocks)) {
    state.SkipWithError("DOS write failed");
    return;
  }
  Settle();
  const std::string cat = "cat '" + BenchFile("DOSIO.BIN") + "' >/dev/null";
  uint64_t sum = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (!DosReadPass(blocks, &sum)) {
      state.SkipWithError("DOS read came short");
      break;
    }
    double dos_ms = MillisecondsSince(start);
    double ref_ms = TimeCommand(cat);
    if (ref_ms < 0) {
      state.SkipWithError(("failed: " + cat).c_str());
      break;
    }
    Report(state, dos_ms, ref_ms);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlock));
  state.counters["max_rss_MiB"] = PeakRssMiB();
}

#define KX_IO_BENCH(fn)               \
  BENCHMARK(fn)                       \
      ->Iterations(1)                 \
      ->Repetitions(9)                \
      ->UseManualTime()               \
      ->Unit(benchmark::kMillisecond) \
      ->ReportAggregatesOnly(true)
KX_IO_BENCH(BM_Write512VsDd);
KX_IO_BENCH(BM_Read512VsCat);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(BenchFile("DOSIO.BIN").c_str());
  return 0;
}
