#include "dos/dosattrib.h"

#include <charconv>

#include "dos/bytes.h"

namespace dos {
namespace {

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The binary record after the text: u16 version, u16 union level, then (at a
// 4-byte aligned offset) the version's fields. Offsets count from the start
// of the whole value.
bool ParseBinary(const uint8_t* p, size_t size, size_t offset, uint8_t* attributes) {
  offset = (offset + 1) & ~size_t{1};
  if (offset > size) return false;
  bytes::Reader r(p + offset, size - offset);
  uint16_t version, level;
  if (!r.ReadU16LE(&version) || !r.ReadU16LE(&level) || version != level) return false;
  size_t at = offset + 4;
  size_t aligned = (at + 3) & ~size_t{3};
  if (!r.Skip(aligned - at)) return false;
  uint32_t first, second;
  switch (version) {
    case 1:
    case 3:  // attrib first
      if (!r.ReadU32LE(&first)) return false;
      *attributes = static_cast<uint8_t>(first);
      return true;
    case 2:  // flags, attrib
    case 4:  // valid flags, attrib
    case 5:
      if (!r.ReadU32LE(&first) || !r.ReadU32LE(&second)) return false;
      *attributes = static_cast<uint8_t>(second);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string FormatDosAttrib(uint8_t attributes) {
  char buf[8] = {'0', 'x'};
  auto res = std::to_chars(buf + 2, buf + sizeof buf, static_cast<unsigned>(attributes), 16);
  return std::string(buf, res.ptr);
}

bool ParseDosAttrib(const void* value, size_t size, uint8_t* attributes) {
  const uint8_t* p = static_cast<const uint8_t*>(value);
  size_t i = 0;
  // An empty text (a lone NUL) leads the newer binary forms.
  if (size >= 1 && p[0] == 0) return ParseBinary(p, size, 1, attributes);
  if (size < 3 || p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return false;
  uint32_t v = 0;
  int digits = 0;
  for (i = 2; i < size && HexDigit(p[i]) >= 0; ++i) {
    if (++digits > 8) return false;
    v = (v << 4) | static_cast<uint32_t>(HexDigit(p[i]));
  }
  if (digits == 0) return false;
  if (i < size && p[i] != 0) return false;  // junk after the digits
  *attributes = static_cast<uint8_t>(v);
  return true;
}

}  // namespace dos
