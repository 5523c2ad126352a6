// The KVRQ's request decoding without a socket: what a session answers to
// requests out of order, malformed or not allowed yet, and the framing of a
// connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "server/kvrq.h"
#include "tests/support/tempdir.h"

namespace {

// Low byte first: U16(0xF008) gives the bytes 08 F0. The brace list builds exactly two chars, so a
// zero byte is kept as data.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16));
}
// A reply too short to hold a code gives 1, which matches neither 0 nor the negative codes written
// out in these tests. The casts to uint8_t stop a char above 0x7F from spreading its sign over the
// higher bytes: FF FF FE FF gives 0xFFFEFFFF, which is -65537.
int32_t CodeOf(const std::string& reply) {
  if (reply.size() < 4) return 1;
  return static_cast<int32_t>(static_cast<uint8_t>(reply[0]) | static_cast<uint8_t>(reply[1]) << 8 |
                              static_cast<uint8_t>(reply[2]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(reply[3])) << 24);
}

// A one-name list as a request carries it (capacity 64).
std::string NameList(const std::string& name) {
  // The entry takes 12 bytes besides the name. The second word of the list is the number of bytes
  // after the capacity word, itself included: "SYS:A.TXT" has 9 characters, so the entry is 21
  // bytes and the word is 25.
  std::string entry = U32(0) + U32(0) + std::string(1, '\0') +
                      U16(static_cast<uint16_t>(name.size())) + name + std::string(1, '\0');
  return U16(64) + U16(static_cast<uint16_t>(4 + entry.size())) + std::string("\x01\x00", 2) +
         entry;
}

// gtest builds a new fixture for every test, so a change to context_ stays within one test.
// context_ is declared after dir_ and so is destroyed first, while the directory its volume points
// at still exists.
class KvrqSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(context_.volumes.Add("SYS", dir_.path())); }
  // Also expects the session to keep the connection: a refusal is an ordinary reply, not a drop.
  // Tests that look past the code call Handle themselves.
  int32_t Ask(server::KvrqSession* s, const std::string& request) {
    std::string reply;
    EXPECT_TRUE(s->Handle(request, &reply));
    return CodeOf(reply);
  }
  testsupport::TempDir dir_;
  server::KvrqContext context_;
};

TEST_F(KvrqSessionTest, RequestsBeforeAttachAndLogInAreRefused) {
  server::KvrqSession s(&context_);
  EXPECT_EQ(Ask(&s, U16(0xF004)), -65537);  // not attached
  // The length 4 takes in the literal's NUL, which the attach needs. It succeeds on the session
  // that was just refused, so a request out of order does no lasting harm.
  EXPECT_EQ(Ask(&s, U16(0xF008) + std::string("TSA", 4)), 0);
  // Before the log-in only slots 0, 12, 29, 30, 32 and 33 are served.
  for (uint16_t slot : {1, 2, 3, 6, 7, 10, 11, 16, 23, 26, 27})
    EXPECT_EQ(Ask(&s, U16(slot) + U32(0) + U32(0)), -65537) << slot;
  EXPECT_EQ(Ask(&s, U16(0xF002) + "data"), -65537);
  // Slot 12 may be asked before a log-in, so it gets the answer of an unused slot (-65541, as slot
  // 40 does) and not the log-in refusal -65537.
  EXPECT_EQ(Ask(&s, U16(12)), -65541);
  EXPECT_EQ(Ask(&s, U16(30)), tsa::kTsaNoRedirect);
  // A log-in without a key first is refused: the password is never taken
  // unenciphered.
  std::string login = U16(0) + U16(7) + std::string("TESSARA", 8) + U16(6) +
                      std::string("ADMIN", 6) + U16(6) + "secret";
  // The target's count includes its NUL, 7 letters and one more, as the user's 6 does for "ADMIN".
  // The password carries no NUL.
  login.replace(2, 2, U16(8));
  // The session holds no key here, because the key request at the top was refused before the
  // attach.
  EXPECT_EQ(Ask(&s, login), -65543);
}

