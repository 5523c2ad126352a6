// The texts of the values a check compares, as the run log shows them beside
// "Expected:" and "Found:". Internal to testtree/.
#ifndef KX_TESTTREE_VALUES_H_
#define KX_TESTTREE_VALUES_H_

#include <cstdint>
#include <string>

namespace testtree {

// The attribute keywords naming the bits of an attribute word (the DOS table
// on a local target, the server table otherwise), separated by single blanks;
// message 307's text when none is set. No blank at the end.
std::string AttributeListText(uint32_t attributes);

// An inherited rights mask: the letters of the rights it grants, in the
// order R W C E A F M S, each absent right as "-", and the word in hex:
// "RWCE-FMS (00DB)".
std::string RightsMaskText(uint16_t mask);

// A space limit in units of 4 KiB blocks as bytes ("16777216 bytes"); 0 is
// "no limit".
std::string SpaceLimitText(uint32_t units);

// A packed DOS date and time as "YYYY-MM-DD HH:MM:SS".
std::string DosDateTimeText(uint16_t date, uint16_t time);
// The date half (high 16 bits) or the time half (low 16 bits) of a packed
// date << 16 | time word alone: "YYYY-MM-DD", "HH:MM:SS".
std::string DosDateText(uint16_t date);
std::string DosTimeText(uint16_t time);

}  // namespace testtree

#endif  // KX_TESTTREE_VALUES_H_
