// Fuzz target: whatever a KVRQ of protocol version 2 answers while the
// requester backs up a scan's data sets several at once (the reply of
// several data sets, the reads of several steps of one left open, the close
// and scan step after it), the requester neither crashes, reads past a
// reply, hands a chunk larger than it asked for, nor leaks what it
// allocates. The input is the byte stream of the replies; the connection is
// opened without the wire (every fixed field of its attach is 0x40 bytes,
// so the transfer size is large), is logged in and has taken version 2, and
// whatever is sent goes nowhere.
#include <cstdlib>
#include <cstring>

#include "requester/kvrq_input_testing.h"
#include "requester/internal.h"
#include "requester/requester.h"
#include "wire/kvrq_functions.h"

namespace {

constexpr uint32_t kChunk = 64;  // small, so that a short input spans several

bool g_attaching = false;

int32_t SentNowhere(requester::ConnectionRecord*, const requester::Fragment*, size_t, bool) {
  return requester::kTxOk;
}
// The attach is answered with 0x40 bytes; every later request's reply is the next
// bytes of input.
int32_t ReplyFromInput(requester::ConnectionRecord* record, const requester::Fragment*, size_t,
                       requester::ReplyItem* items, size_t item_count) {
  if (!g_attaching) return requester::ReadReply(record, items, item_count);
  for (size_t i = 0; i < item_count; ++i) {
    if (items[i].kind > 0 && items[i].buffer)
      std::memset(items[i].buffer, 0x40, static_cast<size_t>(items[i].kind));
  }
  return requester::kTxOk;
}

bool Take(void*, const uint8_t*, uint32_t n) {
  if (n > kChunk) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  requester::Services& services = requester::StartKvrqFromInput(data, size);
  services.exchange = ReplyFromInput;
  services.send = SentNowhere;

  uint32_t handle = 0;
  g_attaching = true;
  const int32_t opened = requester::OpenServiceConnection("SERVER.TSA", &handle);
  g_attaching = false;
  if (opened != requester::kTxOk) std::abort();  // the attach has what it needs
  requester::ConnectionRecord* record = requester::FindRecord(handle);
  if (!record) std::abort();
  record->logged_in = true;
  record->protocol_version = kvrq::kProtocolVersion2;

  uint8_t buffer[kChunk];
  uint8_t* information = nullptr;
  uint8_t* names = nullptr;
  uint32_t sequence = 0;
  // A scan ends on its first failed step; every round takes some input, so
  // the input's end ends it too.
  for (int round = 0; round < 64; ++round) {
    const requester::BackupRound r = requester::BackUpDataSetAndScanNext(
        handle, &sequence, 0, kChunk, buffer, Take, nullptr, size % 2 ? &information : nullptr,
        &names);
    if (r.scan != requester::kTxOk) break;
  }
  requester::EndBackupOfSeveral(handle);
  if (information) services.release(information);
  if (names) services.release(names);
  requester::CloseServiceConnection(&handle);
  requester::ResetForTesting();
  return 0;
}
