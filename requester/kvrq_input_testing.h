// The requester of a fuzz target, talking to a KVRQ whose replies are the
// input: a file server in memory whose bindery names the KVRQ "SERVER"
// (service "SERVER.TSA"), connecting and closing that do nothing, and the
// receive service taking the input (input_testing.h). The target installs
// its own exchange (and send) after this.
#ifndef KX_REQUESTER_KVRQ_INPUT_TESTING_H_
#define KX_REQUESTER_KVRQ_INPUT_TESTING_H_

#include <cstddef>
#include <cstdint>

#include "fsclient/fake_fileserver.h"
#include "requester/input_testing.h"
#include "requester/internal.h"

namespace requester {

inline int32_t ConnectedWithoutWire(ConnectionRecord*) { return requester::kTxOk; }
inline void ClosedWithoutWire(ConnectionRecord*) {}

// Resets the requester for one input and returns its services.
inline Services& StartKvrqFromInput(const uint8_t* data, size_t size) {
  static fsclient::FakeFileServer* fs = [] {
    auto* f = new fsclient::FakeFileServer;
    const uint8_t address[10] = {127, 0, 0, 1, 0, 0, 0, 0, 0x7C, 0x90};
    f->AddObject("SERVER", fsproto::kKvrqObjectType, "NET_ADDRESS", address, sizeof address);
    fsclient::SetFileServerClient(f);
    return f;
  }();
  fs->calls.clear();  // its call log would grow with every input
  ResetForTesting();
  Initialise();
  Services& services = GetServices();
  services.open_transport = ConnectedWithoutWire;
  services.close_transport = ClosedWithoutWire;
  services.receive = ReceiveFromInput;
  UseInput(data, size);
  return services;
}

}  // namespace requester

#endif  // KX_REQUESTER_KVRQ_INPUT_TESTING_H_
