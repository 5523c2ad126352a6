// Log-in throttling: the delay per name and per address, the lock-out and
// its end, and a flood of wrong passwords against a real server.
#include "server/throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "server/test_client.h"
#include "server/test_server.h"

namespace server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kHere = 0x7F000001, kThere = 0x7F000002;

class ThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    throttle_.Configure({100, 800, 5, 60});
    throttle_.SetClockForTesting([this] { return now_; });
  }
  LoginThrottle throttle_;
  LoginThrottle::Clock::time_point now_{seconds(1000)};
};

TEST_F(ThrottleTest, DelayDoublesPerRefusalUpToTheMostThenLocksOut) {
  // Each attempt waits its turn; each refusal doubles the next delay.
  const int waits[] = {0, 100, 200, 400, 800};
  for (int expected : waits) {
    LoginThrottle::Ticket t = throttle_.Admit("EVE", kThere);
    ASSERT_FALSE(t.locked);
    EXPECT_EQ(t.wait_ms, expected);
    now_ += milliseconds(t.wait_ms);
    throttle_.Refused("EVE", kThere);
  }
  // Five refusals in a row: locked, right password or not, until the
  // configured time has passed.
  now_ += seconds(59);
  LoginThrottle::Ticket t = throttle_.Admit("EVE", kThere);
  EXPECT_TRUE(t.locked);
  EXPECT_GE(t.seconds_left, 1);
  now_ += seconds(2);
  t = throttle_.Admit("EVE", kThere);
  EXPECT_FALSE(t.locked);
  EXPECT_EQ(t.wait_ms, 0);
}

TEST_F(ThrottleTest, NameAndAddressAreThrottledEachOnTheirOwn) {
  for (int i = 0; i < 3; ++i) {
    throttle_.Admit("EVE", kThere);
    throttle_.Refused("EVE", kThere);
  }
  // Another name from the same address, and the same name from elsewhere,
  // both wait; another name from another address does not.
  EXPECT_GT(throttle_.Admit("BOB", kThere).wait_ms, 0);
  EXPECT_GT(throttle_.Admit("EVE", kHere).wait_ms, 0);
  EXPECT_EQ(throttle_.Admit("ALICE", kHere).wait_ms, 0);
  // A success clears its name and address.
  throttle_.Accepted("EVE", kHere);
  now_ += seconds(10);
  EXPECT_EQ(throttle_.Admit("EVE", kHere).wait_ms, 0);
}

TEST_F(ThrottleTest, AttemptsAtOnceAreSpreadOutNotLetThroughTogether) {
  throttle_.Admit("EVE", kThere);
  throttle_.Refused("EVE", kThere);  // next delay 100 ms, then 200 ms
  std::vector<int> waits;
  for (int i = 0; i < 4; ++i) {
    LoginThrottle::Ticket t = throttle_.Admit("EVE", kThere);
    waits.push_back(t.locked ? -1 : t.wait_ms);
  }
  // One after the other, 100 ms apart (the count has not grown yet); the
  // ones whose turn is further than the most delay are refused.
  EXPECT_EQ(waits, (std::vector<int>{100, 200, 300, 400}));
  for (int i = 0; i < 6; ++i) throttle_.Admit("EVE", kThere);
  EXPECT_TRUE(throttle_.Admit("EVE", kThere).locked);
}

// A flood of wrong passwords from 127.0.0.2 on many connections at once is
// slowed to a few checks a second, while the right password of another
// user from 127.0.0.1 is checked at once.
TEST(ThrottleServerTest, AFloodOfWrongPasswordsIsSlowedAndARightOneIsNot) {
  TestServer::Options o;
  o.server_lines = "login-delay-ms = 100\nlogin-delay-max-ms = 400\nlockout-failures = 1000\n";
  TestServer srv(o);
  ASSERT_TRUE(srv.ok()) << srv.error();
  LoginThrottle& throttle = srv.server()->throttle();

  std::atomic<int> answered{0}, sent{0};
  const auto end = std::chrono::steady_clock::now() + seconds(2);
  std::vector<std::thread> flood;
  for (int t = 0; t < 8; ++t) {
    flood.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end) {
        TestClient c(srv.fingerprint());
        c.SetSourceAddress(kThere);
        if (c.Connect(srv.port()) != 0) continue;
        for (int i = 0; i < 3 && std::chrono::steady_clock::now() < end; ++i) {
          ++sent;
          uint16_t code = c.LogIn("MALLORY", "guess-" + std::to_string(sent.load()));
          if (code == fsproto::kFsConnectionLost) break;
          EXPECT_EQ(code, fsproto::kFsBadPassword);
          ++answered;
        }
      }
    });
  }
  for (auto& t : flood) t.join();
  const LoginThrottle::Counters during = throttle.counters();
  // Unthrottled, eight connections get thousands of answers in two
  // seconds; here the address's turn comes every 100 to 400 ms.
  EXPECT_LE(during.admitted, 12u) << answered << " answered of " << sent;
  EXPECT_GT(during.waited_ms, 500u);
  EXPECT_GT(during.locked, 0u);

  // While MALLORY and 127.0.0.2 are still being held back.
  TestClient right(srv.fingerprint());
  ASSERT_EQ(right.Connect(srv.port()), 0);
  EXPECT_EQ(right.LogIn(srv.user(), srv.password()), 0);
  const LoginThrottle::Counters after = throttle.counters();
  EXPECT_EQ(after.admitted, during.admitted + 1);
  EXPECT_EQ(after.waited_ms, during.waited_ms);  // it did not wait
}

TEST(ThrottleServerTest, LockOutRefusesEvenTheRightPasswordUntilItEnds) {
  // Declared before the server, which logs until it is gone.
  std::vector<std::string> lines;
  std::mutex mu;
  TestServer::Options o;
  o.server_lines = "login-delay-ms = 0\nlockout-failures = 3\nlockout-seconds = 1\n";
  TestServer srv(o);
  ASSERT_TRUE(srv.ok()) << srv.error();
  srv.server()->SetLogForTesting([&](const std::string& l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l);
  });
  {
    TestClient c(srv.fingerprint());
    ASSERT_EQ(c.Connect(srv.port()), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.LogIn(srv.user(), "wrong-pw"), fsproto::kFsBadPassword);
  }
  TestClient c(srv.fingerprint());
  ASSERT_EQ(c.Connect(srv.port()), 0);
  EXPECT_EQ(c.LogIn(srv.user(), srv.password()), fsproto::kFsBadPassword);
  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_EQ(c.LogIn(srv.user(), srv.password()), 0);
  std::lock_guard<std::mutex> lock(mu);
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_NE(all.find("log-in refused for TESTUSER from 127.0.0.1: locked out"), std::string::npos)
      << all;
  EXPECT_EQ(all.find("wrong-pw"), std::string::npos);
  EXPECT_EQ(all.find(srv.password()), std::string::npos);
}

}  // namespace
}  // namespace server
