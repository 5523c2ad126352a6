// The start of every connection to the file server's listener, for both
// client stacks (the file-server client and the transport of the requester):
// a TCP connection, TLS 1.3 over it unless the policy is off (the server
// checked as the policy says before a byte of the protocol is sent), then a
// 4-byte hello ("TX", the socket number high byte
// first) that selects the service, then the listener's one-byte answer, 0
// accepted, anything else refused (docs/transport.md).
#ifndef KX_WIRE_HELLO_H_
#define KX_WIRE_HELLO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tls/tls.h"

namespace wire {

constexpr uint8_t kHello0 = 'T';
constexpr uint8_t kHello1 = 'X';
constexpr size_t kHelloSize = 4;
constexpr uint8_t kHelloAccepted = 0;
constexpr uint8_t kHelloRefused = 1;

// Seconds the TCP connect may take, and again the wait for the answer.
constexpr int kConnectTimeoutSeconds = 10;

void EncodeHello(uint16_t socket_number, uint8_t out[kHelloSize]);
// False when the bytes are not a hello.
bool DecodeHello(const uint8_t in[kHelloSize], uint16_t* socket_number);

enum class ConnectStatus {
  kConnected,    // fd is the connection, the service accepted it
  kHostUnknown,  // the host name does not resolve to an IPv4 address
  kNoSocket,     // the host gave no socket (error holds errno)
  kUnreachable,  // no TCP connection within the time-out (error holds errno)
  kRefused,      // connected, but no "accepted" answer to the hello in time
  kNotTrusted,   // TLS: no handshake, or a server the policy does not accept (why)
};

struct Connection {
  ConnectStatus status = ConnectStatus::kUnreachable;
  int fd = -1;    // owned by the caller when kConnected, else -1
  int error = 0;  // errno of kNoSocket and kUnreachable (ETIMEDOUT: time-out)
  // kConnected: the stream to talk on (TLS, or the plain socket under an
  // off policy), over fd; the caller closes fd after the stream is gone.
  std::unique_ptr<tls::Stream> stream;
  std::string why;  // kNotTrusted: a phrase naming what the server presented
};

// Connects to host (a name or a dotted IPv4 address) and port within
// timeout_seconds, with TCP_NODELAY, does the TLS handshake under `policy`
// and sends the hello for socket_number (each within timeout_seconds more)
// and waits for the answer. The descriptor comes back blocking,
// close-on-exec, with no socket time-outs set.
Connection ConnectService(const std::string& host, uint16_t port, uint16_t socket_number,
                          const tls::ClientPolicy& policy,
                          int timeout_seconds = kConnectTimeoutSeconds);

}  // namespace wire

#endif  // KX_WIRE_HELLO_H_
