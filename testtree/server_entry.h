// The file-server side of one tree item: its directory handle and current
// entry information. Internal to testtree/.
#ifndef KX_TESTTREE_SERVER_ENTRY_H_
#define KX_TESTTREE_SERVER_ENTRY_H_

#include <cstdint>

#include "testtree/entry.h"

namespace testtree {

// One item looked up on the server. Open() runs ParsePath on the entry's
// directory part, AllocateDirHandle and ScanEntry (sequence from -1) into
// entry.info; it stops at the first failure and returns false. Close()
// releases the handle when one was allocated; it returns false when there was
// none or the release failed.
struct ServerItem {
  uint16_t connection = 0;
  uint16_t handle = 0;
  bool has_handle = false;
  uint32_t sequence = 0xFFFFFFFFu;

  bool Open(TreeEntry& entry);
  // SetEntryInfo with the entry's search attributes and change mask.
  bool Store(const TreeEntry& entry) const;
  bool Close();
};

// Free space of the current drive in bytes (available clusters x sectors per
// cluster x bytes per sector), held at 0xFFFFFFFF; 0 when it cannot be read.
uint32_t CurrentDriveFreeSpace();

}  // namespace testtree

#endif  // KX_TESTTREE_SERVER_ENTRY_H_
