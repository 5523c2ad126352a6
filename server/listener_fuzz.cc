// Fuzz target: any byte stream a client sends to the listener, from its
// first byte: the hello, then the frames of the service it selects (the file
// service or the KVRQ), read before a log-in as the server reads them. The
// server (tls = off, no log-in delays) takes each input on a connection of
// its own; the target sends the input, ends its side and reads until the
// server closes. A server that does not close a connection whose peer has
// stopped sending within kMostSeconds, or stops serving, is a finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "server/test_server.h"

namespace {

constexpr int kMostSeconds = 20;

server::TestServer* StartServer() {
  server::TestServer::Options options = server::TestServer::Plain();
  options.server_lines =
      "login-delay-ms = 0\nlogin-delay-max-ms = 0\nlockout-failures = 1000000\n"
      "hello-timeout = 5\nlogin-timeout = 5\n";
  auto* srv = new server::TestServer(options);
  if (!srv->ok()) abort();
  return srv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static server::TestServer* srv = StartServer();
  if (size > 16 * 1024) return 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) abort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(srv->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{kMostSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
  // The server may close before it has read everything: a refused write
  // is an answer too.
  for (size_t done = 0; done < size;) {
    const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
    if (n < 0) abort();  // still open kMostSeconds after the input ended
  }
  close(fd);
  return 0;
}
