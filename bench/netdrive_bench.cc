// Network drive throughput: the DOS layer's 512-byte writes and reads on a
// network drive (a volume of a tessarad in this process, reached over
// loopback through the file service), beside the same pass on a local drive
// and beside the reference commands on the volume's host file: dd bs=1M
// writing and cat reading. A third case times the test tree's pattern of many
// small files: 1000 files of 4 KiB, each created, written in 512-byte pieces
// and closed, on the network drive and on the local drive, beside the same
// loop straight on the host (open, write, close). A fourth case is the floor
// under the network reads: the same number of bytes sent over a bare TLS
// stream on loopback (one thread encrypting 512 KiB writes, this one
// reading), beside the local drive's read pass and a plain loopback stream.
// A fifth case is the floor under every request: small requests that the
// server answers from an open file's status, beside ping-pongs of the same
// sizes over a bare TLS stream and a plain loopback stream (BM_RoundTrip).
//
// Every repetition runs the network pass, the local pass and the reference
// one right after the other, so all three meet the same machine state (see
// dos_io_bench), and rotates which goes first from one repetition to the
// next. The benchmark's time is the network pass; the aggregates include
// each counter's min and max besides its median. Counters: net_ms, local_ms,
// ref_ms; ratio (network / reference), net_vs_local (network / local); the
// MiB/s of each pass (net_MiBps, local_MiBps, ref_MiBps); for the large
// writes and reads, the processor time of the network pass on the
// benchmark's thread (caller_cpu_ms), on the busiest other thread, the
// server's connection thread (busiest_other_cpu_ms), and on all others
// (others_cpu_ms). Read the medians.
//
// Environment: KX_BENCH_DIR (directory for the files and the server's
// volume, default the current one), KX_BENCH_BYTES (file size, a multiple of
// 1 MiB, default 256 MiB).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/net_workstation.h"
#include "benchmark/benchmark.h"
#include "dos/dos.h"
#include "tls/tls.h"
#include "wire/fsproto.h"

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

// Processor time (ms) each thread of this process has run, by thread id,
// from /proc/self/task/*/schedstat.
std::map<std::string, double> ThreadRunMs() {
  std::map<std::string, double> run;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) run[task.path().filename().string()] = ns / 1e6;
  }
  return run;
}

// Where a network pass spent its processor time: the benchmark's thread
// (the workstation's caller, which enciphers its requests and deciphers its
// replies), the busiest other thread (the server's connection thread) and
// all others together (the server's).
struct PassCpu {
  double caller = 0, busiest = 0, others = 0;
};

// Times `pass` as Timed does, with *cpu filled in.
double TimedWithCpu(benchmark::State& state, const char* what, const std::function<bool()>& pass,
                    PassCpu* cpu) {
  const std::string self = std::to_string(gettid());
  std::map<std::string, double> before;
  const double ms = Timed(state, what, [&] {
    before = ThreadRunMs();
    return pass();
  });
  *cpu = PassCpu{};
  for (const auto& [tid, run] : ThreadRunMs()) {
    const auto was = before.find(tid);
    const double spent = run - (was == before.end() ? 0 : was->second);
    if (tid == self) {
      cpu->caller = spent;
    } else {
      cpu->busiest = std::max(cpu->busiest, spent);
      cpu->others += spent;
    }
  }
  return ms;
}

