// The capture of a directory tree through the file server's TSA into a store,
// beside `tar -cf - DIR | cat >/dev/null` of the same tree, for two trees:
// "small", KX_TSA_FILES files of 100 bytes in one directory (default 2000),
// and "large", one file of KX_BENCH_BYTES bytes (default 1 GiB). KX_TSA_CASES
// (comma-separated, default small,large) picks them.
//
// The capture is the data set job of a run (CaptureOrRestoreDataSets), timed
// two ways:
//   in process  the requester's exchanges are handed to a KVRQ session of
//               this thread, over no socket: the capture, the requester, the
//               KVRQ and the TSA, without the wire;
//   loopback    a tessarad in this process (TLS on, as the server ships),
//               reached as a run reaches it: the file service connection,
//               the bindery's address, the KVRQ connection pinned to the
//               file server's certificate.
// Both write the store in the benchmark directory; after every capture the
// store is read back and its size and checksum must be those of the first
// capture, so nothing is left out or optimised away.
//
// Every entry of a tree gets the same date, so the checksum of a tree's
// store is the same in every run and for every version of the capture.
//
// Every repetition (KX_TSA_REPS, default 7) times the three sides one right
// after the other and rotates which goes first. Printed per tree: each
// side's median time and range, the median and range of each capture's
// ratio to tar, and the load average before and after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dataset/capture.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "fsclient/remote_client.h"
#include "requester/internal.h"
#include "requester/requester.h"
#include "runlog/settings.h"
#include "server/kvrq.h"
#include "server/test_server.h"
#include "server/userdb.h"

namespace {

namespace fs = std::filesystem;

using benchsupport::PeakRssMiB;
using benchsupport::Samples;
using benchsupport::Summary;
using benchsupport::TimeCommand;
using benchsupport::EnvInt;
using benchsupport::LoadAverage;
using benchsupport::Side;
using benchsupport::TimeRotated;

// Pseudo-random bytes, so that no layer can shortcut runs of one value.
void Fill(std::string* s, uint32_t seed) {
  for (char& c : *s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
}

bool WriteFile(const fs::path& path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)), '\0');
  Fill(&chunk, seed);
  for (uint64_t left = size; left > 0;) {
    const uint64_t n = std::min<uint64_t>(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out);
}

