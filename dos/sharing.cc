#include "dos/sharing.h"

#include "dos/dos.h"

namespace dos {
namespace {

// Rows: the first open, columns: the second, each indexed by
// sharing code * 3 + access (compatibility, deny all, deny write, deny read,
// deny none; read, write, read and write).
// Y succeeds; N access denied; C sharing violation; 1 succeeds on a read-only
// file, else N; 2 succeeds on a read-only file, else C.
constexpr const char* kTable[15] = {
    // Compat   DenyAll  DenyWr   DenyRd   DenyNone
    "YYY" "NNN" "1NN" "NNN" "1NN",  // Compat R
    "YYY" "NNN" "NNN" "NNN" "NNN",  // Compat W
    "YYY" "NNN" "NNN" "NNN" "NNN",  // Compat RW
    "CCC" "NNN" "NNN" "NNN" "NNN",  // DenyAll R
    "CCC" "NNN" "NNN" "NNN" "NNN",  // DenyAll W
    "CCC" "NNN" "NNN" "NNN" "NNN",  // DenyAll RW
    "2CC" "NNN" "YNN" "NNN" "YNN",  // DenyWrite R
    "CCC" "NNN" "NNN" "YNN" "YNN",  // DenyWrite W
    "CCC" "NNN" "NNN" "NNN" "YNN",  // DenyWrite RW
    "CCC" "NNN" "NYN" "NNN" "NYN",  // DenyRead R
    "CCC" "NNN" "NNN" "NYN" "NYN",  // DenyRead W
    "CCC" "NNN" "NNN" "NNN" "NYN",  // DenyRead RW
    "2CC" "NNN" "YYY" "NNN" "YYY",  // DenyNone R
    "CCC" "NNN" "NNN" "YYY" "YYY",  // DenyNone W
    "CCC" "NNN" "NNN" "NNN" "YYY",  // DenyNone RW
};

int Index(uint8_t mode) { return ((mode >> 4) & 7) * 3 + (mode & 7); }

}  // namespace

uint16_t SharingCheck(uint8_t first_mode, uint8_t second_mode, bool read_only) {
  switch (kTable[Index(first_mode)][Index(second_mode)]) {
    case 'Y': return kOk;
    case '1': return read_only ? uint16_t{kOk} : uint16_t{kAccessDenied};
    case '2': return read_only ? uint16_t{kOk} : uint16_t{kSharingViolation};
    case 'C': return kSharingViolation;
    default: return kAccessDenied;
  }
}

}  // namespace dos
