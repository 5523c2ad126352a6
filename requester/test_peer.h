// Test support for the requester: a scripted KVRQ on loopback, the file-server
// double that points the bindery at it, and builders for request and reply
// bytes.
#ifndef KX_REQUESTER_TEST_PEER_H_
#define KX_REQUESTER_TEST_PEER_H_

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "fsclient/fake_fileserver.h"
#include "requester/internal.h"
#include "requester/requester.h"
#include "transport/scripted_peer.h"

namespace reqtest {

// Little-endian byte strings.
inline std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string U16(uint16_t v) { return U8(v & 0xFF) + U8(v >> 8); }
inline std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
inline std::string Code(int32_t c) { return U32(static_cast<uint32_t>(c)); }
inline std::string Text(const char* s) { return std::string(s, std::strlen(s) + 1); }

// A request: total length, function number, then the given bytes.
inline std::string Request(uint16_t function, const std::string& rest = "") {
  return U32(static_cast<uint32_t>(6 + rest.size())) + U16(function) + rest;
}

// A request's function number, and a little-endian 32-bit field at `off`.
inline uint16_t FunctionOf(const std::string& req) {
  return static_cast<uint16_t>(static_cast<uint8_t>(req[4]) | static_cast<uint8_t>(req[5]) << 8);
}
inline uint32_t U32At(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[off + i]);
  return v;
}

// The reply of a successful attach announcing a maximum transfer size.
inline std::string AttachReply(uint32_t max_transfer = 8192) {
  return Code(0) + U32(max_transfer);
}

constexpr uint8_t kKey[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
inline std::string KeyReply() {
  return Code(0) + std::string(reinterpret_cast<const char*>(kKey), 8);
}

// A length-prefixed password.
inline std::string Password(const std::string& text) {
  return U16(static_cast<uint16_t>(text.size())) + text;
}
inline const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Every test starts with empty tables, a fixed clock, a scripted KVRQ and a
// file server whose bindery names the KVRQ of server "SERVER".
class RequesterTest : public ::testing::Test {
 public:
  static constexpr uint32_t kClock = 0x5F5E1000;

  void SetUp() override {
    ASSERT_TRUE(peer_.Start());
    Reset();
  }
  // Empty requester tables and a fresh file server (the peer stays).
  void Reset() {
    requester::ResetForTesting();
    requester::Initialise();
    requester::GetServices().clock = [] { return kClock; };
    fs_ = fsclient::FakeFileServer();
    uint8_t addr[12];
    peer_.Address(addr);
    fs_.AddObject("SERVER", 0x023F, "NET_ADDRESS", addr, 10);
  }
  void TearDown() override {
    requester::ResetForTesting();
    transport::SetTransferLimitForTesting(0);
    transport::TakeSendTrace();
  }

  // Opens "SERVER.TSA" with a scripted attach; returns the handle.
  uint32_t Open(uint32_t max_transfer = 8192) {
    peer_.Queue(AttachReply(max_transfer));
    uint32_t h = 0;
    EXPECT_EQ(requester::OpenServiceConnection("SERVER.TSA", &h), 0);
    return h;
  }
  // Opens and logs in with scripted replies; returns the handle.
  uint32_t OpenLoggedIn(uint32_t max_transfer = 8192) {
    uint32_t h = Open(max_transfer);
    peer_.Queue(KeyReply());
    peer_.Queue(Code(0));
    std::string pw = Password("secret");
    EXPECT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), 0);
    return h;
  }
  // Requests the peer has seen, from `from` on, as byte strings.
  std::vector<std::string> Seen(size_t from = 0) {
    std::vector<std::string> out;
    auto all = peer_.Requests();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].bytes);
    return out;
  }

  transport::ScriptedPeer peer_;
  fsclient::FakeFileServer fs_;
  fsclient::FakeFileServerScope fs_scope_{&fs_};
};

}  // namespace reqtest

#endif  // KX_REQUESTER_TEST_PEER_H_
