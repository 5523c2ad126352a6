// Test support: an in-process KVRQ listener on 127.0.0.1 with an ephemeral
// port. It answers the transport hello for socket 0x7C90 and serves each
// connection with ServeKvrqConnection on a thread of its own.
#ifndef KX_SERVER_KVRQ_TESTING_H_
#define KX_SERVER_KVRQ_TESTING_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"
#include "server/kvrq.h"
#include "server/trustees.h"
#include "tests/support/loopback.h"

namespace kvrqtest {

// Gives the user every right on the root of the volume `name` at the host
// directory `root`, as tessarad gives a user it adds.
inline bool GrantVolumeRoot(const std::string& name, const std::string& root, uint32_t user_id) {
  server::Config config;
  config.volumes.push_back({name, root});
  std::string error;
  return server::GrantVolumeRoots(config, user_id, &error);
}

class Listener {
 public:
  explicit Listener(server::KvrqContext* context) : context_(context) {}
  ~Listener() { Stop(); }

  bool Start() {
    fd_ = testsupport::ListenOnLoopback(&port_);
    if (fd_ < 0) return false;
    accepter_ = std::thread([this] { Accept(); });
    return true;
  }
  void Stop() {
    if (fd_ < 0) return;
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    for (int c : connections_) shutdown(c, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int c : connections_) close(c);
    workers_.clear();
    connections_.clear();
    close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      connections_.push_back(c);
      workers_.emplace_back([this, c] {
        uint8_t hello[4];
        size_t got = 0;
        while (got < 4) {
          ssize_t r = read(c, hello + got, 4 - got);
          if (r <= 0) return;
          got += static_cast<size_t>(r);
        }
        uint8_t answer =
            (hello[0] == 'T' && hello[1] == 'X' && hello[2] == 0x7C && hello[3] == 0x90) ? 0 : 1;
        if (write(c, &answer, 1) != 1 || answer != 0) return;
        tls::Stream stream(c);
        server::ServeKvrqConnection(stream, *context_);
        shutdown(c, SHUT_RDWR);
      });
    }
  }

  server::KvrqContext* context_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::vector<std::thread> workers_;
  std::vector<int> connections_;
};

}  // namespace kvrqtest

#endif  // KX_SERVER_KVRQ_TESTING_H_
