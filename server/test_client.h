// A bare client of the file service for the server's own tests: connects
// to a loopback port, sends the transport hello, exchanges frames and logs
// in with the challenge-response of wire/scram.h.
#ifndef KX_SERVER_TEST_CLIENT_H_
#define KX_SERVER_TEST_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "wire/fsproto.h"
#include "wire/scram.h"

namespace server {

class TestClient {
 public:
  TestClient() = default;
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Connects and sends the hello for `socket_number`; returns the answer
  // byte (0 accepted), or -1 when the connection failed.
  int Connect(uint16_t port, uint16_t socket_number = fsproto::kFileServiceSocket) {
    if (!ConnectOnly(port)) return -1;
    char hello[4] = {'T', 'X', static_cast<char>(socket_number >> 8),
                     static_cast<char>(socket_number)};
    if (!SendRaw(std::string(hello, 4))) return -1;
    char answer;
    if (recv(fd_, &answer, 1, MSG_WAITALL) != 1) return -1;
    return static_cast<uint8_t>(answer);
  }
  // The TCP connection without the hello.
  bool ConnectOnly(uint16_t port) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  bool SendRaw(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // One request; returns the reply's code (kFsConnectionLost when the
  // connection ended) with its payload in *reply.
  uint16_t Call(uint16_t op, const std::string& payload, std::string* reply = nullptr) {
    std::string ignored;
    if (reply == nullptr) reply = &ignored;
    uint16_t code;
    if (!fsproto::SendFrame(fd_, op, payload) || !fsproto::ReceiveFrame(fd_, &code, reply))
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
  int fd_ = -1;
};

}  // namespace server

#endif  // KX_SERVER_TEST_CLIENT_H_
