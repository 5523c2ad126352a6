// The stored data sets that ship with the server definition files: small
// known trees laid out on a host directory that the server's own TSA code
// (server/tsa.h) serves as volume SYS, each captured into a data set store
// (dataset/store.h) exactly as a capture through the requester writes one:
// an opening boundary, per data set its reads of at most 30000 bytes as
// chunk records (the first carrying the name), then its boundary.
//
// The output is the same bytes on every build: contents, dates, attribute
// words, rights masks and space limits are all fixed here.
#ifndef KX_TOOLS_MKDATASETS_H_
#define KX_TOOLS_MKDATASETS_H_

#include <cstdint>
#include <span>
#include <string>

#include "server/entry_record.h"
#include "server/tsa.h"

namespace mkdatasets {

// Packed DOS date << 16 | time.
constexpr uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16 |
         static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

// A file whose whole data set is exactly one full chunk.
constexpr uint32_t kFillOneChunk = 0xFFFFFFFFu;

// One entry of a tree, below the stored set's top directory ("" is the top
// directory itself). Directories end with "\".
struct TreeEntry {
  const char* path;
  // The entry's record (the directory bit of its attribute word is implied;
  // the maximum space is a directory's).
  server::EntryRecord record;
  uint32_t modify = 0;         // files: packed modification date and time
  const char* text = nullptr;  // files: the contents, or
  uint32_t size = 0;           // this many pattern bytes (kFillOneChunk: see above)
};

// One stored data set: its base name (the store NAME.dat / NAME.idx) and the
// tree captured as SYS:NAME\.
struct StoredSet {
  const char* name;
  std::span<const TreeEntry> entries;
};

// The stored data sets that ship, in the order of the definition files.
std::span<const StoredSet> ShippedSets();

// Lays out the tree of `set` as `root`/NAME (root: the volume's host
// directory). False with *error when something could not be made.
bool LayOutTree(const std::string& root, const StoredSet& set, std::string* error);

// Captures `resource` (e.g. "SYS:DS1\") through `session` into the store
// named by g_store_name. REQUIRES: the DOS layer started. False with *error
// when the scan or a store write failed.
bool CaptureStore(tsa::TsaSession& session, const std::string& resource, std::string* error);

// Lays out every shipped tree in a fresh directory below `out_dir`, captures
// each into `out_dir`/NAME.dat and NAME.idx and removes the trees again.
// REQUIRES: the DOS layer started, `out_dir` an existing directory on a file
// system with user extended attributes.
bool MakeDataSets(const std::string& out_dir, std::string* error);

}  // namespace mkdatasets

#endif  // KX_TOOLS_MKDATASETS_H_
