/*
 * Resolves a tree entry's path to a directory handle on the file server, reads the item's record
 * into the entry and writes changed fields back through that handle. Open has to come before
 * Store, which passes on the handle and the sequence left by the scan; Close ends the use of both.
 */
#include "testtree/server_entry.h"

#include <cstring>

#include "dos/dos.h"
#include "fsclient/fsclient.h"

namespace testtree {

bool ServerItem::Open(TreeEntry& entry) {
  char directory[kPathTokenSize];
  char name[kPathTokenSize];
  SplitEntryPath(entry.path, directory, name);
  uint16_t base = 0;
  char relative[256] = {};
  if (fsclient::ParsePath(directory, &connection, &base, relative) != fsproto::kFsOk) return false;
  if (fsclient::AllocateDirHandle(connection, base, relative, &handle) != fsproto::kFsOk)
    return false;
  // Set before the scan, so that Close still releases the handle when the scan fails.
  has_handle = true;
  sequence = 0xFFFFFFFFu;
  return fsclient::ScanEntry(connection, handle, entry.search_attributes, &sequence, name,
                             &entry.info) == fsproto::kFsOk;
}

bool ServerItem::Store(const TreeEntry& entry) const {
  if (!has_handle) return false;
  return fsclient::SetEntryInfo(connection, handle,
                                static_cast<uint8_t>(entry.search_attributes & 0xFF), sequence,
                                entry.change_mask, entry.info) == fsproto::kFsOk;
}

bool ServerItem::Close() {
  if (!has_handle) return false;
  // Cleared before the release, so a second Close returns false even after a failed release.
  has_handle = false;
  return fsclient::ReleaseDirHandle(connection, handle) == fsproto::kFsOk;
}

uint32_t CurrentDriveFreeSpace() {
  dos::DiskFree df;
  if (dos::GetDiskFree(0, &df) != dos::kOk) return 0;
  return dos::FreeBytes(df);
}

}  // namespace testtree
