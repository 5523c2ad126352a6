// The KVRQ connection over TLS: a capture of the wire holds neither the
// password nor its key, and a rewritten NET_ADDRESS leads the workstation
// nowhere, because the KVRQ must present the certificate the file service
// presented.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fsclient/fake_fileserver.h"
#include "fsclient/remote_client.h"
#include "requester/requester.h"
#include "server/kvrq.h"
#include "server/server.h"
#include "server/test_server.h"
#include "tests/support/loopback.h"
#include "transport/transport.h"
#include "wire/cipher.h"
#include "wire/fsproto.h"
#include "wire/hello.h"

namespace {

// A loopback relay to `target` that keeps every byte it carries, both ways.
class CapturingRelay {
 public:
  explicit CapturingRelay(uint16_t target) : target_(target) {
    fd_ = testsupport::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~CapturingRelay() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string captured() {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }

 private:
  void Run() {
    std::vector<std::thread> pumps;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int a = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (a < 0) continue;
      int b = testsupport::ConnectToLoopback(target_);
      if (b < 0) {
        close(a);
        continue;
      }
      pumps.emplace_back([this, a, b] {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buf[16384];
        while (!stop_) {
          if (poll(fds, 2, 50) <= 0) continue;
          bool ended = false;
          for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0 || write(fds[1 - i].fd, buf, n) != n) {
              ended = true;
              break;
            }
            std::lock_guard<std::mutex> lock(mu_);
            bytes_.append(buf, static_cast<size_t>(n));
          }
          if (ended) break;
        }
        close(a);
        close(b);
      });
    }
    for (auto& t : pumps) t.join();
  }

  uint16_t target_, port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string bytes_;
};

// A tessarad whose KVRQ tells the test every password key it hands out.
struct KeyedServer {
  explicit KeyedServer(bool tls) {
    server::TestServer::Options o;
    o.tls = tls;
    o.before_start = [this](server::Server& s) {
      kvrq.server_name = "TESTSRV";
      kvrq.users = &s.users();
      kvrq.users_mu = &s.state_mutex();
      kvrq.key_issued_for_testing = [this](const std::array<uint8_t, 8>& k) {
        std::lock_guard<std::mutex> lock(mu);
        keys.push_back(std::string(reinterpret_cast<const char*>(k.data()), k.size()));
      };
      s.AddService(fsproto::kKvrqSocket,
                   [this](tls::Stream& stream) { server::ServeKvrqConnection(stream, kvrq); });
    };
    srv = std::make_unique<server::TestServer>(o);
  }
  server::KvrqContext kvrq;
  std::unique_ptr<server::TestServer> srv;
  std::mutex mu;
  std::vector<std::string> keys;
};

// Logs in to the KVRQ of `srv` through a capturing relay, with the
// identity the (fake) file service connection proved; the capture.
std::string CaptureLogIn(KeyedServer& k, const std::string& identity, int32_t* rc) {
  CapturingRelay relay(k.srv->port());
  fsclient::FakeFileServer fs;
  fs.identity = identity;
  fsclient::FakeFileServerScope scope(&fs);
  uint8_t addr[12];
  transport::MakeAddress(0x7F000001, relay.port(), fsproto::kKvrqSocket, addr);
  fs.AddObject("TESTSRV", 0x023F, "NET_ADDRESS", addr, 10);
  uint32_t h = 0;
  *rc = requester::OpenServiceConnection("TESTSRV.TSA", &h);
  if (*rc == 0) {
    const std::string pw = std::string("\x08\x00", 2) + k.srv->password();
    *rc = requester::LogInToTarget(&h, "TESTSRV", k.srv->user().c_str(),
                                   reinterpret_cast<const uint8_t*>(pw.data()));
    requester::LogOutOfTarget(&h);
    requester::CloseServiceConnection(&h);
  }
  return relay.captured();
}

