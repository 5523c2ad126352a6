// tessarad's listener: one TCP listener for every service. A connection
// is TLS 1.3 from its first byte (unless the configuration says tls = off),
// and inside it starts with the transport hello (docs/transport.md): "TX"
// and the socket number high byte first; the server answers 0 and serves
// the file service on kFileServiceSocket and the services added with
// AddService on theirs, and answers 1 and closes for any other socket.
//
// A new connection waits without a thread until its first byte comes (at
// most the hello time-out; when too many wait, the oldest is closed). Then
// it is served by a pool of worker threads, one worker per connection and
// at most Config::max_connections of both: a connection past the limit is
// closed before any thread is started for it, and a worker that cannot be
// started refuses its connection and leaves the server serving. Idle
// workers wait for the next connection.
#ifndef KX_SERVER_SERVER_H_
#define KX_SERVER_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/file_service.h"
#include "server/kvrq.h"
#include "server/throttle.h"
#include "server/userdb.h"
#include "tls/tls.h"

namespace server {

// The connection counters of a running server (for tests and the soak).
struct ServerCounters {
  size_t connections = 0;      // being served now (after the accept)
  size_t workers = 0;          // worker threads in existence
  uint64_t accepted = 0;       // connections taken into service
  uint64_t refused_full = 0;   // closed at the accept: the limit was reached
  uint64_t worker_failures = 0;  // closed because no worker could be started
  uint64_t accept_errors = 0;  // accept calls that failed (each backs off)
  uint64_t timed_out = 0;      // connections ended by a time-out
  uint64_t evicted = 0;        // silent new connections closed to make room
};

class Server {
 public:
  Server(Config config, UserDatabase users);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Lines for the server's log (console); set before Start.
  void SetLog(std::function<void(const std::string&)> log);

  // Serves connections whose hello names `socket_number` with `serve`, on
  // the connection's worker, after the accepting answer byte. `serve`
  // returns when the peer closes or misbehaves; the listener closes the
  // socket (and shuts it down on Stop, which ends a blocked receive). Set
  // before Start. Socket numbers without a service are refused.
  void AddService(uint16_t socket_number, std::function<void(tls::Stream& stream)> serve);

  // Tests: replaces the log of a running server.
  void SetLogForTesting(std::function<void(const std::string&)> log);

  // Tests: the newest protocol version the file service speaks (set before
  // Start), to stand for a server of an earlier version.
  void SetProtocolVersionForTesting(uint16_t version) { state_.newest_version = version; }

  // Tests: called before each worker thread is started; false makes the
  // start fail as when the system has no thread to give.
  void SetWorkerStartHookForTesting(std::function<bool()> hook);

  // The user database and the mutex that guards the shared state, for
  // services that check log-ins.
  const UserDatabase& users() const { return state_.users; }
  std::mutex& state_mutex() { return state_.mu; }
  LoginThrottle& throttle() { return state_.throttle; }

  // Opens the volumes, loads the TLS identity (unless tls = off), binds and
  // listens, writes the port file and starts accepting on a background
  // thread. Unless a service was added for the KVRQ's socket, the server's
  // own KVRQ module serves it, over the configured volumes and users. False
  // with *error on failure.
  bool Start(std::string* error);
  // Closes the listener and every connection and waits for the workers.
  void Stop();

  // The bound port (after Start).
  uint16_t port() const { return port_; }
  // The fingerprint of the server's certificate ("" with tls = off).
  const std::string& fingerprint() const { return tls_.fingerprint(); }
  ServerCounters counters();

 private:
  struct Worker;
  struct Job {
    int fd = -1;
    uint16_t number = 0;
    uint32_t peer = 0;  // source IPv4 address, host order
  };

  void AcceptLoop();
  void Hand(int fd, uint32_t peer);
  bool Dispatch(const Job& job);
  bool StartWorker();
  void WorkerLoop(Worker* w);
  void Serve(const Job& job);
  void ServeFiles(tls::Stream& stream, uint16_t number, uint32_t peer);
  uint16_t TakeConnectionNumber();
  void Log(const std::string& line);

  SharedState state_;
  SharedOpenFiles tsa_files_{&state_};  // the open files table, for the TSA
  tls::ServerContext tls_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::unique_ptr<Worker> acceptor_;
  std::mutex log_mu_;  // state_.log, when tests replace it
  std::mutex mu_;  // everything below
  std::condition_variable work_cv_;
  std::deque<Job> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  size_t idle_workers_ = 0;
  std::vector<bool> numbers_;  // connection numbers in use (index = number)
  std::vector<int> live_fds_;  // sockets being served (shut down by Stop)
  bool stopping_ = false;
  ServerCounters counters_;
  std::function<bool()> worker_start_hook_;
  std::map<uint16_t, std::function<void(tls::Stream&)>> services_;
  KvrqContext kvrq_;  // the KVRQ module's state (when the server serves it)
  bool started_ = false;
};

// Connections the server serves at once by default; a further connection is
// closed at the accept.
constexpr size_t kMaxConnections = 250;
// The stack of each worker thread.
constexpr size_t kWorkerStackBytes = 1024 * 1024;

}  // namespace server

#endif  // KX_SERVER_SERVER_H_
