// Soak of the file server: a tessarad in a process of its own (TLS on, its
// own volume and users, made with its own CONFIG commands), and many
// stations working on it at once for a set time. Each station, again and
// again, picks one of:
//   * a work session: connect, log in, write a file of random bytes in
//     random pieces, read it back and compare, list its directory, hold the
//     file open denying others and check that a second connection of its own
//     is refused, delete the oldest files, log out;
//   * an abrupt drop: log in, open files, send half a frame, then reset the
//     connection (files and handles left for the server to clean up);
//   * a malformed stream: a frame too long, an unknown op or a payload that
//     does not decode, before or after the log-in;
//   * a wrong password for a name of its own (throttled, from a source
//     address of its own);
//   * a silent connection the server must end by its time-out;
//   * a KVRQ connection that attaches, takes a password key and drops.
// Meanwhile the server's resident memory, threads and open descriptors are
// sampled from /proc. At the end the program checks that
//   * no read gave back other bytes than were written, and no lock let a
//     second open through;
//   * descriptors came back to within kSpareFds of where they started,
//     threads never passed the connection limit plus kSpareThreads, and the
//     resident memory of the last quarter stays within kRssGrowth of the
//     peak of the first quarter plus kRssSlackKib (it does not keep growing);
//   * a new station still logs in, writes and reads back a file, and the
//     server stops at SIGTERM with status 0.
// It prints the counts and the figures and exits 1 when a check fails.
//
// Not run by CTest. Environment: KX_SOAK_SECONDS (default 600),
// KX_SOAK_STATIONS (default 32). The server's directory is a temporary one
// (TMPDIR); the tessarad run is the build's (tests/support/tessarad_process.h).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/test_client.h"
#include "tests/support/tessarad_process.h"
#include "wire/fsproto.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxConnections = 100;
constexpr int kSpareFds = 4;
constexpr int kSpareThreads = 4;
constexpr double kRssGrowth = 1.25;
constexpr long kRssSlackKib = 16 * 1024;
constexpr int kUsers = 4;
constexpr uint32_t kMostFileBytes = 96 * 1024;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// What /proc tells of a process.
struct Sample {
  double at = 0;  // seconds into the run
  long rss_kib = 0;
  int threads = 0;
  int fds = 0;
};

Sample Take(pid_t pid, double at) {
  Sample s;
  s.at = at;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atoi(line.c_str() + 8);
  }
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d)) s.fds += e->d_name[0] != '.';
    closedir(d);
  }
  return s;
}

struct Totals {
  std::atomic<long> sessions{0}, drops{0}, malformed{0}, wrong_passwords{0}, silent{0}, kvrq{0};
  std::atomic<long> files_checked{0}, bytes_checked{0}, locks_checked{0};
  std::atomic<long> errors{0};
  std::mutex mu;
  std::vector<std::string> first_errors;
  void Error(const std::string& what) {
    ++errors;
    std::lock_guard<std::mutex> lock(mu);
    if (first_errors.size() < 10) first_errors.push_back(what);
  }
};

struct Setup {
  uint16_t port = 0;
  std::string pin;
};

std::string User(int n) { return "STATION" + std::to_string(n % kUsers); }
std::string Password(int n) { return "soak-password-" + std::to_string(n % kUsers); }

using server::CloseFileCall;
using server::OpenFileCall;
using server::PathCall;

bool Connected(server::TestClient& c, const Setup& setup, int station) {
  return c.Connect(setup.port) == 0 &&
         c.LogIn(User(station), Password(station)) == 0;
}

// Resets the connection: the server sees RST, not an orderly end.
void Reset(server::TestClient& c) {
  linger l{1, 0};
  setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  c.Close();
}

class Station {
 public:
  Station(int number, const Setup& setup, Totals* totals)
      : n_(number), setup_(setup), totals_(totals), rng_(0x5eed0000u + number),
        dir_("SYS:\\S" + std::to_string(number)) {}

