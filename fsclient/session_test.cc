// The client's side of a connection against a scripted peer that plays the
// server: refusals, forged log-ins, malformed replies, silence and drops.
#include "fsclient/session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "fsclient/network_drive.h"
#include "wire/fsproto.h"
#include "fsclient/remote_client.h"
#include "wire/scram.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/loopback.h"

namespace {

using fsproto::Reader;
using fsproto::Writer;

// Answer of a script: kClose drops the connection, kSilent sends nothing.
constexpr int kAnswer = 0, kClose = 1, kSilent = 2;
// The code and payload count only with kAnswer. A default Reply is therefore a success with an
// empty payload.
struct Reply {
  int action = kAnswer;
  uint16_t code = 0;
  std::string payload;
};
using Script = std::function<Reply(uint16_t op, const std::string& payload)>;

// Writes the fields in the order Session::Open reads them: the name, then the connection number,
// which a test below expects to be 5.
Reply HelloAs(const std::string& name) {
  Writer w;
  w.Str(name);
  w.U16(5);
  return {kAnswer, 0, w.data()};
}

// A listener on 127.0.0.1 that takes one connection, answers the connection
// hello with `hello_answer` and every request through the script.
class ScriptedServer {
 public:
  // The socket listens before the thread starts, so port() is valid and a client can connect as
  // soon as the constructor returns. The thread is started in the body, when the mutex and the
  // vectors declared after it already exist.
  explicit ScriptedServer(Script script, char hello_answer = 0)
      : script_(std::move(script)), hello_answer_(hello_answer) {
    listen_fd_ = testsupport::ListenOnLoopback(&port_, 1);
    thread_ = std::thread([this] { Run(); });
  }
  // Wait notices stop_ within about 50 ms. The join must come before the members go, since Run
  // uses them until it returns.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<uint16_t> ops() {
    // The server thread may still be appending, so the caller gets a copy taken under the lock.
    std::lock_guard<std::mutex> lock(mu_);
    return ops_;
  }
  std::vector<std::string> payloads() {
    std::lock_guard<std::mutex> lock(mu_);
    return payloads_;
  }

