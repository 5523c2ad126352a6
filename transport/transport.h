// The workstation's connection-oriented sequenced packet transport, with a
// TLI-style interface, carried over TCP.
//
// A 12-byte transport address names a service: the 4-byte network number
// holds the IPv4 address of the peer's listener (high byte first), the 6-byte
// node address holds 0, 0, 0, 0 and the listener's TCP port (high byte
// first), and the 2-byte socket number (high byte first) selects the service
// on that listener. t_connect makes the connection and hands the socket
// number to the listener in the hello of wire/hello.h, within its time-outs.
// After that the connection is a plain byte stream in both directions
// (docs/transport.md).
//
// Devices: "nspx" and "nspx2" (sequenced packet, also as "/dev/nspx",
// "\dev\nspx", any case) connect; "nipx" (datagram) opens but cannot
// connect; every other name fails t_open.
//
// All calls block. An endpoint is a small non-negative integer. On failure a
// call returns -1 and sets t_errno.
#ifndef KX_TRANSPORT_TRANSPORT_H_
#define KX_TRANSPORT_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace transport {

// Values of t_errno.
enum TError : int {
  TBADADDR = 1,   // address in a wrong format
  TBADF = 4,      // not an open endpoint
  TOUTSTATE = 6,  // call out of sequence (not bound, not connected, ...)
  TSYSERR = 8,    // host failure
  TLOOK = 9,      // the peer disconnected
  TNOTSUPPORT = 18,  // the device cannot do that (connect on a datagram device)
  TBADNAME = 28,     // unknown device name (t_open)
};
extern int t_errno;

// Provider information returned by t_open.
struct TInfo {
  int32_t addr = 0;      // size of a transport address (12)
  int32_t options = 0;
  int32_t tsdu = 0;      // largest unit of one send; -1: no limit
  int32_t etsdu = 0;
  int32_t connect = 0;
  int32_t discon = 0;
  int32_t servtype = 0;  // 2: connection mode with orderly release
};

struct TNetbuf {
  uint32_t maxlen = 0;
  uint32_t len = 0;
  uint8_t* buf = nullptr;
};

struct TCall {
  TNetbuf addr;
  TNetbuf opt;
  TNetbuf udata;
  int sequence = 0;
};

struct TBind {
  TNetbuf addr;
  uint32_t qlen = 0;
};

// Size of a transport address.
constexpr uint32_t kTransportAddressSize = 12;

// Opens an endpoint on a device; fills *info when info is not nullptr.
int t_open(const char* device, int oflag, TInfo* info);
// Binds the endpoint (req and ret may be nullptr: any local address).
int t_bind(int fd, const TBind* req, TBind* ret);
// Connects to the 12-byte address of sndcall->addr (len 12). 0 once the
// listener accepted. rcvcall may be nullptr.
int t_connect(int fd, const TCall* sndcall, TCall* rcvcall);
// Sends up to nbytes; returns the number of bytes accepted (may be fewer).
int t_snd(int fd, const void* buf, unsigned nbytes, int flags);
// Receives at least 1 and up to nbytes; waits until a byte is there. -1 with
// TLOOK when the peer has disconnected.
int t_rcv(int fd, void* buf, unsigned nbytes, int* flags);
// Drops the connection; the endpoint stays bound.
int t_snddis(int fd, const TCall* call);
int t_unbind(int fd);
// Releases the endpoint (dropping any connection).
int t_close(int fd);

// Builds a transport address for an IPv4 address (host order, 0x7F000001 =
// 127.0.0.1), a TCP port and a socket number.
void MakeAddress(uint32_t ipv4, uint16_t port, uint16_t socket,
                 uint8_t out[kTransportAddressSize]);
// Reads one back; false when the node address is not of the form above.
bool ParseAddress(const uint8_t in[kTransportAddressSize], uint32_t* ipv4,
                  uint16_t* port, uint16_t* socket);

// Test hooks. A transfer limit of n > 0 makes every t_snd accept and every
// t_rcv return at most n bytes (0 = no limit). The send trace records the
// byte count of every t_snd call while it is on.
// The identity the peer of t_connect must prove on endpoint fd: the
// fingerprint ("sha256:...") of the certificate it presents over TLS 1.3;
// empty: a plain connection. The connection is refused (TLOOK) when the
// peer presents another. -1 with TBADF for an endpoint not open.
int SetPeerIdentity(int fd, const std::string& fingerprint);

void SetTransferLimitForTesting(unsigned n);
void StartSendTrace();
std::vector<unsigned> TakeSendTrace();  // and stops the trace

}  // namespace transport

#endif  // KX_TRANSPORT_TRANSPORT_H_
