// Many connections at once against one server: each connection does the
// file service work of a small test run in a directory of its own (make the
// directory; create 50 files of 4 KiB written in 512-byte requests; list the
// directory; open, read and close every file; delete them; remove the
// directory), once with one connection and once with 64 at once, each on its
// own thread. A server that serialises its requests takes 64 times as long
// for the 64; one that serves them at once, far less.
//
// Every repetition times both sides and alternates which goes first.
// Printed: the wall time of each side, median and range, the ratio
// (64 at once / one), median and range, and the processor time each side
// took (server and clients, which share the process): the 64 cannot take
// less wall time than their processor time over the cores free for them.
//
// Environment: KX_BENCH_DIR (directory of the server's volume, default the
// system's temporary directory), KX_LOAD_REPS (repetitions, default 7),
// KX_LOAD_CONNECTIONS (default 64).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "server/test_client.h"
#include "server/test_server.h"

namespace {

using benchsupport::Clock;
using benchsupport::MillisecondsSince;
using benchsupport::Samples;
using benchsupport::Summary;

constexpr int kFiles = 50;
constexpr uint32_t kPiece = 512;
constexpr uint32_t kFileBytes = 4096;

using server::CloseFileCall;
using server::OpenFileCall;
using server::PathCall;

// The work of one connection in directory `dir`; false on any failure.
bool RunWork(server::TestClient& c, const std::string& dir) {
  const std::string top = "SYS:\\" + dir;
  if (PathCall(c, fsproto::kMakeDirectory, top) != 0) return false;
  const std::string piece(kPiece, 'k');
  for (int i = 0; i < kFiles; ++i) {
    uint32_t id;
    if (OpenFileCall(c, top + "\\F" + std::to_string(i) + ".DAT", 0x12, 2, &id) != 0) return false;
    for (uint32_t at = 0; at < kFileBytes; at += kPiece) {
      fsproto::Writer w;
      w.U32(id);
      w.U32(at);
      w.Bytes(piece.data(), kPiece);
      if (c.Call(fsproto::kWrite, w) != 0) return false;
    }
    if (CloseFileCall(c, id) != 0) return false;
  }
  fsproto::Writer list;
  list.Str(top);
  list.U32(0);
  if (c.Call(fsproto::kList, list) != 0) return false;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = top + "\\F" + std::to_string(i) + ".DAT";
    uint32_t id;
    if (OpenFileCall(c, path, 0x20, 0, &id) != 0) return false;
    fsproto::Writer w;
    w.U32(id);
    w.U32(0);
    w.U32(kFileBytes);
    std::string reply;
    if (c.Call(fsproto::kRead, w, &reply) != 0 || CloseFileCall(c, id) != 0) return false;
    if (PathCall(c, fsproto::kDelete, path) != 0) return false;
  }
  return PathCall(c, fsproto::kRemoveDirectory, top) == 0;
}

// Processor time (user and system) of the whole process so far, in ms.
double CpuMilliseconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Wall time in ms of `n` connections doing the work at once (and in *cpu_ms
// the processor time of server and clients together); -1 on failure.
double TimeConnections(const server::TestServer& srv, int n, int round, double* cpu_ms) {
  std::vector<std::unique_ptr<server::TestClient>> clients;
  for (int i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<server::TestClient>(srv.fingerprint()));
    const int hello = clients.back()->Connect(srv.port());
    const int login = hello != 0 ? -1 : clients.back()->LogIn(srv.user(), srv.password());
    if (hello != 0 || login != 0) {
      std::fprintf(stderr, "server_load_bench: connection %d: hello %d, log-in %d\n", i, hello,
                   login);
      return -1;
    }
  }
  std::atomic<int> failed{0};
  const double cpu_start = CpuMilliseconds();
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      if (!RunWork(*clients[i], "R" + std::to_string(round) + "C" + std::to_string(i))) ++failed;
    });
  }
  for (std::thread& t : threads) t.join();
  const double ms = MillisecondsSince(start);
  *cpu_ms = CpuMilliseconds() - cpu_start;
  return failed ? -1 : ms;
}

}  // namespace

int main() {
  const char* dir = std::getenv("KX_BENCH_DIR");
  if (dir && *dir) setenv("TMPDIR", dir, 1);
  const int reps =
      std::max(1, std::atoi(std::getenv("KX_LOAD_REPS") ? std::getenv("KX_LOAD_REPS") : "7"));
  const int many = std::max(
      2, std::atoi(std::getenv("KX_LOAD_CONNECTIONS") ? std::getenv("KX_LOAD_CONNECTIONS") : "64"));
  server::TestServer srv;
  if (!srv.ok()) {
    std::fprintf(stderr, "server_load_bench: %s\n", srv.error().c_str());
    return 1;
  }
  Samples one, all, ratio, cpu_one, cpu_all;
  for (int rep = 0; rep < reps; ++rep) {
    double t[2], cpu[2];
    for (int k = 0; k < 2; ++k) {
      const int side = (k + rep) % 2;
      t[side] = TimeConnections(srv, side == 0 ? 1 : many, rep * 2 + side, &cpu[side]);
      if (t[side] < 0) {
        std::fprintf(stderr, "server_load_bench: a connection's work failed\n");
        return 1;
      }
    }
    one.Add(t[0]);
    all.Add(t[1]);
    ratio.Add(t[1] / t[0]);
    cpu_one.Add(cpu[0]);
    cpu_all.Add(cpu[1]);
  }
  std::printf("1 connection:   %s ms\n", Summary(one, 1).c_str());
  std::printf("%d at once:    %s ms\n", many, Summary(all, 1).c_str());
  std::printf("ratio:          %s (a server that serialises: %d)\n", Summary(ratio).c_str(), many);
  std::printf("processor time: 1 connection %s ms, %d at once %s ms (server and clients)\n",
              Summary(cpu_one, 1).c_str(), many, Summary(cpu_all, 1).c_str());
  return 0;
}