void Stamp(const fs::path& path) {
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// --- the KVRQ in this process -----------------------------------------------------
//
// The requester's transport services replaced by a KVRQ session: a request
// is handled as it is sent, its reply queued for the receives.

struct InProcessPeer {
  std::unique_ptr<server::KvrqSession> session;
  // The replies not yet received, oldest first, and how much of the oldest
  // was received.
  std::deque<std::string> inbound;
  size_t read = 0;
};
InProcessPeer* g_peer = nullptr;
server::KvrqContext* g_peer_context = nullptr;

int32_t PeerOpen(requester::ConnectionRecord* r) {
  g_peer->session = std::make_unique<server::KvrqSession>(g_peer_context);
  g_peer->inbound.clear();
  g_peer->read = 0;
  r->endpoint = 0;
  r->transport_unit = requester::kDefaultTransportUnit;
  return requester::kTxOk;
}

void PeerClose(requester::ConnectionRecord* r) { r->endpoint = -1; }

int32_t PeerReceive(requester::ConnectionRecord*, uint8_t* buffer, uint32_t n) {
  while (n > 0) {
    if (g_peer->inbound.empty()) return requester::kTxTransportFailure;
    const std::string& front = g_peer->inbound.front();
    const size_t step = std::min<size_t>(n, front.size() - g_peer->read);
    std::memcpy(buffer, front.data() + g_peer->read, step);
    buffer += step;
    n -= static_cast<uint32_t>(step);
    g_peer->read += step;
    if (g_peer->read == front.size()) {
      g_peer->inbound.pop_front();
      g_peer->read = 0;
    }
  }
  return requester::kTxOk;
}

int32_t PeerSend(requester::ConnectionRecord*, const requester::Fragment* fragments,
                 size_t fragment_count, bool) {
  std::string request;
  for (size_t i = 0; i < fragment_count; ++i)
    request.append(static_cast<const char*>(fragments[i].data), fragments[i].length);
  std::string reply;
  g_peer->session->Handle(std::string_view(request).substr(4), &reply);
  if (!reply.empty()) g_peer->inbound.push_back(std::move(reply));
  return requester::kTxOk;
}

// --- the two ways of capturing ------------------------------------------------------

class Captures {
 public:
  Captures() {
    server_ = std::make_unique<server::TestServer>();
    if (!server_->ok()) {
      error_ = "server: " + server_->error();
      return;
    }
    dos::StartupError startup;
    if (!dos::Startup(&startup)) {
      error_ = "dos::Startup: " + startup.reason;
      return;
    }
    if (!client_.Connect(1, server_->server_name(), "127.0.0.1", server_->port(),
                         server_->policy(), &error_) ||
        client_.Login(1, server_->user(), server_->password()) != 0) {
      error_ = "file service: " + error_;
      return;
    }
    fsclient::SetFileServerClient(&client_);
    runlog::g_settings = runlog::ShellSettings();
    std::snprintf(runlog::g_settings.user_name, sizeof runlog::g_settings.user_name, "%s",
                  server_->user().c_str());
    std::snprintf(runlog::g_settings.password, sizeof runlog::g_settings.password, "%s",
                  server_->password().c_str());
    service_ = server_->server_name() + ".TSA." + server_->server_name();

    // The KVRQ of this process: the same volume, the same user (the first
    // user of a database has the id the server's user has).
    if (!users_.SetPassword(server_->user(), server_->password(), &error_)) return;
    peer_context_.server_name = server_->server_name();
    peer_context_.users = &users_;
    if (!peer_context_.volumes.Add("SYS", server_->volume_dir())) {
      error_ = "the volume cannot be opened in process";
      return;
    }
    g_peer = &peer_;
    g_peer_context = &peer_context_;

    if (!Connect(&loopback_, false) || !Connect(&in_process_, true)) return;
    ready_ = true;
  }
  ~Captures() {
    for (auto [handle, local] : {std::pair{&loopback_, false}, std::pair{&in_process_, true}}) {
      if (*handle == 0) continue;
      Use(local);
      requester::LogOutOfTarget(handle);
      requester::CloseServiceConnection(handle);
    }
    Use(false);
    runlog::g_settings.storage_connection = 0;
    fsclient::SetFileServerClient(nullptr);
    dos::Shutdown();
  }

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  std::string VolumeDir() const { return server_->volume_dir(); }

  // Captures `path` ("SYS:SMALL\") into the store `store` (a host path
  // without extension). False when the job failed.
  bool Capture(bool in_process, const std::string& path, const std::string& store) {
    Use(in_process);
    runlog::g_settings.storage_connection = in_process ? in_process_ : loopback_;
    std::snprintf(dataset::g_store_name, dataset::kStoreNameSize, "%s",
                  dos::DosPathOfHost(store).c_str());
    const int rc = dataset::CaptureOrRestoreDataSets("b", path.c_str(), service_.c_str());
    runlog::g_settings.storage_connection = 0;
    return rc == runlog::kStepDone;
  }

 private:
  static void Use(bool in_process) {
    requester::Initialise();
    requester::Services& s = requester::GetServices();
    static const requester::Services kWire = s;
    s = kWire;
    if (in_process) {
      s.open_transport = PeerOpen;
      s.close_transport = PeerClose;
      s.send = PeerSend;
      s.receive = PeerReceive;
    }
  }
  bool Connect(uint32_t* handle, bool in_process) {
    Use(in_process);
    runlog::g_settings.storage_connection = 0;
    const int32_t rc = dataset::ConnectTargetService(service_.c_str());
    *handle = runlog::g_settings.storage_connection;
    runlog::g_settings.storage_connection = 0;
    if (rc != requester::kTxOk) {
      error_ = std::string("the TSA ") + (in_process ? "in process" : "over loopback") +
               " refused the connection: " + std::to_string(rc);
      return false;
    }
    return true;
  }

  std::unique_ptr<server::TestServer> server_;
  fsclient::RemoteFileServerClient client_;
  server::UserDatabase users_;
  server::KvrqContext peer_context_;
  InProcessPeer peer_;
  std::string service_;
  uint32_t loopback_ = 0, in_process_ = 0;
  std::string error_;
  bool ready_ = false;
};

// Size and FNV-1a checksum of a file; size -1 when it cannot be read.
struct Digest {
  int64_t size = -1;
  uint64_t sum = 0;
  bool operator==(const Digest&) const = default;
};
Digest DigestOf(const std::string& path) {
  Digest d;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return d;
  d.size = 0;
  d.sum = 1469598103934665603ull;
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      d.size = -1;
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) d.sum = (d.sum ^ buf[static_cast<size_t>(i)]) * 1099511628211ull;
    d.size += n;
  }
  close(fd);
  return d;
}

struct Case {
  std::string name;  // the directory on SYS
  std::function<bool(const fs::path&)> make;
};

}  // namespace

