/*
 * Tests the hello encoding and the outcomes ConnectService reports, over real loopback sockets.
 * Listener plays the service: ServeOne starts a thread that takes one connection, reads four bytes
 * and may answer, while the test thread runs ConnectService against its port. The listener speaks
 * plain TCP, so the accepted case relies on a default ClientPolicy that does no TLS. Join must
 * come before hello() is read, because the thread fills that buffer without a lock.
 */
#include "wire/hello.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace {

TEST(Hello, IsTheTwoLettersAndTheSocketNumberHighByteFirst) {
  uint8_t out[wire::kHelloSize];
  wire::EncodeHello(0x7C80, out);
  // The two bytes of 0x7C80 differ, so a swapped order would give 80 7C and fail here.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "TX\x7C\x80");
  uint16_t socket_number = 0;
  ASSERT_TRUE(wire::DecodeHello(out, &socket_number));
  EXPECT_EQ(socket_number, 0x7C80);
  const uint8_t other[4] = {'T', 'Y', 0x7C, 0x80};
  EXPECT_FALSE(wire::DecodeHello(other, &socket_number));
}

// A loopback listener that answers every hello with `answer` (or not at
// all when answer < 0) and records the hello it got.
class Listener {
 public:
  explicit Listener(int answer, int backlog = 4) : answer_(answer) {
    fd_ = testsupport::ListenOnLoopback(&port_, backlog);
    EXPECT_GE(fd_, 0);
  }
  ~Listener() {
    // The join comes first because the thread still uses fd_ and peer_. If ServeOne ran but no
    // client ever connected, accept4 would keep this waiting.
    if (server_.joinable()) server_.join();
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  void ServeOne() {
    server_ = std::thread([this] {
      peer_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer_ < 0) return;
      size_t got = 0;
      // TCP may deliver the four bytes in pieces, so one read may not be enough.
      while (got < sizeof hello_) {
        ssize_t r = read(peer_, hello_ + got, sizeof hello_ - got);
        if (r <= 0) return;
        got += static_cast<size_t>(r);
      }
      // With a negative answer the thread ends but peer_ stays open until the destructor, so the
      // client meets silence, not a closed connection.
      if (answer_ >= 0) {
        uint8_t a = static_cast<uint8_t>(answer_);
        if (write(peer_, &a, 1) != 1) return;
      }
    });
  }
  void Join() {
    if (server_.joinable()) server_.join();
  }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  const uint8_t* hello() const { return hello_; }

 private:
  int answer_;
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
  uint8_t hello_[4] = {};
  std::thread server_;
};

TEST(ConnectService, AnAcceptedHelloGivesTheConnection) {
  Listener l(wire::kHelloAccepted);
  l.ServeOne();
  wire::Connection c = wire::ConnectService("127.0.0.1", l.port(), 0x7C90, tls::ClientPolicy{}, 2);
  l.Join();
  ASSERT_EQ(c.status, wire::ConnectStatus::kConnected);
  ASSERT_GE(c.fd, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.hello()), 4), "TX\x7C\x90");
  close(c.fd);
}

TEST(ConnectService, EveryFailureIsReportedAndLeavesNoDescriptor) {
  {
    Listener l(wire::kHelloRefused);
    l.ServeOne();
    wire::Connection c = wire::ConnectService("127.0.0.1", l.port(), 0x7C80, tls::ClientPolicy{}, 2);
    EXPECT_EQ(c.status, wire::ConnectStatus::kRefused) << "refusing answer";
    EXPECT_EQ(c.fd, -1);
  }
  {
    // A listener that takes the connection but never answers the hello.
    Listener l(-1);
    l.ServeOne();
    wire::Connection c = wire::ConnectService("127.0.0.1", l.port(), 0x7C80, tls::ClientPolicy{}, 1);
    EXPECT_EQ(c.status, wire::ConnectStatus::kRefused) << "no answer";
    EXPECT_EQ(c.fd, -1);
  }
  {
    uint16_t closed_port;
    {
      // Lives just long enough to obtain a port number; the destructor closes the socket, so the
      // connect below is refused.
      Listener l(-1);
      closed_port = l.port();
    }
    wire::Connection c = wire::ConnectService("127.0.0.1", closed_port, 0x7C80, tls::ClientPolicy{}, 2);
    EXPECT_EQ(c.status, wire::ConnectStatus::kUnreachable) << "nobody listens";
    EXPECT_EQ(c.error, ECONNREFUSED);
    EXPECT_EQ(c.fd, -1);
  }
  {
    // Names under .invalid are reserved never to resolve, so the port number plays no part.
    wire::Connection c = wire::ConnectService("no-such-host.invalid", 1, 0x7C80, tls::ClientPolicy{}, 2);
    EXPECT_EQ(c.status, wire::ConnectStatus::kHostUnknown);
    EXPECT_EQ(c.fd, -1);
  }
}

// A listener whose backlog is full drops further connection attempts, so
// the TCP connect itself hangs: the time-out ends it.
TEST(ConnectService, AConnectThatHangsEndsAtTheTimeOut) {
  Listener l(-1, 0);
  // Fill the backlog with connections nobody accepts.
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(l.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is non-blocking, so this returns without waiting for the handshake, and the
    // result is not needed.
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  // Gives the kernel time to fill the queue before the connect under test.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wire::Connection c = wire::ConnectService("127.0.0.1", l.port(), 0x7C80, tls::ClientPolicy{}, 1);
  for (int s : fillers) close(s);
  EXPECT_EQ(c.status, wire::ConnectStatus::kUnreachable);
  EXPECT_EQ(c.error, ETIMEDOUT);
  EXPECT_EQ(c.fd, -1);
}

}  // namespace
