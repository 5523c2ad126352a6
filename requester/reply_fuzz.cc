// Feeds arbitrary peer bytes to the reply reader with every item kind, with
// and without buffers given, and checks that no item is written beyond its
// buffer (ASan) and that blocks keep a size word that covers their contents.
#include <cstdlib>
#include <cstring>

#include "requester/input_testing.h"
#include "requester/internal.h"

namespace {

// The size word states the exact allocation, so the reader can tell what fits and ASan catches a
// write past the end.
uint8_t* SmallBlock(size_t size) {
  auto* b = static_cast<uint8_t*>(std::calloc(1, size));
  requester::SetBlockSize(b, size);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  requester::Initialise();
  requester::GetServices().receive = requester::ReceiveFromInput;
  auto* record = static_cast<requester::ConnectionRecord*>(
      std::calloc(1, sizeof(requester::ConnectionRecord)));
  record->endpoint = -1;

  using requester::ReplyItem;
  uint8_t fixed[8];
  char text[requester::kDescribeTextSize];
  // Kinds above 0 all write to `fixed` and are skipped by the checks after the read.
  const int32_t kinds[][3] = {
      {4, requester::kItemBlock, requester::kItemBlock},
      {2, requester::kItemText, requester::kItemText},
      {requester::kItemValues, requester::kItemValues, 1},
      {requester::kItemCount8, requester::kItemCount16, requester::kItemCount32},
  };
  for (int given = 0; given < 2; ++given) {
    for (const auto& set : kinds) {
      // Rewinds the input, so each of the eight passes (four sets, without and with buffers)
      // parses the same bytes.
      requester::UseInput(data, size);
      ReplyItem items[3];
      for (int i = 0; i < 3; ++i) {
        items[i].kind = set[i];
        if (set[i] > 0) {
          items[i].buffer = fixed;
        } else if (given && (set[i] == requester::kItemCount16 ||
                             set[i] == requester::kItemCount8 ||
                             set[i] == requester::kItemCount32)) {
          items[i].buffer = reinterpret_cast<uint8_t*>(text);
          // Holds back the array's last byte: 299 of 300 may be filled.
          items[i].capacity = sizeof text - 1;
        } else if (given) {
          // Sizes 16, 56 and 96 by position, so one length may fit a later block but not an
          // earlier one.
          items[i].buffer = SmallBlock(16 + 40 * i);
        }
      }
      // The result is ignored because arbitrary bytes may well fail; the checks below must hold
      // either way.
      requester::ReadReply(record, items, 3);
      for (int i = 0; i < 3; ++i) {
        if (set[i] > 0) continue;
        // `text` is on the stack and must not reach free().
        bool caller = items[i].buffer == reinterpret_cast<uint8_t*>(text);
        if (caller && items[i].count > sizeof text - 1) std::abort();
        if (!caller && items[i].buffer) {
          // The 2 covers the size word itself: 54 content bytes need a size of at least 56.
          if (set[i] == requester::kItemBlock && items[i].count &&
              requester::BlockSize(items[i].buffer) < items[i].count + 2)
            std::abort();
          std::free(items[i].buffer);
        }
      }
    }
  }
  std::free(record);
  return 0;
}
