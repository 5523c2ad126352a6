// Local drives: a host directory seen through DOS. Every path is resolved
// component by component from the drive's root (exact name first, then a
// case-insensitive match under the CP437 map); a symbolic link is followed only
// when its target lies within the root, and services that remove or rename
// act on a link itself, never on its target.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/dosattrib.h"
#include "dos/internal.h"
#include "dos/name_index.h"

namespace dos {
namespace {

constexpr uint8_t kStoredBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

bool Within(const std::string& root, const std::string& real) {
  if (root == "/") return !real.empty() && real[0] == '/';
  return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                          real[root.size()] == '/');
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The directory and the last name of a host path.
std::string DirOf(const std::string& host) {
  size_t cut = host.rfind('/');
  return cut == 0 || cut == std::string::npos ? "/" : host.substr(0, cut);
}
// The name the name index holds for the last component of a host path.
std::string IndexNameOf(const std::string& host) {
  return IndexNameOfHost(std::string_view(host).substr(host.rfind('/') + 1));
}

std::vector<std::string> Components(const std::string& full) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('\\', i);
    if (j == std::string::npos) j = full.size();
    if (j > i) out.push_back(full.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool RealPath(const std::string& path, std::string* real) {
  char* r = realpath(path.c_str(), nullptr);
  if (r == nullptr) return false;
  *real = r;
  free(r);
  return true;
}

// Attribute byte stored in user.DOSATTRIB; false when absent or unreadable.
bool ReadXattr(const std::string& host, int fd, uint8_t* attributes) {
  char buf[256];
  ssize_t n = fd >= 0 ? fgetxattr(fd, kDosAttribName, buf, sizeof buf)
                      : lgetxattr(host.c_str(), kDosAttribName, buf, sizeof buf);
  if (n < 0) return false;
  return ParseDosAttrib(buf, static_cast<size_t>(n), attributes);
}

// Stores the attribute byte. Setting an extended attribute needs write
// permission on the file, so a read-only file the process owns is made
// writable for the moment. Returns an errno value (0 on success).
int WriteXattr(const std::string& host, int fd, uint8_t attributes) {
  std::string v = FormatDosAttrib(attributes);
  auto set = [&]() {
    return fd >= 0 ? fsetxattr(fd, kDosAttribName, v.data(), v.size(), 0)
                   : lsetxattr(host.c_str(), kDosAttribName, v.data(), v.size(), 0);
  };
  if (set() == 0) return 0;
  int err = errno;
  struct stat st;
  int r = fd >= 0 ? fstat(fd, &st) : lstat(host.c_str(), &st);
  if (err != EACCES || r != 0 || S_ISLNK(st.st_mode) || st.st_uid != geteuid()) return err;
  mode_t mode = st.st_mode & 07777;
  auto chmod_to = [&](mode_t m) { return fd >= 0 ? fchmod(fd, m) : chmod(host.c_str(), m); };
  if (chmod_to(mode | S_IWUSR) != 0) return err;
  err = set() == 0 ? 0 : errno;
  chmod_to(mode);
  return err;
}

DirEntry EntryOf(const std::string& name, const std::string& host, const struct stat& st) {
  DirEntry e;
  e.name = name;
  e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  PackDosTime(st.st_mtime, &e.date, &e.time);
  uint8_t stored = 0;
  if (S_ISLNK(st.st_mode)) {
    e.is_link = true;
    e.attributes = kAttrArchive;
  } else if (S_ISDIR(st.st_mode)) {
    e.size = 0;
    ReadXattr(host, -1, &stored);
    e.attributes = static_cast<uint8_t>(kAttrDirectory | (stored & kStoredBits));
  } else {
    if (!ReadXattr(host, -1, &stored)) stored = kAttrArchive;
    e.attributes = stored & (kAttrHidden | kAttrSystem | kAttrArchive);
    if ((st.st_mode & S_IWUSR) == 0) e.attributes |= kAttrReadOnly;
  }
  return e;
}

// Read-only state of a regular file, as GetEntry reports it.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Clears (read_only) or restores the write bits of a file. Restoring gives
// write permission to each class that may read, within the process umask.
int ApplyReadOnly(const std::string& host, int fd, const struct stat& st, bool read_only) {
  mode_t mode = st.st_mode & 07777;
  mode_t next;
  if (read_only) {
    next = mode & ~mode_t{0222};
  } else {
    mode_t mask = umask(0);
    umask(mask);
    next = mode | S_IWUSR | (((mode & 0044) >> 1) & ~mask);
  }
  if (next == mode) return 0;
  int r = fd >= 0 ? fchmod(fd, next) : chmod(host.c_str(), next);
  return r == 0 ? 0 : errno;
}

std::string KeyOf(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

class LocalFile : public BackendFile {
 public:
  // `st` is the status of the open file.
  LocalFile(int fd, const struct stat& st) : fd_(fd), key_(KeyOf(st)) {}
  ~LocalFile() override {
    if (fd_ >= 0) close(fd_);
  }

  uint16_t Read(void* buf, uint32_t n, uint32_t* got) override {
    uint32_t done = 0;
    while (done < n) {
      ssize_t r = pread(fd_, static_cast<char*>(buf) + done, n - done, pos_ + done);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (done) break;
        return ErrorFromErrno(errno);
      }
      if (r == 0) break;
      done += static_cast<uint32_t>(r);
    }
    pos_ += done;
    *got = done;
    return kOk;
  }

  uint16_t Write(const void* buf, uint32_t n, uint32_t* put) override {
    MarkArchive();
    if (n == 0) {
      if (ftruncate(fd_, pos_) != 0) return ErrorFromErrno(errno);
      *put = 0;
      return kOk;
    }
    if (uint64_t{pos_} + n > 0xFFFFFFFFu) return kHandleDiskFull;
    uint32_t done = 0;
    while (done < n) {
      ssize_t r = pwrite(fd_, static_cast<const char*>(buf) + done, n - done, pos_ + done);
      if (r < 0) {
        if (errno == EINTR) continue;
        pos_ += done;
        *put = done;
        return ErrorFromErrno(errno);
      }
      done += static_cast<uint32_t>(r);
    }
    pos_ += done;
    *put = done;
    return kOk;
  }

  uint16_t Seek(int64_t offset, SeekOrigin origin, uint32_t* pos) override {
    int64_t base = 0;
    if (origin == kSeekCurrent) {
      base = pos_;
    } else if (origin == kSeekEnd) {
      struct stat st;
      if (fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
      base = st.st_size;
    } else if (origin != kSeekSet) {
      return kInvalidFunction;
    }
    int64_t next = base + offset;
    if (next < 0 || next > 0xFFFFFFFFll) return kInvalidParameter;
    pos_ = static_cast<uint32_t>(next);
    *pos = pos_;
    return kOk;
  }

  uint16_t GetDateTime(uint16_t* date, uint16_t* time) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
    PackDosTime(st.st_mtime, date, time);
    return kOk;
  }

  uint16_t SetDateTime(uint16_t date, uint16_t time) override {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(UnpackDosTime(date, time));
    ts[1].tv_nsec = 0;
    return futimens(fd_, ts) == 0 ? uint16_t{kOk} : ErrorFromErrno(errno);
  }

  uint16_t Flush() override { return fsync(fd_) == 0 ? uint16_t{kOk} : ErrorFromErrno(errno); }

  uint16_t Identity(std::string* key) override {
    *key = key_;
    return kOk;
  }

  uint16_t Close() override {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? uint16_t{kOk} : ErrorFromErrno(errno);
  }

 private:
  // The first write sets the archive bit of a file that keeps attributes.
  void MarkArchive() {
    if (archived_) return;
    archived_ = true;
    uint8_t stored;
    if (ReadXattr("", fd_, &stored) && (stored & kAttrArchive) == 0) {
      WriteXattr("", fd_, static_cast<uint8_t>(stored | kAttrArchive));
    }
  }

  int fd_;
  std::string key_;
  uint32_t pos_ = 0;
  bool archived_ = false;
};

class LocalBackend : public DriveBackend {
 public:
  explicit LocalBackend(std::string root) : root_(std::move(root)) {}

  uint16_t Open(const std::string& path, uint8_t mode, Disposition disp, uint8_t attributes,
                std::unique_ptr<BackendFile>* file) override {
    std::string host;
    struct stat st;
    DirStamp before;
    uint16_t err = Walk(path, &host, nullptr, &st, &before);
    if (err == kFileNotFound && disp != Disposition::kOpenExisting) {
      err = CreateFile(host, attributes, file);
      if (err == kOk) NoteChange(host, before, "", IndexNameOf(host));
      return err;
    }
    if (err) return err;
    if (path.find_first_not_of('\\') == std::string::npos) return kAccessDenied;
    if (S_ISLNK(st.st_mode)) {
      if ((err = Follow(&host, kFileNotFound)) != kOk)
        return disp == Disposition::kOpenExisting ? err : uint16_t{kAccessDenied};
      if (stat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if (disp == Disposition::kCreateNew) return kFileExists;
    bool truncate = disp == Disposition::kCreateTruncate;
    uint8_t access = mode & 7;
    if (IsReadOnly(st) && (access != kAccessRead || truncate)) return kAccessDenied;
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (truncate) {
      flags |= O_RDWR | O_TRUNC;
    } else {
      flags |= access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
    }
    int fd = open(host.c_str(), flags);
    if (fd < 0) return ErrorFromErrno(errno);
    if (truncate) SetCreatedAttributes(fd, st, attributes);
    *file = std::make_unique<LocalFile>(fd, st);
    return kOk;
  }

  uint16_t FileKey(const std::string& path, std::string* key) override {
    std::string host;
    struct stat st;
    uint16_t err = Walk(path, &host, nullptr, &st);
    if (err) return err;
    // The root, or a link: the status of what the path leads to.
    if (Components(path).empty() || S_ISLNK(st.st_mode)) {
      if ((err = Follow(&host, kFileNotFound)) != kOk) return err;
      if (stat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
    }
    *key = KeyOf(st);
    return kOk;
  }

  uint16_t GetEntry(const std::string& path, DirEntry* entry) override {
    std::string host, stored;
    struct stat st;
    uint16_t err = Walk(path, &host, &stored, &st);
    if (err) return err;
    if (Components(path).empty() && lstat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
    size_t cut = stored.rfind('\\');
    *entry = EntryOf(cut == std::string::npos ? "" : stored.substr(cut + 1), host, st);
    if (!S_ISLNK(st.st_mode)) entry->key = KeyOf(st);  // a link's key is its target's
    return kOk;
  }

  uint16_t SetAttributes(const std::string& path, uint8_t attributes) override {
    std::string host;
    struct stat st;
    uint16_t err = Walk(path, &host, nullptr, &st);
    if (err) return err;
    if (Components(path).empty() && lstat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
    if (S_ISLNK(st.st_mode)) return kAccessDenied;
    attributes &= kStoredBits;
    // A stored value that already says the same is not written again.
    uint8_t stored = 0;
    const bool kept = ReadXattr(host, -1, &stored);
    if (S_ISDIR(st.st_mode)) {
      const uint8_t want = static_cast<uint8_t>(attributes | kAttrDirectory);
      if (kept && stored == want) return kOk;
      int e = WriteXattr(host, -1, want);
      return e ? ErrorFromErrno(e) : uint16_t{kOk};
    }
    bool read_only = attributes & kAttrReadOnly;
    int e = 0;
    if (!read_only) e = ApplyReadOnly(host, -1, st, false);
    if (e) return ErrorFromErrno(e);
    int xe = kept && stored == attributes ? 0 : WriteXattr(host, -1, attributes);
    // Without extended attributes only "archive, maybe read-only" is kept.
    if (xe == ENOTSUP && (attributes & ~kAttrReadOnly) == kAttrArchive) xe = 0;
    if (read_only && lstat(host.c_str(), &st) == 0) e = ApplyReadOnly(host, -1, st, true);
    if (xe) return ErrorFromErrno(xe);
    return e ? ErrorFromErrno(e) : uint16_t{kOk};
  }

  uint16_t Delete(const std::string& path) override { return Unlink(path, false); }
  uint16_t RemoveName(const std::string& path) override { return Unlink(path, true); }
  uint16_t DeleteUnlessHeld(const std::string& path, bool name_only,
                            const std::vector<std::string>& held) override {
    return Unlink(path, name_only, &held);
  }

  // Removes the name of a file or link; a read-only file only when
  // `even_read_only`, a file whose identity is one of `held` never (32).
  // The file's inode is never changed.
  uint16_t Unlink(const std::string& path, bool even_read_only,
                  const std::vector<std::string>* held = nullptr) {
    std::string host;
    struct stat st;
    DirStamp before;
    uint16_t err = Walk(path, &host, nullptr, &st, &before);
    if (err) return err;
    if (Components(path).empty() && lstat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if (held && !held->empty() && !S_ISLNK(st.st_mode) &&
        std::find(held->begin(), held->end(), KeyOf(st)) != held->end()) {
      return kSharingViolation;
    }
    if (!even_read_only && !S_ISLNK(st.st_mode) && IsReadOnly(st)) return kAccessDenied;
    if (unlink(host.c_str()) != 0) return ErrorFromErrno(errno);
    NoteChange(host, before, IndexNameOf(host), "");
    return kOk;
  }

  uint16_t Rename(const std::string& from, const std::string& to) override {
    std::string host_from, host_to;
    uint16_t err = Walk(from, &host_from, nullptr);
    if (err) return err;
    if (Components(from).empty() || Components(to).empty()) return kAccessDenied;
    err = Walk(to, &host_to, nullptr);
    if (err == kOk) {
      struct stat a, b;
      // Only a change of case of the same entry may "replace" itself.
      if (lstat(host_from.c_str(), &a) != 0 || lstat(host_to.c_str(), &b) != 0 ||
          a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
        return kAccessDenied;
      }
      std::vector<std::string> c = Components(to);
      host_to = host_to.substr(0, host_to.rfind('/') + 1) + HostNameOfDos(c.back());
    } else if (err != kFileNotFound) {
      return err;
    }
    const std::string dir_from = DirOf(host_from), dir_to = DirOf(host_to);
    const DirStamp from_before = StampOfPath(dir_from), to_before = StampOfPath(dir_to);
    if (rename(host_from.c_str(), host_to.c_str()) != 0) return ErrorFromErrno(errno);
    const DirStamp from_after = StampOfPath(dir_from);
    if (from_before.valid && to_before.valid && from_before.dev == to_before.dev &&
        from_before.ino == to_before.ino) {
      index_.Changed(from_before, from_after, IndexNameOf(host_from), IndexNameOf(host_to));
    } else {
      index_.Changed(from_before, from_after, IndexNameOf(host_from), "");
      index_.Changed(to_before, StampOfPath(dir_to), "", IndexNameOf(host_to));
    }
    return kOk;
  }

  uint16_t MakeDirectory(const std::string& path) override {
    std::string host;
    DirStamp before;
    uint16_t err = Walk(path, &host, nullptr, nullptr, &before);
    if (err == kOk) return kAccessDenied;
    if (err != kFileNotFound) return err;
    if (mkdir(host.c_str(), 0777) != 0) return ErrorFromErrno(errno);
    NoteChange(host, before, "", IndexNameOf(host));
    return kOk;
  }

  uint16_t RemoveDirectory(const std::string& path) override {
    if (Components(path).empty()) return kAccessDenied;
    std::string host;
    struct stat st;
    DirStamp before;
    uint16_t err = Walk(path, &host, nullptr, &st, &before);
    if (err) return err == kFileNotFound ? uint16_t{kPathNotFound} : err;
    if (!S_ISDIR(st.st_mode)) return kPathNotFound;
    if (rmdir(host.c_str()) != 0)
      return errno == EEXIST ? uint16_t{kAccessDenied} : ErrorFromErrno(errno);
    NoteChange(host, before, IndexNameOf(host), "");
    return kOk;
  }

  uint16_t List(const std::string& dir, std::vector<DirEntry>* out) override {
    std::string host;
    uint16_t err = Walk(dir, &host, nullptr);
    if (err) return kPathNotFound;
    if ((err = Follow(&host, kPathNotFound)) != kOk) return kPathNotFound;
    DIR* d = opendir(host.c_str());
    if (d == nullptr) return errno == ENOTDIR ? uint16_t{kPathNotFound} : ErrorFromErrno(errno);
    std::vector<DirEntry> list;
    while (struct dirent* ent = readdir(d)) {
      std::string name;
      if (!DosNameOfHost(ent->d_name, &name)) continue;
      struct stat st;
      std::string child = Join(host, ent->d_name);
      if (fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      list.push_back(EntryOf(name, child, st));
    }
    closedir(d);
    out->swap(list);
    return kOk;
  }

  uint16_t ListUnnamed(const std::string& dir, std::vector<std::string>* out) override {
    DIR* d = nullptr;
    if (const uint16_t err = OpenListing(dir, &d); err != kOk) return err;
    std::vector<std::string> list;
    std::string name;
    while (struct dirent* ent = readdir(d)) {
      const std::string_view n = ent->d_name;
      if (n != "." && n != ".." && !DosNameOfHost(n, &name)) list.push_back(EscapeHostName(n));
    }
    closedir(d);
    out->swap(list);
    return kOk;
  }

  uint16_t ListSubdirectories(const std::string& dir, std::vector<std::string>* out) override {
    DIR* d = nullptr;
    if (const uint16_t err = OpenListing(dir, &d); err != kOk) return err;
    std::vector<std::string> list;
    std::string name;
    while (struct dirent* ent = readdir(d)) {
      bool directory = ent->d_type == DT_DIR;
      if (ent->d_type == DT_UNKNOWN) {
        struct stat st;
        directory = fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
      }
      if (directory && DosNameOfHost(ent->d_name, &name)) list.push_back(name);
    }
    closedir(d);
    out->swap(list);
    return kOk;
  }

  uint16_t Resolve(const std::string& path, std::string* stored) override {
    std::string host, s;
    uint16_t err = Walk(path, &host, &s);
    if (err) return err;
    *stored = s.empty() ? "\\" : s;
    return kOk;
  }

  uint16_t FreeSpace(DiskFree* out) override {
    struct statvfs vfs;
    if (statvfs(root_.c_str(), &vfs) != 0) return ErrorFromErrno(errno);
    *out = DiskFreeOfHost(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize, vfs.f_bavail, vfs.f_blocks);
    return kOk;
  }

  bool EnforcesSharing() const override { return false; }
  bool IsNetwork() const override { return false; }
  std::string HostRoot() const override { return root_; }

 private:
  // Opens the host directory of DOS directory `dir` for reading its names:
  // 3 when it is missing or not a directory, the host's reason otherwise.
  uint16_t OpenListing(const std::string& dir, DIR** d) const {
    std::string host;
    if (Walk(dir, &host, nullptr) != kOk || Follow(&host, kPathNotFound) != kOk) {
      return kPathNotFound;
    }
    *d = opendir(host.c_str());
    if (*d == nullptr) return errno == ENOTDIR ? uint16_t{kPathNotFound} : ErrorFromErrno(errno);
    return kOk;
  }

  // Resolves `path` ("\A\B") to the host path of the entry itself (a last
  // component that is a link is not followed) and, if asked, its stored DOS
  // spelling. Returns 3 for a missing or unusable middle component; 2 when
  // only the last name is missing, with *host then naming where it would be.
  // With `entry`, an existing last entry's own status (lstat) is given too;
  // with `parent`, the stamp of the directory that holds (or would hold) the
  // last entry, taken before the caller changes anything there. The status
  // of each directory walked through serves as its stamp for the name index:
  // no directory's status is taken twice.
  uint16_t Walk(const std::string& path, std::string* host, std::string* stored,
                struct stat* entry = nullptr, DirStamp* parent = nullptr) const {
    std::vector<std::string> comps = Components(path);
    std::string cur = root_;
    DirStamp cur_stamp;  // of `cur`, once its status is known
    std::string spelled;
    for (size_t i = 0; i < comps.size(); ++i) {
      bool last = i + 1 == comps.size();
      if (!IsDosNameComponent(comps[i])) return kPathNotFound;
      std::string name, host_name;
      struct stat st;
      if (!Match(cur, &cur_stamp, comps[i], &name, &host_name, &st)) {
        if (!last) return kPathNotFound;
        *host = Join(cur, HostNameOfDos(comps[i]));
        if (stored) *stored = spelled + "\\" + comps[i];
        if (parent) *parent = cur_stamp.valid ? cur_stamp : StampOfPath(cur);
        return kFileNotFound;
      }
      std::string cand = Join(cur, host_name);
      spelled += "\\" + name;
      if (last) {
        cur = cand;
        if (entry) *entry = st;
        if (parent) *parent = cur_stamp.valid ? cur_stamp : StampOfPath(DirOf(cand));
        break;
      }
      if (S_ISLNK(st.st_mode)) {
        std::string real;
        if (!RealPath(cand, &real) || !Within(root_, real)) return kPathNotFound;
        if (stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
        cur = real;
      } else if (S_ISDIR(st.st_mode)) {
        cur = cand;
      } else {
        return kPathNotFound;
      }
      cur_stamp = StampOfStatus(st);
    }
    *host = cur;
    if (stored) *stored = spelled;
    return kOk;
  }

  // Follows a last component that is a link, when its target lies within the
  // root: *host becomes the target. `missing` is returned for a dangling link.
  uint16_t Follow(std::string* host, uint16_t missing) const {
    struct stat st;
    if (lstat(host->c_str(), &st) != 0) return ErrorFromErrno(errno);
    if (!S_ISLNK(st.st_mode)) return kOk;
    std::string real;
    if (!RealPath(*host, &real)) return missing;
    if (!Within(root_, real)) return kAccessDenied;
    *host = real;
    return kOk;
  }

  // Finds DOS name `name` in host directory `dir`: its own host name, else
  // the first entry (in host order) whose DOS name is equal under the CP437
  // case map, from the directory's name index (of DOS names). Fills the
  // entry's DOS name, host name and own status (lstat). `dir_stamp` is the
  // directory's stamp if known; it is taken (and kept) when the index is
  // consulted.
  bool Match(const std::string& dir, DirStamp* dir_stamp, const std::string& name,
             std::string* found, std::string* host_name, struct stat* st) const {
    const std::string own = HostNameOfDos(name);
    if (lstat(Join(dir, own).c_str(), st) == 0) {
      *found = name;
      *host_name = own;
      return true;
    }
    if (errno != ENOENT) return false;
    if (!dir_stamp->valid) *dir_stamp = StampOfPath(dir);
    if (!index_.Find(
            *dir_stamp, name,
            [&](std::vector<std::string>* names) { return ListDosNamesOf(dir, names); }, found)) {
      return false;
    }
    *host_name = HostNameOfDos(*found);
    return lstat(Join(dir, *host_name).c_str(), st) == 0;
  }

  static uint16_t CreateFile(const std::string& host, uint8_t attributes,
                             std::unique_ptr<BackendFile>* file) {
    int fd = open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? uint16_t{kAccessDenied} : ErrorFromErrno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int e = errno;
      close(fd);
      return ErrorFromErrno(e);
    }
    SetCreatedAttributes(fd, st, attributes);
    *file = std::make_unique<LocalFile>(fd, st);
    return kOk;
  }

  // Tells the name index of a change just made in the directory of host
  // path `host`, whose stamp just before was `before`. Nothing is asked of
  // the host when the index does not hold the directory at that stamp.
  void NoteChange(const std::string& host, const DirStamp& before, const std::string& removed,
                  const std::string& added) {
    if (!before.valid || !index_.Holds(before)) return;
    index_.Changed(before, StampOfPath(DirOf(host)), removed, added);
  }

  // Gives a created (or truncated) file its attributes. The handle stays
  // writable even when the file becomes read-only, as DOS does.
  static void SetCreatedAttributes(int fd, const struct stat& st, uint8_t attributes) {
    attributes &= kStoredBits;
    WriteXattr("", fd, attributes);
    ApplyReadOnly("", fd, st, attributes & kAttrReadOnly);
  }

  std::string root_;
  mutable NameIndex index_;
};

}  // namespace

std::unique_ptr<DriveBackend> MakeLocalBackend(const std::string& host_dir) {
  std::string real;
  struct stat st;
  if (!RealPath(host_dir, &real) || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return nullptr;
  }
  return std::make_unique<LocalBackend>(real);
}

bool AttributesSupported(const char* path, std::string* why) {
  internal::Located loc;
  if (internal::Locate(path, &loc) != kOk) {
    if (why) *why = std::string("The drive of ") + path + " is not in use.";
    return false;
  }
  if (loc.backend->IsNetwork()) return true;
  std::string root = loc.backend->HostRoot();
  std::string probe;
  if (HostPath(path, &probe) != kOk) probe = root;  // the path may not exist yet
  char buf[64];
  if (lgetxattr(probe.c_str(), kDosAttribName, buf, sizeof buf) >= 0 || errno == ENODATA ||
      errno == ERANGE) {
    return true;
  }
  int err = errno;
  if (why) {
    std::string drive(1, static_cast<char>('A' + loc.drive));
    *why =
        "Drive " + drive + ": (" + probe +
        (err == ENOTSUP ? ") is on a file system without user extended attributes, "
                          "so the DOS attributes hidden, system and archive cannot be kept there."
                        : ") does not let its DOS attributes be read.");
  }
  return false;
}

}  // namespace dos