int main() {
  const fs::path dir = benchsupport::BenchDirectory("kx-tsa-bench");
  fs::create_directories(dir);
  const std::string absolute = fs::absolute(dir).lexically_normal().string();
  if (chdir(absolute.c_str()) != 0) {
    std::fprintf(stderr, "tsa_bench: %s cannot be entered\n", absolute.c_str());
    return 1;
  }
  // The server's directory (the volume) in the benchmark directory too.
  setenv("TMPDIR", absolute.c_str(), 1);
  unsetenv("TX_WORKSTATION");

  const int reps = EnvInt("KX_TSA_REPS", 7);
  const int files = EnvInt("KX_TSA_FILES", 2000);
  const uint64_t bytes = benchsupport::BenchBytes(uint64_t{1} << 30);
  const char* cases_env = std::getenv("KX_TSA_CASES");
  const std::string wanted = cases_env && *cases_env ? cases_env : "small,large";

  Captures captures;
  if (!captures.ready()) {
    std::fprintf(stderr, "tsa_bench: %s\n", captures.error().c_str());
    return 1;
  }
  const Case all[] = {
      {"SMALL",
       [&](const fs::path& top) {
         for (int i = 0; i < files; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "F%05d.DAT", i);
           if (!WriteFile(top / name, 100, static_cast<uint32_t>(i))) return false;
         }
         return true;
       }},
      {"LARGE", [&](const fs::path& top) { return WriteFile(top / "BIG.BIN", bytes, 7); }},
  };
  std::printf("tree   side        median (range) ms; ratios to tar median (range)\n");
  for (const Case& c : all) {
    std::string lower = c.name;
    for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
    if (("," + wanted + ",").find("," + lower + ",") == std::string::npos) continue;
    const fs::path top = fs::path(captures.VolumeDir()) / c.name;
    fs::create_directories(top);
    if (!c.make(top)) {
      std::fprintf(stderr, "tsa_bench: the tree %s cannot be made\n", c.name.c_str());
      return 1;
    }
    // One date for every entry, so that the store's checksum is the same in
    // every run and for every version of the capture.
    for (const auto& entry : fs::directory_iterator(top)) Stamp(entry.path());
    Stamp(top);
    const std::string path = "SYS:" + c.name + "\\";
    const std::string store = absolute + "/CAP";
    const std::string tar = "tar -cf - -C '" + captures.VolumeDir() + "' " + c.name +
                            " | cat >/dev/null";
    Digest first;
    std::string failure;
    auto capture = [&](bool in_process) {
      fs::remove(store + ".dat");
      if (!captures.Capture(in_process, path, store)) {
        failure = "the capture failed";
        return false;
      }
      return true;
    };
    // What was stored must be whole and the same every time.
    auto stored_whole = [&] {
      const Digest d = DigestOf(store + ".dat");
      if (first.size < 0) first = d;
      if (d.size > 0 && d == first) return true;
      failure = "and stored " + std::to_string(d.size) + " bytes, not the " +
                std::to_string(first.size) + " of the first";
      return false;
    };
    Side sides[] = {
        {"in process", [&] { return capture(true); }, stored_whole, {}},
        {"loopback", [&] { return capture(false); }, stored_whole, {}},
        {"tar | cat", [&] { return TimeCommand(tar) >= 0; }, {}, {}},
    };
    constexpr size_t kSides = sizeof sides / sizeof sides[0];
    Samples in_process_to_tar, loopback_to_tar;
    const std::string load_before = LoadAverage();
    for (int rep = 0; rep < reps; ++rep) {
      double ms[kSides];
      if (const Side* failed = TimeRotated(sides, kSides, rep, ms)) {
        std::fprintf(stderr, "tsa_bench: %s of %s failed %s\n", failed->name, c.name.c_str(),
                     failure.c_str());
        return 1;
      }
      for (size_t i = 0; i < kSides; ++i) sides[i].ms.Add(ms[i]);
      in_process_to_tar.Add(ms[0] / ms[2]);
      loopback_to_tar.Add(ms[1] / ms[2]);
    }
    for (const Side& side : sides)
      std::printf("%-6s %-10s  %s\n", c.name.c_str(), side.name, Summary(side.ms, 1).c_str());
    std::printf("%-6s in process / tar %s, loopback / tar %s\n", c.name.c_str(),
                Summary(in_process_to_tar).c_str(), Summary(loopback_to_tar).c_str());
    std::printf("%-6s store %lld bytes, checksum %016llx; load average before %s, after %s\n",
                c.name.c_str(), static_cast<long long>(first.size),
                static_cast<unsigned long long>(first.sum), load_before.c_str(),
                LoadAverage().c_str());
    fs::remove(store + ".dat");
    fs::remove(store + ".idx");
    fs::remove_all(top);
  }
  std::printf("peak resident memory %.1f MiB\n", PeakRssMiB());
  return 0;
}
