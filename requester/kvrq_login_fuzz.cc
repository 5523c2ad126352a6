// Fuzz target: whatever a KVRQ answers while a connection is opened and
// logged in (the attach, the password key, the log-in, redirects with their
// new address and attach), the requester neither crashes, reads past a
// reply, nor leaks what it allocates. The input is the byte stream of the
// replies; the transport is the input itself (connecting and closing do
// nothing), behind a file server in memory whose bindery names the KVRQ.
#include <cstdlib>
#include <cstring>

#include "requester/kvrq_input_testing.h"
#include "requester/internal.h"
#include "requester/requester.h"

namespace {

// The request is not sent anywhere; its reply is the next bytes of input.
int32_t ReplyFromInput(requester::ConnectionRecord* record, const requester::Fragment*, size_t,
                       requester::ReplyItem* items, size_t item_count) {
  return requester::ReadReply(record, items, item_count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  requester::Services& services = requester::StartKvrqFromInput(data, size);
  services.exchange = ReplyFromInput;

  uint32_t handle = 0;
  if (requester::OpenServiceConnection("SERVER.TSA", &handle) == requester::kTxOk) {
    const uint8_t password[] = {6, 0, 's', 'e', 'c', 'r', 'e', 't'};
    requester::LogInToTarget(&handle, "SERVER", "FUZZER", password);
    if (requester::CloseServiceConnection(&handle) != requester::kTxOk || handle != 0) std::abort();
  } else if (handle != 0) {
    std::abort();
  }
  requester::ResetForTesting();
  return 0;
}
