/*
 * Exercises the TLI-style endpoint calls end to end against a ScriptedPeer that answers with
 * queued replies. The usual path is open, bind, connect, send and receive, then unbind and close;
 * ConnectTo walks the first three steps and undoes them on failure. Failures show as -1 or a short
 * count, with the reason in the shared t_errno, so a test reads it before the next failing call
 * replaces it.
 */
#include "transport/transport.h"

#include <gtest/gtest.h>

#include <string>

#include "transport/scripted_peer.h"

namespace {

// Names match with or without the directory part, with either slash and in upper case. Nothing is
// trimmed, so the name with a trailing blank fails, as do the empty and the null name.
TEST(TransportOpen, OnlyTheTransportDevicesOpen) {
  struct Case {
    const char* device;
    bool opens;
  } cases[] = {
      {"/dev/nspx", true},  {"\\dev\\nspx", true}, {"nspx", true},
      {"nspx2", true},      {"/dev/nspx2", true},  {"\\DEV\\NSPX", true},
      {"/dev/nipx", true},  {"/dev/tcp", false},   {"/dev/adsp", false},
      {"/dev/nspy", false},  {"", false},           {"/dev/nspx ", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    transport::TInfo info;
    int fd = transport::t_open(c.device, 4, &info);
    EXPECT_EQ(fd >= 0, c.opens) << (c.device ? c.device : "(null)");
    if (fd >= 0) {
      // This is the length of the address buffers the other tests build: 4 bytes of address, 4
      // zero bytes, 2 of port and 2 of socket.
      EXPECT_EQ(info.addr, 12);
      EXPECT_EQ(transport::t_close(fd), 0);
    } else {
      EXPECT_EQ(transport::t_errno, transport::TBADNAME);
    }
  }
}

TEST(TransportAddress, CarriesAddressPortAndSocketHighByteFirst) {
  uint8_t a[12];
  transport::MakeAddress(0x7F000001, 0x1234, 0x7C90, a);
  const uint8_t want[12] = {0x7F, 0, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0x7C, 0x90};
  // The explicit length matters: the address holds zero bytes, at which a C string comparison
  // would stop.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 12),
            std::string(reinterpret_cast<const char*>(want), 12));
  uint32_t ip;
  uint16_t port, sock;
  ASSERT_TRUE(transport::ParseAddress(a, &ip, &port, &sock));
  EXPECT_EQ(ip, 0x7F000001u);
  EXPECT_EQ(port, 0x1234);
  EXPECT_EQ(sock, 0x7C90);
  // Byte 5 lies in the stretch that must be zero, so a single stray bit there makes the whole
  // address unparsable.
  a[5] = 1;
  EXPECT_FALSE(transport::ParseAddress(a, &ip, &port, &sock));
}

// Opens, binds and connects an endpoint to the address; returns the endpoint
// or -1 (the endpoint is closed again on failure).
int ConnectTo(const uint8_t addr[12], const char* device = "/dev/nspx") {
  int fd = transport::t_open(device, 4, nullptr);
  if (fd < 0) return -1;
  if (transport::t_bind(fd, nullptr, nullptr) != 0) {
    transport::t_close(fd);
    return -1;
  }
  transport::TCall call;
  // The same TCall also serves as the receiving call of t_connect, so it needs a maxlen; the tests
  // that pass a null receiving call leave it out.
  call.addr.maxlen = 12;
  call.addr.len = 12;
  call.addr.buf = const_cast<uint8_t*>(addr);
  if (transport::t_connect(fd, &call, &call) != 0) {
    transport::t_unbind(fd);
    transport::t_close(fd);
    return -1;
  }
  return fd;
}

TEST(TransportConnect, ExchangesBytesWithTheServiceOfTheSocketNumber) {
  transport::ScriptedPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.Queue("reply");
  uint8_t addr[12];
  peer.Address(addr);
  int fd = ConnectTo(addr);
  ASSERT_GE(fd, 0);
  // The length is given because the request holds zero bytes. Its first four bytes, low byte
  // first, are 8, the size of the whole request.
  const std::string req("\x08\0\0\0\x01\0ab", 8);
  ASSERT_EQ(transport::t_snd(fd, req.data(), req.size(), 0), 8);
  char buf[16];
  int flags = -1;
  std::string got;
  // The connection is a byte stream, so the five bytes may arrive in several pieces.
  while (got.size() < 5) {
    int n = transport::t_rcv(fd, buf, sizeof buf, &flags);
    ASSERT_GT(n, 0);
    got.append(buf, n);
  }
  EXPECT_EQ(got, "reply");
  EXPECT_EQ(flags, 0);
  ASSERT_TRUE(peer.WaitForRequests(1, 5000));
  EXPECT_EQ(peer.Requests()[0].bytes, req);
  // No scripted reply left: the peer hangs up on the next request, and the
  // receive reports the disconnect instead of returning 0 bytes.
  ASSERT_EQ(transport::t_snd(fd, req.data(), req.size(), 0), 8);
  EXPECT_EQ(transport::t_rcv(fd, buf, sizeof buf, &flags), -1);
  EXPECT_EQ(transport::t_errno, transport::TLOOK);
  // After TLOOK the endpoint is taken down in order: disconnect, unbind, close.
  EXPECT_EQ(transport::t_snddis(fd, nullptr), 0);
  EXPECT_EQ(transport::t_unbind(fd), 0);
  EXPECT_EQ(transport::t_close(fd), 0);
}

TEST(TransportConnect, FailsForAnotherSocketNumberAndTheDatagramDevice) {
  transport::ScriptedPeer peer(0x7C91);
  ASSERT_TRUE(peer.Start());
  uint8_t addr[12];
  // The port is the peer's own but the socket number is one lower than the one it serves, so the
  // refusal comes from the peer and not from a closed port.
  transport::MakeAddress(0x7F000001, peer.port(), 0x7C90, addr);
  EXPECT_EQ(ConnectTo(addr), -1);
  peer.Address(addr);
  EXPECT_EQ(ConnectTo(addr, "/dev/nipx"), -1);
  // ConnectTo has cleaned up by now, so this also needs a successful t_close to leave t_errno
  // alone.
  EXPECT_EQ(transport::t_errno, transport::TNOTSUPPORT);
  int fd = ConnectTo(addr);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(transport::t_close(fd), 0);
  // Only the wrong socket number counts as refused; the datagram device and the good connection
  // add nothing.
  EXPECT_EQ(peer.HellosRefused(), 1);
}

TEST(TransportConnect, OutOfSequenceCallsFail) {
  uint8_t addr[12];
  transport::MakeAddress(0x7F000001, 1, 0x7C90, addr);
  int fd = transport::t_open("nspx", 4, nullptr);
  ASSERT_GE(fd, 0);
  transport::TCall call;
  call.addr.len = 12;
  call.addr.buf = addr;
  EXPECT_EQ(transport::t_connect(fd, &call, nullptr), -1);  // not bound
  EXPECT_EQ(transport::t_errno, transport::TOUTSTATE);
  char b = 0;
  EXPECT_EQ(transport::t_snd(fd, &b, 1, 0), -1);
  EXPECT_EQ(transport::t_rcv(fd, &b, 1, nullptr), -1);
  ASSERT_EQ(transport::t_bind(fd, nullptr, nullptr), 0);
  // The endpoint is bound now, so the state is right and the short address alone must cause the
  // failure.
  call.addr.len = 10;
  EXPECT_EQ(transport::t_connect(fd, &call, nullptr), -1);
  EXPECT_EQ(transport::t_errno, transport::TBADADDR);
  EXPECT_EQ(transport::t_close(fd), 0);
  EXPECT_EQ(transport::t_close(fd), -1);
  EXPECT_EQ(transport::t_errno, transport::TBADF);
}

TEST(TransportTransfers, ShortSendsAndReceivesAreReportedAsSuch) {
  transport::ScriptedPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.Queue("0123456789");
  uint8_t addr[12];
  peer.Address(addr);
  int fd = ConnectTo(addr);
  ASSERT_GE(fd, 0);
  // Limit and trace start after ConnectTo, so they cover only the transfers below.
  transport::SetTransferLimitForTesting(3);
  transport::StartSendTrace();
  const std::string req("\x07\0\0\0\x01\0z", 7);
  size_t sent = 0;
  std::vector<int> results;
  while (sent < req.size()) {
    int n = transport::t_snd(fd, req.data() + sent, req.size() - sent, 0);
    ASSERT_GT(n, 0);
    results.push_back(n);
    sent += n;
  }
  EXPECT_EQ(results, (std::vector<int>{3, 3, 1}));
  // The trace holds the sizes asked for, the results the sizes taken: 7 asked and 3 taken, 4 and
  // 3, then 1 and 1.
  EXPECT_EQ(transport::TakeSendTrace(), (std::vector<unsigned>{7, 4, 1}));
  std::string got;
  char buf[16];
  while (got.size() < 10) {
    int n = transport::t_rcv(fd, buf, sizeof buf, nullptr);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 3);
    got.append(buf, n);
  }
  EXPECT_EQ(got, "0123456789");
  // The limit belongs to no endpoint, so it is put back for the tests that follow.
  transport::SetTransferLimitForTesting(0);
  transport::t_close(fd);
}

}  // namespace
