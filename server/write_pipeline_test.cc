// Requests sent back to back behind writes: a connection's writes run on a
// stage of their own while the requests after them are received, and every
// answer must still be the one a request-by-request server gives, in order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "server/host_testing.h"
#include "server/test_client.h"
#include "server/test_server.h"
#include "tests/support/tempdir.h"

namespace server {
namespace {

// Larger than a TLS record and the receive buffer, so a request spans
// several of each and the next one is often half there.
constexpr size_t kPiece = 70 * 1024;
constexpr int kPieces = 6;

std::string Piece(int i) {
  std::string s(kPiece, '\0');
  for (size_t k = 0; k < kPiece; ++k) s[k] = static_cast<char>((k * 13 + i * 101 + k / 977) & 0xFF);
  return s;
}

enum class Kind { kWrite, kRead, kSize, kClose, kMalformedWrite };

struct Step {
  Kind kind;
  int piece = 0;  // kWrite: the piece, written at its place; kRead: how many from the start
  uint16_t code = 0;  // the answer expected
};

class WritePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    ASSERT_EQ(client_.Connect(srv_.port()), 0);
    ASSERT_EQ(client_.LogIn(srv_.user(), srv_.password()), 0);
    ASSERT_EQ(OpenFileCall(client_, "SYS:P.DAT", 0x42, 1, &id_), 0);
  }
  bool Send(const Step& s) {
    fsproto::Writer w;
    w.U32(id_);
    uint16_t op = fsproto::kWrite;
    switch (s.kind) {
      case Kind::kWrite:
        w.U32(static_cast<uint32_t>(s.piece * kPiece));
        w.Bytes(Piece(s.piece).data(), kPiece);
        break;
      case Kind::kRead:
        op = fsproto::kRead;
        w.U32(0);
        w.U32(static_cast<uint32_t>(s.piece * kPiece));
        break;
      case Kind::kSize:
        op = fsproto::kGetFileSize;
        break;
      case Kind::kClose:
        op = fsproto::kClose;
        break;
      case Kind::kMalformedWrite: {  // its bytes are one short of their count
        const std::string bytes = Piece(s.piece);
        w.U32(static_cast<uint32_t>(s.piece * kPiece));
        w.U32(static_cast<uint32_t>(kPiece + 1));
        w.Raw(bytes.data(), kPiece);
        break;
      }
    }
    return fsproto::SendFrame(client_.stream(), op, w.data());
  }
  bool Receive(uint16_t* code, std::string* reply) {
    return fsproto::ReceiveFrame(client_.stream(), code, reply);
  }
  std::string HostFile() const { return testsupport::ReadHostFile(srv_.volume_dir() + "/P.DAT"); }

  TestServer srv_;
  TestClient client_{srv_.fingerprint()};
  uint32_t id_ = 0;
};

