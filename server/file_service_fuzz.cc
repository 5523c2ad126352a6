// Fuzz target: any sequence of requests, decoded and answered by one
// logged-in session, neither crashes nor reads outside a payload, and a
// refusal carries no payload. The input is requests back to back, each a
// 2-byte op, a 2-byte payload length and that many bytes (the last one cut
// where the input ends), so file ids and directory handles one request gets
// are real for the next; the user has every right on the volume. Each input
// runs on a volume of its own, a fresh temporary directory that is removed
// afterwards, so every run starts from the same empty volume.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "server/file_service.h"
#include "server/test_server.h"
#include "server/trustees.h"
#include "wire/fsproto.h"

namespace {

constexpr uint32_t kUser = 0x00010001;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char tmpl[] = "/tmp/kx-file-service-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  {
    server::SharedState state;
    server::Volume v;
    std::string error;
    if (!server::OpenVolume("SYS", tmpl, &v, &error)) abort();
    state.volumes.push_back(std::move(v));
    state.config.name = "FUZZ";
    state.config.volumes.push_back({"SYS", tmpl});
    // The user has every right on the volume, as a new user has.
    if (!server::GrantVolumeRoots(state.config, kUser, &error)) abort();
    server::Session session(&state, 1, 0x7F000001, 1);
    std::string reply;
    // The newest protocol version, as the workstation's client takes it: the
    // ops of every version are known.
    fsproto::Writer hello;
    hello.U16(fsproto::kProtocolVersion);
    uint16_t said = 0;
    if (!session.Handle(fsproto::kHello, hello.data(), &said, &reply) || said != 0) abort();
    session.LogInForTesting(kUser, "FUZZER");
    size_t at = 0;
    while (at + 4 <= size) {
      const uint16_t op = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
      size_t n = static_cast<size_t>(data[at + 2] | data[at + 3] << 8);
      at += 4;
      if (n > size - at) n = size - at;
      const std::string payload(reinterpret_cast<const char*>(data) + at, n);
      at += n;
      uint16_t code = 0;
      if (!session.Handle(op, payload, &code, &reply)) break;
      if (code != 0 && !reply.empty()) abort();
    }
  }
  server::RemoveTestTree(tmpl);
  if (std::filesystem::exists(tmpl)) abort();
  return 0;
}
