// Per-directory name index for case-insensitive look-ups.
#include "dos/name_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/dos.h"

namespace dos {
DirStamp StampOfStatus(const struct stat& st) {
  DirStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.nlink = st.st_nlink;
  // Seconds and nanoseconds become one count, so 2 s and 5 ns give 2000000005. The seconds are
  // widened to 64 bits before the multiplication, not after it.
  s.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  s.valid = true;
  return s;
}

namespace {

// Takes over `d` and closes it. The caller's vector is replaced as a whole, so names it held
// before are gone.
bool ReadNames(DIR* d, std::vector<std::string>* names) {
  std::vector<std::string> out;
  while (struct dirent* ent = readdir(d)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    out.emplace_back(ent->d_name);
  }
  closedir(d);
  names->swap(out);
  return true;
}

}  // namespace

DirStamp StampOfFd(int dir_fd) {
  struct stat st;
  // A default stamp is invalid and compares unequal even to itself, so no index can match it.
  if (fstat(dir_fd, &st) != 0) return DirStamp{};
  return StampOfStatus(st);
}

DirStamp StampOfPath(const std::string& host_dir) {
  struct stat st;
  if (stat(host_dir.c_str(), &st) != 0) return DirStamp{};
  return StampOfStatus(st);
}

bool ListNamesAt(int dir_fd, std::vector<std::string>* names) {
  // Opening "." afresh gives the listing its own read position and a descriptor that closedir may
  // close, while `dir_fd` stays open and unmoved.
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    // fdopendir takes over the descriptor only on success, so here it still has to be closed by
    // hand.
    close(fd);
    return false;
  }
  return ReadNames(d, names);
}

bool ListNamesOf(const std::string& host_dir, std::vector<std::string>* names) {
  DIR* d = opendir(host_dir.c_str());
  if (d == nullptr) return false;
  return ReadNames(d, names);
}

bool NameIndex::Find(const DirStamp& dir, const std::string& name, const Lister& list,
                     std::string* found) {
  if (!dir.valid) return false;
  const Key key{dir.dev, dir.ino};
  const std::string want = UpperCaseString(name);
  std::unique_lock<std::mutex> lock(mu_);
  auto it = dirs_.find(key);
  if (it == dirs_.end() || !(it->second.stamp == dir)) {
    // The directory is listed unlocked, so look-ups in other directories
    // go on meanwhile; the names are then the index of the stamp `dir`
    // unless another thread made that index first.
    ++listings_;
    lock.unlock();
    std::vector<std::string> names;
    if (!list(&names)) return false;
    lock.lock();
    // Other threads may have added, dropped or evicted the entry while the lock was free, so the
    // old iterator cannot be used.
    it = dirs_.find(key);
    if (it == dirs_.end()) {
      Evict();
      it = dirs_.emplace(key, Dir{}).first;
      ages_.push_front(key);
      it->second.age = ages_.begin();
    }
    Dir& d = it->second;
    // A new entry has an invalid stamp and is therefore filled here. If another thread has indexed
    // the same stamp meanwhile, this listing is discarded.
    if (!(d.stamp == dir)) {
      d.stamp = dir;
      d.names.clear();
      for (std::string& n : names) {
        std::string upper = UpperCaseString(n);
        d.names[upper].push_back(std::move(n));
      }
    }
  }
  Touch(&it->second, key);
  auto n = it->second.names.find(want);
  if (n == it->second.names.end() || n->second.empty()) return false;
  *found = n->second.front();
  return true;
}

void NameIndex::Changed(const DirStamp& before, const DirStamp& after, const std::string& removed,
                        const std::string& added) {
  if (!before.valid) return;
  const Key key{before.dev, before.ino};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = dirs_.find(key);
  if (it == dirs_.end()) return;
  Dir& d = it->second;
  if (!(d.stamp == before) || !after.valid || after.dev != before.dev || after.ino != before.ino) {
    ages_.erase(d.age);
    dirs_.erase(it);
    return;
  }
  // Removal comes first, so a report with the same name on both sides still ends with that name in
  // the index.
  if (!removed.empty()) {
    auto n = d.names.find(UpperCaseString(removed));
    if (n != d.names.end()) {
      auto& v = n->second;
      // Only the exact spelling goes: removing "x.txt" from the form "X.TXT" leaves "X.txt" to be
      // found.
      v.erase(std::remove(v.begin(), v.end(), removed), v.end());
      if (v.empty()) d.names.erase(n);
    }
  }
  if (!added.empty()) {
    auto& v = d.names[UpperCaseString(added)];
    if (std::find(v.begin(), v.end(), added) == v.end()) v.push_back(added);
  }
  d.stamp = after;
}

bool NameIndex::Holds(const DirStamp& dir) const {
  if (!dir.valid) return false;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = dirs_.find(Key{dir.dev, dir.ino});
  return it != dirs_.end() && it->second.stamp == dir;
}

uint64_t NameIndex::listings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return listings_;
}

void NameIndex::Touch(Dir* d, const Key& k) {
  if (d->age == ages_.begin()) return;
  // Erasing the node invalidates `age`, so it is pointed at the new front node below.
  ages_.erase(d->age);
  ages_.push_front(k);
  d->age = ages_.begin();
}

// Makes room before an insertion: with a limit of 2 and two entries, the oldest goes and the new
// one brings the count back to 2.
void NameIndex::Evict() {
  while (dirs_.size() >= max_directories_ && !ages_.empty()) {
    dirs_.erase(ages_.back());
    ages_.pop_back();
  }
}

}  // namespace dos