TEST_F(KvrqSessionTest, MalformedRequestsGetInvalidParameter) {
  server::KvrqSession s(&context_);
  s.LogInForTesting();
  const std::string absent = U32(0);
  // The expected code also fixes the order of the checks. Handle 5 is not open in either read
  // case, yet 40000 bytes, above the limit of 32768, gets -65538 and not the invalid handle code.
  struct Case {
    const char* what;
    std::string request;
    int32_t code;
  } const cases[] = {
      {"attach without NUL", U16(0xF008) + "TSA", -65538},
      {"attach of another service", U16(0xF008) + std::string("XYZ", 4), -65545},
      {"scan without fields", U16(2), -65538},
      {"scan with an absent resource", U16(2) + U16(0) + absent + absent + absent, -65538},
      {"scan list longer than the request", U16(2) + U16(0) + U16(64) + U16(200) + "\x01", -65538},
      {"scan of a name list whose entry overruns it",
       U16(2) + U16(0) + U16(32) + U16(8) + "\x01\x00" + U32(0) + U16(0) + absent + absent, -65538},
      {"next of an unknown scan", U16(3) + U32(99) + U16(0), tsa::kTsaInvalidSequence},
      {"open of an unknown scan", U16(6) + U32(99) + U32(1), tsa::kTsaInvalidSequence},
      {"read of an unknown handle", U16(10) + U32(5) + U32(10), tsa::kTsaInvalidHandle},
      {"read of more than the transfer size", U16(10) + U32(5) + U32(40000), -65538},
      {"write without its data", U16(11) + U32(5) + U32(3), -65538},
      {"release without a read", U16(0xF003), -65538},
      {"parse without NUL", U16(23) + U32(0) + "SYS:A", -65538},
      {"parse in another name space", U16(23) + U32(4) + std::string("A", 2),
       tsa::kTsaNameSpaceUnsupported},
      {"text of a code the TSA does not know", U16(16) + U32(0x12345678), -65553},
      {"close of an unknown handle", U16(27) + U32(42), tsa::kTsaInvalidHandle},
      {"restore open of a name outside the volumes",
       U16(7) + U32(0x81) + U32(0) + NameList("VOL9:\\A"), tsa::kTsaPathNotFound},
      {"restore open of a parent that is not open", U16(7) + U32(0x81) + U32(3) + NameList("A"),
       tsa::kTsaInvalidHandle},
      {"an unused slot", U16(40), -65541},
      {"a function beyond the slots", U16(0x1234), -65541},
  };
  // One session takes all the cases in turn, so a malformed request must also leave it fit to
  // answer the next.
  for (const Case& c : cases) EXPECT_EQ(Ask(&s, c.request), c.code) << c.what;
}

TEST_F(KvrqSessionTest, VersionTwoIsServedOnlyToAConnectionThatTookIt) {
  // No scan 99 was begun and no handle 5 opened, so these well-formed requests show whether
  // version 2 is served without needing a data set.
  const std::string backup = U16(0xF00B) + U32(99) + U16(0) + U32(1) + U32(30000) + U32(0) + U16(4);
  const std::string read_steps = U16(0xF00C) + U32(5) + U32(30000) + U32(2);
  struct Case {
    const char* what;
    uint32_t served;         // the newest version the KVRQ serves
    uint32_t asked;          // 0: not asked
    int32_t version_code;    // the version request's answer
    uint32_t taken;          // the version it gives, when it answers 0
    int32_t backup_code;     // what a backup of several then gets
  } const cases[] = {
      {"not asked", 2, 0, 0, 0, -65541},
      {"asked for 2", 2, 2, 0, 2, 0},
      {"asked for a later one", 2, 7, 0, 2, 0},
      {"asked for 1", 2, 1, 0, 1, -65541},
      {"asked for the largest number", 2, 0xFFFFFFFF, 0, 2, 0},
      {"a KVRQ of version 1", 1, 2, -65541, 0, -65541},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context_.protocol_version = c.served;
    // The version taken belongs to the session and starts at 1, so a new session keeps one case
    // from affecting the next.
    server::KvrqSession s(&context_);
    s.LogInForTesting();
    if (c.asked != 0) {
      std::string reply;
      ASSERT_TRUE(s.Handle(U16(0xF00A) + U32(c.asked), &reply));
      EXPECT_EQ(CodeOf(reply), c.version_code);
      if (c.version_code == 0) {
        // The version given is the smaller of the one asked for and the one served: 7 against 2
        // gives 2, and 1 against 2 gives 1.
        EXPECT_EQ(reply, U32(0) + U32(c.taken));
      }
    }
    EXPECT_EQ(Ask(&s, backup), c.backup_code);
    // A read of several steps of a handle that is not open ends at its
    // first step, with nothing read.
    std::string reply;
    ASSERT_TRUE(s.Handle(read_steps, &reply));
    // The request itself succeeds with 0; the failure of the step follows as a second code, then a
    // zero count of data. Without version 2 the reply is the bare refusal code.
    const std::string not_open = U32(0) + U32(static_cast<uint32_t>(tsa::kTsaInvalidHandle)) + U32(0);
    EXPECT_EQ(reply, c.backup_code == 0 ? not_open : U32(static_cast<uint32_t>(c.backup_code)));
  }
  // The last case left the context at version 1, under which the version request itself would be
  // refused with -65541.
  context_.protocol_version = 2;
  server::KvrqSession s(&context_);
  s.LogInForTesting();
  EXPECT_EQ(Ask(&s, U16(0xF00A) + U32(0)), -65538);
  // Version 2 must be taken before the loop below, or its requests would get -65541 before their
  // fields mattered.
  EXPECT_EQ(Ask(&s, U16(0xF00A) + U32(2)), 0);
  for (const std::string& bad :
       {U16(0xF00B) + U32(99), U16(0xF00B) + U32(99) + U16(0) + U32(1) + U32(0) + U32(0) + U16(4),
        U16(0xF00B) + U32(99) + U16(0) + U32(1) + U32(30000) + U32(0) + U16(0),
        U16(0xF00C) + U32(5) + U32(40000) + U32(1), U16(0xF00C) + U32(5) + U32(100) + U32(0),
        U16(0xF00C) + U32(5) + U32(100) + U32(65)})
    EXPECT_EQ(Ask(&s, bad), -65538);
  // A backup of a scan that is not there: the open and the scan step each
  // give the single request's answer, and the reply ends there.
  std::string reply;
  ASSERT_TRUE(s.Handle(backup, &reply));
  const std::string invalid = U32(static_cast<uint32_t>(tsa::kTsaInvalidSequence));
  EXPECT_EQ(reply, U32(0) + U16(1) + invalid + invalid);
}

