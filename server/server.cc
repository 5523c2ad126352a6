#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "server/write_stage.h"
#include "wire/fsproto.h"
#include "wire/hello.h"
#include "wire/scram.h"

namespace server {

struct Server::Worker {
  pthread_t thread{};
  Server* server = nullptr;
};

namespace {

// A request before the log-in is one of the session and bindery requests:
// a log-in's name and nonce, a bindery name. Nothing longer is read.
constexpr uint32_t kMaxFrameBeforeLogIn = 4096;

// Writes of at least this many bytes go to the connection's write stage;
// a smaller one costs less to decipher than the hand-over between threads,
// and runs on the connection's thread after the writes before it.
constexpr size_t kStagedWrite = 64 * 1024;

bool SendByte(tls::Stream& s, uint8_t b) { return s.WriteAll(&b, 1); }

void SetTimeouts(int fd, int seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SetReceiveTimeout(int fd, int seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

Server::Server(Config config, UserDatabase users) {
  state_.config = std::move(config);
  state_.users = std::move(users);
}

Server::~Server() { Stop(); }

void Server::SetLog(std::function<void(const std::string&)> log) { state_.log = std::move(log); }

void Server::Log(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    log = state_.log;
  }
  if (log) log(line);
}

void Server::SetLogForTesting(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(log_mu_);
  state_.log = std::move(log);
}

void Server::AddService(uint16_t socket_number, std::function<void(tls::Stream&)> serve) {
  if (socket_number != fsproto::kFileServiceSocket) services_[socket_number] = std::move(serve);
}

void Server::SetWorkerStartHookForTesting(std::function<bool()> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  worker_start_hook_ = std::move(hook);
}

ServerCounters Server::counters() {
  std::lock_guard<std::mutex> lock(mu_);
  ServerCounters c = counters_;
  c.workers = workers_.size();
  return c;
}

bool Server::Start(std::string* error) {
  if (started_) {
    *error = "already started";
    return false;
  }
  const Config& cfg = state_.config;
  for (const VolumeConfig& v : cfg.volumes) {
    Volume vol;
    if (!OpenVolume(v.name, v.host_dir, &vol, error)) return false;
    state_.volumes.push_back(std::move(vol));
  }
  if (cfg.tls && !tls_.Load(cfg.certificate_file, cfg.key_file, error)) return false;
  state_.throttle.Configure({cfg.login_delay_ms, cfg.login_delay_max_ms, cfg.lockout_failures,
                             cfg.lockout_seconds});
  if (services_.count(fsproto::kKvrqSocket) == 0) {
    kvrq_.server_name = cfg.name;
    kvrq_.users = &state_.users;
    kvrq_.users_mu = &state_.mu;
    kvrq_.log = state_.log;
    kvrq_.throttle = &state_.throttle;
    kvrq_.files = &tsa_files_;
    kvrq_.login_timeout = cfg.login_timeout;
    kvrq_.idle_timeout = cfg.idle_timeout;
    for (const VolumeConfig& v : cfg.volumes) {
      if (!kvrq_.volumes.Add(v.name, v.host_dir)) {
        *error = "volume " + v.name + ": " + v.host_dir + " is not a directory";
        return false;
      }
    }
    services_[fsproto::kKvrqSocket] = [this](tls::Stream& s) { ServeKvrqConnection(s, kvrq_); };
  }
  if (!scram::RandomBytes(32, &state_.unknown_user_key)) {
    *error = "the system's random source failed";
    return false;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& why) {
    *error = why;
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(cfg.listen_port);
  inet_pton(AF_INET, cfg.listen_host.c_str(), &addr.sin_addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 128) != 0) {
    return fail("listen " + cfg.listen_host + ":" + std::to_string(cfg.listen_port) + ": " +
                std::strerror(errno));
  }
  // The acceptor never waits in accept: a connection that went away
  // between the poll and the accept must not block it.
  fcntl(listen_fd_, F_SETFL, fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (!cfg.port_file.empty()) {
    std::string tmp = cfg.port_file + ".new";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << port_ << "\n";
      if (!out.flush()) return fail(cfg.port_file + ": cannot be written");
    }
    // Renamed into place, so a reader never sees half a number.
    if (rename(tmp.c_str(), cfg.port_file.c_str()) != 0)
      return fail(cfg.port_file + ": " + std::strerror(errno));
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  numbers_.assign(cfg.max_connections + 1, false);
  stopping_ = false;
  acceptor_ = std::make_unique<Worker>();
  acceptor_->server = this;
  if (pthread_create(&acceptor_->thread, nullptr,
                     [](void* s) -> void* {
                       static_cast<Server*>(s)->AcceptLoop();
                       return nullptr;
                     },
                     this) != 0) {
    acceptor_.reset();
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    return fail("the listener's thread cannot be started");
  }
  started_ = true;
  Log(cfg.name + " listening on " + cfg.listen_host + ":" + std::to_string(port_) +
      (cfg.tls ? " (TLS, certificate " + tls_.fingerprint() + ")"
               : " (tls = off: connections are not protected)"));
  return true;
}

void Server::Stop() {
  if (!started_) return;
  started_ = false;
  char b = 1;
  ssize_t ignored = write(wake_[1], &b, 1);
  (void)ignored;
  pthread_join(acceptor_->thread, nullptr);
  acceptor_.reset();
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (const Job& j : queue_) {
      close(j.fd);
      numbers_[j.number] = false;
    }
    queue_.clear();
    for (int fd : live_fds_) shutdown(fd, SHUT_RDWR);
    work_cv_.notify_all();
    workers.swap(workers_);
  }
  for (auto& w : workers) pthread_join(w->thread, nullptr);
  idle_workers_ = 0;
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
  listen_fd_ = wake_[0] = wake_[1] = -1;
  Log(state_.config.name + " stopped");
}

uint16_t Server::TakeConnectionNumber() {
  for (size_t i = 1; i < numbers_.size(); ++i) {
    if (!numbers_[i]) {
      numbers_[i] = true;
      return static_cast<uint16_t>(i);
    }
  }
  return 0;
}

// Under mu_.
bool Server::StartWorker() {
  if (worker_start_hook_ && !worker_start_hook_()) return false;
  auto w = std::make_unique<Worker>();
  w->server = this;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  int rc = pthread_create(
      &w->thread, &attr,
      [](void* arg) -> void* {
        auto* worker = static_cast<Worker*>(arg);
        worker->server->WorkerLoop(worker);
        return nullptr;
      },
      w.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  workers_.push_back(std::move(w));
  return true;
}

// Under mu_. Hands the connection to an idle worker or a new one; false
// (and the caller closes it) when there is none to be had.
bool Server::Dispatch(const Job& job) {
  queue_.push_back(job);
  if (idle_workers_ >= queue_.size()) {
    work_cv_.notify_one();
    return true;
  }
  if (StartWorker()) return true;
  queue_.pop_back();
  return false;
}

void Server::Hand(int fd, uint32_t peer) {
  std::unique_lock<std::mutex> lock(mu_);
  uint16_t number = TakeConnectionNumber();
  if (number == 0) {
    // Every connection number is taken: closed before it costs a thread.
    ++counters_.refused_full;
    const bool first = counters_.refused_full == 1;
    lock.unlock();
    close(fd);
    if (first) Log("connection limit reached; further connections are closed");
    return;
  }
  if (!Dispatch(Job{fd, number, peer})) {
    numbers_[number] = false;
    ++counters_.worker_failures;
    lock.unlock();
    close(fd);
    Log("no worker thread can be started; a connection was refused");
    return;
  }
  ++counters_.accepted;
  ++counters_.connections;
}

void Server::AcceptLoop() {
  using Clock = std::chrono::steady_clock;
  const Config& cfg = state_.config;
  // Accepted connections that have not sent their first byte wait here,
  // without a worker, for at most the hello time-out. When there are too
  // many, the one that has waited longest goes.
  struct Waiting {
    int fd;
    uint32_t peer;
    Clock::time_point deadline;
  };
  std::deque<Waiting> waiting;
  const size_t max_waiting = std::max<size_t>(cfg.max_connections, 16);
  int backoff_ms = 0;
  std::vector<pollfd> fds;
  bool running = true;
  while (running) {
    const Clock::time_point now = Clock::now();
    int timeout_ms = backoff_ms > 0 ? backoff_ms : 1000;
    if (!waiting.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      waiting.front().deadline - now).count() + 1;
      timeout_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(timeout_ms, left)));
    }
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    // During a back-off the listener is not polled: its backlog stays
    // readable while the descriptor table is full.
    fds.push_back({backoff_ms > 0 ? -1 : listen_fd_, POLLIN, 0});
    for (const Waiting& w : waiting) fds.push_back({w.fd, POLLIN, 0});
    int r = poll(fds.data(), fds.size(), timeout_ms);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && fds[0].revents) break;
    const bool try_accept = backoff_ms > 0 || (r > 0 && (fds[1].revents & POLLIN));
    if (r > 0) {
      // Connections that spoke (or went) leave the waiting room.
      std::deque<Waiting> still;
      for (size_t i = 0; i < waiting.size(); ++i) {
        short ev = fds[i + 2].revents;
        if (ev == 0) {
          still.push_back(waiting[i]);
        } else if (ev & POLLIN) {
          Hand(waiting[i].fd, waiting[i].peer);
        } else {
          close(waiting[i].fd);
        }
      }
      waiting.swap(still);
    }
    const Clock::time_point after = Clock::now();
    while (!waiting.empty() && waiting.front().deadline <= after) {
      close(waiting.front().fd);
      waiting.pop_front();
      std::lock_guard<std::mutex> lock(mu_);
      ++counters_.timed_out;
    }
    if (!try_accept) continue;
    for (int i = 0; i < 64 && running; ++i) {
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &plen,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          backoff_ms = 0;
          break;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        // Out of descriptors or memory: wait, longer each time, before the
        // next try, so the listener neither spins nor gives up.
        int err = errno;
        bool first = backoff_ms == 0;
        backoff_ms = backoff_ms == 0 ? 10 : std::min(backoff_ms * 2, 1000);
        {
          std::lock_guard<std::mutex> lock(mu_);
          ++counters_.accept_errors;
        }
        if (first) Log(std::string("accept: ") + std::strerror(err) + "; new connections wait");
        break;
      }
      backoff_ms = 0;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (waiting.size() >= max_waiting) {
        close(waiting.front().fd);
        waiting.pop_front();
        std::lock_guard<std::mutex> lock(mu_);
        ++counters_.evicted;
      }
      waiting.push_back(
          {fd, ntohl(peer.sin_addr.s_addr), after + std::chrono::seconds(cfg.hello_timeout)});
    }
  }
  for (const Waiting& w : waiting) close(w.fd);
}

