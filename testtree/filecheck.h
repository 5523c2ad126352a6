// The checks of one test file or sparse file against what the create step
// wrote, with the first difference they find stated as expected and found
// values. Internal to testtree/.
#ifndef KX_TESTTREE_FILECHECK_H_
#define KX_TESTTREE_FILECHECK_H_

#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "runlog/differences.h"

namespace testtree {

// The first way a file differs from what was created.
struct FileFinding {
  runlog::DifferenceKind kind = runlog::DifferenceKind::kContent;
  std::string field;  // "length", "size header", "content", "hole", ...
  std::string expected;
  std::string found;
};

// Checks the test file of `size_token` for `pass` (twice the size in pass
// 512) at `path`: length, size header and every content byte. 1 when it is
// the file, else 0 with *finding filled (progress dots are logged). With
// `length`, the file's length is that (a search of the file has just shown
// it), else the opened file's handle tells it. With `read`, the file was
// opened and read with that search (dos::ReadAtOnce, `opened` set): its
// open's answer and its bytes are taken from there, and `length` is given.
int CheckTestFile(const char* path, const char* size_token, uint16_t pass, FileFinding* finding,
                  const uint32_t* length = nullptr, const dos::FileAtOnce* read = nullptr);

// Checks the sparse file of `size_token` at `path`: length, size header,
// every byte of the hole (zero, as a never written range reads) and the
// closing blank. 1 when it is the file, else 0 with *finding filled.
// `length` as for CheckTestFile.
int CheckSparseFile(const char* path, const char* size_token, FileFinding* finding,
                    const uint32_t* length = nullptr);

// Whether the sparse file of `size_token` at `path` still has its hole:
// 1 kept, 0 lost (*finding says how much space it takes), -1 when it cannot
// be told (a file server that cannot report the space a file takes, or a
// hole smaller than two allocation units, which any file system fills).
int CheckHoleKept(const char* path, const char* size_token, FileFinding* finding);

}  // namespace testtree

#endif  // KX_TESTTREE_FILECHECK_H_
