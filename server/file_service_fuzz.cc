// Fuzz target: any request frame, decoded and answered by a logged-in
// session, neither crashes nor reads outside its payload. The input is a
// 2-byte op followed by the payload; the session has one volume (an empty
// temporary directory) and stays logged in.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/file_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static server::SharedState* state = [] {
    auto* s = new server::SharedState;
    char tmpl[] = "/tmp/kx-file-service-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    server::Volume v;
    std::string error;
    if (!server::OpenVolume("SYS", tmpl, &v, &error)) abort();
    s->volumes.push_back(std::move(v));
    s->config.name = "FUZZ";
    return s;
  }();
  if (size < 2) return 0;
  uint16_t op = static_cast<uint16_t>(data[0] | data[1] << 8);
  std::string payload(reinterpret_cast<const char*>(data) + 2, size - 2);
  server::Session session(state, 1, 0x7F000001, 1);
  session.LogInForTesting(0x00010001, "FUZZER");
  uint16_t code;
  std::string reply;
  if (session.Handle(op, payload, &code, &reply) && code != 0 && !reply.empty()) abort();
  return 0;
}
