// The listener: the hello, services by socket number, malformed input.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <set>

#include "server/test_client.h"
#include "server/test_server.h"
#include "tests/support/tempdir.h"

namespace server {
namespace {

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv_.ok()) << srv_.error(); }

  // True when a new connection is served normally.
  bool StillServes() {
    TestClient c(srv_.fingerprint());
    if (c.Connect(srv_.port()) != 0) return false;
    fsproto::Writer w;
    w.U16(fsproto::kProtocolVersion);
    return c.Call(fsproto::kHello, w) == 0;
  }
  // True when the server closed the connection (end of stream).
  static bool Closed(TestClient* c) { return c->Closed(); }

  TestServer srv_;
};

// The KVRQ module is served on its socket by every server; a socket without
// a service is refused.
TEST_F(ListenerTest, TheKvrqSocketIsServedAndOthersAreRefused) {
  TestClient kvrq(srv_.fingerprint());
  EXPECT_EQ(kvrq.Connect(srv_.port(), fsproto::kKvrqSocket), 0);
  TestClient c(srv_.fingerprint());
  EXPECT_NE(c.Connect(srv_.port(), 0x1234), 0);
  EXPECT_TRUE(StillServes());
}

TEST(ListenerServiceTest, AddedServiceGetsItsSocketAfterTheAcceptingAnswer) {
  TestServer::Options options;
  TestServer srv(options);
  ASSERT_TRUE(srv.ok());
  // A server of its own, with an echo service on the KVRQ socket.
  Config config;
  std::string error;
  ASSERT_TRUE(LoadConfig(srv.config_path(), &config, &error)) << error;
  Server echo(config, UserDatabase{});
  echo.AddService(fsproto::kKvrqSocket, [](tls::Stream& s) {
    char b;
    while (s.ReadSome(&b, 1) == 1) s.WriteAll(&b, 1);
  });
  ASSERT_TRUE(echo.Start(&error)) << error;
  TestClient c(echo.fingerprint());
  ASSERT_EQ(c.Connect(echo.port(), fsproto::kKvrqSocket), 0);
  ASSERT_TRUE(c.SendRaw("ping"));
  char back[4];
  ASSERT_TRUE(c.stream().ReadAll(back, 4));
  EXPECT_EQ(std::string(back, 4), "ping");
  TestClient other(echo.fingerprint());
  EXPECT_NE(other.Connect(echo.port(), 0x7C91), 0);
  echo.Stop();  // ends the blocked service
}

TEST_F(ListenerTest, MalformedFramesEndOnlyTheirConnection) {
  fsproto::Writer hello_with_extra;
  hello_with_extra.U16(fsproto::kProtocolVersion);
  hello_with_extra.U8(0);
  auto frame = [](uint32_t length, uint16_t kind, const std::string& payload) {
    fsproto::Writer w;
    w.U32(length);
    w.U16(kind);
    w.Raw(payload.data(), payload.size());
    return w.data();
  };
  const std::string cases[] = {
      frame(fsproto::kMaxFrame + 1, fsproto::kHello, ""),  // too long
      frame(1, fsproto::kHello, ""),                       // shorter than its kind
      frame(2, 999, ""),                                   // unknown op
      frame(3, fsproto::kHello, "x"),                      // payload too short
      frame(5, fsproto::kHello, hello_with_extra.data()),  // bytes left over
      frame(8, fsproto::kLoginBegin,
            std::string("\x01\x00"
                        "A"
                        "\xFF\xFF\xFF",
                        6)),  // bytes past end
  };
  for (const std::string& c : cases) {
    TestClient client(srv_.fingerprint());
    ASSERT_EQ(client.Connect(srv_.port()), 0);
    ASSERT_TRUE(client.SendRaw(c));
    EXPECT_TRUE(Closed(&client)) << testing::PrintToString(c);
    EXPECT_TRUE(StillServes());
  }
}