TEST_F(KvrqSessionTest, WriteCountMustMatchItsData) {
  server::KvrqSession s(&context_);
  s.LogInForTesting();
  const std::string list = NameList("SYS:A.TXT");
  std::string reply;
  ASSERT_TRUE(s.Handle(U16(7) + U32(0x81) + U32(0) + list, &reply));
  ASSERT_EQ(CodeOf(reply), 0);
  // Takes the low byte of the handle that follows the code, which is enough while the handle is
  // below 256.
  const uint32_t handle = static_cast<uint8_t>(reply[4]);
  EXPECT_EQ(Ask(&s, U16(0xF002) + "abc"), 0);
  // A write comes in two requests: 0xF002 leaves the data with the session, then slot 11 names the
  // handle and the count. Here 3 bytes wait and 4 are claimed.
  EXPECT_EQ(Ask(&s, U16(11) + U32(handle) + U32(4)), -65538);
  // The data is gone with the refused step.
  EXPECT_EQ(Ask(&s, U16(11) + U32(handle) + U32(3)), -65538);
}

TEST_F(KvrqSessionTest, ConnectionEndsOnARequestThatCannotBeFramed) {
  // The length counts its own 4 bytes, and a function number needs 2 more, so 6 is the least that
  // can be framed; 5 falls one short. The last value, 33281, is above the limits both before and
  // after a log-in.
  for (uint32_t length : {0u, 5u, server::kKvrqMaxRequest + 1}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread serve([&] {
      tls::Stream stream(fds[1]);
      server::ServeKvrqConnection(stream, context_);
    });
    const std::string frame = U32(length) + U16(0xF008) + std::string("TSA", 4);
    ASSERT_EQ(write(fds[0], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // The context sets no time-outs, so a server that waited for more bytes would hang here.
    serve.join();  // returns without an answer
    char c;
    // ServeKvrqConnection leaves the socket open. Without this the read below would block instead
    // of returning 0, which shows that no byte was sent.
    shutdown(fds[1], SHUT_RDWR);
    EXPECT_EQ(read(fds[0], &c, 1), 0) << length;
    close(fds[0]);
    close(fds[1]);
  }
}

TEST_F(KvrqSessionTest, RequestsSentBackToBackAreAnsweredInOrder) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread serve([&] {
    tls::Stream stream(fds[1]);
    server::ServeKvrqConnection(stream, context_);
  });
  // The length word includes itself: the 6-byte attach request is framed with 10.
  auto frame = [](const std::string& request) {
    return U32(static_cast<uint32_t>(4 + request.size())) + request;
  };
  // A refusal between answers, and one at the end, in one write.
  const std::string batch = frame(U16(0xF008) + std::string("TSA", 4)) + frame(U16(1)) +
                            frame(U16(30)) + frame(U16(0xF004)) + frame(U16(0xF003));
  ASSERT_EQ(write(fds[0], batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
  shutdown(fds[0], SHUT_WR);
  // Joining before reading works because the replies, 32 bytes in all, fit in the socket's buffer
  // and the server never waits for a reader.
  serve.join();  // the end of the requests ends the connection
  shutdown(fds[1], SHUT_RDWR);
  std::string replies;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) replies.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  close(fds[1]);
  // Stops the test on a wrong total, since the fixed offsets below rest on these sizes: a refusal
  // is 4 bytes, the attach adds 4 and the key adds 8, so the replies start at 0, 8, 12, 16 and 28.
  ASSERT_EQ(replies.size(), 8u + 4 + 4 + 12 + 4);
  EXPECT_EQ(replies.substr(0, 8), U32(0) + U32(server::kKvrqMaxTransfer));  // attach
  EXPECT_EQ(CodeOf(replies.substr(8)), -65537);                           // log-out before log-in
  EXPECT_EQ(CodeOf(replies.substr(12)), tsa::kTsaNoRedirect);              // redirect
  EXPECT_EQ(CodeOf(replies.substr(16)), 0);                                // the key, 8 bytes
  EXPECT_EQ(CodeOf(replies.substr(28)), -65538);                           // nothing read to release
}

}  // namespace
