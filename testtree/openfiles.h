// Holding the open-file entries of a section open while the operator's backup
// or restore runs, on a widened DOS handle table.
//
// Bracket (the driver's order): WidenHandleTable, OpenTestFiles, the backup or
// restore, closing every handle of the list, clearing it, RestoreHandleTable.
#ifndef KX_TESTTREE_OPENFILES_H_
#define KX_TESTTREE_OPENFILES_H_

#include <cstdint>

namespace testtree {

// Entries of the caller's open handle list and of the widened handle table.
constexpr int kOpenHandleListSize = 100;
constexpr int kWideHandleTableSize = 91;

// Opens the open-file entries of `section` whose phase keyword asks for
// `pass` (256 or 512) with their access and sharing modes, appending each
// handle to `handles` (kOpenHandleListSize entries, zero-filled by the
// caller; the list ends at the first 0). A file that cannot be opened is
// logged and shown (messages 320, 321, 322, 328, severity 2) and skipped. An
// unknown access or sharing token is logged at level 2 (messages 361, 362)
// and the default (read only, deny none) is used. Returns 1, or 0 when an
// entry's head is not usable (message 325).
int OpenTestFiles(int slot, const char* section, uint16_t* handles, uint16_t pass);

// Saves the handle table fields of the program segment prefix and installs a
// 91-entry table (emulated memory, held until RestoreHandleTable) holding the
// current entries (the rest free, 0xFF). A second call without
// RestoreHandleTable does nothing.
void WidenHandleTable();

// Reinstates the size and address saved by WidenHandleTable (nothing when the
// table is not widened).
void RestoreHandleTable();

}  // namespace testtree

#endif  // KX_TESTTREE_OPENFILES_H_
