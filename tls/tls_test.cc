// The server identity files, pins, and the handshake under each policy.
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/tempdir.h"

namespace tls {
namespace {

class TlsTest : public ::testing::Test {
 protected:
  // A key and certificate named `name` in the test directory; signed by
  // the authority "ca" when `by_ca`.
  void Make(const std::string& name, bool by_ca = false, bool authority = false) {
    IdentityRequest r;
    r.key_file = dir_.Sub(name + ".key");
    r.cert_file = dir_.Sub(name + ".crt");
    r.name = name;
    r.ip = "127.0.0.1";
    r.is_authority = authority;
    if (by_ca) {
      r.issuer_key_file = dir_.Sub("ca.key");
      r.issuer_cert_file = dir_.Sub("ca.crt");
    }
    std::string error;
    ASSERT_TRUE(MakeIdentity(r, &error)) << error;
  }
  std::string Pin(const std::string& name) {
    std::string fp, error;
    EXPECT_TRUE(CertificateFingerprint(dir_.Sub(name + ".crt"), &fp, &error)) << error;
    return fp;
  }
  // A handshake on a socket pair: the server with identity `name` (or a
  // plain peer that answers nothing when empty), the client under
  // `policy`. True when the client's Connect succeeded; *why its text.
  bool Handshake(const std::string& name, const ClientPolicy& policy, std::string* why,
                 std::string* seen = nullptr) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ServerContext ctx;
    if (!name.empty()) {
      std::string error;
      EXPECT_TRUE(ctx.Load(dir_.Sub(name + ".crt"), dir_.Sub(name + ".key"), &error)) << error;
    }
    std::thread server([&] {
      Stream s(fds[1]);
      std::string error;
      if (!name.empty() && s.Accept(ctx, &error)) {
        char b;
        if (s.ReadAll(&b, 1)) s.WriteAll(&b, 1);  // echo one byte
      }
      shutdown(fds[1], SHUT_RDWR);
    });
    bool ok;
    {
      Stream c(fds[0]);
      ok = c.Connect(policy, "127.0.0.1", why);
      if (ok) {
        char b = 'x', back = 0;
        ok = c.WriteAll(&b, 1) && c.ReadAll(&back, 1) && back == 'x';
        if (seen) *seen = c.peer_fingerprint();
      }
      shutdown(fds[0], SHUT_RDWR);
    }
    server.join();
    close(fds[0]);
    close(fds[1]);
    return ok;
  }

