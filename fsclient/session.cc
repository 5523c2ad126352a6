/*
 * Carries requests and replies as frames over one stream, pairing them by order alone because a
 * reply names no request. Post queues what should happen to a reply in posted_, and Call first
 * collects everything queued so that the next frame to arrive is its own. Open and Login are
 * sequences of such calls, each decoding a reply fully before keeping anything from it. Failed
 * sends, failed receives and undecodable replies end in Close, which sets fd_ to -1 and answers
 * the requests still waiting; a negative fd_ is how the other methods recognise a lost connection.
 */
#include "fsclient/session.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wire/fsproto.h"
#include "wire/hello.h"
#include "wire/scram.h"

namespace fsclient {
namespace {

// A server asking for more rounds than this is refused: the count is the
// server's to choose, and a forged one must not keep the workstation busy.
constexpr uint32_t kMostIterations = 1u << 20;

// Both limits apply to each blocking socket call. A zero timeval would mean waiting without limit,
// so callers must pass at least 1.
void SetTimeouts(int fd, int seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// Close runs the callbacks of requests still in flight, so whatever they capture must outlive the
// session.
Session::~Session() { Close(); }

bool Session::Open(const std::string& host, uint16_t port, const tls::ClientPolicy& policy,
                   std::string* error) {
  Close();
  wire::Connection c = wire::ConnectService(host, port, fsproto::kFileServiceSocket, policy,
                                            kConnectTimeoutSeconds);
  switch (c.status) {
    case wire::ConnectStatus::kConnected:
      break;
    case wire::ConnectStatus::kHostUnknown:
      *error = "cannot be found: host " + host + " is not known";
      return false;
    case wire::ConnectStatus::kNoSocket:
    case wire::ConnectStatus::kUnreachable:
      *error = std::string("cannot be reached: ") + std::strerror(c.error);
      return false;
    case wire::ConnectStatus::kRefused:
      *error = "does not offer the file service at that address";
      return false;
    case wire::ConnectStatus::kNotTrusted:
      *error = c.why;
      return false;
  }
  fd_ = c.fd;
  stream_ = std::move(c.stream);
  peer_fingerprint_ = stream_->peer_fingerprint();
  SetTimeouts(fd_, kConnectTimeoutSeconds);

  // The newest version first; a server of an earlier one refuses it and
  // keeps the connection open for the next offer.
  std::string reply;
  uint16_t code = fsproto::kFsBadRequest;
  uint16_t version = fsproto::kProtocolVersion;
  // Only kFsBadRequest moves on to the next lower version; any other code ends the loop. If
  // versions 1 to 3 existed, a server of version 1 would see offers 3, 2 and 1, and the stop at
  // the first version keeps the counter from running below it.
  for (;; --version) {
    fsproto::Writer w;
    w.U16(version);
    code = Call(fsproto::kHello, w.data(), &reply);
    if (code != fsproto::kFsBadRequest || version == fsproto::kFirstProtocolVersion) break;
  }
  if (code == fsproto::kFsConnectionLost) {
    *error = "closed the connection at the start";
    return false;
  }
  if (code != 0) {
    Close();
    *error = "does not speak this version of the file service";
    return false;
  }
  fsproto::Reader r(reply);
  std::string name = r.Str();
  uint16_t number = r.U16();
  if (!r.Done()) {
    Close();
    *error = "answered the start of the connection with a malformed reply";
    return false;
  }
  server_name_ = name;
  server_connection_ = number;
  protocol_version_ = version;
  // The start ran under the connect limit; from here on requests get the longer reply limit.
  SetTimeouts(fd_, kDefaultReplyTimeoutSeconds);
  return true;
}

uint16_t Session::Login(std::string_view user, std::string_view password) {
  if (fd_ < 0) return fsproto::kFsConnectionLost;
  std::string name(user);
  for (char& c : name) {
    // Only ASCII letters change ('a', 97, becomes 'A', 65). The result is also what goes into the
    // auth message, so both sides must use this same spelling.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  std::string client_nonce;
  if (!scram::RandomBytes(fsproto::kNonceSize, &client_nonce)) return fsproto::kFsBadRequest;

  fsproto::Writer begin;
  begin.Str(name);
  begin.Bytes(client_nonce.data(), static_cast<uint32_t>(client_nonce.size()));
  std::string reply;
  uint16_t code = Call(fsproto::kLoginBegin, begin.data(), &reply);
  if (code != 0) return code;
  fsproto::Reader r(reply);
  std::string salt = r.Bytes();
  uint32_t iterations = r.U32();
  std::string server_nonce = r.Bytes();
  // Checked before the key derivation below, whose cost grows with the count: 1,048,576 rounds
  // still pass, one more does not.
  if (!r.Done() || salt.size() != fsproto::kSaltSize ||
      server_nonce.size() != fsproto::kNonceSize || iterations == 0 ||
      iterations > kMostIterations) {
    Break();
    return fsproto::kFsConnectionLost;
  }

  const std::string auth = scram::AuthMessage(name, client_nonce, server_nonce, salt, iterations);
  scram::Key proof = scram::ClientProof(password, salt, iterations, auth);
  scram::Key expected = scram::ExpectedServerSignature(password, salt, iterations, auth);
  fsproto::Writer w;
  w.Bytes(proof.data(), static_cast<uint32_t>(proof.size()));
  code = Call(fsproto::kLoginProof, w.data(), &reply);
  if (code != 0) return code;
  fsproto::Reader pr(reply);
  std::string signature = pr.Bytes();
  uint32_t id = pr.U32();
  // The length must be settled before the memcpy below, which takes got.size() bytes whatever the
  // signature holds.
  if (!pr.Done() || signature.size() != fsproto::kProofSize) {
    Break();
    return fsproto::kFsConnectionLost;
  }
  scram::Key got{};
  std::memcpy(got.data(), signature.data(), got.size());
  if (!scram::KeysEqual(got, expected)) {
    // Whatever answers here does not hold the user's verifier: it gets
    // nothing more from this workstation.
    Close();
    return kFsServerNotProven;
  }
  logged_in_ = true;
  user_ = name;
  object_id_ = id;
  return 0;
}

uint16_t Session::Logout() {
  std::string reply;
  uint16_t code = Call(fsproto::kLogout, std::string(), &reply);
  // Any other refusal leaves the user logged in. Close resets only logged_in_, so the name and id
  // are cleared here.
  if (code == 0 || code == fsproto::kFsConnectionLost) {
    logged_in_ = false;
    user_.clear();
    object_id_ = 0;
  }
  return code;
}

uint16_t Session::Call(uint16_t op, const std::string& payload, std::string* reply) {
  return Call(op, payload, reply, nullptr);
}

uint16_t Session::Call(uint16_t op, const std::string& payload, std::string* reply,
                       fsproto::Split* split) {
  // Without this, Receive would take the oldest posted request's reply for this one. Callbacks run
  // here and the connection may break, hence the fd_ test afterwards.
  CollectAll();
  reply->clear();
  if (fd_ < 0) return fsproto::kFsConnectionLost;
  if (!Send(op, payload)) {
    Close();
    return fsproto::kFsConnectionLost;
  }
  return Receive(reply, split);
}

bool Session::Send(uint16_t op, std::string_view head, std::string_view tail) {
  // Counted before sending, so a request whose send fails is counted too. Op 70, for example,
  // lands in slot 63.
  ++requests_[std::min<size_t>(op, kRequestCountSlots - 1)];
  return fsproto::SendFrame(*stream_, op, head, tail);
}

uint16_t Session::Receive(std::string* reply, fsproto::Split* split) {
  uint16_t kind = 0;
  const bool received = fd_ >= 0 && (split != nullptr
                                         ? fsproto::ReceiveFrame(*stream_, &kind, reply, split)
                                         : fsproto::ReceiveFrame(*stream_, &kind, reply));
  if (!received) {
    Close();
    reply->clear();
    return fsproto::kFsConnectionLost;
  }
  if (kind != 0) {
    if (!reply->empty()) {
      // A refusal carries no payload: anything else is not this protocol.
      Close();
      reply->clear();
      return fsproto::kFsConnectionLost;
    }
    return kind;
  }
  return 0;
}

void Session::Post(uint16_t op, const std::string& payload, Done done) {
  Post(op, payload, std::string_view(), std::move(done));
}

void Session::Post(uint16_t op, std::string_view head, std::string_view tail, Done done,
                   fsproto::Split* split) {
  // On failure `done` runs before Post returns, after Close has answered the older requests.
  if (fd_ < 0 || !Send(op, head, tail)) {
    Close();
    std::string none;
    done(fsproto::kFsConnectionLost, &none);
    return;
  }
  posted_.push_back(Posted{std::move(done), split});
}

void Session::CollectOne() {
  if (posted_.empty()) return;
  // The entry leaves the queue before its callback runs, so a callback that posts or calls again
  // does not meet it. If the receive breaks, Close answers the younger requests before this one.
  Posted p = std::move(posted_.front());
  posted_.pop_front();
  const uint16_t code = Receive(&posted_reply_, p.split);
  p.done(code, &posted_reply_);
  if (fd_ < 0) FailPosted();
}

void Session::CollectAll() {
  while (!posted_.empty()) CollectOne();
}

void Session::FailPosted() {
  while (!posted_.empty()) {
    Posted p = std::move(posted_.front());
    posted_.pop_front();
    std::string none;
    p.done(fsproto::kFsConnectionLost, &none);
  }
}

void Session::Close() {
  // The stream works over the descriptor and goes first. fd_ is -1 before FailPosted runs, so a
  // callback that sends again is told at once that the connection is lost. A second Close finds
  // nothing to do.
  stream_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  peer_fingerprint_.clear();
  logged_in_ = false;
  FailPosted();
}

void Session::AdoptForTesting(int fd, const std::string& server_name) {
  // No Hello is exchanged and no time-out is set: the socket keeps its own, and the protocol
  // version stays as it was.
  Close();
  fd_ = fd;
  stream_ = std::make_unique<tls::Stream>(fd);
  server_name_ = server_name;
}

void Session::SetReplyTimeout(int seconds) {
  if (fd_ >= 0) SetTimeouts(fd_, seconds < 1 ? 1 : seconds);
}

}  // namespace fsclient
