// The comparison of two identical data files with large data streams, beside
// cmp on the same two files and beside the read limit, `cat A B >/dev/null`
// (both files read once, nothing compared). Sizes in MiB: KX_COMPARE_MIB
// (comma-separated, default 64,1024).
//
// Every repetition (KX_COMPARE_REPS, default 7) times the three sides one
// right after the other and rotates which goes first, so each meets the same
// machine state in every position. Printed per size: each side's median time
// and range, the median and range of the comparison's ratio to cmp and to
// cat, and the process's peak resident memory (the same for every size when
// memory stays flat).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>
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
using benchsupport::Samples;
using benchsupport::Summary;
using benchsupport::TimeCommand;
using benchsupport::Side;
using benchsupport::TimeRotated;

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

std::vector<uint64_t> Sizes() {
  const char* env = std::getenv("KX_COMPARE_MIB");
  std::string text = env && *env ? env : "64,1024";
  std::vector<uint64_t> out;
  for (size_t i = 0; i <= text.size();) {
    size_t j = text.find(',', i);
    if (j == std::string::npos) j = text.size();
    if (const uint64_t n = std::strtoull(text.substr(i, j - i).c_str(), nullptr, 10)) out.push_back(n);
    i = j + 1;
  }
  return out;
}

}  // namespace

int main() {
  const int reps = std::max(
      1, std::atoi(std::getenv("KX_COMPARE_REPS") ? std::getenv("KX_COMPARE_REPS") : "7"));
  std::printf("size MiB  side     median (range) ms; ratios median (range)\n");
  for (const uint64_t mib : Sizes()) {
    const Pair p = Files(mib);
    const std::string a = dos::DosPathOfHost(p.a.string());
    const std::string b = dos::DosPathOfHost(p.b.string());
    const std::string quoted = "'" + p.a.string() + "' '" + p.b.string() + "'";
    Side sides[] = {
        {"compare",
         [&] {
           return compare::CompareDataSetFiles(a.c_str(), b.c_str()) == compare::kComparePassed;
         },
         {},
         {}},
        {"cmp", [&] { return TimeCommand("cmp -s " + quoted) >= 0; }, {}, {}},
        {"cat", [&] { return TimeCommand("cat " + quoted + " >/dev/null") >= 0; }, {}, {}},
    };
    constexpr size_t kSides = sizeof sides / sizeof sides[0];
    Samples to_cmp, to_cat;
    for (int rep = 0; rep < reps; ++rep) {
      double ms[kSides];
      if (const Side* failed = TimeRotated(sides, kSides, rep, ms)) {
        std::fprintf(stderr, "compare_bench: %s of two identical files failed\n", failed->name);
        return 1;
      }
      for (size_t i = 0; i < kSides; ++i) sides[i].ms.Add(ms[i]);
      to_cmp.Add(ms[0] / ms[1]);
      to_cat.Add(ms[0] / ms[2]);
    }
    for (const Side& side : sides)
      std::printf("%8lu  %-7s  %s\n", static_cast<unsigned long>(mib), side.name,
                  Summary(side.ms, 1).c_str());
    std::printf("%8lu  compare / cmp %s, compare / cat %s\n", static_cast<unsigned long>(mib),
                Summary(to_cmp).c_str(), Summary(to_cat).c_str());
  }
  std::printf("peak resident memory %.1f MiB\n", PeakRssMiB());
  return 0;
}
