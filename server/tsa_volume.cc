#include "server/tsa_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/volume.h"

namespace tsa {

namespace {

class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

bool ValidComponent(const std::string& c) {
  return !c.empty() && c != "." && c != ".." && c.size() <= 255 &&
         c.find('/') == std::string::npos && c.find('\0') == std::string::npos;
}

// The server's case rule for names (CP437 upper-case map).
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && server::UpperCase(a) == server::UpperCase(b);
}

int ListFd(int dir_fd, std::vector<std::string>* names) {
  int dup_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return errno;
  DIR* d = fdopendir(dup_fd);
  if (!d) {
    int e = errno;
    close(dup_fd);
    return e;
  }
  rewinddir(d);
  names->clear();
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names->push_back(n);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return 0;
}

// The stored name in `dir_fd` of `name`: itself when it exists, otherwise an
// entry that matches without regard to case. ENOENT when there is none.
int Resolve(int dir_fd, const std::string& name, std::string* stored) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *stored = name;
    return 0;
  }
  if (errno != ENOENT) return errno;
  std::vector<std::string> names;
  if (int e = ListFd(dir_fd, &names)) return e;
  for (const auto& n : names) {
    if (SameName(n, name)) {
      *stored = n;
      return 0;
    }
  }
  return ENOENT;
}

class HostVolume : public TsaVolume {
 public:
  HostVolume(std::string name, OwnedFd root) : name_(std::move(name)), root_(std::move(root)) {}
  const std::string& name() const override { return name_; }

  int Stat(const Path& path, VolumeEntry* out, Path* stored_path) override {
    OwnedFd parent;
    std::string leaf;
    Path stored;
    if (int e = WalkToParent(path, false, &parent, &leaf, &stored)) return e;
    struct stat st;
    VolumeEntry v;
    OwnedFd fd;
    if (leaf.empty()) {
      fd = OwnedFd(dup(root_.get()));
    } else {
      fd = OwnedFd(
          openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    }
    if (fd.get() < 0) return errno == ELOOP ? ENOENT : errno;
    if (fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ENOENT;
    v.name = leaf;
    v.directory = S_ISDIR(st.st_mode);
    v.size = v.directory ? 0 : static_cast<uint64_t>(st.st_size);
    v.modify = st.st_mtime;
    v.record = server::ReadEntryRecord(fd.get(), st);
    *out = v;
    if (stored_path) *stored_path = stored;
    return 0;
  }

  int List(const Path& dir, std::vector<std::string>* names) override {
    OwnedFd fd;
    if (int e = OpenDir(dir, false, &fd)) return e;
    return ListFd(fd.get(), names);
  }

  int OpenForReading(const Path& path, int* fd) override {
    OwnedFd parent;
    std::string leaf;
    if (int e = WalkToParent(path, false, &parent, &leaf, nullptr)) return e;
    if (leaf.empty()) return EISDIR;
    int f = openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (f < 0) return errno == ELOOP ? ENOENT : errno;
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(f);
      return EISDIR;
    }
    *fd = f;
    return 0;
  }

  int MakeDirectory(const Path& path) override {
    OwnedFd fd;
    return OpenDir(path, true, &fd);
  }

  int CreateFile(const Path& path, int* fd) override {
    OwnedFd parent;
    std::string leaf;
    if (int e = WalkToParent(path, true, &parent, &leaf, nullptr)) return e;
    if (leaf.empty()) return EISDIR;
    int f = openat(parent.get(), leaf.c_str(),
                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (f < 0 && errno == EACCES) {
      // A read-only file of ours that is to be replaced.
      struct stat st;
      if (fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
          fchmodat(parent.get(), leaf.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) == 0)
        f = openat(parent.get(), leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (f < 0) return errno == ELOOP ? EEXIST : errno;
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(f);
      return EISDIR;
    }
    int flags = fcntl(f, F_GETFL);
    if (flags >= 0) fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
    if (ftruncate(f, 0) != 0) {
      int e = errno;
      close(f);
      return e;
    }
    *fd = f;
    return 0;
  }

  int SetMetadata(const Path& path, const server::EntryRecord& record, int64_t modify) override {
    OwnedFd parent;
    std::string leaf;
    if (int e = WalkToParent(path, false, &parent, &leaf, nullptr)) return e;
    OwnedFd fd(leaf.empty() ? dup(root_.get())
                            : openat(parent.get(), leaf.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return errno;
    const bool dir = S_ISDIR(st.st_mode);
    server::EntryRecord r = record;
    if (dir)
      r.attributes |= 0x10;
    else
      r.attributes &= ~uint32_t{0x10};
    if (int e = server::WriteEntryRecord(fd.get(), r)) return e;
    if (!dir) {
      // Read-only is also the file's cleared write bits.
      mode_t mode = st.st_mode & 07777;
      mode_t want = (r.attributes & 0x01) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
      if (want != mode && fchmod(fd.get(), want) != 0) return errno;
      if (modify != 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(modify);
        times[1].tv_nsec = 0;
        if (futimens(fd.get(), times) != 0) return errno;
      }
    }
    return 0;
  }

 private:
  // Opens the directory `path` (making missing ones when `make`).
  int OpenDir(const Path& path, bool make, OwnedFd* out) {
    OwnedFd cur(dup(root_.get()));
    if (cur.get() < 0) return errno;
    for (const auto& c : path) {
      if (!ValidComponent(c)) return EINVAL;
      std::string stored;
      int e = Resolve(cur.get(), c, &stored);
      if (e == ENOENT && make) {
        if (mkdirat(cur.get(), c.c_str(), 0755) != 0 && errno != EEXIST) return errno;
        stored = c;
      } else if (e) {
        return e;
      }
      OwnedFd next(
          openat(cur.get(), stored.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) return errno == ELOOP ? ENOTDIR : errno;
      cur = std::move(next);
    }
    *out = std::move(cur);
    return 0;
  }

  // Opens the directory holding the last component and resolves that
  // component's stored name (as given when it does not exist). For the root
  // *leaf is "".
  int WalkToParent(const Path& path, bool make, OwnedFd* parent, std::string* leaf, Path* stored) {
    if (path.empty()) {
      *parent = OwnedFd(dup(root_.get()));
      leaf->clear();
      if (stored) stored->clear();
      return parent->get() < 0 ? errno : 0;
    }
    Path dir(path.begin(), path.end() - 1);
    if (int e = OpenDir(dir, make, parent)) return e;
    if (!ValidComponent(path.back())) return EINVAL;
    std::string s;
    int e = Resolve(parent->get(), path.back(), &s);
    if (e == ENOENT) {
      s = path.back();
    } else if (e) {
      return e;
    }
    *leaf = s;
    if (stored) {
      // Names as stored all the way down.
      stored->clear();
      OwnedFd cur(dup(root_.get()));
      for (size_t i = 0; i + 1 < path.size(); ++i) {
        std::string n;
        if (Resolve(cur.get(), path[i], &n) != 0) return ENOENT;
        stored->push_back(n);
        OwnedFd next(openat(cur.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return ENOENT;
        cur = std::move(next);
      }
      stored->push_back(s);
    }
    return 0;
  }

  std::string name_;
  OwnedFd root_;
};

}  // namespace

std::unique_ptr<TsaVolume> OpenHostVolume(const std::string& name, const std::string& root) {
  OwnedFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  return std::make_unique<HostVolume>(name, std::move(fd));
}

}  // namespace tsa
