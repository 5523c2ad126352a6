/*
 * Passes each host operation on to the system call of its name and keeps the one pointer that
 * decides which HostCalls object gets them. host::Calls() picks the installed object or, when
 * there is none, a shared default one. Most methods add nothing to the call, but OpenBeneath and
 * GetxattrAt use newer system calls by number, remember once the host lacks them, and from then on
 * answer ENOSYS without asking.
 */
#include "server/host.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace server {

int HostCalls::OpenAt(int dir_fd, const char* name, int flags, mode_t mode) {
  return ::openat(dir_fd, name, flags, mode);
}
int HostCalls::OpenBeneath(int dir_fd, const char* path, int flags) {
#ifdef SYS_openat2
  // Once the host has refused the call (an older kernel, or a filter that
  // forbids it), it is not asked again.
  static std::atomic<bool> missing{false};
  // Relaxed order is enough: the flag goes only from false to true and guards no other data.
  // Threads that race here at worst each make one more refused call.
  if (!missing.load(std::memory_order_relaxed)) {
    // The empty braces zero the whole struct; openat2 rejects a nonzero mode when no file is to be
    // created.
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
    // Only ENOSYS and EPERM count as a missing call. Other failures, such as ENOENT or ELOOP for a
    // symbolic link, concern this path alone and go back with errno untouched.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    missing.store(true, std::memory_order_relaxed);
  }
#else
  (void)dir_fd;
  (void)path;
  (void)flags;
#endif
  // Set explicitly because errno may hold EPERM, or something unrelated when no call was made.
  errno = ENOSYS;
  return -1;
}
ssize_t HostCalls::GetxattrAt(int dir_fd, const char* name, const char* attribute, void* value,
                              size_t size) {
#if defined(__x86_64__) || defined(__aarch64__)
  // The call came with Linux 6.13, after the system headers of the oldest
  // hosts; its number is the same on both.
  constexpr long kGetxattrAt = 464;
  // The argument block the kernel expects: a 64-bit address, then two 32-bit fields, 16 bytes in
  // all. Its size is passed along with it.
  struct {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  } args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
  static std::atomic<bool> missing{false};
  if (!missing.load(std::memory_order_relaxed)) {
    const long n = syscall(kGetxattrAt, dir_fd, name, AT_SYMLINK_NOFOLLOW, attribute, &args,
                           sizeof args);
    // Unlike in OpenBeneath, EPERM is returned as it is and does not switch the call off.
    if (n >= 0 || errno != ENOSYS) return n;
    missing.store(true, std::memory_order_relaxed);
  }
#else
  (void)dir_fd;
  (void)name;
  (void)attribute;
  (void)value;
  (void)size;
#endif
  errno = ENOSYS;
  return -1;
}
int HostCalls::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int HostCalls::FstatAt(int dir_fd, const char* name, struct stat* st, int flags) {
  return ::fstatat(dir_fd, name, st, flags);
}
// A short count is returned as it is, here and in the writes below; nothing is repeated, so a
// caller that needs all n bytes has to loop.
ssize_t HostCalls::Pread(int fd, void* buf, size_t n, off_t offset) {
  return ::pread(fd, buf, n, offset);
}
ssize_t HostCalls::Pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return ::pwrite(fd, buf, n, offset);
}
ssize_t HostCalls::Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int HostCalls::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int HostCalls::Fsync(int fd) { return ::fsync(fd); }
int HostCalls::Futimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int HostCalls::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int HostCalls::FchmodAt(int dir_fd, const char* name, mode_t mode, int flags) {
  return ::fchmodat(dir_fd, name, mode, flags);
}
int HostCalls::UnlinkAt(int dir_fd, const char* name, int flags) {
  return ::unlinkat(dir_fd, name, flags);
}
int HostCalls::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}
int HostCalls::MkdirAt(int dir_fd, const char* name, mode_t mode) {
  return ::mkdirat(dir_fd, name, mode);
}
int HostCalls::Fstatvfs(int fd, struct statvfs* out) { return ::fstatvfs(fd, out); }
ssize_t HostCalls::Fgetxattr(int fd, const char* name, void* value, size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int HostCalls::Fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
int HostCalls::Fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }

namespace {

// Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
// static objects are set up.
HostCalls& RealHost() {
  static HostCalls real;
  return real;
}

// Null stands for the real host, so nothing has to be installed in normal running.
std::atomic<HostCalls*> g_calls{nullptr};

}  // namespace

void SetHostCallsForTesting(HostCalls* calls) { g_calls.store(calls); }

namespace host {

HostCalls& Calls() {
  // Loaded once into a local, so the null test and the use see the same pointer even if another
  // one is installed in between.
  HostCalls* c = g_calls.load(std::memory_order_relaxed);
  return c ? *c : RealHost();
}

}  // namespace host
}  // namespace server
