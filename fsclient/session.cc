#include "fsclient/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fsclient/protocol.h"
#include "fsclient/scram.h"

namespace fsclient {
namespace {

// A server asking for more rounds than this is refused: the count is the
// server's to choose, and a forged one must not keep the workstation busy.
constexpr uint32_t kMostIterations = 1u << 20;

void SetTimeouts(int fd, int seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects a socket within the time-out; an errno value (0 on success).
int ConnectWithin(int fd, const struct sockaddr* addr, socklen_t len, int seconds) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int err = 0;
  if (connect(fd, addr, len) != 0) {
    if (errno != EINPROGRESS) return errno;
    struct pollfd p = {fd, POLLOUT, 0};
    int r;
    do {
      r = poll(&p, 1, seconds * 1000);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return ETIMEDOUT;
    if (r < 0) return errno;
    socklen_t elen = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) return errno;
    if (err != 0) return err;
  }
  if (fcntl(fd, F_SETFL, flags) != 0) return errno;
  return 0;
}

}  // namespace

Session::~Session() { Close(); }

bool Session::Open(const std::string& host, uint16_t port, std::string* error) {
  Close();
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0 || found == nullptr) {
    *error = "cannot be found: host " + host + " is not known";
    return false;
  }
  int err = ECONNREFUSED;
  for (struct addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    err = ConnectWithin(fd, a->ai_addr, a->ai_addrlen, kConnectTimeoutSeconds);
    if (err != 0) {
      close(fd);
      continue;
    }
    fd_ = fd;
  }
  freeaddrinfo(found);
  if (fd_ < 0) {
    *error = std::string("cannot be reached: ") + std::strerror(err);
    return false;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetTimeouts(fd_, kConnectTimeoutSeconds);

  const char hello[4] = {'T', 'X', static_cast<char>(fsproto::kFileServiceSocket >> 8),
                         static_cast<char>(fsproto::kFileServiceSocket & 0xFF)};
  char answer = 1;
  ssize_t got = -1;
  if (fsproto::SendAll(fd_, hello, sizeof hello)) {
    do {
      got = recv(fd_, &answer, 1, 0);
    } while (got < 0 && errno == EINTR);
  }
  if (got != 1 || answer != 0) {
    Close();
    *error = "does not offer the file service at that address";
    return false;
  }

  fsproto::Writer w;
  w.U16(fsproto::kProtocolVersion);
  std::string reply;
  uint16_t code = Call(fsproto::kHello, w.data(), &reply);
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
  SetTimeouts(fd_, kDefaultReplyTimeoutSeconds);
  return true;
}

uint16_t Session::Login(std::string_view user, std::string_view password) {
  if (fd_ < 0) return fsproto::kFsConnectionLost;
  std::string name(user);
  for (char& c : name) {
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
  if (code == 0 || code == fsproto::kFsConnectionLost) {
    logged_in_ = false;
    user_.clear();
    object_id_ = 0;
  }
  return code;
}

uint16_t Session::Call(uint16_t op, const std::string& payload, std::string* reply) {
  reply->clear();
  if (fd_ < 0) return fsproto::kFsConnectionLost;
  uint16_t kind = 0;
  if (!fsproto::SendFrame(fd_, op, payload) || !fsproto::ReceiveFrame(fd_, &kind, reply)) {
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

void Session::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  logged_in_ = false;
}

void Session::AdoptForTesting(int fd, const std::string& server_name) {
  Close();
  fd_ = fd;
  server_name_ = server_name;
}

void Session::SetReplyTimeoutForTesting(int seconds) {
  if (fd_ >= 0) SetTimeouts(fd_, seconds);
}

}  // namespace fsclient
