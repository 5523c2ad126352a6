// The listener under abuse: silent peers, a full connection table, workers
// that cannot be started, accept failures, oversized frames before a
// log-in, and the per-connection limits of open files and handles.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "server/test_client.h"
#include "server/test_server.h"
#include "tests/support/loopback.h"
#include "tests/support/tempdir.h"

namespace server {
namespace {

TestServer::Options With(const std::string& lines) {
  TestServer::Options o;
  o.server_lines = lines;
  return o;
}

// A client of `srv` that connects and logs in; 0 when all went well.
uint16_t Serves(TestServer& srv) {
  TestClient c(srv.fingerprint());
  if (c.Connect(srv.port()) != 0) return fsproto::kFsConnectionLost;
  return c.LogIn(srv.user(), srv.password());
}

// Waits (at most `seconds`) until `done` holds.
template <typename F>
bool Within(int seconds, F done) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(LimitsTest, ThreeHundredSilentConnectionsLeaveTheServerServing) {
  TestServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::vector<int> silent;
  for (int i = 0; i < 300; ++i) {
    int fd = testsupport::ConnectToLoopback(srv.port());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  // Not one of them holds a worker, and the newest are kept.
  EXPECT_TRUE(Within(5, [&] { return srv.server()->counters().evicted >= 50; }));
  EXPECT_EQ(Serves(srv), 0);
  ServerCounters c = srv.server()->counters();
  EXPECT_LE(c.workers, 2u);
  for (int fd : silent) close(fd);
}

TEST(LimitsTest, SilenceAfterTheHelloEndsAtTheTimeOutBeforeALogIn) {
  TestServer srv(With("max-connections = 4\nlogin-timeout = 1\nidle-timeout = 60\n"));
  ASSERT_TRUE(srv.ok()) << srv.error();
  std::vector<std::unique_ptr<TestClient>> quiet;
  for (int i = 0; i < 4; ++i) {
    quiet.push_back(std::make_unique<TestClient>(srv.fingerprint()));
    ASSERT_EQ(quiet.back()->Connect(srv.port()), 0);
  }
  // The table is full: the next one is closed at once, with no thread.
  EXPECT_NE(Serves(srv), 0);
  EXPECT_GE(srv.server()->counters().refused_full, 1u);
  EXPECT_LE(srv.server()->counters().workers, 4u);
  // After the time-out the silent ones are gone and the server serves.
  for (auto& q : quiet) EXPECT_TRUE(q->Closed());
  EXPECT_TRUE(Within(5, [&] { return srv.server()->counters().connections == 0; }));
  EXPECT_EQ(Serves(srv), 0);
}

TEST(LimitsTest, IdleTimeOutAfterTheLogInIsTheLongerOne) {
  TestServer srv(With("login-timeout = 1\nidle-timeout = 2\n"));
  ASSERT_TRUE(srv.ok()) << srv.error();
  TestClient c(srv.fingerprint());
  ASSERT_EQ(c.Connect(srv.port()), 0);
  ASSERT_EQ(c.LogIn(srv.user(), srv.password()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  // Past the log-in time-out, still served.
  fsproto::Writer w;
  w.U16(fsproto::kProtocolVersion);
  EXPECT_EQ(c.Call(fsproto::kHello, w), 0);
  EXPECT_TRUE(c.Closed());  // at the idle time-out
}

TEST(LimitsTest, AWorkerThatCannotStartRefusesOnlyItsConnection) {
  std::atomic<bool> fail{true};
  TestServer::Options o;
  o.before_start = [&](Server& s) { s.SetWorkerStartHookForTesting([&] { return !fail.load(); }); };
  TestServer srv(o);
  ASSERT_TRUE(srv.ok()) << srv.error();
  for (int i = 0; i < 3; ++i) EXPECT_NE(Serves(srv), 0);
  EXPECT_EQ(srv.server()->counters().worker_failures, 3u);
  fail = false;
  EXPECT_EQ(Serves(srv), 0);
  EXPECT_TRUE(Within(5, [&] { return srv.server()->counters().connections == 0; }));
}

TEST(LimitsTest, AcceptFailuresBackOffInsteadOfSpinning) {
  TestServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // No descriptor is left for the server's accept.
  struct rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(fd + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(srv.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t errors = srv.server()->counters().accept_errors;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  close(fd);
  EXPECT_GE(errors, 1u);
  // Waits of 10 ms doubling up to a second: a handful in a second, where
  // a loop without them fails thousands of times.
  EXPECT_LE(errors, 12u);
  EXPECT_TRUE(Within(5, [&] { return Serves(srv) == 0; }));
}

TEST(LimitsTest, FramesBeforeALogInCarryNoMoreThanALogInNeeds) {
  TestServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();
  auto head = [](uint32_t length, uint16_t op) {
    fsproto::Writer w;
    w.U32(length);
    w.U16(op);
    return w.data();
  };
  {
    TestClient c(srv.fingerprint());
    ASSERT_EQ(c.Connect(srv.port()), 0);
    // 2 MiB announced, nothing sent: the connection ends, nothing waits.
    ASSERT_TRUE(c.SendRaw(head(fsproto::kMaxFrame, fsproto::kLoginBegin)));
    EXPECT_TRUE(c.Closed());
  }
  TestClient c(srv.fingerprint());
  ASSERT_EQ(c.Connect(srv.port()), 0);
  ASSERT_EQ(c.LogIn(srv.user(), srv.password()), 0);
  // After the log-in large requests are taken: a 64 KiB write.
  fsproto::Writer open;
  open.Str("SYS:BIG");
  open.U8(dos::kAccessReadWrite);
  open.U8(1);
  open.U8(0);
  std::string reply;
  ASSERT_EQ(c.Call(fsproto::kOpen, open, &reply), 0);
  fsproto::Reader r(reply);
  uint32_t id = r.U32();
  fsproto::Writer write;
  write.U32(id);
  write.U32(0);
  std::string data(65536, 'd');
  write.Bytes(data.data(), static_cast<uint32_t>(data.size()));
  ASSERT_EQ(c.Call(fsproto::kWrite, write, &reply), 0);
  EXPECT_EQ(testsupport::ReadHostFile(srv.volume_dir() + "/BIG"), data);
}

TEST(LimitsTest, OpenFilesAndHandlesAreLimitedPerConnection) {
  TestServer srv(With("max-open-files = 2\nmax-dir-handles = 2\n"));
  ASSERT_TRUE(srv.ok()) << srv.error();
  TestClient a(srv.fingerprint()), b(srv.fingerprint());
  for (TestClient* c : {&a, &b}) {
    ASSERT_EQ(c->Connect(srv.port()), 0);
    ASSERT_EQ(c->LogIn(srv.user(), srv.password()), 0);
  }
  auto open = [](TestClient* c, const std::string& name) {
    fsproto::Writer w;
    w.Str("SYS:" + name);
    w.U8(dos::kAccessReadWrite | dos::kShareDenyNone);
    w.U8(1);
    w.U8(0);
    return c->Call(fsproto::kOpen, w);
  };
  auto alloc = [](TestClient* c) {
    fsproto::Writer w;
    w.U16(0);
    w.Str("SYS:");
    return c->Call(fsproto::kAllocateDirHandle, w);
  };
  EXPECT_EQ(open(&a, "F1"), 0);
  EXPECT_EQ(open(&a, "F2"), 0);
  EXPECT_EQ(open(&a, "F3"), dos::kTooManyOpenFiles);
  EXPECT_EQ(alloc(&a), 0);
  EXPECT_EQ(alloc(&a), 0);
  EXPECT_EQ(alloc(&a), fsproto::kFsNoMoreDirHandles);
  // Another connection has its own share.
  EXPECT_EQ(open(&b, "F3"), 0);
  EXPECT_EQ(alloc(&b), 0);
}

}  // namespace
}  // namespace server
