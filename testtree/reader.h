// Reading a test definition file: sections, entries and tokens of the text
// stream held in a file slot of the run log's slot table (runlog/runlog.h).
//
// File syntax:
//   * "[NAME]" at the start of a line begins section NAME (compared without
//     regard to the case of a-z); the section runs to the next line starting
//     with "[" or to the end of the file.
//   * Inside a section, empty lines, lines of spaces and lines whose first
//     non-space character is ";" are skipped; every other line is an entry. A
//     line starting with a tab is an entry (its tabs are skipped when its
//     first token is read).
//   * Tokens are separated by spaces and tabs and end at a space, a tab, ";",
//     the line end or the file end; ";" starts a comment to the line end.
//
// All operations take the slot number of the open definition file; the slot's
// stream position and line counter (1-based, counting every line end passed)
// are their shared state. Single-threaded.
//
// Problems of the file are fatal: the message is written to the run log and
// shown in a severity-1 error box, which ends the program. Where the error box
// returns (no screen, as in tests and tools), DefinitionFault() is set and the
// steps stop at the next entry.
#ifndef KX_TESTTREE_READER_H_
#define KX_TESTTREE_READER_H_

#include <cstddef>
#include <cstdint>

namespace testtree {

// Buffer sizes (characters + NUL) of the token kinds of a tree entry. A token
// that does not fit is refused, never cut.
constexpr size_t kKeywordTokenSize = 32;  // kind keyword: 31 characters
constexpr size_t kPathTokenSize = 128;    // path token and composed path: 127
constexpr size_t kSizeTokenSize = 8;      // size token of a creation entry: 7
constexpr size_t kTokenSize = 16;         // every other token: 15

// Finds section `name`: rewinds the stream, sets the line counter to 1 and
// reads up to the header line. Returns 1 with the stream just after the "]".
// A missing section shows message 56 (name, file name) in a severity-1 error
// box and returns 0 (only when that box returns).
int FindSection(int slot, const char* name);

// Moves to the next entry of the current section. Returns 1 with the stream at
// the entry's first character, 0 at the end of the section or file.
int NextEntry(int slot);

// Reads the next token of the current line into buffer (size bytes, size >= 2)
// and NUL-terminates it; upcase = 1 upper-cases it (code page 437 case map).
// Returns 1 for a non-empty token, 0 when the line has no further token. Once
// the line's end or comment is reached every further call returns 0 until
// NextEntry. A token of size or more characters is consumed whole and reported
// (message 360: line, largest length, the token's start), the buffer is left
// empty and 0 is returned.
int NextToken(int slot, char* buffer, size_t size, int upcase);
// NextToken that leaves the report of a token too long to the caller: it
// sets *too_long instead (the buffer then holds the token's start) and
// returns 0; ReportTooLongToken makes the report NextToken makes.
int NextTokenUnreported(int slot, char* buffer, size_t size, int upcase, bool* too_long);
void ReportTooLongToken(int slot, char* buffer, size_t size);

// Discards the rest of the current line with its end: 1, or 0 at end of file.
int SkipLine(int slot);

// The slot's line counter (0 for a slot that is not open).
uint32_t CurrentLine(int slot);

// Value of a size token: leading decimal digits, then an optional suffix
// B/b (x1), K/k (x1024) or M/m (x1048576); anything else after the digits
// means bytes, no digits means 0. Values beyond the signed 32-bit range are
// held at 0x7FFFFFFF.
int32_t ParseSize(const char* token);

// True once a fatal problem of the definition file was reported and the error
// box returned. Cleared by FindSection.
bool DefinitionFault();

}  // namespace testtree

#endif  // KX_TESTTREE_READER_H_