TEST_F(WritePipelineTest, RequestsBehindWritesGetTheAnswersOfARequestByRequestServer) {
  const uint16_t kIo = dos::kGeneralFailure, kGone = dos::kInvalidHandle;
  const uint16_t kLost = fsproto::kFsConnectionLost;  // no answer: the connection ended
  struct Case {
    const char* what;
    int failing_write;  // the host write (from 1) that fails with EIO; 0: none
    std::vector<Step> steps;
  } const cases[] = {
      {"a read and the size see the writes before them",
       0,
       {{Kind::kWrite, 0}, {Kind::kWrite, 1}, {Kind::kWrite, 2}, {Kind::kRead, 3},
        {Kind::kWrite, 3}, {Kind::kSize, 4}}},
      {"a failed host write answers only itself",
       2,
       {{Kind::kWrite, 0}, {Kind::kWrite, 1, kIo}, {Kind::kWrite, 2}, {Kind::kWrite, 3},
        {Kind::kRead, 4}}},
      {"a close comes after the writes before it, and before the ones after it",
       0,
       {{Kind::kWrite, 0}, {Kind::kWrite, 1}, {Kind::kWrite, 2}, {Kind::kClose},
        {Kind::kWrite, 3, kGone}, {Kind::kSize, 0, kGone}}},
      {"a malformed write ends the connection after the writes before it",
       0,
       {{Kind::kWrite, 0}, {Kind::kWrite, 1}, {Kind::kMalformedWrite, 2, kLost},
        {Kind::kSize, 0, kLost}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyHost host;
    if (c.failing_write > 0) host.Fail(FaultyHost::kPwrite, EIO, c.failing_write);
    if (!HostFile().empty()) {
      ASSERT_EQ(client_.Connect(srv_.port()), 0);
      ASSERT_EQ(client_.LogIn(srv_.user(), srv_.password()), 0);
      ASSERT_EQ(OpenFileCall(client_, "SYS:P.DAT", 0x42, 1, &id_), 0);  // truncated
    }
    // All of them go out before the first answer is read (a request behind
    // the end of the connection may find it closed already).
    for (const Step& s : c.steps) {
      const bool sent = Send(s);
      if (s.code != kLost) {
        ASSERT_TRUE(sent);
      }
    }
    std::string file;  // what the file holds after the answers so far
    for (const Step& s : c.steps) {
      uint16_t code = kLost;
      std::string reply;
      if (!Receive(&code, &reply)) code = kLost;
      ASSERT_EQ(code, s.code) << "step " << (&s - c.steps.data());
      if (code != 0) continue;
      fsproto::Reader r(reply);
      if (s.kind == Kind::kWrite) {
        EXPECT_EQ(r.U32(), kPiece);
        const size_t at = s.piece * kPiece;
        if (file.size() < at + kPiece) file.resize(at + kPiece, '\0');
        file.replace(at, kPiece, Piece(s.piece));
        // Answered only once it is on the host.
        EXPECT_EQ(HostFile().substr(at, kPiece), Piece(s.piece));
      } else if (s.kind == Kind::kRead) {
        const uint32_t n = r.U32();
        EXPECT_EQ(std::string(reply, 4), file.substr(0, s.piece * kPiece)) << n;
      } else if (s.kind == Kind::kSize) {
        EXPECT_EQ(r.U32(), file.size());
      }
    }
    EXPECT_EQ(HostFile(), file);
    EXPECT_EQ(host.failed(), c.failing_write > 0 ? 1 : 0);
  }
}

TEST_F(WritePipelineTest, WritesReceivedBeforeThePeerStopsSendingAreAllDoneAndAnswered) {
  for (int i = 0; i < kPieces; ++i) ASSERT_TRUE(Send({Kind::kWrite, i}));
  ASSERT_EQ(shutdown(client_.fd(), SHUT_WR), 0);
  std::string file;
  for (int i = 0; i < kPieces; ++i) {
    uint16_t code = 1;
    std::string reply;
    ASSERT_TRUE(Receive(&code, &reply)) << "answer " << i;
    EXPECT_EQ(code, 0);
    file += Piece(i);
  }
  EXPECT_TRUE(client_.Closed());
  EXPECT_EQ(HostFile(), file);
}

TEST_F(WritePipelineTest, AConnectionDroppedWithWritesInFlightLeavesWholeWritesInOrder) {
  for (int i = 0; i < kPieces; ++i) ASSERT_TRUE(Send({Kind::kWrite, i}));
  client_.Close();  // without a single answer taken
  // The connection's files are closed once its writes are done: the file
  // can then be held alone by another connection.
  TestClient other(srv_.fingerprint());
  ASSERT_EQ(other.Connect(srv_.port()), 0);
  ASSERT_EQ(other.LogIn(srv_.user(), srv_.password()), 0);
  uint32_t id = 0;
  uint16_t code = 1;
  for (int i = 0; i < 500 && (code = OpenFileCall(other, "SYS:P.DAT", 0x10, 0, &id)) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(code, 0) << "the dropped connection still holds the file";
  // What the server took of the stream was written whole and in order.
  const std::string got = HostFile();
  ASSERT_EQ(got.size() % kPiece, 0u);
  std::string want;
  for (size_t i = 0; i < got.size() / kPiece; ++i) want += Piece(static_cast<int>(i));
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace server
