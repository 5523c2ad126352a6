// A bare client of the file service for the server's own tests: connects
// to a loopback port, does the TLS handshake (checking the server's
// certificate against the pin it was made with; no pin: plain TCP, for a
// server with tls = off), sends the transport hello, exchanges frames and
// logs in with the challenge-response of wire/scram.h.
#ifndef KX_SERVER_TEST_CLIENT_H_
#define KX_SERVER_TEST_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "wire/fsproto.h"
#include "wire/hello.h"
#include "wire/scram.h"

namespace server {

class TestClient {
 public:
  explicit TestClient(std::string pin = std::string()) : pin_(std::move(pin)) {}
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Connects and sends the hello for `socket_number`; returns the answer
  // byte (0 accepted), or -1 when the connection failed.
  int Connect(uint16_t port, uint16_t socket_number = fsproto::kFileServiceSocket) {
    if (!ConnectOnly(port)) return -1;
    uint8_t hello[wire::kHelloSize];
    wire::EncodeHello(socket_number, hello);
    if (!SendRaw(std::string(reinterpret_cast<const char*>(hello), sizeof hello))) return -1;
    char answer;
    if (!stream_->ReadAll(&answer, 1)) return -1;
    return static_cast<uint8_t>(answer);
  }
  // Binds the client's end to `address` (host order, a 127.x.y.z) before
  // it connects, to come from another source address.
  void SetSourceAddress(uint32_t address) { source_ = address; }
  // The TCP connection without the hello.
  bool ConnectOnly(uint16_t port) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (source_ != 0) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      b.sin_addr.s_addr = htonl(source_);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) return false;
    }
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    stream_ = std::make_unique<tls::Stream>(fd_);
    if (pin_.empty()) return true;
    tls::ClientPolicy policy;
    policy.mode = tls::ClientPolicy::Mode::kPin;
    policy.fingerprint = pin_;
    std::string error;
    return stream_->Connect(policy, "127.0.0.1", &error);
  }
  void Close() {
    stream_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  tls::Stream& stream() { return *stream_; }

  bool SendRaw(const std::string& bytes) {
    return stream_ && stream_->WriteAll(bytes.data(), bytes.size());
  }
  // True when the server ended the connection (end of stream, or reset).
  bool Closed() {
    char b;
    return stream_ && stream_->ReadSome(&b, 1) <= 0;
  }

  // One request; returns the reply's code (kFsConnectionLost when the
  // connection ended) with its payload in *reply.
  uint16_t Call(uint16_t op, const std::string& payload, std::string* reply = nullptr) {
    std::string ignored;
    if (reply == nullptr) reply = &ignored;
    uint16_t code;
    if (!stream_ || !fsproto::SendFrame(*stream_, op, payload) ||
        !fsproto::ReceiveFrame(*stream_, &code, reply))
      return fsproto::kFsConnectionLost;
    return code;
  }
  uint16_t Call(uint16_t op, const fsproto::Writer& w, std::string* reply = nullptr) {
    return Call(op, w.data(), reply);
  }

  // The whole log-in; returns the code of the proof step (or of the first
  // step when it failed). *signature_ok tells whether the server's
  // signature was the one a genuine server sends.
  uint16_t LogIn(const std::string& user, const std::string& password,
                 bool* signature_ok = nullptr) {
    std::string client_nonce(fsproto::kNonceSize, 'n');
    fsproto::Writer w;
    w.Str(user);
    w.Bytes(client_nonce.data(), static_cast<uint32_t>(client_nonce.size()));
    std::string reply;
    uint16_t code = Call(fsproto::kLoginBegin, w, &reply);
    if (code != 0) return code;
    fsproto::Reader r(reply);
    std::string salt = r.Bytes();
    uint32_t iterations = r.U32();
    std::string server_nonce = r.Bytes();
    std::string auth = scram::AuthMessage(user, client_nonce, server_nonce, salt, iterations);
    scram::Key proof = scram::ClientProof(password, salt, iterations, auth);
    fsproto::Writer p;
    p.Bytes(proof.data(), static_cast<uint32_t>(proof.size()));
    code = Call(fsproto::kLoginProof, p, &reply);
    if (code == 0 && signature_ok != nullptr) {
      fsproto::Reader s(reply);
      std::string sig = s.Bytes();
      scram::Key want = scram::ExpectedServerSignature(password, salt, iterations, auth);
      *signature_ok = sig == std::string(reinterpret_cast<const char*>(want.data()), want.size());
    }
    return code;
  }

 private:
  std::string pin_;
  uint32_t source_ = 0;
  int fd_ = -1;
  std::unique_ptr<tls::Stream> stream_;
};

// Requests the tests and benchmarks make often: one taking a volume path,
// an open (the file id in *id), a close.
inline uint16_t PathCall(TestClient& c, uint16_t op, const std::string& path,
                         std::string* reply = nullptr) {
  fsproto::Writer w;
  w.Str(path);
  return c.Call(op, w, reply);
}

inline uint16_t OpenFileCall(TestClient& c, const std::string& path, uint8_t mode,
                             uint8_t disposition, uint32_t* id) {
  fsproto::Writer w;
  w.Str(path);
  w.U8(mode);
  w.U8(disposition);
  w.U8(0);
  std::string reply;
  const uint16_t code = c.Call(fsproto::kOpen, w, &reply);
  if (code == 0) *id = fsproto::Reader(reply).U32();
  return code;
}

inline uint16_t CloseFileCall(TestClient& c, uint32_t id) {
  fsproto::Writer w;
  w.U32(id);
  return c.Call(fsproto::kClose, w);
}

}  // namespace server

#endif  // KX_SERVER_TEST_CLIENT_H_
