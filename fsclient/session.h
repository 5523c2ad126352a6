// One connection of the workstation to a file server: the TCP connection, the
// connection hello, the protocol Hello and the log-in, then requests and
// their replies (wire/fsproto.h).
//
// A session that breaks (the server closes, a send fails, no reply within the
// receive time-out, a reply that does not decode) is closed for good: every
// later request returns fsproto::kFsConnectionLost at once. Single-threaded.
#ifndef KX_FSCLIENT_SESSION_H_
#define KX_FSCLIENT_SESSION_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tls/tls.h"
#include "wire/fsproto.h"
#include "wire/hello.h"

namespace fsclient {

// Log-in result of a server that accepted the proof but could not show that
// it holds the user's verifier (a server that only pretends to be ours).
constexpr uint16_t kFsServerNotProven = 0x88FC;

class Session {
 public:
  // Seconds a connect, a send and the wait for a reply may take.
  static constexpr int kConnectTimeoutSeconds = wire::kConnectTimeoutSeconds;
  static constexpr int kDefaultReplyTimeoutSeconds = 30;

  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects to host:port, does the TLS handshake and checks the server
  // under `policy`, sends the connection hello for the file service and the
  // protocol Hello. On failure returns false with *error, a phrase for the
  // operator ("cannot be reached: Connection refused", "presents the
  // certificate sha256:..., not the pinned sha256:...").
  bool Open(const std::string& host, uint16_t port, const tls::ClientPolicy& policy,
            std::string* error);

  // Logs in as `user` (upper-cased here) with `password`. 0 on success;
  // fsproto::kFsBadPassword when the server refuses the proof;
  // kFsServerNotProven when the server's signature is wrong (the session is
  // then closed); kFsConnectionLost. The password is not kept.
  uint16_t Login(std::string_view user, std::string_view password);
  uint16_t Logout();

  // Sends one request and waits for its reply: the reply's code, with the
  // payload in *reply (cleared on a non-zero code), or kFsConnectionLost.
  // Every request posted before is answered first.
  uint16_t Call(uint16_t op, const std::string& payload, std::string* reply);
  // The same with the bytes of a successful reply past split->head put
  // straight into split->data when they fit (fsproto::Split).
  uint16_t Call(uint16_t op, const std::string& payload, std::string* reply,
                fsproto::Split* split);

  // Requests in flight: Post sends a request without waiting; its reply
  // (the code, and the payload, which `done` may take) is handed to `done`
  // when it is collected. Replies come in the order the requests went, and
  // are collected by CollectOne, CollectAll and every Call. A broken
  // connection answers every request in flight with kFsConnectionLost.
  using Done = std::function<void(uint16_t code, std::string* reply)>;
  void Post(uint16_t op, const std::string& payload, Done done);
  // The same with a payload of two parts, sent as one (a write's fields,
  // then its bytes from the caller's buffer); and with a split for the
  // reply, which must stay valid until `done` is called: its data may be
  // set at any time before the reply is collected.
  void Post(uint16_t op, std::string_view head, std::string_view tail, Done done,
            fsproto::Split* split = nullptr);
  // Collects the reply of the oldest request in flight (none: nothing).
  void CollectOne();
  void CollectAll();
  size_t in_flight() const { return posted_.size(); }

  // The requests sent so far (Call and Post), by op: requests()[op]. Ops
  // from kRequestCountSlots on are counted in the last slot.
  static constexpr size_t kRequestCountSlots = 64;
  using RequestCounts = std::array<uint64_t, kRequestCountSlots>;
  const RequestCounts& requests() const { return requests_; }

  // Drops the connection (later calls: kFsConnectionLost).
  void Close();

  // Drops the connection as a fault would: for a reply that does not decode.
  void Break() { Close(); }

  bool connected() const { return fd_ >= 0; }
  // The fingerprint of the certificate the server presented ("" on a
  // plain connection).
  const std::string& peer_fingerprint() const { return peer_fingerprint_; }
  bool logged_in() const { return logged_in_; }
  // From the server's Hello reply.
  const std::string& server_name() const { return server_name_; }
  uint16_t server_connection() const { return server_connection_; }
  // The protocol version the server took (fsproto::kProtocolVersion or an
  // earlier one); the ops of later versions are not sent to it.
  uint16_t protocol_version() const { return protocol_version_; }
  // The logged-in user and its object id (empty and 0 before a log-in).
  const std::string& user() const { return user_; }
  uint32_t object_id() const { return object_id_; }

  // Receive time-out of later requests (at least 1 s); a program that must
  // never wait long for a server (the mount) shortens it.
  void SetReplyTimeout(int seconds);
  void SetReplyTimeoutForTesting(int seconds) { SetReplyTimeout(seconds); }
  // Takes over a connected stream socket as if Open had succeeded on it
  // (the fuzz target feeds replies through one). The session owns it.
  void AdoptForTesting(int fd, const std::string& server_name);

 private:
  // Receives one reply: its code, with the payload in *reply (split as
  // `split` says, when given).
  uint16_t Receive(std::string* reply, fsproto::Split* split = nullptr);
  // Answers every request in flight with kFsConnectionLost.
  void FailPosted();

  int fd_ = -1;
  std::unique_ptr<tls::Stream> stream_;  // over fd_ while connected
  std::string peer_fingerprint_;
  bool logged_in_ = false;
  // Sends one request frame, counting it; false when the send failed.
  bool Send(uint16_t op, std::string_view head, std::string_view tail = {});

  struct Posted {
    Done done;
    fsproto::Split* split;
  };
  std::deque<Posted> posted_;
  RequestCounts requests_{};
  std::string posted_reply_;  // the room of the replies collected
  std::string server_name_;
  uint16_t server_connection_ = 0;
  uint16_t protocol_version_ = fsproto::kProtocolVersion;
  std::string user_;
  uint32_t object_id_ = 0;
};

}  // namespace fsclient

#endif  // KX_FSCLIENT_SESSION_H_
