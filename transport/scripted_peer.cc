/*
 * Serves scripted replies over loopback TCP from one thread that polls the listener, a wake pipe
 * and the open connections. Start sets up the sockets and launches Run, which accepts connections
 * and calls Serve for those with events. Serve checks the hello, cuts the input into requests,
 * records each one and answers from the queue or else from the handler. The script, the handler,
 * the records and the counters are shared with the calling threads under mu_, while the connection
 * list belongs to Run alone. Start has to succeed before Address gives a usable address.
 */
#include "transport/scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "wire/hello.h"

namespace transport {

namespace {
// Largest request the peer takes; a larger length field drops the connection.
constexpr uint32_t kMaxRequest = 1u << 20;
// Upper limit on one poll, so stop_ is looked at again at least this often while the peer is idle.
constexpr int kPollMs = 50;
}  // namespace

ScriptedPeer::ScriptedPeer(uint16_t socket_number) : socket_number_(socket_number) {}

// The order matters: stop_ is set, the thread is woken and joined, and then the descriptors it
// polls are closed. Closing them earlier would let the thread work on closed or reused numbers.
ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  // Still -1 when Start was not called or failed before the pipe was made. The byte is never read
  // back, because stop_ is already set and the next pass leaves the loop.
  if (wake_[1] >= 0) {
    char b = 0;
    (void)!::write(wake_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

bool ScriptedPeer::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below finds out which one it was.
  sa.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 ||
      ::listen(listen_fd_, 128) < 0)
    return false;
  socklen_t len = sizeof sa;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return false;
  port_ = ntohs(sa.sin_port);
  // The pipe must exist before the thread starts, since Run polls its read end. On a failed start
  // the destructor closes what was opened.
  if (::pipe2(wake_, O_CLOEXEC) < 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ScriptedPeer::Address(uint8_t out[kTransportAddressSize]) const {
  MakeAddress(INADDR_LOOPBACK, port_, socket_number_, out);
}

void ScriptedPeer::Queue(std::string bytes, bool close_after) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(Reply{std::move(bytes), close_after});
}

void ScriptedPeer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

// Returns a copy, so the caller can examine it while the thread goes on recording.
std::vector<ScriptedPeer::Request> ScriptedPeer::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int ScriptedPeer::ConnectionsAccepted() {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

int ScriptedPeer::HellosRefused() {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

bool ScriptedPeer::WaitForRequests(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is tested once more at the time-out, so requests that arrive just in time still
  // give true. With n of 0 it returns true at once.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return requests_.size() >= n; });
}

bool ScriptedPeer::SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process. A short send continues from `off`.
    ssize_t r = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    off += static_cast<size_t>(r);
  }
  return true;
}

// Does one recv per call, since poll promises no more than one that will not block. The bytes
// collect in c->in, which may hold part of a request or several.
bool ScriptedPeer::Serve(Conn* c) {
  char buf[65536];
  ssize_t r = ::recv(c->fd, buf, sizeof buf, 0);
  if (r <= 0) return false;
  c->in.append(buf, static_cast<size_t>(r));
  if (!c->greeted) {
    if (c->in.size() < wire::kHelloSize) return true;
    uint16_t asked = 0;
    bool ok = wire::DecodeHello(reinterpret_cast<const uint8_t*>(c->in.data()), &asked) &&
              asked == socket_number_;
    if (!ok) {
      // Counted before the answer goes out, so a client that saw the refusal
      // also sees the count.
      std::lock_guard<std::mutex> lock(mu_);
      ++refused_;
    }
    std::string answer(1, static_cast<char>(ok ? wire::kHelloAccepted : wire::kHelloRefused));
    if (!SendAll(c->fd, answer) || !ok) return false;
    c->greeted = true;
    // Bytes that arrived behind the hello stay in the buffer and are handled as requests below.
    c->in.erase(0, wire::kHelloSize);
  }
  for (;;) {
    if (c->in.size() < 4) return true;
    uint32_t total = static_cast<uint8_t>(c->in[0]) | static_cast<uint8_t>(c->in[1]) << 8 |
                     static_cast<uint8_t>(c->in[2]) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(c->in[3])) << 24;
    // The length counts its own four bytes, so 0A 00 00 00 means ten bytes in all, six of them
    // after the length field.
    if (total < 6 || total > kMaxRequest) return false;
    if (c->in.size() < total) return true;
    Request req{c->number, c->in.substr(0, total)};
    c->in.erase(0, total);
    Reply reply;
    bool have = false;
    Handler handler;
    {
      // The lock covers just the bookkeeping. The handler is copied out and called unlocked, so it
      // may itself use the public methods, which take mu_.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      if (!queue_.empty()) {
        reply = std::move(queue_.front());
        queue_.pop_front();
        have = true;
      } else {
        handler = handler_;
      }
    }
    // Waiters are told before the reply goes out, so WaitForRequests can return while the client
    // is still waiting for its answer.
    cv_.notify_all();
    if (!have) {
      if (!handler) return false;
      reply = handler(req);
    }
    if (!SendAll(c->fd, reply.bytes) || reply.close_after) return false;
  }
}

void ScriptedPeer::Run() {
  std::vector<Conn> conns;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) break;
    }
    // Rebuilt on each pass: entry 0 is the listener, entry 1 the wake pipe, and connection i has
    // entry i + 2.
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({wake_[0], POLLIN, 0});
    for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), kPollMs);
    if (n <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mu_);
        conns.push_back(Conn{fd, accepted_++, false, {}});
      }
    }
    std::vector<Conn> keep;
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      // A connection accepted in this pass has no entry yet. With two older connections fds has
      // four entries, and the new one at i = 2 would need entry 4, so it counts as idle until the
      // next poll.
      short ev = i + 2 < fds.size() ? fds[i + 2].revents : 0;
      // Any event leads to Serve, hang-ups and errors included; its recv then fails and the
      // connection is closed.
      if (ev && !Serve(&c)) {
        ::close(c.fd);
        continue;
      }
      keep.push_back(std::move(c));
    }
    conns.swap(keep);
  }
  for (Conn& c : conns) ::close(c.fd);
}

}  // namespace transport