  void Run(Clock::time_point until) {
    while (Clock::now() < until) {
      const int pick = static_cast<int>(rng_() % 100);
      if (pick < 70) {
        Work();
      } else if (pick < 80) {
        Drop();
      } else if (pick < 88) {
        Malformed();
      } else if (pick < 92) {
        WrongPassword();
      } else if (pick < 95) {
        Silent();
      } else {
        Kvrq();
      }
    }
  }

  // One session on a new connection; true when it worked.
  bool Work() {
    server::TestClient c(setup_.pin);
    if (!Connected(c, setup_, n_)) return Fail("log-in");
    ++totals_->sessions;
    if (!made_dir_) {
      const uint16_t code = PathCall(c, fsproto::kMakeDirectory, dir_);
      if (code != 0 && code != dos::kAccessDenied) return Fail("make directory");
      made_dir_ = true;
    }
    const std::string name = dir_ + "\\F" + std::to_string(next_file_++) + ".DAT";
    std::string bytes(rng_() % kMostFileBytes + 1, '\0');
    for (char& b : bytes) b = static_cast<char>(rng_());
    uint32_t id = 0;
    // Read/write, others denied: the lock checked below.
    if (OpenFileCall(c, name, 0x12, 2, &id) != 0) return Fail("create " + name);
    for (size_t at = 0; at < bytes.size();) {
      const size_t piece = std::min<size_t>(bytes.size() - at, rng_() % 16384 + 1);
      fsproto::Writer w;
      w.U32(id);
      w.U32(static_cast<uint32_t>(at));
      w.Bytes(bytes.data() + at, static_cast<uint32_t>(piece));
      if (c.Call(fsproto::kWrite, w) != 0) return Fail("write " + name);
      at += piece;
    }
    {
      server::TestClient other(setup_.pin);
      uint32_t other_id = 0;
      if (!Connected(other, setup_, n_)) return Fail("second log-in");
      if (OpenFileCall(other, name, 0x40, 0, &other_id) == 0) {
        totals_->Error("a second open of " + name + " passed a deny-all lock");
      }
      ++totals_->locks_checked;
    }
    std::string back;
    for (size_t at = 0; at < bytes.size();) {
      fsproto::Writer w;
      w.U32(id);
      w.U32(static_cast<uint32_t>(at));
      w.U32(static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, 20000)));
      std::string reply;
      if (c.Call(fsproto::kRead, w, &reply) != 0) return Fail("read " + name);
      fsproto::Reader r(reply);
      const std::string got = r.Bytes();
      if (got.empty()) break;
      back += got;
      at += got.size();
    }
    if (back != bytes) {
      totals_->Error(name + " read back " + std::to_string(back.size()) + " bytes, not the " +
                     std::to_string(bytes.size()) + " written");
    }
    ++totals_->files_checked;
    totals_->bytes_checked += static_cast<long>(bytes.size());
    if (CloseFileCall(c, id) != 0) return Fail("close " + name);
    fsproto::Writer list;
    list.Str(dir_);
    list.U32(0);
    if (c.Call(fsproto::kList, list) != 0) return Fail("list " + dir_);
    // Keep a few files; the oldest go.
    while (next_file_ - oldest_file_ > 5) {
      const std::string old = dir_ + "\\F" + std::to_string(oldest_file_++) + ".DAT";
      const uint16_t code = PathCall(c, fsproto::kDelete, old);
      if (code != 0 && code != dos::kFileNotFound) return Fail("delete " + old);
    }
    c.Call(fsproto::kLogout, std::string());
    return true;
  }

  void Drop() {
    server::TestClient c(setup_.pin);
    if (!Connected(c, setup_, n_)) {
      Fail("log-in before a drop");
      return;
    }
    uint32_t id = 0;
    OpenFileCall(c, dir_ + "\\OPEN" + std::to_string(n_) + ".TMP", 0x12, 1, &id);
    fsproto::Writer h;
    h.U16(0);
    h.Str(dir_);
    c.Call(fsproto::kAllocateDirHandle, h);
    // A write frame announcing 64 KiB of which only the head comes.
    fsproto::Writer w;
    w.U32(2 + 12 + 65536);
    w.U16(fsproto::kWrite);
    w.U32(id);
    w.U32(0);
    w.U32(65536);
    c.SendRaw(w.data() + std::string(100, 'x'));
    Reset(c);
    ++totals_->drops;
  }

  void Malformed() {
    server::TestClient c(setup_.pin);
    const bool log_in = rng_() % 2;
    if (log_in ? !Connected(c, setup_, n_) : c.Connect(setup_.port) != 0) {
      Fail("connect before a malformed frame");
      return;
    }
    fsproto::Writer w;
    // Before the log-in a request that needs one is answered "not logged
    // in" before it is decoded, so a bad payload is sent after it only.
    const int kind = static_cast<int>(rng_() % (log_in ? 3 : 2));
    switch (kind) {
      case 0:  // longer than any frame may be
        w.U32(fsproto::kMaxFrame + 1);
        w.U16(fsproto::kHello);
        break;
      case 1:  // an op no one knows
        w.U32(2 + 3);
        w.U16(0x7777);
        w.Raw("abc", 3);
        break;
      default:  // a path whose length runs past the payload
        w.U32(2 + 4);
        w.U16(fsproto::kMakeDirectory);
        w.U16(200);
        w.Raw("SY", 2);
        break;
    }
    c.SendRaw(w.data());
    // The server ends the connection.
    if (!c.Closed())
      totals_->Error("malformed frame " + std::to_string(kind) + (log_in ? " after" : " before") +
                     " the log-in left the connection open");
    ++totals_->malformed;
  }

  void WrongPassword() {
    server::TestClient c(setup_.pin);
    c.SetSourceAddress(0x7F000000u + 2 + static_cast<uint32_t>(n_ % 200));
    if (c.Connect(setup_.port) != 0) {
      Fail("connect for a wrong password");
      return;
    }
    // A name no station uses: the throttle slows and locks out this name
    // and address, not the stations' own.
    if (c.LogIn("INTRUDER" + std::to_string(n_), "not-the-password") == 0)
      totals_->Error("a wrong password logged in");
    ++totals_->wrong_passwords;
  }

  void Silent() {
    server::TestClient c(setup_.pin);
    if (!c.ConnectOnly(setup_.port)) {
      Fail("connect a silent connection");
      return;
    }
    // The server's hello time-out (5 s) ends it.
    timeval limit{10, 0};
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char b;
    if (recv(c.fd(), &b, 1, 0) > 0) totals_->Error("a silent connection got bytes");
    ++totals_->silent;
  }

  void Kvrq() {
    server::TestClient c(setup_.pin);
    if (c.Connect(setup_.port, fsproto::kKvrqSocket) != 0) {
      Fail("connect to the KVRQ");
      return;
    }
    auto request = [](uint16_t function, const std::string& rest) {
      fsproto::Writer w;
      w.U32(static_cast<uint32_t>(6 + rest.size()));
      w.U16(function);
      w.Raw(rest.data(), rest.size());
      return w.data();
    };
    c.SendRaw(request(0xF008, std::string("TSA", 4)) + request(0xF004, std::string()));
    char reply[8];
    if (!c.stream().ReadAll(reply, sizeof reply)) Fail("KVRQ attach");
    Reset(c);
    ++totals_->kvrq;
  }

 private:
  bool Fail(const std::string& what) {
    totals_->Error("station " + std::to_string(n_) + ": " + what + " failed");
    return false;
  }

  int n_;
  Setup setup_;
  Totals* totals_;
  std::mt19937 rng_;
  std::string dir_;
  bool made_dir_ = false;
  int next_file_ = 0;
  int oldest_file_ = 0;
};

}  // namespace