void Server::WorkerLoop(Worker* w) {
  (void)w;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_workers_;
    work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_workers_;
    if (stopping_) return;
    Job job = queue_.front();
    queue_.pop_front();
    live_fds_.push_back(job.fd);
    lock.unlock();
    Serve(job);
    lock.lock();
    live_fds_.erase(std::find(live_fds_.begin(), live_fds_.end(), job.fd));
    close(job.fd);
    numbers_[job.number] = false;
    --counters_.connections;
  }
}

void Server::Serve(const Job& job) {
  const Config& cfg = state_.config;
  int fd = job.fd;
  // The handshake and the hello come at once or not at all.
  SetTimeouts(fd, cfg.hello_timeout);
  tls::Stream stream(fd);
  std::string why;
  if (cfg.tls && !stream.Accept(tls_, &why)) {
    shutdown(fd, SHUT_RDWR);
    return;
  }
  uint8_t hello[wire::kHelloSize];
  uint16_t socket_number = 0;
  if (stream.ReadAll(hello, sizeof hello) && wire::DecodeHello(hello, &socket_number)) {
    // Writes that the peer does not take end the connection after the
    // idle time-out.
    SetTimeouts(fd, cfg.idle_timeout);
    SetReceiveTimeout(fd, cfg.login_timeout);
    if (socket_number == fsproto::kFileServiceSocket) {
      if (SendByte(stream, wire::kHelloAccepted)) ServeFiles(stream, job.number, job.peer);
    } else if (auto it = services_.find(socket_number); it != services_.end()) {
      if (SendByte(stream, wire::kHelloAccepted)) it->second(stream);
    } else {
      SendByte(stream, wire::kHelloRefused);
    }
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.timed_out;
  }
  shutdown(fd, SHUT_RDWR);
}

