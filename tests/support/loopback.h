// TCP sockets on 127.0.0.1 for tests that stand in for one end of a
// connection.
#ifndef KX_TESTS_SUPPORT_LOOPBACK_H_
#define KX_TESTS_SUPPORT_LOOPBACK_H_

#include <cstdint>

namespace testsupport {

// A socket listening on 127.0.0.1 at a port the system picks (*port), with
// room for `backlog` waiting connections; -1 on failure.
int ListenOnLoopback(uint16_t* port, int backlog = 16);

// A socket connected to 127.0.0.1:`port`; -1 when the connection fails.
int ConnectToLoopback(uint16_t port);

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_LOOPBACK_H_
