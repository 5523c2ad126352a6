// The function numbers of the requester wire protocol: the special requests
// and the operation slots the requester uses. The client (requester/) and
// its peer, the server's KVRQ module, both speak them.
#ifndef KX_WIRE_KVRQ_FUNCTIONS_H_
#define KX_WIRE_KVRQ_FUNCTIONS_H_

#include <cstdint>

namespace kvrq {

// The special requests, outside the operation slots.
enum class SpecialRequest : uint16_t {
  kWriteData = 0xF002,
  kReleaseReadData = 0xF003,
  kPasswordKey = 0xF004,
  kAttach = 0xF008,
  // Protocol version 2 (asked with kProtocolVersion; a version-1 KVRQ
  // answers these as functions it does not serve).
  kProtocolVersion = 0xF00A,
  kBackupDataSets = 0xF00B,
  kReadSteps = 0xF00C,
};

// Protocol versions: 1 is the protocol of the operation slots and the
// special requests up to 0xF008; 2 adds the backup of several data sets in
// one reply and the read of several steps in one reply.
inline constexpr uint32_t kProtocolVersion1 = 1;
inline constexpr uint32_t kProtocolVersion2 = 2;

// The operation slots: a request's function number is its slot.
enum class OperationSlot : uint16_t {
  kLogIn = 0,
  kLogOut = 1,
  kScanBegin = 2,
  kScanNext = 3,
  kOpenForBackup = 6,
  kOpenForRestore = 7,
  kRead = 10,
  kWrite = 11,
  kCodeText = 16,
  kParseName = 23,
  kNameSpaceInfo = 26,
  kClose = 27,
  kRedirectAddress = 30,
};

// The highest slot number; a function number above it is no slot.
inline constexpr int kLastSlot = 48;

// Whether a connection may call the slot before its log-in: the log-in
// itself (0), the redirection of the address (30) and slots 12, 29, 32 and
// 33, which neither end serves.
constexpr bool CalledBeforeLogIn(int slot) {
  return slot == 0 || slot == 12 || slot == 29 || slot == 30 || slot == 32 || slot == 33;
}

// The function number a request carries.
constexpr uint16_t Number(SpecialRequest r) { return static_cast<uint16_t>(r); }
constexpr uint16_t Number(OperationSlot s) { return static_cast<uint16_t>(s); }

}  // namespace kvrq

#endif  // KX_WIRE_KVRQ_FUNCTIONS_H_
