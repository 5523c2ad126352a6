/*
 * Maps TLI-style calls onto TCP connections through a fixed table of endpoints, whose index is the
 * handle given to the caller. An endpoint goes from free to open, bound and connected by t_open,
 * t_bind and t_connect; t_snddis and t_unbind each take it one step back, and t_close frees it
 * from any state. Calls on a handle look it up with Find, and failures go through Fail, which sets
 * t_errno. Data passes through the stream that t_connect stores in the endpoint. The table,
 * t_errno and the test hooks are process-wide globals.
 */
#include "transport/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "wire/hello.h"

namespace transport {

int t_errno = 0;

namespace {

enum class State { kFree, kOpen, kBound, kConnected };
enum class Kind { kSequenced, kDatagram };

struct Endpoint {
  State state = State::kFree;
  Kind kind = Kind::kSequenced;
  // -1 whenever the endpoint is not connected; DropSocket relies on that.
  int sock = -1;
  std::unique_ptr<tls::Stream> stream;  // over sock while connected
  std::string identity;  // the certificate the peer must present ("": plain)
};

constexpr int kMaxEndpoints = 256;
Endpoint g_endpoints[kMaxEndpoints];
unsigned g_limit = 0;
bool g_tracing = false;
std::vector<unsigned> g_trace;

int Fail(int err) {
  t_errno = err;
  return -1;
}

// A handle out of range and one whose slot is free both give nullptr, so a closed handle is
// reported as TBADF until t_open hands the slot out again.
Endpoint* Find(int fd) {
  if (fd < 0 || fd >= kMaxEndpoints || g_endpoints[fd].state == State::kFree)
    return nullptr;
  return &g_endpoints[fd];
}

// Does nothing without a socket, so t_close can call it in any state. It leaves the state to the
// caller.
void DropSocket(Endpoint* e) {
  if (e->sock >= 0) {
    ::shutdown(e->sock, SHUT_RDWR);
    // The stream works over the socket, so it is destroyed while the descriptor is still open.
    e->stream.reset();
    ::close(e->sock);
    e->sock = -1;
  }
}

// Recognizes the device names; false for an unknown one.
bool DeviceKind(const char* device, Kind* kind) {
  if (!device) return false;
  // Lower-cases ASCII letters by hand, independent of the locale, then removes at most one
  // five-character prefix: "/DEV/NSPX2" becomes "/dev/nspx2" and then "nspx2".
  std::string name;
  for (const char* p = device; *p; ++p)
    name += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  for (const char* prefix : {"/dev/", "\\dev\\"}) {
    if (name.compare(0, 5, prefix) == 0) {
      name.erase(0, 5);
      break;
    }
  }
  if (name == "nspx" || name == "nspx2") {
    *kind = Kind::kSequenced;
    return true;
  }
  if (name == "nipx") {
    *kind = Kind::kDatagram;
    return true;
  }
  return false;
}

}  // namespace

int t_open(const char* device, int oflag, TInfo* info) {
  (void)oflag;
  Kind kind;
  if (!DeviceKind(device, &kind)) return Fail(TBADNAME);
  for (int fd = 0; fd < kMaxEndpoints; ++fd) {
    Endpoint& e = g_endpoints[fd];
    if (e.state != State::kFree) continue;
    // Starts from a fresh endpoint. The lowest free slot is taken, so the number of a closed
    // endpoint is soon used again.
    e = Endpoint();
    e.state = State::kOpen;
    e.kind = kind;
    if (info) {
      *info = TInfo();
      info->addr = kTransportAddressSize;
      info->options = -2;
      info->tsdu = kind == Kind::kSequenced ? -1 : 546;
      info->etsdu = -2;
      info->connect = -2;
      info->discon = -2;
      info->servtype = kind == Kind::kSequenced ? 2 : 3;
    }
    return fd;
  }
  // Reached when all 256 slots are in use.
  return Fail(TSYSERR);
}

int t_bind(int fd, const TBind* req, TBind* ret) {
  Endpoint* e = Find(fd);
  if (!e) return Fail(TBADF);
  if (e->state != State::kOpen) return Fail(TOUTSTATE);
  // A request with an empty address is treated like no request at all.
  if (req && req->addr.len != 0) return Fail(TBADADDR);  // no own addresses
  if (ret) ret->addr.len = 0;
  e->state = State::kBound;
  return 0;
}

int t_connect(int fd, const TCall* sndcall, TCall* rcvcall) {
  Endpoint* e = Find(fd);
  if (!e) return Fail(TBADF);
  if (e->state != State::kBound) return Fail(TOUTSTATE);
  if (e->kind != Kind::kSequenced) return Fail(TNOTSUPPORT);
  if (!sndcall || sndcall->addr.len != kTransportAddressSize || !sndcall->addr.buf)
    return Fail(TBADADDR);
  uint32_t ip;
  uint16_t port, socket_number;
  if (!transport::ParseAddress(sndcall->addr.buf, &ip, &port, &socket_number) ||
      port == 0)
    return Fail(TBADADDR);

  char host[INET_ADDRSTRLEN];
  // ParseAddress gives the address in host order and inet_ntop expects network order. The text
  // form is what ConnectService takes.
  const in_addr ia{htonl(ip)};
  if (!inet_ntop(AF_INET, &ia, host, sizeof host)) return Fail(TSYSERR);
  // The peer proves the identity set for the endpoint (the file server's)
  // before a byte goes to it; without one the connection is plain.
  tls::ClientPolicy policy;
  // With no identity set, the policy keeps its default mode.
  if (!e->identity.empty()) {
    policy.mode = tls::ClientPolicy::Mode::kPin;
    policy.fingerprint = e->identity;
  }
  wire::Connection c = wire::ConnectService(host, port, socket_number, policy);
  // A missing local socket is a host failure; every other unsuccessful status is reported as the
  // peer's refusal. The endpoint has not been changed at this point, so it stays bound and
  // t_connect can be tried again.
  if (c.status == wire::ConnectStatus::kNoSocket) return Fail(TSYSERR);
  if (c.status != wire::ConnectStatus::kConnected) return Fail(TLOOK);
  // From here the endpoint owns the socket and the stream, and DropSocket releases both.
  e->sock = c.fd;
  e->stream = std::move(c.stream);
  e->state = State::kConnected;
  // The address is returned when the caller's buffer has room for 12 bytes. A smaller buffer is
  // left alone and the connect still succeeds.
  if (rcvcall && rcvcall->addr.buf && rcvcall->addr.maxlen >= kTransportAddressSize) {
    std::memcpy(rcvcall->addr.buf, sndcall->addr.buf, kTransportAddressSize);
    rcvcall->addr.len = kTransportAddressSize;
  }
  return 0;
}

int t_snd(int fd, const void* buf, unsigned nbytes, int flags) {
  (void)flags;
  Endpoint* e = Find(fd);
  if (!e) return Fail(TBADF);
  if (e->state != State::kConnected) return Fail(TOUTSTATE);
  // Records the size asked for, before any limit: a call with 1000 bytes under a limit of 100 is
  // traced as 1000 but sends and returns 100.
  if (g_tracing) g_trace.push_back(nbytes);
  size_t n = nbytes;
  if (g_limit && n > g_limit) n = g_limit;
  // The count is returned as an int with negative values kept for failure, so it must not exceed
  // the largest int.
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  if (n == 0) return 0;
  // Cleared so that a failed write that sets no errno can be told from an older error; 0 then
  // counts as a disconnect.
  errno = 0;
  if (!e->stream->WriteAll(buf, n))
    return Fail(errno == EPIPE || errno == ECONNRESET || errno == 0 ? TLOOK : TSYSERR);
  return static_cast<int>(n);
}

int t_rcv(int fd, void* buf, unsigned nbytes, int* flags) {
  Endpoint* e = Find(fd);
  if (!e) return Fail(TBADF);
  if (e->state != State::kConnected) return Fail(TOUTSTATE);
  if (flags) *flags = 0;
  size_t n = nbytes;
  if (g_limit && n > g_limit) n = g_limit;
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  // Answered before reading, because a read result of 0 means below that the peer has closed.
  if (n == 0) return 0;
  const ssize_t r = e->stream->ReadSome(buf, n);
  if (r == 0) return Fail(TLOOK);  // orderly release by the peer
  if (r < 0) return Fail(errno == ECONNRESET ? TLOOK : TSYSERR);
  return static_cast<int>(r);
}

int t_snddis(int fd, const TCall* call) {
  (void)call;
  Endpoint* e = Find(fd);
  if (!e) return Fail(TBADF);
  if (e->state != State::kConnected) return Fail(TOUTSTATE);
  // The identity stays in the endpoint, so the next t_connect demands the same certificate.
  DropSocket(e);
  e->state = State::kBound;
  return 0;
}

int t_unbind(int fd) {
  Endpoint* e = Find(fd);
  if (!e) return Fail(TBADF);
  // A connected endpoint must go through t_snddis first.
  if (e->state != State::kBound) return Fail(TOUTSTATE);
  e->state = State::kOpen;
  return 0;
}

int t_close(int fd) {
  Endpoint* e = Find(fd);
  if (!e) return Fail(TBADF);
  // Comes before the reset below, which would overwrite the descriptor number without closing the
  // socket.
  DropSocket(e);
  *e = Endpoint();
  return 0;
}

// Writes the numbers byte by byte, so the result does not depend on the host's byte order:
// 0x7F000001 with port 8080 gives 7F 00 00 01, four zeros, 1F 90, then the socket number.
void MakeAddress(uint32_t ipv4, uint16_t port, uint16_t socket,
                 uint8_t out[kTransportAddressSize]) {
  out[0] = static_cast<uint8_t>(ipv4 >> 24);
  out[1] = static_cast<uint8_t>(ipv4 >> 16);
  out[2] = static_cast<uint8_t>(ipv4 >> 8);
  out[3] = static_cast<uint8_t>(ipv4);
  out[4] = out[5] = out[6] = out[7] = 0;
  out[8] = static_cast<uint8_t>(port >> 8);
  out[9] = static_cast<uint8_t>(port);
  out[10] = static_cast<uint8_t>(socket >> 8);
  out[11] = static_cast<uint8_t>(socket);
}

bool ParseAddress(const uint8_t in[kTransportAddressSize], uint32_t* ipv4,
                  uint16_t* port, uint16_t* socket) {
  // One nonzero byte among the four makes the OR nonzero; the outputs are then left unset.
  if (in[4] | in[5] | in[6] | in[7]) return false;
  *ipv4 = static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
          static_cast<uint32_t>(in[2]) << 8 | in[3];
  *port = static_cast<uint16_t>(in[8] << 8 | in[9]);
  *socket = static_cast<uint16_t>(in[10] << 8 | in[11]);
  return true;
}

// Takes effect at the next t_connect and does not alter a connection already made. t_close
// discards it with the rest of the endpoint.
int SetPeerIdentity(int fd, const std::string& fingerprint) {
  Endpoint* e = Find(fd);
  if (!e) return Fail(TBADF);
  e->identity = fingerprint;
  return 0;
}

void SetTransferLimitForTesting(unsigned n) { g_limit = n; }
void StartSendTrace() {
  // Starting again throws away counts that were not taken.
  g_trace.clear();
  g_tracing = true;
}
std::vector<unsigned> TakeSendTrace() {
  g_tracing = false;
  std::vector<unsigned> out;
  // The swap hands the counts over and leaves the trace empty.
  out.swap(g_trace);
  return out;
}

}  // namespace transport
