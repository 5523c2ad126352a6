// The comparison of two identical data files with large data streams, side by
// side with cmp on the same two files. Sizes in MiB: 64 and 1024. Counters:
// peak_rss_MiB, the process's peak resident memory after the runs (the same for
// both sizes when memory stays flat).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "compare/compare.h"
#include "compare/sidf_testing.h"
#include "dos/dos.h"
#include "runlog/runlog.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kStreamBytes = 64 * kMiB;  // raw bytes of one data set's stream

using benchsupport::PeakRssMiB;

const fs::path& Dir() {
  static const fs::path dir = [] {
    fs::path d = benchsupport::BenchDirectory("kx-compare-bench");
    fs::create_directories(d);
    dos::StartupError error;
    dos::Startup(&error);
    return d;
  }();
  return dir;
}

// Writes a data file of about `mib` MiB: data sets of one 64 MiB data stream
// each (the last one shorter), written through a 1 MiB buffer.
void WriteDataFile(const fs::path& path, uint64_t mib) {
  if (fs::exists(path) && fs::file_size(path) >= mib * kMiB) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk(kMiB, '\0');
  uint32_t x = 12345;
  for (char& c : chunk) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  uint64_t left = mib * kMiB;
  for (int n = 0; left > 0; ++n) {
    const uint64_t raw = std::min(kStreamBytes, left);
    sidftest::Stream head;
    head.NameSpace(0).PathName("SYS:BENCH/FILE" + std::to_string(n)).Empty(0x0E);
    head.Fixed(0x41, "ab").Fixed(0x8152, "rrrr").Field(0x8117, "owner");
    head.Integer(0x20, static_cast<uint32_t>(raw)).Empty(0x1D);
    out.write(head.bytes().data(), static_cast<std::streamsize>(head.size()));
    for (uint64_t done = 0; done < raw;) {
      const uint64_t step = std::min<uint64_t>(kMiB, raw - done);
      out.write(chunk.data(), static_cast<std::streamsize>(step));
      done += step;
    }
    const std::string trailer = sidftest::Stream().FileTrailer().bytes();
    out.write(trailer.data(), static_cast<std::streamsize>(trailer.size()));
    left -= raw;
  }
}

struct Pair {
  fs::path a, b;
};
Pair Files(uint64_t mib) {
  Pair p{Dir() / ("A" + std::to_string(mib) + ".DAT"),
         Dir() / ("B" + std::to_string(mib) + ".DAT")};
  WriteDataFile(p.a, mib);
  WriteDataFile(p.b, mib);
  return p;
}

void BM_CompareDataSetFiles(benchmark::State& state) {
  const uint64_t mib = static_cast<uint64_t>(state.range(0));
  const Pair p = Files(mib);
  const std::string a = dos::DosPathOfHost(p.a.string());
  const std::string b = dos::DosPathOfHost(p.b.string());
  for (auto _ : state) {
    if (CompareDataSetFiles(a.c_str(), b.c_str()) != kComparePassed) {
      state.SkipWithError("identical files did not compare equal");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * fs::file_size(p.a)));
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_Cmp(benchmark::State& state) {
  const uint64_t mib = static_cast<uint64_t>(state.range(0));
  const Pair p = Files(mib);
  const std::string command = "cmp -s '" + p.a.string() + "' '" + p.b.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cmp found a difference");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * fs::file_size(p.a)));
}

BENCHMARK(BM_CompareDataSetFiles)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cmp)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