  testsupport::TempDir dir_;
};

TEST_F(TlsTest, KeyIsPrivateAndNeverOverwritten) {
  Make("srv");
  struct stat st;
  ASSERT_EQ(stat(dir_.Sub("srv.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = testsupport::ReadHostFile(dir_.Sub("srv.key"));
  const std::string pin = Pin("srv");
  IdentityRequest again;
  again.key_file = dir_.Sub("srv.key");
  again.cert_file = dir_.Sub("srv.crt");
  again.name = "srv";
  std::string error;
  EXPECT_FALSE(MakeIdentity(again, &error));
  EXPECT_NE(error.find("exists already"), std::string::npos) << error;
  EXPECT_EQ(testsupport::ReadHostFile(dir_.Sub("srv.key")), key);
  EXPECT_EQ(Pin("srv"), pin);

  // A key others may read is not served with.
  chmod(dir_.Sub("srv.key").c_str(), 0640);
  ServerContext ctx;
  EXPECT_FALSE(ctx.Load(dir_.Sub("srv.crt"), dir_.Sub("srv.key"), &error));
  EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
}

TEST_F(TlsTest, PinsAreReadInEitherCaseWithOrWithoutColons) {
  const std::string hex(64, 'a');
  std::string pairs;
  for (int i = 0; i < 32; ++i) pairs += std::string(i ? ":" : "") + "AA";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"sha256:" + hex, true},
      {"SHA256:" + std::string(64, 'A'), true},
      {"sha256:" + pairs, true},
      {"sha1:" + hex, false},
      {hex, false},
      {"sha256:" + hex.substr(1), false},
      {"sha256:" + hex + "a", false},
      {"sha256:" + hex.substr(1) + "g", false},
  };
  for (const Case& c : cases) {
    std::string fp;
    EXPECT_EQ(ParseFingerprint(c.text, &fp), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(fp, "sha256:" + hex) << c.text;
    }
  }
}

TEST_F(TlsTest, ClientAcceptsOnlyTheServerItWasToldOf) {
  Make("ca", false, true);
  Make("good");           // self-signed, pinned
  Make("other");          // self-signed, somebody else
  Make("vouched", true);  // signed by the authority
  ClientPolicy pin_good{ClientPolicy::Mode::kPin, Pin("good"), ""};
  ClientPolicy by_ca{ClientPolicy::Mode::kAuthority, "", dir_.Sub("ca.crt")};
  ClientPolicy by_missing_ca{ClientPolicy::Mode::kAuthority, "", dir_.Sub("none.crt")};
  struct Case {
    const char* what;
    std::string server;
    ClientPolicy policy;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {"the pinned server", "good", pin_good, true, ""},
      {"another certificate", "other", pin_good, false, "not the pinned sha256:"},
      {"vouched for by the authority", "vouched", by_ca, true, ""},
      {"self-signed under an authority", "good", by_ca, false, "does not vouch for"},
      {"an authority file that is not there", "vouched", by_missing_ca, false, "cannot be read"},
  };
  for (const Case& c : cases) {
    std::string why, seen;
    EXPECT_EQ(Handshake(c.server, c.policy, &why, &seen), c.ok) << c.what << ": " << why;
    if (c.ok) {
      EXPECT_EQ(seen, Pin(c.server)) << c.what;
    } else {
      EXPECT_NE(why.find(c.error), std::string::npos) << c.what << ": " << why;
    }
  }
  // The refusal names what the server presented.
  std::string why;
  Handshake("other", pin_good, &why);
  EXPECT_NE(why.find(Pin("other")), std::string::npos) << why;
}

TEST_F(TlsTest, APlainPeerDoesNotPassForATlsServer) {
  ClientPolicy pin{ClientPolicy::Mode::kPin, "sha256:" + std::string(64, '0'), ""};
  std::string why;
  EXPECT_FALSE(Handshake("", pin, &why));
  EXPECT_NE(why.find("TLS 1.3 handshake"), std::string::npos) << why;
}

// A peer that has gone makes a write fail; the process gets no SIGPIPE
// (whose default action would end it).
TEST_F(TlsTest, WritingToAPeerThatHasGoneFailsWithoutASignal) {
  Make("good");
  struct sigaction dfl = {}, old = {};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ServerContext ctx;
  std::string error;
  ASSERT_TRUE(ctx.Load(dir_.Sub("good.crt"), dir_.Sub("good.key"), &error)) << error;
  std::thread server([&] {
    Stream s(fds[1]);
    std::string why;
    s.Accept(ctx, &why);
    close(fds[1]);
  });
  Stream c(fds[0]);
  const bool connected =
      c.Connect({ClientPolicy::Mode::kPin, Pin("good"), ""}, "127.0.0.1", &error);
  server.join();
  ASSERT_TRUE(connected) << error;
  const std::string block(4096, 'x');
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) failed = !c.WriteAll(block.data(), block.size());
  EXPECT_TRUE(failed);
  char b;
  EXPECT_FALSE(c.ReadAll(&b, 1));
  close(fds[0]);
  sigaction(SIGPIPE, &old, nullptr);
}

// Every write reaches the peer whole and in order as soon as it returns,
// whatever its size against the records (16 KiB) and the sends that gather
// them: the peer answers each before the next is written. Both ends settle
// on the suite of their shared preference.
TEST_F(TlsTest, EachWriteArrivesWholeBeforeTheWriterWaitsForAnAnswer) {
  Make("good");
  const size_t sizes[] = {1, 6, 16383, 16384, 16385, 65536, 65536 + 7, 3 * 65536 - 1,
                          (1 << 20) + 3};
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  struct timeval tv = {5, 0};  // a write held back fails the test instead of hanging it
  setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ServerContext ctx;
  std::string error;
  ASSERT_TRUE(ctx.Load(dir_.Sub("good.crt"), dir_.Sub("good.key"), &error)) << error;
  auto bytes = [](size_t n, size_t salt) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 31 + i / 997 + salt) & 0xFF);
    return b;
  };
  std::thread server([&] {
    Stream s(fds[1]);
    std::string why;
    if (!s.Accept(ctx, &why)) return;
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const std::string out = bytes(sizes[k], k);
      char answer = 0;
      if (!s.WriteAll(out.data(), out.size()) || !s.ReadAll(&answer, 1)) break;
    }
    shutdown(fds[1], SHUT_RDWR);
  });
  Stream c(fds[0]);
  ASSERT_TRUE(c.Connect({ClientPolicy::Mode::kPin, Pin("good"), ""}, "127.0.0.1", &error))
      << error;
  EXPECT_EQ(c.cipher_suite(), PreferredSuites().substr(0, PreferredSuites().find(':')));
  for (size_t k = 0; k < std::size(sizes); ++k) {
    std::string in(sizes[k], '\0');
    ASSERT_TRUE(c.ReadAll(in.data(), in.size())) << sizes[k];
    EXPECT_TRUE(in == bytes(sizes[k], k)) << sizes[k];
    ASSERT_TRUE(c.WriteAll("k", 1)) << sizes[k];
  }
  server.join();
  close(fds[0]);
  close(fds[1]);
}

// A read first waits for the peer without sleeping, then sleeps: an answer
// that comes long after that first wait still arrives whole, and the
// socket's receive time-out still ends a read from a peer that says nothing
// (EAGAIN, once the time-out has passed), on a plain stream and over TLS.
// Every third answer comes late, so the reads take both ways of the wait,
// and the stream's later reads go to sleep at once.
TEST_F(TlsTest, ReadsGetLateAnswersAndEndAtTheReceiveTimeOut) {
  Make("good");
  ServerContext ctx;
  std::string error;
  ASSERT_TRUE(ctx.Load(dir_.Sub("good.crt"), dir_.Sub("good.key"), &error)) << error;
  constexpr int kExchanges = 120;
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    struct timeval tv = {1, 0};
    setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::thread server([&] {
      Stream s(fds[1]);
      std::string why;
      if (secure && !s.Accept(ctx, &why)) return;
      char b;
      for (int i = 0; i < kExchanges && s.ReadAll(&b, 1); ++i) {
        if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (!s.WriteAll(&b, 1)) break;
      }
      s.ReadAll(&b, 1);  // silent until the client goes
    });
    Stream c(fds[0]);
    if (secure) {
      ASSERT_TRUE(c.Connect({ClientPolicy::Mode::kPin, Pin("good"), ""}, "127.0.0.1", &error))
          << error;
    }
    for (int i = 0; i < kExchanges; ++i) {
      const char out = static_cast<char>('a' + i % 26);
      char in = 0;
      ASSERT_TRUE(c.WriteAll(&out, 1)) << i;
      ASSERT_TRUE(c.ReadAll(&in, 1)) << i;
      EXPECT_EQ(in, out) << i;
    }
    const auto start = std::chrono::steady_clock::now();
    char b;
    errno = 0;
    EXPECT_EQ(c.ReadSome(&b, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    shutdown(fds[0], SHUT_RDWR);
    server.join();
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
}  // namespace tls
