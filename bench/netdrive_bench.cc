// Network drive throughput: the DOS layer's 512-byte writes and reads on a
// network drive (a volume of a tessarad in this process, reached over
// loopback through the file service), beside the same pass on a local drive
// and beside the reference commands on the volume's host file: dd bs=1M
// writing and cat reading. A third case times the test tree's pattern of many
// small files: 1000 files of 4 KiB, each created, written in 512-byte pieces
// and closed, on the network drive and on the local drive, beside the same
// loop straight on the host (open, write, close).
//
// Every repetition runs the network pass, the local pass and the reference
// one right after the other, so all three meet the same machine state (see
// dos_io_bench), and rotates which goes first from one repetition to the
// next. The benchmark's time is the network pass; the aggregates include
// each counter's min and max besides its median. Counters: net_ms, local_ms,
// ref_ms; ratio (network / reference), net_vs_local (network / local); the
// MiB/s of each pass (net_MiBps, local_MiBps, ref_MiBps). Read the medians.
//
// Environment: KX_BENCH_DIR (directory for the files and the server's
// volume, default the current one), KX_BENCH_BYTES (file size, a multiple of
// 1 MiB, default 256 MiB).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/net_workstation.h"
#include "benchmark/benchmark.h"
#include "dos/dos.h"

namespace {

using benchsupport::BenchDir;
using benchsupport::Clock;
using benchsupport::MillisecondsSince;
using benchsupport::PeakRssMiB;
using benchsupport::Settle;
using benchsupport::TimeCommand;
using benchsupport::Workstation;

constexpr uint32_t kBlock = 512;
constexpr int kSmallFiles = 1000;
constexpr uint32_t kSmallFileBytes = 4096;

uint64_t FileBytes() { return benchsupport::BenchBytes(uint64_t{256} << 20); }

// Writes a file through 512-byte DOS writes; false on any failure.
bool DosWritePass(const char* path, uint64_t bytes) {
  uint8_t block[kBlock];
  for (uint32_t i = 0; i < kBlock; ++i) block[i] = static_cast<uint8_t>(i * 7);
  int h;
  if (dos::Create(path, 0, &h) != dos::kOk) return false;
  uint32_t put = 0;
  bool ok = true;
  for (uint64_t b = 0; ok && b < bytes / kBlock; ++b) {
    block[0] = static_cast<uint8_t>(b);
    ok = dos::Write(h, block, kBlock, &put) == dos::kOk && put == kBlock;
  }
  return dos::Close(h) == dos::kOk && ok;
}

// Reads a file back through 512-byte DOS reads; false unless every byte
// came and the bytes are those DosWritePass wrote.
bool DosReadPass(const char* path, uint64_t bytes) {
  uint8_t block[kBlock];
  int h;
  if (dos::Open(path, dos::kAccessRead, &h) != dos::kOk) return false;
  uint32_t got = 0;
  uint64_t read = 0;
  bool same = true;
  while (dos::Read(h, block, kBlock, &got) == dos::kOk && got > 0) {
    same = same && got == kBlock && block[0] == static_cast<uint8_t>(read / kBlock) &&
           block[kBlock - 1] == static_cast<uint8_t>((kBlock - 1) * 7);
    read += got;
  }
  dos::Close(h);
  return same && read == bytes;
}

// Creates, writes (512 bytes at a time) and closes the small files in
// `dir` (a DOS path that exists, "F:\\SMALL"); false on any failure.
bool DosSmallFilesPass(const std::string& dir) {
  uint8_t block[kBlock];
  std::memset(block, 0x5A, sizeof block);
  for (int i = 0; i < kSmallFiles; ++i) {
    const std::string path = dir + "\\F" + std::to_string(i) + ".DAT";
    int h;
    if (dos::Create(path.c_str(), 0, &h) != dos::kOk) return false;
    uint32_t put = 0;
    bool ok = true;
    for (uint32_t done = 0; ok && done < kSmallFileBytes; done += kBlock) {
      ok = dos::Write(h, block, kBlock, &put) == dos::kOk && put == kBlock;
    }
    if (dos::Close(h) != dos::kOk || !ok) return false;
  }
  return true;
}

// The same files straight on the host: open, one write, close.
bool HostSmallFilesPass(const std::string& dir) {
  char data[kSmallFileBytes];
  std::memset(data, 0x5A, sizeof data);
  for (int i = 0; i < kSmallFiles; ++i) {
    const std::string path = dir + "/F" + std::to_string(i) + ".DAT";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, data, sizeof data) == static_cast<ssize_t>(sizeof data);
    if (close(fd) != 0 || !ok) return false;
  }
  return true;
}

// Runs the three passes (network, local, reference; each returns its time in
// ms, or -1 with the state's error set) in this repetition's order; false
// when one failed.
bool RunRotated(const std::function<double()> (&passes)[3], double (&ms)[3]) {
  static int rotation = 0;
  const int first = rotation++ % 3;
  for (int k = 0; k < 3; ++k) {
    const int i = (first + k) % 3;
    if ((ms[i] = passes[i]()) < 0) return false;
  }
  return true;
}

// Times `pass` after a settle; -1 (and the state's error `what`) when it fails.
double Timed(benchmark::State& state, const char* what, const std::function<bool()>& pass) {
  Settle();
  const Clock::time_point start = Clock::now();
  if (!pass()) {
    state.SkipWithError(what);
    return -1;
  }
  return MillisecondsSince(start);
}

