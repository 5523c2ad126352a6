// tessarad's listener: one TCP listener for every service. A connection
// starts with the transport hello (docs/transport.md): "TX" and the socket
// number high byte first; the server answers 0 and serves the file service
// on kFileServiceSocket and the services added with AddService on theirs,
// and answers 1 and closes for any other socket. Each
// connection runs on its own thread; the shared state is under one mutex.
#ifndef KX_SERVER_SERVER_H_
#define KX_SERVER_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/config.h"
#include "server/file_service.h"
#include "server/kvrq.h"
#include "server/userdb.h"

namespace server {

class Server {
 public:
  Server(Config config, UserDatabase users);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Lines for the server's log (console); set before Start.
  void SetLog(std::function<void(const std::string&)> log);

  // Serves connections whose hello names `socket_number` with `serve`, on
  // the connection's own thread, after the accepting answer byte. `serve`
  // returns when the peer closes or misbehaves; the listener closes the
  // socket (and shuts it down on Stop, which ends a blocked receive). Set
  // before Start. Socket numbers without a service are refused.
  void AddService(uint16_t socket_number, std::function<void(int fd)> serve);

  // The user database and the mutex that guards the shared state, for
  // services that check log-ins.
  const UserDatabase& users() const { return state_.users; }
  std::mutex& state_mutex() { return state_.mu; }

  // Opens the volumes, binds and listens, writes the port file and starts
  // accepting on a background thread. Unless a service was added for the
  // KVRQ's socket, the server's own KVRQ module serves it, over the
  // configured volumes and users. False with *error on failure.
  bool Start(std::string* error);
  // Closes the listener and every connection and waits for their threads.
  void Stop();

  // The bound port (after Start).
  uint16_t port() const { return port_; }

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection* c, uint16_t number);
  void ServeFiles(int fd, uint16_t number);
  uint16_t TakeConnectionNumber();
  void ReapFinished();

  SharedState state_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex conn_mu_;
  std::list<Connection> connections_;
  std::vector<bool> numbers_;  // connection numbers in use (index = number)
  std::map<uint16_t, std::function<void(int fd)>> services_;
  KvrqContext kvrq_;  // the KVRQ module's state (when the server serves it)
  bool started_ = false;
};

// Connections the server serves at once; a further hello is refused.
constexpr size_t kMaxConnections = 250;

}  // namespace server

#endif  // KX_SERVER_SERVER_H_
