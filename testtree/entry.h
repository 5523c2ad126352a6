// One entry of the test definition file as the tree steps hold it, and the
// readers that parse an entry's head and its values.
//
// Entry kinds (keyword = a message text, compared without regard to case):
//   message 115 file, 191 sparse file, 116 directory, 324 open file
//   (the creation entries); 129 space limit, 133 rights mask, 140 creation
//   date, 152 creation time (metadata entries, which change an item that an
//   earlier entry created).
// Every entry starts with its keyword and a path token whose first character
// is a placeholder; the rest names the item below the test root directory.
#ifndef KX_TESTTREE_ENTRY_H_
#define KX_TESTTREE_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "fsclient/fsclient.h"
#include "testtree/reader.h"

namespace testtree {

struct TreeEntry {
  char type_keyword[kKeywordTokenSize] = {};  // upper-cased
  char path[kPathTokenSize] = {};             // composed full path, upper-cased
  uint16_t kind = 0;                          // 1 file, 2 directory
  uint32_t change_mask = 0;                   // ChangeMask bit of the last value read
  uint16_t search_attributes = 0;             // 0x8006 file, 0x0016 directory
  fsproto::EntryInfo info;                    // attributes, creation date and time, ...
  // The modification date and time a file entry names (DATE=, TIME=).
  bool dated = false;
  bool timed = false;
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  // What ParseEntryHead found at `path`: PathKind's answer (-1 before it
  // looked) and, for an existing entry, its attribute byte, length, date and
  // time as a search shows them, and whether it is a symbolic link (whose
  // length and date are its own, not those of what an open reaches).
  int found_kind = -1;
  uint8_t found_attributes = 0;
  uint32_t found_size = 0;
  uint16_t found_date = 0;
  uint16_t found_time = 0;
  bool found_link = false;
  // Where ParseEntryHead reads a test file (a file or held-open file entry)
  // at once with its search (dos::ReadAtOnce): the checks then take its
  // bytes from there. None: the head only searches.
  dos::FileAtOnce* at_once = nullptr;
  // A file entry's head leaves its search to the create (dos::CreateAtOnce,
  // which searches, asks for the free space and creates in one DOS call):
  // found_kind stays -1.
  bool search_at_create = false;
};

// The most bytes of a test file read at once with its entry's head.
constexpr uint32_t kReadAtOnceBytes = 64 * 1024;

// Codes of ParseEntryHead.
constexpr int kHeadUsable = 0;
constexpr int kHeadNoItem = 1;  // names nothing existing, creates nothing
constexpr int kHeadNoPath = 2;
constexpr int kHeadNoKeyword = 3;
// The head cannot be used and was reported fatally already: a token too long
// for its buffer (message 360), a path that leaves the test root, names a
// drive or holds a wildcard (363), or a composed path too long (364).
constexpr int kHeadBadPath = 4;

// 0 when a file exists at `path`, 1 when a directory does, 2 when nothing
// does (also for an empty path).
// With `attributes`, an existing entry's attribute byte is given too.
int PathKind(const char* path, uint8_t* attributes = nullptr);
// The same, with what an existing entry's search shows put into the
// entry's found_ fields.
int PathKind(const char* path, TreeEntry& entry);

// directory receives the path up to its last "\" (empty when that is the
// first character, or when there is none); name the text after it. Both
// buffers hold at least strlen(path) + 1 bytes.
void SplitEntryPath(const char* path, char* directory, char* name);

// Reads the kind keyword and the path token of the entry at the stream and
// composes the full path (see ComposeEntryPath). Returns one of the codes
// above; a later rule overrides an earlier one (no path with a metadata
// keyword gives 1). Code 4 is reported here (messages 360, 363, 364); the
// others are reported by the steps.
int ParseEntryHead(TreeEntry& entry, int slot);

// Composes "\" + root part + token without its first character into out
// (size bytes). The root part is DriveRelativeTestRoot(). Returns 0, or kHeadBadPath when
// the token holds a ".." (or longer dot-only) component, a ":", a wildcard
// ("*", "?") or the result does not fit. The result is upper-cased.
int ComposeEntryPath(const char* token, char* out, size_t size);

// The test root path below the current drive's root, without a leading
// "\": "K1" for a test root "SYS:K1" on a drive of SYS:, and for
// "VOL1:APPS\K1" on a drive rooted at VOL1:APPS; on a local target the test
// root path itself.
std::string DriveRelativeTestRoot();

// A server path ("SYS:\USERS\OP", "VOL1:APPS\K1") below the current
// drive's root, without a leading "\": the drive's root part is taken off,
// or else everything up to the volume's ":". A path of another form is
// given back as it is, leading "\" removed.
std::string DriveRelativeServerPath(const std::string& path);

// Packed DOS date (high 16 bits) of the tokens month, day, year; packed DOS
// time (low 16 bits) of the token HH:MM:SS. Problems are fatal (messages
// 136-139, 148-151) and give 0 where the error box returns.
uint32_t ReadDate(int slot);
uint32_t ReadTime(int slot);

// Keyword readers: each reads its tokens to the end of the line into
// `entry` and returns 1; unknown tokens and bad values are fatal (messages
// 42, 131, 132 and those of ReadDate and ReadTime).
int ReadServerAttributes(TreeEntry& entry, int slot);  // change mask 0x2
int ReadDosAttributes(TreeEntry& entry, int slot);     // change mask untouched
int ReadSpaceLimit(TreeEntry& entry, int slot);        // 0x2000
int ReadRightsMask(TreeEntry& entry, int slot);        // 0x1000
int ReadCreationDate(TreeEntry& entry, int slot);      // 0x4
int ReadCreationTime(TreeEntry& entry, int slot);      // 0x8

}  // namespace testtree

#endif  // KX_TESTTREE_ENTRY_H_
