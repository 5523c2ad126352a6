// A scripted peer for tests of the transport's users: a listener on
// 127.0.0.1 (an ephemeral port) that accepts connections with the transport's
// hello, reads length-framed requests (a 32-bit little-endian total length
// first, as the requester wire protocol frames them) and answers each with
// the next scripted reply. Every request is recorded with the number of the
// connection it came on, for the test to check byte by byte.
//
// The peer runs on its own thread; all public members may be called from the
// test's thread. With no scripted reply left (and no handler) the peer closes
// the connection that asked, so a client never waits for an answer that will
// not come.
#ifndef KX_TRANSPORT_SCRIPTED_PEER_H_
#define KX_TRANSPORT_SCRIPTED_PEER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/transport.h"

namespace transport {

class ScriptedPeer {
 public:
  struct Request {
    int connection = 0;  // 0-based, in the order connections were accepted
    std::string bytes;   // the whole request, length field included
  };
  struct Reply {
    std::string bytes;
    bool close_after = false;  // drop the connection once the bytes are sent
  };
  // Answers a request when no scripted reply is queued; nullptr: close.
  using Handler = std::function<Reply(const Request&)>;

  // Accepts hellos for `socket_number` only; others are refused.
  explicit ScriptedPeer(uint16_t socket_number = 0x7C90);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Listens and starts the thread; false when no port could be had.
  bool Start();
  uint16_t port() const { return port_; }
  // The 12-byte transport address of this peer (its socket number included).
  void Address(uint8_t out[kTransportAddressSize]) const;

  void Queue(std::string bytes, bool close_after = false);
  void SetHandler(Handler handler);
  std::vector<Request> Requests();
  int ConnectionsAccepted();
  int HellosRefused();
  // Waits until at least n requests arrived (or timeout_ms passed).
  bool WaitForRequests(size_t n, int timeout_ms);

 private:
  struct Conn {
    int fd = -1;
    int number = 0;
    bool greeted = false;
    std::string in;
  };
  void Run();
  bool Serve(Conn* c);  // false: drop the connection
  static bool SendAll(int fd, const std::string& bytes);

  uint16_t socket_number_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Reply> queue_;
  Handler handler_;
  std::vector<Request> requests_;
  int accepted_ = 0;
  int refused_ = 0;
  bool stop_ = false;
};

}  // namespace transport

#endif  // KX_TRANSPORT_SCRIPTED_PEER_H_
