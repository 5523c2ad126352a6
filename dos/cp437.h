// Code page 437, the character set of every message text, screen cell and DOS
// name of the system, and its mapping to and from Unicode.
#ifndef KX_DOS_CP437_H_
#define KX_DOS_CP437_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// The Unicode character that byte c shows on a DOS screen (0x00 -> U+0000,
// 0x01..0x1F and 0x7F -> their glyphs: U+263A, ..., U+2302).
char32_t Cp437ToUnicode(uint8_t c);

// The code page 437 byte for a Unicode character that a message text may hold:
// printable ASCII, the upper half (0x80..0xFF, with U+03B2 and U+03BC also
// taken for 0xE1 and 0xE6) and those glyphs of 0x01..0x1F whose bytes are no
// control code of a terminal or text file (not 0x07..0x0D, 0x1A, 0x1B).
// Returns false when the character has no such byte.
bool UnicodeToCp437(char32_t u, uint8_t* c);

// A byte string of code page 437 as UTF-8 (each byte through Cp437ToUnicode;
// a NUL stays U+0000).
std::string Cp437ToUtf8(std::string_view text);

}  // namespace dos

#endif  // KX_DOS_CP437_H_
