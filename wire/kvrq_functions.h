// The function numbers of the requester wire protocol: the special requests
// and the operation slots the requester uses. The client (requester/) and
// its peer, the server's KVRQ module, both speak them.
#ifndef KX_WIRE_KVRQ_FUNCTIONS_H_
#define KX_WIRE_KVRQ_FUNCTIONS_H_

#include <cstdint>

namespace kvrq {

// Special requests.
enum Special : uint16_t {
  kWriteData = 0xF002,
  kReleaseReadData = 0xF003,
  kPasswordKey = 0xF004,
  kAttach = 0xF008,
};

// Operation slots.
enum Slot : int {
  kSlotLogIn = 0,
  kSlotLogOut = 1,
  kSlotScanBegin = 2,
  kSlotScanNext = 3,
  kSlotOpenForBackup = 6,
  kSlotOpenForRestore = 7,
  kSlotRead = 10,
  kSlotWrite = 11,
  kSlotCodeText = 16,
  kSlotParseName = 23,
  kSlotNameSpaceInfo = 26,
  kSlotClose = 27,
  kSlotRedirectAddress = 30,
};

}  // namespace kvrq

#endif  // KX_WIRE_KVRQ_FUNCTIONS_H_