int main() {
  const int seconds = EnvInt("KX_SOAK_SECONDS", 600);
  const int stations = std::min(EnvInt("KX_SOAK_STATIONS", 32), kMaxConnections / 2 - 2);
  testsupport::TessaradProcess::Options options;
  options.name = "SOAK";
  options.server_lines = "max-connections = " + std::to_string(kMaxConnections) +
                         "\nhello-timeout = 5\nlogin-timeout = 5\nidle-timeout = 20\n";
  testsupport::TessaradProcess tessarad(options);
  bool made = true;
  for (int u = 0; made && u < kUsers; ++u) made = tessarad.AddUser(User(u), Password(u)) == 0;
  if (!made || !tessarad.Start()) {
    std::fprintf(stderr, "soak: the server did not start: %s\n", tessarad.Output().c_str());
    return 1;
  }
  const pid_t pid = tessarad.pid();
  Setup setup;
  setup.port = tessarad.port();
  setup.pin = tessarad.pin();

  const Clock::time_point start = Clock::now();
  auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  const Sample before = Take(pid, 0);
  Totals totals;
  std::vector<Sample> samples;
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running) {
      samples.push_back(Take(pid, now()));
      for (int i = 0; i < 20 && running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const Clock::time_point until = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int s = 0; s < stations; ++s) {
    threads.emplace_back([&, s] { Station(s, setup, &totals).Run(until); });
  }
  for (std::thread& t : threads) t.join();
  const double worked = now();
  running = false;
  sampler.join();

  // Connections the stations left are the server's to end (reset ones at
  // once, silent ones by their time-out).
  Sample after = Take(pid, now());
  for (int i = 0; i < 100 && after.fds > before.fds + kSpareFds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = Take(pid, now());
  }
  Station last(stations, setup, &totals);
  const bool serves = last.Work();

  const bool stopped = tessarad.Stop() == 0;

  long early_rss = 0, late_rss = 0;
  int peak_threads = 0, peak_fds = 0;
  long peak_rss = 0;
  for (const Sample& s : samples) {
    if (s.at <= worked / 4) early_rss = std::max(early_rss, s.rss_kib);
    if (s.at >= worked * 3 / 4) late_rss = std::max(late_rss, s.rss_kib);
    peak_rss = std::max(peak_rss, s.rss_kib);
    peak_threads = std::max(peak_threads, s.threads);
    peak_fds = std::max(peak_fds, s.fds);
  }

  std::printf("soak: %d stations for %.0f s\n", stations, worked);
  std::printf("  sessions %ld, files checked %ld (%ld bytes), locks checked %ld\n",
              totals.sessions.load(), totals.files_checked.load(), totals.bytes_checked.load(),
              totals.locks_checked.load());
  std::printf("  drops %ld, malformed %ld, wrong passwords %ld, silent %ld, KVRQ %ld\n",
              totals.drops.load(), totals.malformed.load(), totals.wrong_passwords.load(),
              totals.silent.load(), totals.kvrq.load());
  std::printf("  server RSS KiB: start %ld, first quarter peak %ld, last quarter peak %ld, "
              "peak %ld, end %ld\n",
              before.rss_kib, early_rss, late_rss, peak_rss, after.rss_kib);
  std::printf("  server threads: start %d, peak %d, end %d\n", before.threads, peak_threads,
              after.threads);
  std::printf("  server descriptors: start %d, peak %d, end %d\n", before.fds, peak_fds,
              after.fds);
  std::printf("  minute by minute (s: RSS KiB / threads / descriptors):");
  double next = 0;
  for (const Sample& s : samples) {
    if (s.at < next) continue;
    std::printf(" %.0f: %ld/%d/%d", s.at, s.rss_kib, s.threads, s.fds);
    next = s.at + 60;
  }
  std::printf("\n");

  bool ok = true;
  auto check = [&](bool good, const std::string& what) {
    if (!good) {
      std::printf("FAILED: %s\n", what.c_str());
      ok = false;
    }
  };
  for (const std::string& e : totals.first_errors) std::printf("  error: %s\n", e.c_str());
  check(totals.errors == 0, std::to_string(totals.errors.load()) + " errors");
  check(after.fds <= before.fds + kSpareFds, "descriptors did not come back");
  check(peak_threads <= kMaxConnections + kSpareThreads + before.threads,
        "more threads than the connection limit");
  check(late_rss <= static_cast<long>(early_rss * kRssGrowth) + kRssSlackKib,
        "resident memory kept growing");
  check(serves, "the server no longer serves a new station");
  check(stopped, "the server did not stop with status 0");
  std::printf(ok ? "soak: passed\n" : "soak: FAILED\n");
  return ok ? 0 : 1;
}