// Clients of the first version keep working; a version the server does not
// speak is refused with the connection kept for another offer; the ops of
// a later version are unknown on a connection of an earlier one.
TEST_F(ListenerTest, HelloVersionsAndTheOpsEachBrings) {
  const struct {
    uint16_t version;
    uint16_t hello;  // the Hello's code
  } cases[] = {
      {0, fsproto::kFsBadRequest}, {1, 0}, {2, 0}, {3, 0}, {4, fsproto::kFsBadRequest},
  };
  // Each op with the version that brought it: before that version it is
  // unknown and the connection ends on it.
  const struct {
    uint16_t op;
    uint16_t since;
  } ops[] = {
      {fsproto::kGetAllocation, 2}, {fsproto::kEraseFileName, 2}, {fsproto::kReadAtOnce, 3},
      {fsproto::kCreateAtOnce, 3},  {fsproto::kFinishFile, 3}};
  const std::string file = srv_.volume_dir() + "/F.DAT";
  for (const auto& c : cases) {
    for (const auto& o : ops) {
      const uint16_t op = o.op;
      const uint16_t later = c.version >= o.since ? 0 : fsproto::kFsConnectionLost;
      SCOPED_TRACE(testing::Message() << "version " << c.version << ", op " << op);
      testsupport::WriteHostFile(file, "data");
      TestClient client(srv_.fingerprint());
      ASSERT_EQ(client.Connect(srv_.port()), 0);
      fsproto::Writer w;
      w.U16(c.version);
      EXPECT_EQ(client.Call(fsproto::kHello, w), c.hello);
      if (c.hello != 0) {
        fsproto::Writer first;
        first.U16(fsproto::kFirstProtocolVersion);
        EXPECT_EQ(client.Call(fsproto::kHello, first), 0);  // offered again
        continue;
      }
      ASSERT_EQ(client.LogIn(srv_.user(), srv_.password()), 0);
      std::string reply;
      if (op == fsproto::kGetAllocation) {
        EXPECT_EQ(PathCall(client, op, "SYS:\\F.DAT", &reply), later);
        if (later == 0) {
          fsproto::Reader r(reply);
          r.U32();
          EXPECT_GT(r.U32(), 0u);  // the allocation unit
          EXPECT_TRUE(r.Done());
        }
      } else if (op == fsproto::kReadAtOnce) {
        fsproto::Writer read;
        read.Str("SYS:\\F.DAT");
        read.U32(100);
        EXPECT_EQ(client.Call(op, read, &reply), later);
        if (later == 0) {
          EXPECT_EQ(reply.substr(reply.size() - 4), "data");
        }
      } else if (op == fsproto::kCreateAtOnce) {
        fsproto::Writer create;
        create.Str("SYS:\\F.DAT");
        create.U8(dos::kAccessReadWrite);
        create.U8(0);
        create.U32(4);
        create.Str("SYS:");
        EXPECT_EQ(client.Call(op, create, &reply), later);
        if (later == 0) {
          EXPECT_EQ(reply.substr(0, 2), std::string(2, '\0'));  // found there
        }
      } else if (op == fsproto::kFinishFile) {
        fsproto::Writer finish;
        finish.U32(12345);  // no such file
        finish.U32(0);
        finish.U16(0);
        finish.U16(0);
        finish.Str("SYS:\\F.DAT");
        finish.U8(0);
        finish.Bytes(nullptr, 0);
        EXPECT_EQ(client.Call(op, finish, &reply), later);
        if (later == 0) {  // nothing written, 6, 6, not set
          EXPECT_EQ(reply, std::string("\0\0\0\0\0\0\x06\0\x06\0\0", 11));
        }
      } else {
        fsproto::Writer erase;
        erase.U16(0);
        erase.Str("SYS:\\F.DAT");
        EXPECT_EQ(client.Call(op, erase), later);
        EXPECT_EQ(std::filesystem::exists(file), later != 0);  // removed where known
      }
    }
  }
  EXPECT_TRUE(StillServes());
}

TEST_F(ListenerTest, BadHelloAndSilentPeersDoNotStopTheServer) {
  TestClient silent;  // connected, never says hello
  {
    TestClient c(srv_.fingerprint());
    c.Connect(srv_.port());
  }
  TestClient bad(srv_.fingerprint());
  ASSERT_TRUE(bad.ConnectOnly(srv_.port()));
  ASSERT_TRUE(bad.SendRaw(std::string("XX\x7C\x80", 4)));
  EXPECT_TRUE(Closed(&bad));  // no answer byte, just the end
  ASSERT_TRUE(silent.ConnectOnly(srv_.port()));
  EXPECT_TRUE(StillServes());
}

TEST_F(ListenerTest, ManyConnectionsAtOnceGetTheirOwnNumbers) {
  std::vector<std::unique_ptr<TestClient>> clients;
  std::set<uint16_t> numbers;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<TestClient>(srv_.fingerprint()));
    ASSERT_EQ(clients.back()->Connect(srv_.port()), 0);
    fsproto::Writer w;
    w.U16(fsproto::kProtocolVersion);
    std::string reply;
    ASSERT_EQ(clients.back()->Call(fsproto::kHello, w, &reply), 0);
    fsproto::Reader r(reply);
    r.Str();
    numbers.insert(r.U16());
  }
  EXPECT_EQ(numbers.size(), 20u);
}

}  // namespace
}  // namespace server
