// The field identifier table: the fixed text that the differences report prints
// for every FID (many with a difference number, "## (3) ACCESS DATE"), and the
// names of the name spaces.
#ifndef KX_COMPARE_FIELDS_H_
#define KX_COMPARE_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "compare/sidf.h"

namespace compare {

struct FieldTableEntry {
  uint32_t fid;
  const char* name;
};

// The 229 entries in report order; the last is {0xFFFFFFFF, "Unknown FID"}.
std::span<const FieldTableEntry> FieldTable();

// The name text of a FID's entry, or "Unknown FID". Never null.
const char* FieldName(uint32_t fid);

// Writes FieldName(d.fid) as one line ("%s\n") through LogPrint at level 2.
void PrintFieldName(const FieldDescriptor& d);

// Name of a name space number: "DOS", "MAC", "NFS", "FTAM", "OS2", "FUTURE",
// "CREATOR" for 0 to 6; kUnknownNameSpace for any other number (100 included).
inline constexpr const char* kUnknownNameSpace = "UNKNOWN";
const char* NameSpaceName(unsigned number);

}  // namespace compare

#endif  // KX_COMPARE_FIELDS_H_
