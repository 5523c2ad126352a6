// Removing the test tree: everything below the test root directory of the
// shell settings, and with mode 1 the directory itself. Every return restores
// the current directory that was current at start (shell settings).
#ifndef KX_TESTTREE_CLEANUP_H_
#define KX_TESTTREE_CLEANUP_H_

#include <cstdint>

namespace testtree {

// Mode 0 empties the test root directory, mode 1 removes it too. Returns 1 on
// success (also when there was nothing to delete), 0 on failure (message 246
// or 247 in a severity-2 error box). Links are removed, never followed.
int Cleanup(int mode);

// Deletes everything below the local directory `path` (a DOS path on the
// current drive): files (read-only ones too, by name: a file is never changed) and
// subdirectories, depth first. 0 when every subdirectory was removed, else 1.
int ClearLocalTree(const char* path);

// Server drive: clears directory `name` below `parent` (server paths) on
// `connection`, resetting attributes first; mode 0 keeps the top directory.
// 0 success, 1 failure.
int ClearServerTree(const char* parent, const char* name, uint16_t connection, int mode);

}  // namespace testtree

#endif  // KX_TESTTREE_CLEANUP_H_
