// Case-insensitive name look-up in host directories without listing the
// directory at every miss: an index of each directory's names by their
// upper-case form (CP437 map), built from one listing and kept current by the
// changes its owner reports (creates, renames, deletes). An index is used only
// while the directory's status (identity, change and modification times, link
// count) is the one it was built or last updated for; any other change to the
// directory makes the next look-up list it again.
//
// Limit: a change made by another process between the moment the owner took a
// directory's status before its own change and the change itself is folded
// into the owner's update and seen only at the directory's next change.
//
// Thread-safe: one index may serve many threads.
#ifndef KX_DOS_NAME_INDEX_H_
#define KX_DOS_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct stat;

namespace dos {

// What identifies a directory and the state of its names.
struct DirStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t nlink = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool valid = false;  // false when the directory's status could not be read
  bool operator==(const DirStamp& o) const {
    return valid && o.valid && dev == o.dev && ino == o.ino && nlink == o.nlink &&
           mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
};

// The stamp of an open directory / of a directory by host path (following a
// link). stamp.valid is false on failure.
DirStamp StampOfFd(int dir_fd);
DirStamp StampOfPath(const std::string& host_dir);
// The stamp of a directory from a status already taken.
DirStamp StampOfStatus(const struct stat& st);

// The names of an open directory, without "." and "..", in host order.
bool ListNamesAt(int dir_fd, std::vector<std::string>* names);
// The same for a directory by host path.
bool ListNamesOf(const std::string& host_dir, std::vector<std::string>* names);

// The indexes of the DOS layer and the server hold DOS names: the DOS names
// (DosNameOfHost) of an open directory's / a host directory's entries, in
// host order, without the host names that are none.
bool ListDosNamesAt(int dir_fd, std::vector<std::string>* names);
bool ListDosNamesOf(const std::string& host_dir, std::vector<std::string>* names);
// The DOS name of a host name for NameIndex::Changed ("" when it is none, so
// the index neither gains nor loses it).
std::string IndexNameOfHost(std::string_view host_name);

class NameIndex {
 public:
  // Fills `names` with the directory's names (in host order); false when the
  // directory cannot be listed. A filter or name mapping of the owner sits
  // here: the index holds what the lister gives.
  using Lister = std::function<bool(std::vector<std::string>* names)>;

  explicit NameIndex(size_t max_directories = 256) : max_directories_(max_directories) {}

  // The first name (in host order) of the directory `dir` equal to `name`
  // under the CP437 case map; false when there is none or the directory
  // cannot be listed. Lists the directory through `list` only when the index
  // of `dir` is missing or out of date.
  bool Find(const DirStamp& dir, const std::string& name, const Lister& list, std::string* found);

  // Reports a change the owner made in a directory: `before` and `after` are
  // its stamps just before and just after; `removed` / `added` the names that
  // left and came (either may be empty). An index that was current at
  // `before` takes the change and becomes current at `after`; any other index
  // of the directory is dropped.
  void Changed(const DirStamp& before, const DirStamp& after, const std::string& removed,
               const std::string& added);

  // True when the index of the directory is current at `dir`: only then does
  // a change the owner makes there need reporting (Changed drops any other
  // index of the directory, and a missing one is built afresh when needed).
  bool Holds(const DirStamp& dir) const;

  // Number of listings taken so far (for tests and benchmarks).
  uint64_t listings() const;

 private:
  struct Key {
    uint64_t dev, ino;
    bool operator==(const Key& o) const { return dev == o.dev && ino == o.ino; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.ino * 31 + k.dev); }
  };
  struct Dir {
    DirStamp stamp;
    // Upper-case form -> names with that form, in host order.
    std::unordered_map<std::string, std::vector<std::string>> names;
    std::list<Key>::iterator age;
  };

  void Touch(Dir* d, const Key& k);
  void Evict();

  mutable std::mutex mu_;
  size_t max_directories_;
  std::unordered_map<Key, Dir, KeyHash> dirs_;
  std::list<Key> ages_;  // most recently used first
  uint64_t listings_ = 0;
};

}  // namespace dos

#endif  // KX_DOS_NAME_INDEX_H_