void Server::ServeFiles(tls::Stream& stream, uint16_t number, uint32_t peer) {
  const Config& cfg = state_.config;
  int fd = stream.fd();
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  Session session(&state_, number, ntohl(local.sin_addr.s_addr), ntohs(local.sin_port));
  // Large writes run on the stage's thread while this one receives the
  // requests behind them (started at the first; without it, every request
  // is answered here). Destroyed before the session: what it holds is run first.
  WriteStage stage(&session);
  bool serial = false;  // the stage could not be started
  WriteStage::Answer answer;
  uint16_t op;
  std::string payload, reply;
  bool logged_in = false;
  bool received = true;  // false: the peer's requests ended (or a receive failed)
  int receive_errno = 0;
  // Sends the answers of the writes done (all of them with `wait`); false
  // when the connection is to end.
  auto answer_writes = [&](bool wait) {
    while (stage.Take(wait, &answer)) {
      if (!answer.ok || !fsproto::SendFrame(stream, answer.code, answer.reply)) return false;
    }
    return true;
  };
  for (;;) {
    if (stage.started()) {
      if (!answer_writes(false)) break;
      if (stage.room() == 0) {
        if (!answer_writes(true)) break;
        continue;
      }
      if (stage.in_flight() > 0 && !stream.Buffered()) {
        // Nothing received yet: the answers of the writes go out as they are
        // done, so a peer waiting for them is not kept waiting for its own
        // next request.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stage.ready_fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) stage.Clear();
        if (fds[0].revents == 0) continue;
        // The end of the peer's requests: the writes before it are answered
        // first, as they would be one by one (a failed read leaves the TLS
        // stream unable to send).
        char b;
        const ssize_t r = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        if ((r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) &&
            !answer_writes(true))
          break;
      }
    }
    errno = 0;
    if (!fsproto::ReceiveFrame(stream, &op, &payload,
                               logged_in ? fsproto::kMaxFrame : kMaxFrameBeforeLogIn)) {
      received = false;
      receive_errno = errno;
      break;
    }
    if (op == fsproto::kWrite && logged_in && !serial && payload.size() >= kStagedWrite) {
      if (!stage.started() && !stage.Start(kWorkerStackBytes)) serial = true;
      if (!serial) {
        stage.Push(op, &payload);
        continue;
      }
    }
    // Every other request waits for the writes before it.
    if (stage.started() && !answer_writes(true)) break;
    uint16_t code = 0;
    bool ok;
    if (op == fsproto::kLoginProof && !session.pending_login().empty()) {
      // The throttle's turn is waited for outside the shared state.
      const std::string user = session.pending_login();
      LoginThrottle::Ticket t = state_.throttle.Admit(user, peer);
      if (t.locked) {
        ok = session.RefuseLogin(payload, &code);
        reply.clear();
        Log("log-in refused for " + user + " from " + AddressText(peer) +
            ": locked out for " + std::to_string(t.seconds_left) + " s more");
      } else {
        if (t.wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(t.wait_ms));
        ok = session.Handle(op, payload, &code, &reply);
        if (ok && code == 0) {
          state_.throttle.Accepted(user, peer);
        } else if (ok && code == fsproto::kFsBadPassword) {
          state_.throttle.Refused(user, peer);
          Log("log-in refused for " + user + " from " + AddressText(peer) +
              (t.wait_ms > 0 ? " (after a delay of " + std::to_string(t.wait_ms) + " ms)" : ""));
        }
      }
    } else {
      ok = session.Handle(op, payload, &code, &reply);
    }
    if (!ok) break;
    if (!fsproto::SendFrame(stream, code, reply) || session.ending()) break;
    if (session.logged_in() != logged_in) {
      logged_in = session.logged_in();
      SetReceiveTimeout(fd, logged_in ? cfg.idle_timeout : cfg.login_timeout);
    }
  }
  // The writes received before the end are answered as the serial path
  // answers them: each before the next request is read, the end included.
  const int end_errno = received ? errno : receive_errno;
  if (!received && stage.started()) answer_writes(true);
  stage.Finish();
  errno = end_errno;  // a time-out is counted by the caller
}

}  // namespace server
