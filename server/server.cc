#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "wire/fsproto.h"
#include "wire/hello.h"
#include "wire/scram.h"

namespace server {
namespace {

bool SendByte(int fd, uint8_t b) {
  for (;;) {
    ssize_t r = send(fd, &b, 1, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r == 1;
  }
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

void Server::AddService(uint16_t socket_number, std::function<void(int fd)> serve) {
  if (socket_number != fsproto::kFileServiceSocket) services_[socket_number] = std::move(serve);
}

bool Server::Start(std::string* error) {
  if (started_) {
    *error = "already started";
    return false;
  }
  for (const VolumeConfig& v : state_.config.volumes) {
    Volume vol;
    if (!OpenVolume(v.name, v.host_dir, &vol, error)) return false;
    state_.volumes.push_back(std::move(vol));
  }
  if (services_.count(fsproto::kKvrqSocket) == 0) {
    kvrq_.server_name = state_.config.name;
    kvrq_.users = &state_.users;
    kvrq_.users_mu = &state_.mu;
    kvrq_.log = state_.log;
    for (const VolumeConfig& v : state_.config.volumes) {
      if (!kvrq_.volumes.Add(v.name, v.host_dir)) {
        *error = "volume " + v.name + ": " + v.host_dir + " is not a directory";
        return false;
      }
    }
    services_[fsproto::kKvrqSocket] = [this](int fd) { ServeKvrqConnection(fd, kvrq_); };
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
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(state_.config.listen_port);
  inet_pton(AF_INET, state_.config.listen_host.c_str(), &addr.sin_addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0) {
    *error = "listen " + state_.config.listen_host + ":" +
             std::to_string(state_.config.listen_port) + ": " + std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (!state_.config.port_file.empty()) {
    std::string tmp = state_.config.port_file + ".new";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << port_ << "\n";
      if (!out.flush()) {
        *error = state_.config.port_file + ": cannot be written";
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
      }
    }
    // Renamed into place, so a reader never sees half a number.
    if (rename(tmp.c_str(), state_.config.port_file.c_str()) != 0) {
      *error = state_.config.port_file + ": " + std::strerror(errno);
      close(listen_fd_);
      listen_fd_ = -1;
      return false;
    }
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  numbers_.assign(kMaxConnections + 1, false);
  started_ = true;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  if (state_.log) {
    state_.log(state_.config.name + " listening on " + state_.config.listen_host + ":" +
               std::to_string(port_));
  }
  return true;
}

void Server::Stop() {
  if (!started_) return;
  started_ = false;
  char b = 1;
  ssize_t ignored = write(wake_[1], &b, 1);
  (void)ignored;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(conn_mu_);
    for (Connection& c : connections_) shutdown(c.fd, SHUT_RDWR);
  }
  for (Connection& c : connections_) {
    if (c.thread.joinable()) c.thread.join();
    close(c.fd);
  }
  connections_.clear();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
  listen_fd_ = wake_[0] = wake_[1] = -1;
  if (state_.log) state_.log(state_.config.name + " stopped");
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

void Server::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      it->thread.join();
      close(it->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = poll(fds, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    std::lock_guard<std::mutex> lock(conn_mu_);
    ReapFinished();
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint16_t number = TakeConnectionNumber();
    connections_.emplace_back();
    Connection* c = &connections_.back();
    c->fd = fd;
    c->thread = std::thread([this, c, number] { Serve(c, number); });
  }
}

void Server::Serve(Connection* c, uint16_t number) {
  int fd = c->fd;
  // The hello comes at once or not at all.
  SetReceiveTimeout(fd, 10);
  uint8_t hello[wire::kHelloSize];
  uint16_t socket_number = 0;
  if (fsproto::ReceiveAll(fd, hello, sizeof hello) && wire::DecodeHello(hello, &socket_number)) {
    if (number == 0) {
      SendByte(fd, wire::kHelloRefused);  // every connection number is in use
    } else if (socket_number == fsproto::kFileServiceSocket) {
      SetReceiveTimeout(fd, 0);
      if (SendByte(fd, wire::kHelloAccepted)) ServeFiles(fd, number);
    } else if (auto it = services_.find(socket_number); it != services_.end()) {
      SetReceiveTimeout(fd, 0);
      if (SendByte(fd, wire::kHelloAccepted)) it->second(fd);
    } else {
      SendByte(fd, wire::kHelloRefused);
    }
  }
  shutdown(fd, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(conn_mu_);
  if (number != 0) numbers_[number] = false;
  c->done = true;
}

void Server::ServeFiles(int fd, uint16_t number) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  Session session(&state_, number, ntohl(local.sin_addr.s_addr), ntohs(local.sin_port));
  uint16_t op;
  std::string payload, reply;
  while (fsproto::ReceiveFrame(fd, &op, &payload)) {
    uint16_t code = 0;
    if (!session.Handle(op, payload, &code, &reply)) break;
    if (!fsproto::SendFrame(fd, code, reply) || session.ending()) break;
  }
}

}  // namespace server
