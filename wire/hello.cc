/*
 * Opens a connection to one service of the server and holds the codec of the four-byte hello that
 * names the service. ConnectService resolves the host, tries its addresses in turn, lets the
 * stream connect under the caller's policy and only then sends the hello through that stream. The
 * steps share one descriptor, which is closed on failure and handed to the caller together with
 * the stream on success.
 */
#include "wire/hello.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire/fsproto.h"

namespace wire {
namespace {

// Waits for `events` on fd for at most `seconds`; 0 when they came, else an
// errno value (ETIMEDOUT for the time-out).
int WaitFor(int fd, short events, int seconds) {
  struct pollfd p = {fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, seconds * 1000);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ETIMEDOUT;
  if (r < 0) return errno;
  return 0;
}

// Connects a socket within the time-out; an errno value (0 on success).
int ConnectWithin(int fd, const struct sockaddr* addr, socklen_t len, int seconds) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  if (connect(fd, addr, len) != 0) {
    if (errno != EINPROGRESS) return errno;
    // poll also wakes for an error, so a refused connection can end the wait as well; SO_ERROR
    // below tells success from failure.
    if (int err = WaitFor(fd, POLLOUT, seconds); err != 0) return err;
    int err = 0;
    socklen_t elen = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) return errno;
    if (err != 0) return err;
  }
  // Puts blocking mode back, which the send and receive time-outs set later need in order to
  // apply. After an earlier return the socket stays non-blocking, and the caller closes it.
  if (fcntl(fd, F_SETFL, flags) != 0) return errno;
  return 0;
}

// Zero seconds means no limit for these options; ConnectService uses that to lift the time-outs
// once the service has accepted.
void SetTimeouts(int fd, int seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sends the hello and reads the answer; true when the service accepted.
bool Greet(tls::Stream& stream, uint16_t socket_number) {
  uint8_t hello[kHelloSize];
  EncodeHello(socket_number, hello);
  uint8_t answer = kHelloRefused;
  return stream.WriteAll(hello, sizeof hello) && stream.ReadAll(&answer, 1) &&
         answer == kHelloAccepted;
}

}  // namespace

// The high byte goes first, unlike the little-endian integers in frames: socket 0x7C80 becomes 7C
// 80 after the two fixed bytes.
void EncodeHello(uint16_t socket_number, uint8_t out[kHelloSize]) {
  out[0] = kHello0;
  out[1] = kHello1;
  out[2] = static_cast<uint8_t>(socket_number >> 8);
  out[3] = static_cast<uint8_t>(socket_number);
}

// When the first two bytes do not match, *socket_number is left untouched.
bool DecodeHello(const uint8_t in[kHelloSize], uint16_t* socket_number) {
  if (in[0] != kHello0 || in[1] != kHello1) return false;
  *socket_number = static_cast<uint16_t>(in[2] << 8 | in[3]);
  return true;
}

Connection ConnectService(const std::string& host, uint16_t port, uint16_t socket_number,
                          const tls::ClientPolicy& policy, int timeout_seconds) {
  Connection out;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    out.status = ConnectStatus::kHostUnknown;
    return out;
  }
  out.status = ConnectStatus::kUnreachable;
  out.error = ECONNREFUSED;
  int fd = -1;
  // Stops at the first address that connects. If none does, the status and error of the last one
  // tried are reported.
  for (struct addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      out.status = ConnectStatus::kNoSocket;
      out.error = errno;
      continue;
    }
    int err = ConnectWithin(s, a->ai_addr, a->ai_addrlen, timeout_seconds);
    if (err != 0) {
      out.status = ConnectStatus::kUnreachable;
      out.error = err;
      close(s);
      continue;
    }
    fd = s;
  }
  freeaddrinfo(found);
  if (fd < 0) return out;
  int one = 1;
  // Sends small requests at once instead of holding them back to be merged, which matters when
  // each one waits for its reply.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The handshake and the hello, each within the time-out.
  SetTimeouts(fd, timeout_seconds);
  auto stream = std::make_unique<tls::Stream>(fd);
  if (!stream->Connect(policy, host, &out.why)) {
    // The stream works on fd, so it is destroyed while the descriptor is still open; after close
    // the number could already belong to another file.
    stream.reset();
    close(fd);
    out.status = ConnectStatus::kNotTrusted;
    out.error = 0;
    return out;
  }
  if (!Greet(*stream, socket_number)) {
    stream.reset();
    close(fd);
    out.status = ConnectStatus::kRefused;
    out.error = 0;
    return out;
  }
  SetTimeouts(fd, 0);
  out.status = ConnectStatus::kConnected;
  out.fd = fd;
  out.stream = std::move(stream);
  out.error = 0;
  return out;
}

}  // namespace wire
