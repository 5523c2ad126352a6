// Fuzz target: whatever a server answers to a log-in, the client neither
// crashes nor reads past a reply, and never counts itself logged in: the
// input is the byte stream of the server's replies to LoginBegin and
// LoginProof, and no answer can carry the signature of a password the
// answering side does not know. Inputs whose first reply asks for more than
// kMostFuzzIterations key derivation rounds (but no more than the client
// takes) are passed over: the derivation's cost is the server's to choose
// and would only slow the search.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fsclient/session.h"
#include "tests/support/fuzz_input.h"

namespace {

constexpr uint32_t kMostFuzzIterations = 64;
// Where the iteration count of a LoginBegin reply with a 16-byte salt sits:
// frame length and code, the salt's length and bytes.
constexpr size_t kIterationsAt = 4 + 2 + 4 + 16;

uint32_t U32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  if (size >= kIterationsAt + 4) {
    const uint32_t iterations = U32At(data + kIterationsAt);
    if (iterations > kMostFuzzIterations && iterations <= (1u << 20)) return 0;
  }
  int sv[2];  // the replies end where the input does
  if (!fuzzsupport::SentStream(data, size, 256 * 1024, &sv[0], &sv[1])) return 0;

  auto session = std::make_unique<fsclient::Session>();
  session->AdoptForTesting(sv[0], "FS1");
  if (session->Login("fuzzer", "secret") == 0 || session->logged_in()) abort();
  session.reset();
  close(sv[1]);
  return 0;
}
