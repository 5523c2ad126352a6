// The user.DOSATTRIB extended attribute that keeps DOS attributes on a local
// drive: written as the text "0x%x" (no NUL); read in that form with or
// without a terminating NUL, and in the binary forms (versions 1 to 5) that
// begin with an empty or hexadecimal text followed by a little-endian record.
#ifndef KX_DOS_DOSATTRIB_H_
#define KX_DOS_DOSATTRIB_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

constexpr const char kDosAttribName[] = "user.DOSATTRIB";

// The value to store for an attribute byte.
std::string FormatDosAttrib(uint8_t attributes);

// Decodes a stored value. Returns false (and leaves *attributes alone) when
// the value is in none of the known forms.
bool ParseDosAttrib(const void* value, size_t size, uint8_t* attributes);

}  // namespace dos

#endif  // KX_DOS_DOSATTRIB_H_