void ReportCpu(benchmark::State& state, const PassCpu& cpu) {
  state.counters["caller_cpu_ms"] = cpu.caller;
  state.counters["busiest_other_cpu_ms"] = cpu.busiest;
  state.counters["others_cpu_ms"] = cpu.others;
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
    PassCpu cpu;
    const std::function<double()> passes[3] = {
        [&] {
          return TimedWithCpu(state, "network drive write failed",
                              [&] { return DosWritePass("F:\\NETIO.BIN", bytes); }, &cpu);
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
    ReportCpu(state, cpu);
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
    PassCpu cpu;
    const std::function<double()> passes[3] = {
        [&] {
          return TimedWithCpu(state, "network drive read came short or wrong",
                              [&] { return DosReadPass("F:\\NETIO.BIN", bytes); }, &cpu);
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
    ReportCpu(state, cpu);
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

// One end of a loopback TCP connection each, as the file service's ends
// are (TCP_NODELAY); false when the sockets cannot be made.
bool LoopbackPair(int* server_fd, int* client_fd) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool listening =
      listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  *client_fd = listening ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (*client_fd >= 0 && connect(*client_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(*client_fd);
    *client_fd = -1;
  }
  *server_fd = *client_fd >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (listener >= 0) close(listener);
  if (*server_fd < 0) {
    if (*client_fd >= 0) close(*client_fd);
    return false;
  }
  const int one = 1;
  setsockopt(*server_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(*client_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Streams `bytes` from a sending thread (writes of 512 KiB, as the server's
// read replies) to this one (reads of 512 KiB into one buffer), over TLS
// when `context` is given, else plain. The time in ms from the end of the
// handshake to the last byte, or -1; *suite names the cipher suite used.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double StreamPass(const tls::ServerContext* context, const tls::ClientPolicy& policy,
                  uint64_t bytes, std::string* suite, double* sender_cpu, double* reader_cpu) {
  constexpr size_t kChunk = 512 * 1024;
  int sfd, cfd;
  if (!LoopbackPair(&sfd, &cfd)) return -1;
  std::thread sender([&] {
    std::vector<char> out(kChunk, 'k');
    tls::Stream s(sfd);
    std::string why;
    if (context == nullptr || s.Accept(*context, &why)) {
      const double cpu = ThreadCpuMs();
      for (uint64_t sent = 0; sent < bytes && s.WriteAll(out.data(), kChunk);) sent += kChunk;
      *sender_cpu = ThreadCpuMs() - cpu;
    }
    shutdown(sfd, SHUT_RDWR);
  });
  double ms = -1;
  {
    tls::Stream c(cfd);
    std::string why;
    std::vector<char> in(kChunk);
    if (c.Connect(policy, "127.0.0.1", &why)) {
      *suite = c.secure() ? c.cipher_suite() : "plain";
      const Clock::time_point start = Clock::now();
      const double cpu = ThreadCpuMs();
      uint64_t got = 0;
      while (got < bytes && c.ReadAll(in.data(), kChunk)) got += kChunk;
      if (got == bytes) ms = MillisecondsSince(start);
      *reader_cpu = ThreadCpuMs() - cpu;
    }
    shutdown(cfd, SHUT_RDWR);
  }
  sender.join();
  close(sfd);
  close(cfd);
  return ms;
}

// A server identity made anew in `dir` (emptied first), loaded into
// *context, and the pin of a client that trusts it; false (and the state's
// error) when it cannot be made.
bool MakeServerIdentity(benchmark::State& state, const std::string& dir,
                        tls::ServerContext* context, tls::ClientPolicy* pin) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directory(dir, ec);
  tls::IdentityRequest id;
  id.key_file = dir + "/server.key";
  id.cert_file = dir + "/server.crt";
  id.name = "bench";
  std::string error;
  if (!tls::MakeIdentity(id, &error) || !context->Load(id.cert_file, id.key_file, &error)) {
    state.SkipWithError(("TLS identity: " + error).c_str());
    return false;
  }
  pin->mode = tls::ClientPolicy::Mode::kPin;
  pin->fingerprint = context->fingerprint();
  return true;
}

// The floor of the network reads: a bare TLS stream of the file's size
// (net_ms), the local drive's 512-byte read pass (local_ms) and a plain
// loopback stream (ref_ms); the label names the negotiated suite.
void BM_TlsStreamFloor(benchmark::State& state) {
  Workstation ws;
  if (!ws.ready()) {
    state.SkipWithError(ws.error().c_str());
    return;
  }
  const uint64_t bytes = FileBytes();
  const std::string dir = BenchDir() + "/tls-floor";
  const std::string local = BenchDir() + "/LOCALIO.BIN";
  std::error_code ec;
  tls::ServerContext context;
  tls::ClientPolicy pin;
  if (!MakeServerIdentity(state, dir, &context, &pin)) return;
  if (!DosWritePass("C:\\LOCALIO.BIN", bytes)) {
    state.SkipWithError("DOS write failed");
    return;
  }
  std::string suite;
  for (auto _ : state) {
    double ms[3], sender_cpu = 0, reader_cpu = 0;
    const std::function<double()> passes[3] = {
        [&] {
          const double t = StreamPass(&context, pin, bytes, &suite, &sender_cpu, &reader_cpu);
          if (t < 0) state.SkipWithError("TLS stream failed");
          return t;
        },
        [&] {
          return Timed(state, "local drive read came short or wrong",
                       [&] { return DosReadPass("C:\\LOCALIO.BIN", bytes); });
        },
        [&] {
          std::string plain;
          double unused[2];
          const double t =
              StreamPass(nullptr, tls::ClientPolicy(), bytes, &plain, &unused[0], &unused[1]);
          if (t < 0) state.SkipWithError("plain stream failed");
          return t;
        }};
    if (!RunRotated(passes, ms)) break;
    Report(state, ms[0], ms[1], ms[2], static_cast<double>(bytes) / (1 << 20));
    state.counters["sender_cpu_ms"] = sender_cpu;
    state.counters["reader_cpu_ms"] = reader_cpu;
  }
  state.SetLabel(suite);
  std::remove(local.c_str());
  std::filesystem::remove_all(dir, ec);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Processor time of the whole process (every thread: the workstation's and
// the server's ends alike), in ms.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

constexpr int kRoundTrips = 10000;

// The floor under one request: `n` exchanges of `size` bytes each way between
// this thread and an answering one over a loopback connection, TLS when
// `context` is given, else plain. The time in ms from the end of the
// handshake to the last answer, or -1; *cpu_ms is the process's processor
// time over the same span.
double PingPongPass(const tls::ServerContext* context, const tls::ClientPolicy& policy, int n,
                    size_t size, double* cpu_ms) {
  int sfd, cfd;
  if (!LoopbackPair(&sfd, &cfd)) return -1;
  std::thread answerer([&] {
    tls::Stream s(sfd);
    std::string why;
    std::vector<char> buf(size);
    if (context == nullptr || s.Accept(*context, &why)) {
      for (int i = 0; i < n && s.ReadAll(buf.data(), size) && s.WriteAll(buf.data(), size); ++i) {
      }
    }
    shutdown(sfd, SHUT_RDWR);
  });
  double ms = -1;
  {
    tls::Stream c(cfd);
    std::string why;
    std::vector<char> buf(size, 'p');
    if (c.Connect(policy, "127.0.0.1", &why)) {
      const double cpu = ProcessCpuMs();
      const Clock::time_point start = Clock::now();
      int done = 0;
      while (done < n && c.WriteAll(buf.data(), size) && c.ReadAll(buf.data(), size)) ++done;
      if (done == n) ms = MillisecondsSince(start);
      *cpu_ms = ProcessCpuMs() - cpu;
    }
    shutdown(cfd, SHUT_RDWR);
  }
  answerer.join();
  close(sfd);
  close(cfd);
  return ms;
}

// The cost of one request and its reply against its floor: kRoundTrips
// requests for the size of an open file on F:'s connection (the server
// answers from the open file's status: a request of 10 bytes, a reply of 10,
// framing included) beside as many exchanges of 10 bytes each way over a bare
// TLS stream and over a plain loopback stream, each answered by a thread of
// this process as the server's worker is. Counters per round trip: net_us,
// tls_us, tcp_us and the process's processor time (both ends) of each;
// net_vs_tls, tls_vs_tcp.
void BM_RoundTrip(benchmark::State& state) {
  Workstation ws;
  if (!ws.ready()) {
    state.SkipWithError(ws.error().c_str());
    return;
  }
  const std::string dir = BenchDir() + "/tls-round-trip";
  std::error_code ec;
  tls::ServerContext context;
  tls::ClientPolicy pin;
  if (!MakeServerIdentity(state, dir, &context, &pin)) return;
  fsclient::Session& session = ws.session();
  std::string reply;
  {
    fsproto::Writer open;
    open.Str("SYS:ROUNDTRP.BIN");
    open.U8(dos::kAccessReadWrite);
    open.U8(1);  // create or truncate
    open.U8(0);
    if (session.Call(fsproto::kOpen, open.data(), &reply) != 0) {
      state.SkipWithError("open on the volume failed");
      return;
    }
  }
  fsproto::Reader opened(reply);
  fsproto::Writer size_request;
  size_request.U32(opened.U32());
  const std::string payload = size_request.data();
  constexpr size_t kExchange = 10;  // the size request's frame, and its reply's
  for (auto _ : state) {
    double ms[3], cpu[3] = {0, 0, 0};
    const std::function<double()> passes[3] = {
        [&] {
          const double start_cpu = ProcessCpuMs();
          const Clock::time_point start = Clock::now();
          for (int i = 0; i < kRoundTrips; ++i) {
            if (session.Call(fsproto::kGetFileSize, payload, &reply) != 0 || reply.size() != 4) {
              state.SkipWithError("size request failed");
              return -1.0;
            }
          }
          const double t = MillisecondsSince(start);
          cpu[0] = ProcessCpuMs() - start_cpu;
          return t;
        },
        [&] {
          const double t = PingPongPass(&context, pin, kRoundTrips, kExchange, &cpu[1]);
          if (t < 0) state.SkipWithError("TLS ping-pong failed");
          return t;
        },
        [&] {
          const double t =
              PingPongPass(nullptr, tls::ClientPolicy(), kRoundTrips, kExchange, &cpu[2]);
          if (t < 0) state.SkipWithError("plain ping-pong failed");
          return t;
        }};
    if (!RunRotated(passes, ms)) break;
    const double per = 1000.0 / kRoundTrips;  // ms of the pass -> us per round trip
    state.SetIterationTime(ms[0] / 1000.0);
    state.counters["net_us"] = ms[0] * per;
    state.counters["tls_us"] = ms[1] * per;
    state.counters["tcp_us"] = ms[2] * per;
    state.counters["net_cpu_us"] = cpu[0] * per;
    state.counters["tls_cpu_us"] = cpu[1] * per;
    state.counters["tcp_cpu_us"] = cpu[2] * per;
    state.counters["net_vs_tls"] = ms[0] / ms[1];
    state.counters["tls_vs_tcp"] = ms[1] / ms[2];
  }
  std::filesystem::remove_all(dir, ec);
  state.SetLabel(benchsupport::LoadAverage());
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
KX_NET_BENCH(BM_TlsStreamFloor);
KX_NET_BENCH(BM_RoundTrip);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
