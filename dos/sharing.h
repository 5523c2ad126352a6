// The DOS file sharing table: whether a second open of a file that is already
// open succeeds, given both open mode bytes.
#ifndef KX_DOS_SHARING_H_
#define KX_DOS_SHARING_H_

#include <cstdint>

namespace dos {

// REQUIRES: both modes have access 0-2 and sharing 0-4 (bits 4-6).
// Returns 0 when an open with `second_mode` may join an open with
// `first_mode`, 5 (access denied) or 32 (sharing violation) otherwise.
// `read_only` is the file's read-only attribute, which admits a few cells.
uint16_t SharingCheck(uint8_t first_mode, uint8_t second_mode, bool read_only);

}  // namespace dos

#endif  // KX_DOS_SHARING_H_
