// DOS handle I/O throughput: a file written through 512-byte DOS writes and
// read back through 512-byte DOS reads, as the test tree and the data set
// store do, side by side with the reference commands on the same size in the
// same directory: dd bs=1M writing and cat reading. Counter max_rss_MiB: the
// process's peak resident memory (flat whatever the file size).
//
// Environment: KX_BENCH_DIR (directory for the files, default the current
// one), KX_BENCH_BYTES (file size, a multiple of 1 MiB, default 1 GiB).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "dos/dos.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr const char kPath[] = "C:\\DOSIO.BIN";

uint64_t FileBytes() {
  const char* v = std::getenv("KX_BENCH_BYTES");
  uint64_t n = v ? std::strtoull(v, nullptr, 10) : 0;
  return n ? n : uint64_t{1} << 30;
}

// Largest resident set so far, in MiB: stays flat whatever the file size.
double MaxRssMiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Every case starts with no write-back pending from the one before, so that
// the DOS cases and the reference commands meet the same machine.
void Settle() { sync(); }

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

void BM_DosWrite512(benchmark::State& state) {
  if (!StartDos(state)) return;
  const uint64_t blocks = FileBytes() / kBlock;
  uint8_t block[kBlock];
  for (uint32_t i = 0; i < kBlock; ++i) block[i] = static_cast<uint8_t>(i * 7);
  for (auto _ : state) {
    int h;
    if (dos::Create(kPath, 0, &h) != dos::kOk) {
      state.SkipWithError("create failed");
      break;
    }
    uint32_t put = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
      block[0] = static_cast<uint8_t>(b);
      if (dos::Write(h, block, kBlock, &put) != dos::kOk || put != kBlock) {
        state.SkipWithError("write failed");
        break;
      }
    }
    if (dos::Close(h) != dos::kOk) state.SkipWithError("close failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlock));
  state.counters["max_rss_MiB"] = MaxRssMiB();
}

void BM_DosRead512(benchmark::State& state) {
  if (!StartDos(state)) return;
  const uint64_t blocks = FileBytes() / kBlock;
  uint8_t block[kBlock];
  uint64_t sum = 0;
  for (auto _ : state) {
    int h;
    if (dos::Open(kPath, dos::kAccessRead, &h) != dos::kOk) {
      state.SkipWithError("open failed (the write benchmark makes the file)");
      break;
    }
    uint32_t got = 0;
    uint64_t read = 0;
    while (dos::Read(h, block, kBlock, &got) == dos::kOk && got > 0) {
      sum += block[0];
      read += got;
    }
    dos::Close(h);
    if (read != blocks * kBlock) state.SkipWithError("short read");
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlock));
  state.counters["max_rss_MiB"] = MaxRssMiB();
}

std::string BenchFile(const char* name) {
  const char* dir = std::getenv("KX_BENCH_DIR");
  return std::string(dir && *dir ? dir : ".") + "/" + name;
}
std::string ReferenceFile() { return BenchFile("dd-reference.bin"); }

void RunCommand(benchmark::State& state, const std::string& command) {
  Settle();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}

void BM_DdWrite1M(benchmark::State& state) {
  RunCommand(state, "dd if=/dev/zero of='" + ReferenceFile() + "' bs=1M count=" +
                        std::to_string(FileBytes() >> 20) + " status=none");
}

void BM_CatRead(benchmark::State& state) {
  RunCommand(state, "cat '" + ReferenceFile() + "' >/dev/null");
}

// Five runs each; "min" is the steadiest figure on a busy machine.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
#define KX_IO_BENCH(fn)                                                               \
  BENCHMARK(fn)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond) \
      ->ComputeStatistics("min", Min)->ReportAggregatesOnly(true)
KX_IO_BENCH(BM_DosWrite512);
KX_IO_BENCH(BM_DdWrite1M);
KX_IO_BENCH(BM_DosRead512);
KX_IO_BENCH(BM_CatRead);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(BenchFile("DOSIO.BIN").c_str());
  std::remove(ReferenceFile().c_str());
  return 0;
}
