// A fixture for the server's protocol tests: a TestServer, a logged-in
// TestClient, and one helper per request that encodes its fields.
#ifndef KX_SERVER_SESSION_TESTING_H_
#define KX_SERVER_SESSION_TESTING_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/test_client.h"
#include "server/test_server.h"
#include "tests/support/tempdir.h"
#include "wire/fsproto.h"

namespace server {

// Starts a server and brings one client to the logged-in state before each test, then offers
// helpers that write a request's fields in order, call the server and return its code. Zero means
// success, and decoded results are stored in that case alone, so a test must check the code before
// using them. Some helpers accept another TestClient, for tests with more than one connection; the
// test has to connect that client and log it in itself. Without one they use client_.
class SessionTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the helpers can count on a logged-in
  // client_.
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    ASSERT_EQ(client_.Connect(srv_.port()), 0);
    // The newest protocol version, as the workstation's client offers first.
    fsproto::Writer hello;
    hello.U16(fsproto::kProtocolVersion);
    ASSERT_EQ(client_.Call(fsproto::kHello, hello), 0);
    ASSERT_EQ(client_.LogIn(srv_.user(), srv_.password()), 0);
  }

  std::string Host(const std::string& rel) const { return srv_.volume_dir() + "/" + rel; }

  uint16_t Alloc(const std::string& path, uint16_t* handle, uint16_t base = 0,
                 TestClient* c = nullptr) {
    fsproto::Writer w;
    w.U16(base);
    w.Str(path);
    std::string reply;
    uint16_t code = (c ? c : &client_)->Call(fsproto::kAllocateDirHandle, w, &reply);
    if (code == 0) *handle = fsproto::Reader(reply).U16();
    return code;
  }
  // seq is both input and output: a hit replaces it with the entry's scan_sequence, so calling
  // again with the same variable moves the scan on.
  uint16_t ScanEntry(uint16_t h, uint16_t search, uint32_t* seq, const std::string& pattern,
                     fsproto::EntryInfo* e) {
    fsproto::Writer w;
    w.U16(h);
    w.U16(search);
    w.U32(*seq);
    w.Str(pattern);
    std::string reply;
    uint16_t code = client_.Call(fsproto::kScanEntry, w, &reply);
    if (code == 0) {
      fsproto::Reader r(reply);
      EXPECT_TRUE(fsproto::DecodeEntry(&r, e));
      *seq = e->scan_sequence;
    }
    return code;
  }
  // Names ScanEntry finds from the start.
  std::vector<std::string> ScanAll(uint16_t h, uint16_t search, const std::string& pattern) {
    std::vector<std::string> out;
    // ScanEntry overwrites this starting value after each hit. The loop ends at the first nonzero
    // code or at 1000 names, so a scan that never finishes cannot hang the test.
    uint32_t seq = 0xFFFFFFFF;
    fsproto::EntryInfo e;
    while (ScanEntry(h, search, &seq, pattern, &e) == 0 && out.size() < 1000) out.push_back(e.name);
    return out;
  }
  // The whole entry is encoded whatever mask holds. Note that search takes one byte here but two
  // in ScanEntry.
  uint16_t SetEntryInfo(uint16_t h, uint8_t search, uint32_t seq, uint32_t mask,
                        const fsproto::EntryInfo& e) {
    fsproto::Writer w;
    w.U16(h);
    w.U8(search);
    w.U32(seq);
    w.U32(mask);
    fsproto::EncodeEntry(e, &w);
    return client_.Call(fsproto::kSetEntryInfo, w);
  }
  uint16_t Open(const std::string& path, uint8_t mode, uint8_t disposition, uint32_t* id,
                TestClient* c = nullptr, uint8_t attributes = 0, uint32_t* size = nullptr) {
    fsproto::Writer w;
    w.Str(path);
    w.U8(mode);
    w.U8(disposition);
    w.U8(attributes);
    std::string reply;
    uint16_t code = (c ? c : &client_)->Call(fsproto::kOpen, w, &reply);
    if (code == 0) {
      fsproto::Reader r(reply);
      *id = r.U32();
      // The reply carries the id and then the size, so the id has to be read first, even when the
      // caller wants no size.
      uint32_t s = r.U32();
      if (size) *size = s;
    }
    return code;
  }
  uint16_t FileOp(uint16_t op, uint32_t id, TestClient* c = nullptr, std::string* reply = nullptr) {
    fsproto::Writer w;
    w.U32(id);
    return (c ? c : &client_)->Call(op, w, reply);
  }
  uint16_t Write(uint32_t id, uint32_t offset, const std::string& data, uint32_t* written) {
    fsproto::Writer w;
    w.U32(id);
    w.U32(offset);
    w.Bytes(data.data(), static_cast<uint32_t>(data.size()));
    std::string reply;
    uint16_t code = client_.Call(fsproto::kWrite, w, &reply);
    // The count comes from the server's reply and not from data.size().
    if (code == 0) *written = fsproto::Reader(reply).U32();
    return code;
  }
  uint16_t Read(uint32_t id, uint32_t offset, uint32_t count, std::string* data,
                TestClient* c = nullptr) {
    fsproto::Writer w;
    w.U32(id);
    w.U32(offset);
    w.U32(count);
    std::string reply;
    uint16_t code = (c ? c : &client_)->Call(fsproto::kRead, w, &reply);
    if (code == 0) *data = fsproto::Reader(reply).Bytes();
    return code;
  }
  uint16_t PathOp(uint16_t op, const std::string& path, std::string* reply = nullptr) {
    fsproto::Writer w;
    w.Str(path);
    return client_.Call(op, w, reply);
  }
  uint16_t GetEntry(const std::string& path, fsproto::WireDirEntry* e) {
    std::string reply;
    uint16_t code = PathOp(fsproto::kGetEntry, path, &reply);
    if (code == 0) {
      fsproto::Reader r(reply);
      // A reply that does not decode is recorded as a failure, but the zero code is still returned
      // and the test goes on.
      EXPECT_TRUE(fsproto::DecodeDirEntry(&r, e));
    }
    return code;
  }
  uint16_t SetAttributes(const std::string& path, uint8_t attributes) {
    fsproto::Writer w;
    w.Str(path);
    w.U8(attributes);
    return client_.Call(fsproto::kSetAttributes, w);
  }

  // Must stay ahead of client_, whose initializer asks the server for its fingerprint; members are
  // built in the order they are declared.
  TestServer srv_;
  TestClient client_{srv_.fingerprint()};
};

}  // namespace server

#endif  // KX_SERVER_SESSION_TESTING_H_