void Report(benchmark::State& state, double net_ms, double local_ms, double ref_ms, double mib) {
  state.SetIterationTime(net_ms / 1000.0);
  state.counters["net_ms"] = net_ms;
  state.counters["local_ms"] = local_ms;
  state.counters["ref_ms"] = ref_ms;
  state.counters["ratio"] = net_ms / ref_ms;
  state.counters["net_vs_local"] = net_ms / local_ms;
  state.counters["net_MiBps"] = mib * 1000.0 / net_ms;
  state.counters["local_MiBps"] = mib * 1000.0 / local_ms;
  state.counters["ref_MiBps"] = mib * 1000.0 / ref_ms;
}

void BM_NetWrite512(benchmark::State& state) {
  Workstation ws;
  if (!ws.ready()) {
    state.SkipWithError(ws.error().c_str());
    return;
  }
  const uint64_t bytes = FileBytes();
  const std::string local = BenchDir() + "/LOCALIO.BIN";
  const std::string net = ws.Volume("NETIO.BIN");
  const std::string ref = ws.Volume("dd-reference.bin");
  const std::string dd = "dd if=/dev/zero of='" + ref +
                         "' bs=1M count=" + std::to_string(bytes >> 20) + " status=none";
  for (auto _ : state) {
    // Each pass makes a new file: replacing one would time the freeing of
    // the old blocks as well.
    std::remove(net.c_str());
    std::remove(local.c_str());
    std::remove(ref.c_str());
    double ms[3];
    const std::function<double()> passes[3] = {
        [&] {
          return Timed(state, "network drive write failed",
                       [&] { return DosWritePass("F:\\NETIO.BIN", bytes); });
        },
        [&] {
          return Timed(state, "local drive write failed",
                       [&] { return DosWritePass("C:\\LOCALIO.BIN", bytes); });
        },
        [&] {
          Settle();
          const double t = TimeCommand(dd);
          if (t < 0) state.SkipWithError(("failed: " + dd).c_str());
          return t;
        }};
    if (!RunRotated(passes, ms)) break;
    const double net_ms = ms[0], local_ms = ms[1], ref_ms = ms[2];
    Report(state, net_ms, local_ms, ref_ms, static_cast<double>(bytes) / (1 << 20));
  }
  std::remove(local.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["max_rss_MiB"] = PeakRssMiB();
}

// All passes read files made once through DOS writes.
void BM_NetRead512(benchmark::State& state) {
  Workstation ws;
  if (!ws.ready()) {
    state.SkipWithError(ws.error().c_str());
    return;
  }
  const uint64_t bytes = FileBytes();
  const std::string local = BenchDir() + "/LOCALIO.BIN";
  if (!DosWritePass("F:\\NETIO.BIN", bytes) || !DosWritePass("C:\\LOCALIO.BIN", bytes)) {
    state.SkipWithError("DOS write failed");
    return;
  }
  Settle();
  const std::string cat = "cat '" + ws.Volume("NETIO.BIN") + "' >/dev/null";
  for (auto _ : state) {
    double ms[3];
    const std::function<double()> passes[3] = {
        [&] {
          return Timed(state, "network drive read came short or wrong",
                       [&] { return DosReadPass("F:\\NETIO.BIN", bytes); });
        },
        [&] {
          return Timed(state, "local drive read came short or wrong",
                       [&] { return DosReadPass("C:\\LOCALIO.BIN", bytes); });
        },
        [&] {
          Settle();
          const double t = TimeCommand(cat);
          if (t < 0) state.SkipWithError(("failed: " + cat).c_str());
          return t;
        }};
    if (!RunRotated(passes, ms)) break;
    const double net_ms = ms[0], local_ms = ms[1], ref_ms = ms[2];
    Report(state, net_ms, local_ms, ref_ms, static_cast<double>(bytes) / (1 << 20));
  }
  std::remove(local.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["max_rss_MiB"] = PeakRssMiB();
}

void BM_NetSmallFiles(benchmark::State& state) {
  Workstation ws;
  if (!ws.ready()) {
    state.SkipWithError(ws.error().c_str());
    return;
  }
  const std::string local = BenchDir() + "/SMALL";
  const std::string net = ws.Volume("SMALL");
  const std::string host = BenchDir() + "/small-reference";
  std::error_code ec;
  for (auto _ : state) {
    for (const std::string& d : {local, net, host}) {
      std::filesystem::remove_all(d, ec);
      std::filesystem::create_directory(d, ec);
    }
    double ms[3];
    const std::function<double()> passes[3] = {
        [&] {
          return Timed(state, "network drive small files failed",
                       [&] { return DosSmallFilesPass("F:\\SMALL"); });
        },
        [&] {
          return Timed(state, "local drive small files failed",
                       [&] { return DosSmallFilesPass("C:\\SMALL"); });
        },
        [&] {
          return Timed(state, "host small files failed", [&] { return HostSmallFilesPass(host); });
        }};
    if (!RunRotated(passes, ms)) break;
    const double net_ms = ms[0], local_ms = ms[1], ref_ms = ms[2];
    Report(state, net_ms, local_ms, ref_ms,
           static_cast<double>(kSmallFiles) * kSmallFileBytes / (1 << 20));
  }
  for (const std::string& d : {local, net, host}) std::filesystem::remove_all(d, ec);
  state.counters["max_rss_MiB"] = PeakRssMiB();
}

double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

#define KX_NET_BENCH(fn)              \
  BENCHMARK(fn)                       \
      ->Iterations(1)                 \
      ->Repetitions(9)                \
      ->UseManualTime()               \
      ->Unit(benchmark::kMillisecond) \
      ->ComputeStatistics("min", Least) \
      ->ComputeStatistics("max", Most)  \
      ->ReportAggregatesOnly(true)
KX_NET_BENCH(BM_NetWrite512);
KX_NET_BENCH(BM_NetRead512);
KX_NET_BENCH(BM_NetSmallFiles);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
