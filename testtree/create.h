// Creating the test tree of one section of the test definition file on the
// target (the current drive): test files, sparse files and directories with
// their DOS attributes (local target) or server attribute words and metadata
// (server target).
//
// Test file layout (size n, doubled in the second open-files pass):
//   offset 0, 4 bytes: n as unsigned 32-bit little-endian (absent when n = 0)
//   offset 4, n bytes: the first n bytes of the test content stream
// Sparse file layout (size n > 0, never doubled):
//   offset 0, 4 bytes: n as unsigned 32-bit little-endian
//   offset 4, n - 1 bytes: a hole (never written, reads as zero)
//   offset n + 3, 1 byte: " "
#ifndef KX_TESTTREE_CREATE_H_
#define KX_TESTTREE_CREATE_H_

#include <cstdint>

#include "dos/dos.h"

namespace testtree {

struct TreeEntry;

// Pass codes (all tree steps) and step results: runlog/steps.h (kPlainPass 0,
// kFirstOpenFilesPass 256, kSecondOpenFilesPass 512; kStepDone 1, kStepFailed
// 0, kStepAborted 309).

// Builds every item of section `section` of the definition file in `slot`
// under the test root path of the shell settings. Returns 1 when every entry
// was processed ("Test files created.\n" at level 1), 309 when the operator
// pressed Escape between entries. An entry that cannot be processed is logged
// at level 2 and shown in a severity-1 error box, which ends the program;
// only where that box returns (no screen) the step returns 0. Leaves the
// stream after the section; the caller owns the slot.
int CreateStep(int slot, const char* section, uint16_t pass);

// Creates the item of one creation entry whose head is parsed (the stream
// stands after the path token) and gives it its attributes. 1 or 0 (logged).
int CreateEntry(TreeEntry& entry, int slot, uint16_t pass);

// Writes a test file of the size given by `size_token` (doubled in pass 512).
// 0 when the drive lacks the space, the file cannot be created, or a write or
// the close fails or falls short (a full disk); nothing is reported. With
// `kept`, a file written in full is left open, *kept its handle, for the
// caller to close (and the close's failure is the caller's to report).
// With `made`, the free space and the create are the ones dos::CreateAtOnce
// made for the file (its `need` the file's content bytes).
int WriteTestFile(const char* path, const char* size_token, uint16_t pass, int* kept = nullptr,
                  const dos::CreatedAtOnce* made = nullptr);

// Writes a sparse file of the size given by `size_token` by seeking past the
// hole. Failures are shown in a severity-2 error box (193, 194, 196, 197) and
// return 0.
int WriteSparseFile(const char* path, const char* size_token);

// Reads the value of one metadata entry (or the creation date tokens of an
// open-file entry) into `entry` and sets its change mask. 1; an unknown
// keyword is fatal (message 41).
int ApplyMetadata(TreeEntry& entry, int slot);

}  // namespace testtree

#endif  // KX_TESTTREE_CREATE_H_
