// A fuzz input as what the requester receives: ReceiveFromInput, installed
// as the receive service, takes the next bytes of the input given to
// UseInput, and fails as a transport would when fewer are left.
#ifndef KX_REQUESTER_INPUT_TESTING_H_
#define KX_REQUESTER_INPUT_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "requester/internal.h"

namespace requester {

inline const uint8_t* g_input_data = nullptr;
inline size_t g_input_left = 0;

inline void UseInput(const uint8_t* data, size_t size) {
  g_input_data = data;
  g_input_left = size;
}

inline int32_t ReceiveFromInput(ConnectionRecord*, uint8_t* buffer, uint32_t n) {
  if (n > g_input_left) return requester::kTxTransportFailure;
  std::memcpy(buffer, g_input_data, n);
  g_input_data += n;
  g_input_left -= n;
  return requester::kTxOk;
}

}  // namespace requester

#endif  // KX_REQUESTER_INPUT_TESTING_H_