bool Holds(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST(KvrqIdentityTest, ACaptureOfTheLogInHoldsNeitherThePasswordNorItsKey) {
  // Without TLS (tls = off): the key is on the wire, and with it the
  // password, deciphered from the capture. This is what the check finds.
  {
    KeyedServer plain(false);
    ASSERT_TRUE(plain.srv->ok()) << plain.srv->error();
    int32_t rc = -1;
    const std::string wire = CaptureLogIn(plain, "", &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(plain.keys.size(), 1u);
    const size_t at = wire.find(plain.keys[0]);
    ASSERT_NE(at, std::string::npos) << "the key crosses a plain wire";
    // The enciphered password follows in the log-in request: deciphered
    // with the captured key it is the password.
    bool recovered = false;
    for (size_t i = at + 8; i + 3 <= wire.size() && !recovered; ++i) {
      uint8_t chars[cipher::kMaxPassword];
      size_t n = 0;
      uint32_t time = 0;
      if (cipher::DecryptPassword(reinterpret_cast<const uint8_t*>(plain.keys[0].data()),
                                        reinterpret_cast<const uint8_t*>(wire.data()) + i,
                                        wire.size() - i, chars, &n, &time) &&
          std::string(reinterpret_cast<char*>(chars), n) == plain.srv->password())
        recovered = true;
    }
    EXPECT_TRUE(recovered);
  }
  KeyedServer secure(true);
  ASSERT_TRUE(secure.srv->ok()) << secure.srv->error();
  int32_t rc = -1;
  const std::string wire = CaptureLogIn(secure, secure.srv->fingerprint(), &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(secure.keys.size(), 1u);
  EXPECT_GT(wire.size(), 1000u);  // the handshake and the requests did pass
  EXPECT_FALSE(Holds(wire, secure.keys[0]));
  EXPECT_FALSE(Holds(wire, secure.srv->password()));
  EXPECT_FALSE(Holds(wire, secure.srv->user()));
  EXPECT_FALSE(Holds(wire, std::string("TSA\0", 4)));
}

// A front end that serves the file service with the real server's own
// certificate, passes every request on to it, and rewrites the answer to a
// NET_ADDRESS read so that it names another listener.
class RewritingFrontEnd {
 public:
  RewritingFrontEnd(server::TestServer& real, uint16_t rewritten_port)
      : real_(real), rewritten_port_(rewritten_port) {
    std::string error;
    EXPECT_TRUE(context_.Load(real.dir() + "/tessarad.crt", real.dir() + "/tessarad.key", &error))
        << error;
    fd_ = testsupport::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~RewritingFrontEnd() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int rewrites() const { return rewrites_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int a = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (a < 0) continue;
      Relay(a);
      close(a);
    }
  }
  void Relay(int a) {
    tls::Stream down(a);
    std::string error;
    if (!down.Accept(context_, &error)) return;
    tls::ClientPolicy pin{tls::ClientPolicy::Mode::kPin, real_.fingerprint(), ""};
    wire::Connection up =
        wire::ConnectService("127.0.0.1", real_.port(), fsproto::kFileServiceSocket, pin, 2);
    if (up.status != wire::ConnectStatus::kConnected) return;
    uint8_t hello[4];
    const uint8_t accepted = 0;
    if (down.ReadAll(hello, 4) && down.WriteAll(&accepted, 1)) {
      uint16_t op = 0, code = 0;
      std::string request, reply;
      while (fsproto::ReceiveFrame(down, &op, &request) &&
             fsproto::SendFrame(*up.stream, op, request) &&
             fsproto::ReceiveFrame(*up.stream, &code, &reply)) {
        if (op == fsproto::kReadPropertyValue && code == 0 && reply.size() >= 10) {
          uint8_t addr[12];
          transport::MakeAddress(0x7F000001, rewritten_port_, 0, addr);
          std::memcpy(reply.data(), addr, 10);
          ++rewrites_;
        }
        if (!fsproto::SendFrame(down, code, reply)) break;
      }
    }
    up.stream.reset();
    close(up.fd);
  }

  server::TestServer& real_;
  uint16_t rewritten_port_;
  tls::ServerContext context_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> rewrites_{0};
  std::thread thread_;
};

TEST(KvrqIdentityTest, ARewrittenNetAddressLeadsNowhere) {
  server::TestServer real;
  ASSERT_TRUE(real.ok()) << real.error();
  // The listener the rewritten address names: a server of its own, whose
  // KVRQ counts what reaches it.
  std::atomic<int> reached{0};
  server::TestServer::Options o;
  o.before_start = [&](server::Server& s) {
    s.AddService(fsproto::kKvrqSocket, [&](tls::Stream& stream) {
      char b;
      while (stream.ReadSome(&b, 1) == 1) ++reached;
    });
  };
  server::TestServer impostor(o);
  ASSERT_TRUE(impostor.ok()) << impostor.error();
  RewritingFrontEnd front(real, impostor.port());

  fsclient::RemoteFileServerClient client;
  tls::ClientPolicy pin{tls::ClientPolicy::Mode::kPin, real.fingerprint(), ""};
  std::string error;
  ASSERT_TRUE(client.Connect(1, "TESTSRV", "127.0.0.1", front.port(), pin, &error)) << error;
  ASSERT_EQ(client.Login(1, real.user(), real.password()), 0);
  fsclient::FileServerClient* before = fsclient::GetFileServerClient();
  fsclient::SetFileServerClient(&client);
  uint32_t h = 0;
  EXPECT_EQ(requester::OpenServiceConnection("TESTSRV.TSA", &h), requester::kTxTransportFailure);
  EXPECT_EQ(h, 0u);
  fsclient::SetFileServerClient(before);
  EXPECT_GE(front.rewrites(), 1);  // the workstation did read the rewritten address
  EXPECT_EQ(reached, 0);           // and sent nothing to it

  // A front end with a certificate of its own is refused at once.
  std::string why;
  fsclient::RemoteFileServerClient other;
  EXPECT_FALSE(other.Connect(1, "TESTSRV", "127.0.0.1", impostor.port(), pin, &why));
  EXPECT_NE(why.find("not the pinned " + real.fingerprint()), std::string::npos) << why;
}

}  // namespace