 private:
  // Polls in slices of 50 ms so that a stop is noticed while nothing arrives. A peer that hangs up
  // also ends the wait with true, and the read that follows finds the end of the stream.
  bool Wait(int fd) {
    while (!stop_) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  // Takes the four bytes of the connection hello, answers with one byte, then handles one frame at
  // a time. The script runs on this thread, so what it captures must outlive the server.
  void Run() {
    if (!Wait(listen_fd_)) return;
    int fd = accept(listen_fd_, nullptr, nullptr);
    char hello[4];
    if (recv(fd, hello, 4, MSG_WAITALL) != 4 || send(fd, &hello_answer_, 1, MSG_NOSIGNAL) != 1) {
      close(fd);
      return;
    }
    bool silent = false;
    while (Wait(fd)) {
      uint16_t op = 0;
      std::string payload;
      if (!fsproto::ReceiveFrame(fd, &op, &payload)) break;
      {
        // Recorded before the answer goes out: once a client holds its reply, the request is
        // already in ops() and payloads(). The lock is released before the script runs.
        std::lock_guard<std::mutex> lock(mu_);
        ops_.push_back(op);
        payloads_.push_back(payload);
      }
      // Silence lasts: after one kSilent the script is not asked again, but later requests are
      // still read and recorded, so a test can count what reached the wire.
      Reply r = silent ? Reply{kSilent, 0, ""} : script_(op, payload);
      if (r.action == kClose) break;
      if (r.action == kSilent) {
        silent = true;
        continue;
      }
      fsproto::SendFrame(fd, r.code, r.payload);
    }
    close(fd);
  }

  Script script_;
  char hello_answer_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  // Set by the test's thread and read by the server's without mu_, so it has to be atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<uint16_t> ops_;
  std::vector<std::string> payloads_;
};

// A log-in exchange as a forger would answer it: begin and proof replies.
Reply LoginBeginReply(size_t salt_size, uint32_t iterations, size_t nonce_size) {
  // The fields go in the order Session::Login reads them. Sizes of 16 and 32 with 1000 iterations
  // pass its checks, so a test can spoil one value at a time.
  Writer w;
  std::string salt(salt_size, 'S'), nonce(nonce_size, 'N');
  w.Bytes(salt.data(), static_cast<uint32_t>(salt.size()));
  w.U32(iterations);
  w.Bytes(nonce.data(), static_cast<uint32_t>(nonce.size()));
  return {kAnswer, 0, w.data()};
}

// The signature's length is the caller's choice. The number after it is the object id, which Login
// keeps only when the signature matches.
Reply ProofReply(const std::string& signature) {
  Writer w;
  w.Bytes(signature.data(), static_cast<uint32_t>(signature.size()));
  w.U32(0x10001);
  return {kAnswer, 0, w.data()};
}

// Captures by value, because the returned script outlives this call's arguments. Ops outside the
// log-in get an empty success.
Script Forger(Reply begin, Reply proof) {
  return [=](uint16_t op, const std::string&) {
    if (op == fsproto::kHello) return HelloAs("FS1");
    if (op == fsproto::kLoginBegin) return begin;
    if (op == fsproto::kLoginProof) return proof;
    return Reply{kAnswer, 0, ""};
  };
}

// The signature has the right length, 32 bytes, and only its content is wrong. It therefore passes
// the decoding checks and fails in the comparison with the expected one, which gives
// kFsServerNotProven and not kFsConnectionLost.
TEST(Session, ServerThatCannotSignIsRefusedAndDropped) {
  ScriptedServer peer(Forger(LoginBeginReply(16, 1000, 32), ProofReply(std::string(32, '\x42'))));
  fsclient::Session s;
  std::string error;
  ASSERT_TRUE(s.Open("127.0.0.1", peer.port(), tls::ClientPolicy{}, &error)) << error;
  EXPECT_EQ(s.server_name(), "FS1");
  EXPECT_EQ(s.server_connection(), 5);
  EXPECT_EQ(s.Login("operator", "the password"), fsclient::kFsServerNotProven);
  EXPECT_FALSE(s.logged_in());
  EXPECT_FALSE(s.connected());
  std::string reply;
  EXPECT_EQ(s.Call(fsproto::kGetConnectionInfo, "", &reply), fsproto::kFsConnectionLost);

  // The user went upper-cased with a 32-byte nonce; the proof is 32 bytes
  // and is not the password.
  std::vector<std::string> sent = peer.payloads();
  // Hello, log-in begin and proof. The call made after the drop added nothing.
  ASSERT_EQ(sent.size(), 3u);
  Reader begin(sent[1]);
  EXPECT_EQ(begin.Str(), "OPERATOR");
  EXPECT_EQ(begin.Bytes().size(), 32u);
  EXPECT_TRUE(begin.Done());
  Reader proof(sent[2]);
  const std::string p = proof.Bytes();
  EXPECT_EQ(p.size(), 32u);
  EXPECT_TRUE(proof.Done());
  EXPECT_EQ(sent[2].find("the password"), std::string::npos);
}

TEST(Session, MalformedLogInRepliesBreakTheConnection) {
  // Each case spoils one value of an otherwise acceptable exchange. The first four fail on the
  // begin reply, before a proof is sent; 1 << 30 iterations, for instance, exceed the limit of 1
  // << 20. The last gets as far as the proof reply, whose signature is 31 bytes long where 32 are
  // needed.
  struct Case {
    const char* what;
    Reply begin, proof;
  } cases[] = {
      {"short salt", LoginBeginReply(8, 1000, 32), ProofReply(std::string(32, 'x'))},
      {"no iterations", LoginBeginReply(16, 0, 32), ProofReply(std::string(32, 'x'))},
      {"endless iterations", LoginBeginReply(16, 1u << 30, 32), ProofReply(std::string(32, 'x'))},
      {"short nonce", LoginBeginReply(16, 1000, 31), ProofReply(std::string(32, 'x'))},
      {"short signature", LoginBeginReply(16, 1000, 32), ProofReply(std::string(31, 'x'))},
  };
  for (const Case& c : cases) {
    ScriptedServer peer(Forger(c.begin, c.proof));
    fsclient::Session s;
    std::string error;
    ASSERT_TRUE(s.Open("127.0.0.1", peer.port(), tls::ClientPolicy{}, &error)) << error;
    EXPECT_EQ(s.Login("OPERATOR", "pw"), fsproto::kFsConnectionLost) << c.what;
    EXPECT_FALSE(s.connected()) << c.what;
  }
}

TEST(Session, RefusedStartsAreReportedForTheOperator) {
  // The script gives the same answer to every request. In "version refused" Open therefore steps
  // down through all its versions before it gives up, and in "malformed hello" the single byte
  // cannot hold both a name and a number.
  struct Case {
    const char* what;
    char hello_answer;
    Reply hello;
    const char* error;
  } cases[] = {
      {"hello refused", 1, HelloAs("FS1"), "does not offer the file service at that address"},
      {"version refused", 0, Reply{kAnswer, fsproto::kFsBadRequest, ""},
       "does not speak this version of the file service"},
      {"malformed hello", 0, Reply{kAnswer, 0, "\x05"},
       "answered the start of the connection with a malformed reply"},
      {"closed at hello", 0, Reply{kClose, 0, ""}, "closed the connection at the start"},
  };
  for (const Case& c : cases) {
    ScriptedServer peer([&](uint16_t, const std::string&) { return c.hello; }, c.hello_answer);
    fsclient::Session s;
    std::string error;
    EXPECT_FALSE(s.Open("127.0.0.1", peer.port(), tls::ClientPolicy{}, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_FALSE(s.connected()) << c.what;
  }
}

TEST(Session, NobodyListeningIsReported) {
  uint16_t port;
  {
    // The server's scope ends at once, which closes its listener and leaves a port number where
    // nobody answers.
    ScriptedServer gone([](uint16_t, const std::string&) { return Reply{}; });
    port = gone.port();
  }
  fsclient::Session s;
  std::string error;
  EXPECT_FALSE(s.Open("127.0.0.1", port, tls::ClientPolicy{}, &error));
  // Only the start is compared, since the rest is the system's own error text. Names under
  // .invalid are reserved never to resolve, so the next case fails at the lookup and the port
  // plays no part.
  EXPECT_EQ(error.rfind("cannot be reached: ", 0), 0u) << error;
  EXPECT_FALSE(s.Open("no-such-host.invalid", 5240, tls::ClientPolicy{}, &error));
  EXPECT_EQ(error, "cannot be found: host no-such-host.invalid is not known");
}

TEST(Session, SilentServerTimesOutAndStaysLost) {
  ScriptedServer peer([](uint16_t op, const std::string&) {
    return op == fsproto::kHello ? HelloAs("FS1") : Reply{kSilent, 0, ""};
  });
  fsclient::Session s;
  std::string error;
  ASSERT_TRUE(s.Open("127.0.0.1", peer.port(), tls::ClientPolicy{}, &error)) << error;
  // Has to follow Open, which sets the reply time-out to 30 seconds as its last step. With that
  // value the bound of 5 seconds below would not hold.
  s.SetReplyTimeoutForTesting(1);
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Call(fsproto::kGetServerDescription, "", &reply), fsproto::kFsConnectionLost);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(s.Call(fsproto::kGetServerDescription, "", &reply), fsproto::kFsConnectionLost);
  EXPECT_EQ(peer.ops().size(), 2u);  // the second call never reached the wire
}

TEST(Session, RefusalThatCarriesAPayloadIsNotThisProtocol) {
  // The code is non-zero and four bytes come with it. The same code with an empty payload would be
  // returned to the caller as it is, and the session would stay connected.
  ScriptedServer peer([](uint16_t op, const std::string&) {
    return op == fsproto::kHello ? HelloAs("FS1") : Reply{kAnswer, 0x899C, "junk"};
  });
  fsclient::Session s;
  std::string error;
  ASSERT_TRUE(s.Open("127.0.0.1", peer.port(), tls::ClientPolicy{}, &error)) << error;
  std::string reply;
  EXPECT_EQ(s.Call(fsproto::kGetServerDescription, "", &reply), fsproto::kFsConnectionLost);
  EXPECT_FALSE(s.connected());
}

// --- the client's connection table over a broken connection -----------------

TEST(RemoteClient, ServerAnsweringUnderAnotherNameIsRefused) {
  // The Hello itself is well formed and accepted by the session; it is the client that compares
  // the name with the one asked for. The refused session must not stay in the table.
  ScriptedServer peer([](uint16_t, const std::string&) { return HelloAs("OTHER"); });
  fsclient::RemoteFileServerClient client;
  std::string error;
  EXPECT_FALSE(client.Connect(1, "FS1", "127.0.0.1", peer.port(), tls::ClientPolicy{}, &error));
  EXPECT_EQ(error, "answers as server OTHER");
  EXPECT_EQ(client.SessionOf(1), nullptr);
}

TEST(RemoteClient, EveryOperationOfADroppedConnectionReportsItLost) {
  ScriptedServer peer([](uint16_t op, const std::string&) {
    return op == fsproto::kHello ? HelloAs("FS1") : Reply{kClose, 0, ""};
  });
  fsclient::RemoteFileServerClient client;
  std::string error;
  ASSERT_TRUE(client.Connect(1, "FS1", "127.0.0.1", peer.port(), tls::ClientPolicy{}, &error)) << error;
  fsproto::ServerDescription description;
  fsproto::ConnectionInfo info;
  uint32_t id = 0;
  fsproto::BinderyObject object;
  fsproto::PropertyValue value;
  uint16_t handle = 0, file_sequence = 0xFFFF;
  uint32_t sequence = 0xFFFFFFFF;
  fsproto::EntryInfo entry;
  fsproto::FileInfo file;
  // The order matters only for the first entry, which is the one that reaches the peer and finds
  // the connection dropped. The lambdas capture by reference, so the scan positions can be
  // examined after the loop.
  const std::vector<std::pair<const char*, std::function<uint16_t()>>> ops = {
      {"GetServerDescription", [&] { return client.GetServerDescription(1, &description); }},
      {"GetConnectionInfo", [&] { return client.GetConnectionInfo(1, 120, &info); }},
      {"ScanBinderyObject", [&] { return client.ScanBinderyObject(1, "*", 0x023F, &id, &object); }},
      {"ReadPropertyValue",
       [&] { return client.ReadPropertyValue(1, "FS1", 0x023F, "NET_ADDRESS", 1, &value); }},
      {"AllocateDirHandle", [&] { return client.AllocateDirHandle(1, 0, "SYS:", &handle); }},
      {"ReleaseDirHandle", [&] { return client.ReleaseDirHandle(1, 1); }},
      {"ScanEntry", [&] { return client.ScanEntry(1, 1, 0x16, &sequence, "*", &entry); }},
      {"SetEntryInfo", [&] { return client.SetEntryInfo(1, 1, 0x16, 1, 2, entry); }},
      {"ScanFileInfo", [&] { return client.ScanFileInfo(1, 1, "*", 6, &file_sequence, &file); }},
      {"SetFileInfo", [&] { return client.SetFileInfo(1, 0, "SYS:F", 6, file); }},
      {"EraseFiles", [&] { return client.EraseFiles(1, 1, "*", 0); }},
      {"DeleteDirectory", [&] { return client.DeleteDirectory(1, 0, "SYS:D"); }},
      {"Logout", [&] { return client.Logout(1); }},
  };
  for (const auto& [name, call] : ops) {
    EXPECT_EQ(call(), fsproto::kFsConnectionLost) << name;
  }
  EXPECT_EQ(peer.ops().size(), 2u);  // Hello, then the one that found it dropped
  // Both positions are passed in and out; a failed scan has to leave them at their starting
  // values.
  EXPECT_EQ(sequence, 0xFFFFFFFFu);
  EXPECT_EQ(file_sequence, 0xFFFF);
  // A number that was never connected is another matter.
  EXPECT_EQ(client.GetServerDescription(2, &description), fsproto::kFsInvalidConnection);
  EXPECT_EQ(client.GetServerDescription(0, &description), fsproto::kFsInvalidConnection);
  // Disconnecting frees the number, so the answer changes from a lost connection to an invalid
  // one.
  client.Disconnect(1);
  EXPECT_EQ(client.GetServerDescription(1, &description), fsproto::kFsInvalidConnection);
}

// --- a network drive's reads over malformed read replies ---------------------

// A read reply is the length, then the bytes: one that does not hold exactly
// what its length says, or more than was asked for, breaks the connection
// and nothing of it reaches the reader's buffer.
TEST(NetworkDriveReads, MalformedReadRepliesBreakTheConnection) {
  // The length and the number of bytes are given separately so that they can disagree.
  auto read_reply = [](uint32_t length, size_t bytes) {
    Writer w;
    w.U32(length);
    return w.data() + std::string(bytes, 'R');
  };
  struct Case {
    const char* what;
    std::string reply;
    bool breaks;
  };
  // The program below asks for 512 bytes, yet the request on the wire is for 65,536. The limit a
  // reply is held to is the larger one, so the "longer than asked" case sends 65,537.
  const uint32_t kAsked = 64 * 1024;  // the DOS handle's first read
  // The bytes of "no length" come to just one, because the string is built up to its first zero; a
  // length needs four.
  const std::vector<Case> cases = {
      {"short at the end", read_reply(10, 10), false},
      {"longer than asked", read_reply(kAsked + 1, kAsked + 1), true},
      {"fewer bytes than its length", read_reply(10, 9), true},
      {"more bytes than its length", read_reply(10, 11), true},
      {"no length", std::string("\x01\x00"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::DosWorkstation ws;
    // Declared before the peer, whose thread counts in it, so it outlives that thread.
    int reads = 0;
    ScriptedServer peer([&](uint16_t op, const std::string&) {
      if (op == fsproto::kHello) return HelloAs("FS1");
      Writer w;
      if (op == fsproto::kOpen) {
        w.U32(7);   // file id
        w.U32(10);  // size
      }
      if (op == fsproto::kRead) {  // the end of the file after the first
        // Only the first read gets the reply under test. Later ones report zero bytes, so the good
        // case ends after its 10 bytes and does not deliver them again and again.
        return Reply{kAnswer, 0, reads++ == 0 ? c.reply : read_reply(0, 0)};
      }
      return Reply{kAnswer, 0, w.data()};
    });
    auto session = std::make_shared<fsclient::Session>();
    std::string error;
    ASSERT_TRUE(session->Open("127.0.0.1", peer.port(), tls::ClientPolicy{}, &error)) << error;
    // Drives count from 0 for A, so 5 is the F: of the path opened below.
    dos::MountDrive(5, std::make_unique<fsclient::NetworkDrive>(session, 1, "SYS:"));
    int h = -1;
    ASSERT_EQ(dos::Open("F:\\R.DAT", dos::kAccessRead, &h), dos::kOk);
    std::string buf(512, '.');
    // Starts at a value no case produces, so the 10 expected below must have been written by the
    // read. The dots in buf serve the same end: any byte copied from a bad reply would show.
    uint32_t got = 99;
    const uint16_t err = dos::Read(h, buf.data(), 512, &got);
    if (c.breaks) {
      // The program sees a general failure and not the session's own code. The session is closed
      // as well, so later requests on this drive fail without being sent.
      EXPECT_EQ(err, dos::kGeneralFailure);
      EXPECT_FALSE(session->connected());
      EXPECT_EQ(buf, std::string(512, '.'));
    } else {
      ASSERT_EQ(err, dos::kOk);
      EXPECT_EQ(got, 10u);
      EXPECT_EQ(buf.substr(0, 10), std::string(10, 'R'));
      EXPECT_TRUE(session->connected());
    }
    dos::Close(h);
  }
}

}  // namespace
