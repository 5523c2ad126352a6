/*
 * Serves a host directory as a volume: it lists and describes the entries below it, opens them for
 * reading or writing, and stores their metadata. WalkFrom resolves each path against the root
 * descriptor held in volume_, giving an open parent directory and a leaf name; the leaf is then
 * opened without following a link, and its facts are read from that descriptor. Apart from Rights,
 * the operations return 0 or an errno value. CreateFile and SetMetadata are separate steps: the
 * first yields an empty file to fill, the second sets attributes, trustees and time by path.
 */
#include "server/tsa_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "server/host.h"
#include "server/rights.h"
#include "server/volume.h"

namespace tsa {

namespace {

using server::Fd;

// The DOS names of a directory's files and directories (host names that are
// none are left out), sorted. The kind comes from the directory entry where
// the file system gives it there.
int ListFd(int dir_fd, std::vector<TsaVolume::Listed>* entries) {
  // closedir closes the descriptor given to fdopendir, so a duplicate goes in and the caller keeps
  // dir_fd.
  int dup_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return errno;
  DIR* d = fdopendir(dup_fd);
  if (!d) {
    int e = errno;
    close(dup_fd);
    return e;
  }
  // The duplicate shares its read position with dir_fd; without the rewind, a directory read
  // before through that descriptor would list as empty.
  rewinddir(d);
  entries->clear();
  while (struct dirent* e = readdir(d)) {
    TsaVolume::Listed entry;
    if (!dos::DosNameOfHost(e->d_name, &entry.name)) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      // Not following links makes a link show as neither kind, so it is dropped below just as a
      // DT_LNK entry is.
      if (server::host::FstatAt(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type != DT_DIR && type != DT_REG) continue;
    entry.directory = type == DT_DIR;
    entries->push_back(std::move(entry));
  }
  closedir(d);
  // Names compare as unsigned bytes, so "\x82.TXT" comes after "A.TXT".
  std::sort(entries->begin(), entries->end(),
            [](const TsaVolume::Listed& a, const TsaVolume::Listed& b) { return a.name < b.name; });
  return 0;
}

class HostVolume : public TsaVolume {
 public:
  HostVolume(std::string name, std::string root, Fd root_fd) {
    volume_.name = std::move(name);
    volume_.root = std::move(root);
    volume_.root_fd = std::move(root_fd);
  }
  const std::string& name() const override { return volume_.name; }

  // The outputs are written only on success, and *opened only for a file; for a directory it stays
  // as the caller left it.
  int Stat(const Path& path, VolumeEntry* out, Path* stored_path, Fd* opened) override {
    server::Place p;
    if (int e = server::WalkFrom(volume_.root_fd.get(), path, false, &p)) return e;
    const std::string& leaf = p.name;
    struct stat st;
    VolumeEntry v;
    Fd fd;
    // An empty leaf means the volume's root. It is duplicated so that closing fd leaves the
    // volume's own descriptor open.
    if (leaf.empty()) {
      fd = Fd(dup(volume_.root_fd.get()));
    } else {
      // O_NONBLOCK keeps the open from hanging on a pipe without a writer. O_NOFOLLOW fails with
      // ELOOP on a link, reported below as ENOENT, as if nothing were there.
      fd = Fd(server::host::OpenAt(p.parent.get(), leaf.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    }
    if (fd.get() < 0) return errno == ELOOP ? ENOENT : errno;
    if (server::host::Fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ENOENT;
    v.name = p.dos_name;
    v.directory = S_ISDIR(st.st_mode);
    v.size = v.directory ? 0 : static_cast<uint64_t>(st.st_size);
    v.modify = st.st_mtime;
    v.record = server::ReadEntryRecord(fd.get(), st);
    v.trustees = server::ReadTrustees(fd.get());
    v.dev = st.st_dev;
    v.ino = st.st_ino;
    *out = v;
    if (stored_path) *stored_path = p.stored_names;
    if (opened && !v.directory) *opened = std::move(fd);
    return 0;
  }

  int List(const Path& dir, std::vector<Listed>* entries) override {
    Fd fd;
    if (int e = OpenDir(dir, false, &fd)) return e;
    return ListFd(fd.get(), entries);
  }

  // On success the caller owns *fd and must close it. A directory opens read-only without error,
  // so the S_ISREG test is what turns it down.
  int OpenForReading(const Path& path, int* fd, VolumeEntry* entry) override {
    server::Place p;
    if (int e = server::WalkFrom(volume_.root_fd.get(), path, false, &p)) return e;
    const Fd& parent = p.parent;
    const std::string& leaf = p.name;
    if (leaf.empty()) return EISDIR;
    int f = server::host::OpenAt(parent.get(), leaf.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (f < 0) return errno == ELOOP ? ENOENT : errno;
    struct stat st;
    if (server::host::Fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(f);
      return EISDIR;
    }
    if (entry) {
      VolumeEntry v;
      v.name = p.dos_name;
      v.size = static_cast<uint64_t>(st.st_size);
      v.modify = st.st_mtime;
      v.record = server::ReadEntryRecord(f, st);
      v.trustees = server::ReadTrustees(f);
      v.dev = st.st_dev;
      v.ino = st.st_ino;
      *entry = v;
    }
    *fd = f;
    return 0;
  }

  // Succeeds too when the directory already exists; the descriptor serves only to prove it opens.
  int MakeDirectory(const Path& path) override {
    Fd fd;
    return OpenDir(path, true, &fd);
  }

  // An existing file is emptied, not refused, and the caller owns *fd on success.
  int CreateFile(const Path& path, int* fd) override {
    server::Place p;
    if (int e = server::WalkFrom(volume_.root_fd.get(), path, true, &p)) return e;
    const Fd& parent = p.parent;
    const std::string& leaf = p.name;
    if (leaf.empty()) return EISDIR;
    int f = server::host::OpenAt(parent.get(), leaf.c_str(),
                                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (f < 0 && errno == EACCES) {
      // A read-only file of ours that is to be replaced.
      struct stat st;
      // Owner write is added and the open retried, e.g. 0444 becomes 0644. The bit stays set until
      // SetMetadata stores a record with the read-only attribute.
      if (server::host::FstatAt(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
          server::host::FchmodAt(parent.get(), leaf.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) ==
              0)
        f = server::host::OpenAt(parent.get(), leaf.c_str(),
                                 O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (f < 0) return errno == ELOOP ? EEXIST : errno;
    struct stat st;
    if (server::host::Fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(f);
      return EISDIR;
    }
    // Non-blocking mode was wanted for the open alone; the caller gets an ordinary blocking
    // descriptor.
    int flags = fcntl(f, F_GETFL);
    if (flags >= 0) fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
    // Truncating here instead of with O_TRUNC means nothing is cut before the entry is known to be
    // a regular file.
    if (server::host::Ftruncate(f, 0) != 0) {
      int e = errno;
      close(f);
      return e;
    }
    *fd = f;
    return 0;
  }

  int SetMetadata(const Path& path, const server::EntryRecord& record,
                  const server::Trustees& trustees, int64_t modify) override {
    server::Place p;
    if (int e = server::WalkFrom(volume_.root_fd.get(), path, false, &p)) return e;
    const Fd& parent = p.parent;
    const std::string& leaf = p.name;
    Fd fd(leaf.empty() ? dup(volume_.root_fd.get())
                       : server::host::OpenAt(parent.get(), leaf.c_str(),
                                              O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return errno;
    struct stat st;
    if (server::host::Fstat(fd.get(), &st) != 0) return errno;
    const bool dir = S_ISDIR(st.st_mode);
    // The directory bit 0x10 follows what is on the host, not the record passed in: 0x30 given for
    // a file is stored as 0x20.
    server::EntryRecord r = record;
    if (dir)
      r.attributes |= 0x10;
    else
      r.attributes &= ~uint32_t{0x10};
    if (int e = server::WriteRecordAndTrustees(fd.get(), r, trustees)) return e;
    if (!dir) {
      // Read-only is also the file's cleared write bits.
      mode_t mode = st.st_mode & 07777;
      // With attribute 0x01, 0644 becomes 0444; without it, 0444 becomes 0644, as only the owner's
      // write bit is given back.
      mode_t want = (r.attributes & 0x01) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
      if (want != mode && server::host::Fchmod(fd.get(), want) != 0) return errno;
      // A modify of 0 leaves the file's time alone; directories never get here, so theirs is not
      // set.
      if (modify != 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        // UTIME_OMIT keeps the access time unchanged.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(modify);
        times[1].tv_nsec = 0;
        if (server::host::Futimens(fd.get(), times) != 0) return errno;
      }
    }
    return 0;
  }

  uint16_t Rights(const Path& path, uint32_t user_id) override {
    return server::EffectiveRights(volume_, path, user_id);
  }

 private:
  // Opens the directory `path` (making missing ones when `make`).
  int OpenDir(const Path& path, bool make, Fd* out) {
    server::Place p;
    if (int e = server::WalkFrom(volume_.root_fd.get(), path, make, &p)) return e;
    if (p.root()) {
      *out = Fd(dup(volume_.root_fd.get()));
      return out->valid() ? 0 : errno;
    }
    if (!p.exists && make) {
      // EEXIST is accepted because the directory may have appeared since the walk; the open below
      // still rejects anything that is not a directory.
      if (server::host::MkdirAt(p.parent.get(), p.name.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    } else if (!p.exists) {
      return ENOENT;
    }
    Fd fd(server::host::OpenAt(p.parent.get(), p.name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return errno == ELOOP ? ENOTDIR : errno;
    *out = std::move(fd);
    return 0;
  }

  server::Volume volume_;
};

}  // namespace

// Returns nullptr when root cannot be opened or is no directory. The root itself may be a link,
// unlike the entries below it.
std::unique_ptr<TsaVolume> OpenHostVolume(const std::string& name, const std::string& root) {
  Fd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  return std::make_unique<HostVolume>(name, root, std::move(fd));
}

}  // namespace tsa
