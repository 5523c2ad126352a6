// The host calls of the server in one seam. The file service, the walk of a
// volume, the entry records and the TSA's volume reach the host file system
// only through the functions below, which forward to the installed
// HostCalls: the real host unless a test installed one that fails chosen
// calls (server/host_testing.h). Each function is the POSIX call of its
// name: -1 (or a negative count) with errno set on failure.
#ifndef KX_SERVER_HOST_H_
#define KX_SERVER_HOST_H_

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

namespace server {

class HostCalls {
 public:
  virtual ~HostCalls() = default;
  virtual int OpenAt(int dir_fd, const char* name, int flags, mode_t mode);
  // Opens the relative `path` (components joined by "/") below `dir_fd` in
  // one call, refusing a symbolic link anywhere on it and any way out of
  // the tree below `dir_fd` (openat2 with RESOLVE_BENEATH and
  // RESOLVE_NO_SYMLINKS). ENOSYS where the host has no such call.
  virtual int OpenBeneath(int dir_fd, const char* path, int flags);
  // Reads the extended attribute `attribute` of the entry `name` of the
  // directory `dir_fd` without opening it and without following a link at
  // `name` (getxattrat). ENOSYS where the host has no such call.
  virtual ssize_t GetxattrAt(int dir_fd, const char* name, const char* attribute, void* value,
                             size_t size);
  virtual int Fstat(int fd, struct stat* st);
  virtual int FstatAt(int dir_fd, const char* name, struct stat* st, int flags);
  virtual ssize_t Pread(int fd, void* buf, size_t n, off_t offset);
  virtual ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset);
  virtual ssize_t Write(int fd, const void* buf, size_t n);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Fsync(int fd);
  virtual int Futimens(int fd, const struct timespec times[2]);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int FchmodAt(int dir_fd, const char* name, mode_t mode, int flags);
  virtual int UnlinkAt(int dir_fd, const char* name, int flags);
  virtual int RenameAt(int from_dir, const char* from, int to_dir, const char* to);
  virtual int MkdirAt(int dir_fd, const char* name, mode_t mode);
  virtual int Fstatvfs(int fd, struct statvfs* out);
  virtual ssize_t Fgetxattr(int fd, const char* name, void* value, size_t size);
  virtual int Fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
  virtual int Fremovexattr(int fd, const char* name);
};

// Installs `calls` for every later host call of the server (nullptr: the
// real host again). The caller keeps ownership. For tests: install before
// the requests that are to see it, not while they run.
void SetHostCallsForTesting(HostCalls* calls);

namespace host {

HostCalls& Calls();

inline int OpenAt(int dir_fd, const char* name, int flags, mode_t mode = 0) {
  return Calls().OpenAt(dir_fd, name, flags, mode);
}
inline int OpenBeneath(int dir_fd, const char* path, int flags) {
  return Calls().OpenBeneath(dir_fd, path, flags);
}
inline ssize_t GetxattrAt(int dir_fd, const char* name, const char* attribute, void* value,
                          size_t size) {
  return Calls().GetxattrAt(dir_fd, name, attribute, value, size);
}
inline int Fstat(int fd, struct stat* st) { return Calls().Fstat(fd, st); }
inline int FstatAt(int dir_fd, const char* name, struct stat* st, int flags) {
  return Calls().FstatAt(dir_fd, name, st, flags);
}
inline ssize_t Pread(int fd, void* buf, size_t n, off_t offset) {
  return Calls().Pread(fd, buf, n, offset);
}
inline ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return Calls().Pwrite(fd, buf, n, offset);
}
inline ssize_t Write(int fd, const void* buf, size_t n) { return Calls().Write(fd, buf, n); }
inline int Ftruncate(int fd, off_t length) { return Calls().Ftruncate(fd, length); }
inline int Fsync(int fd) { return Calls().Fsync(fd); }
inline int Futimens(int fd, const struct timespec times[2]) { return Calls().Futimens(fd, times); }
inline int Fchmod(int fd, mode_t mode) { return Calls().Fchmod(fd, mode); }
inline int FchmodAt(int dir_fd, const char* name, mode_t mode, int flags) {
  return Calls().FchmodAt(dir_fd, name, mode, flags);
}
inline int UnlinkAt(int dir_fd, const char* name, int flags) {
  return Calls().UnlinkAt(dir_fd, name, flags);
}
inline int RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  return Calls().RenameAt(from_dir, from, to_dir, to);
}
inline int MkdirAt(int dir_fd, const char* name, mode_t mode) {
  return Calls().MkdirAt(dir_fd, name, mode);
}
inline int Fstatvfs(int fd, struct statvfs* out) { return Calls().Fstatvfs(fd, out); }
inline ssize_t Fgetxattr(int fd, const char* name, void* value, size_t size) {
  return Calls().Fgetxattr(fd, name, value, size);
}
inline int Fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return Calls().Fsetxattr(fd, name, value, size, flags);
}
inline int Fremovexattr(int fd, const char* name) { return Calls().Fremovexattr(fd, name); }

}  // namespace host
}  // namespace server

#endif  // KX_SERVER_HOST_H_
