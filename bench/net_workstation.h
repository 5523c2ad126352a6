// The workstation of the network drive benchmarks: the DOS layer with C: on
// the benchmark directory and F: on volume SYS of a tessarad in this process
// (reached over loopback through the file service), whose directory lies in
// the benchmark directory as well, so both drives and the host references
// meet the same file system.
#ifndef KX_BENCH_NET_WORKSTATION_H_
#define KX_BENCH_NET_WORKSTATION_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "dos/dos.h"
#include "fsclient/network_drive.h"
#include "fsclient/remote_client.h"
#include "server/test_server.h"

namespace benchsupport {

constexpr int kNetworkDrive = 5;  // F:, 0 = A

// Absolute, taken once: the workstation enters it.
inline const std::string& BenchDir() {
  static const std::string dir = [] {
    const char* env = std::getenv("KX_BENCH_DIR");
    std::string d = std::filesystem::absolute(env && *env ? env : ".").lexically_normal().string();
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }();
  return dir;
}

class Workstation {
 public:
  Workstation() {
    const std::string dir = BenchDir();
    if (chdir(dir.c_str()) != 0) {
      error_ = "KX_BENCH_DIR cannot be entered";
      return;
    }
    unsetenv("TX_WORKSTATION");
    setenv("TMPDIR", dir.c_str(), 1);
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
    dos_started_ = true;
    client_ = std::make_unique<fsclient::RemoteFileServerClient>();
    if (!client_->Connect(1, server_->server_name(), "127.0.0.1", server_->port(), server_->policy(), &error_)) {
      error_ = "connect: " + error_;
      return;
    }
    if (client_->Login(1, server_->user(), server_->password()) != 0) {
      error_ = "login refused";
      return;
    }
    auto drive = std::make_unique<fsclient::NetworkDrive>(client_->SessionOf(1), 1, "SYS:");
    drive->SetWriteBehind(true);  // as the workstation mounts its drives
    dos::MountDrive(kNetworkDrive, std::move(drive));
    ready_ = true;
  }
  ~Workstation() {
    if (dos_started_) dos::Shutdown();
    client_.reset();
    server_.reset();
  }
  Workstation(const Workstation&) = delete;
  Workstation& operator=(const Workstation&) = delete;

  bool ready() const { return ready_; }
  // Why the workstation is not ready.
  const std::string& error() const { return error_; }
  // Host directory of volume SYS, and of a file at its root.
  std::string VolumeDir() const { return server_->volume_dir(); }
  std::string Volume(const std::string& name) const { return server_->volume_dir() + "/" + name; }
  // The connection of F: (its request counts).
  const fsclient::Session& session() const { return *client_->SessionOf(1); }
  fsclient::Session& session() { return *client_->SessionOf(1); }

 private:
  std::unique_ptr<server::TestServer> server_;
  std::unique_ptr<fsclient::RemoteFileServerClient> client_;
  std::string error_;
  bool dos_started_ = false;
  bool ready_ = false;
};

}  // namespace benchsupport

#endif  // KX_BENCH_NET_WORKSTATION_H_
