// A HostCalls for tests that fails chosen host calls of the server: armed
// with Fail(call, err, nth), the nth later call of that kind (from 1) fails
// with errno `err`; every other call reaches the real host. Installed for
// its lifetime.
#ifndef KX_SERVER_HOST_TESTING_H_
#define KX_SERVER_HOST_TESTING_H_

#include <cerrno>
#include <map>
#include <mutex>

#include "server/host.h"

namespace server {

class FaultyHost : public HostCalls {
 public:
  enum Call {
    kOpenAt,
    kFstat,
    kFstatAt,
    kPread,
    kPwrite,
    kWrite,
    kFtruncate,
    kFsync,
    kUnlinkAt,
    kMkdirAt
  };

  FaultyHost() { SetHostCallsForTesting(this); }
  ~FaultyHost() override { SetHostCallsForTesting(nullptr); }
  FaultyHost(const FaultyHost&) = delete;
  FaultyHost& operator=(const FaultyHost&) = delete;

  void Fail(Call call, int err, int nth = 1) {
    std::lock_guard<std::mutex> lock(mu_);
    armed_[call] = {nth, err};
  }
  // Calls that were made to fail.
  int failed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return failed_;
  }

  int OpenAt(int dir_fd, const char* name, int flags, mode_t mode) override {
    return Fails(kOpenAt) ? -1 : HostCalls::OpenAt(dir_fd, name, flags, mode);
  }
  // Never there: every walk goes name by name, through the calls above
  // and below, which a test can make fail.
  int OpenBeneath(int, const char*, int) override {
    errno = ENOSYS;
    return -1;
  }
  // Never there either: records are read through an open entry.
  ssize_t GetxattrAt(int, const char*, const char*, void*, size_t) override {
    errno = ENOSYS;
    return -1;
  }
  int Fstat(int fd, struct stat* st) override {
    return Fails(kFstat) ? -1 : HostCalls::Fstat(fd, st);
  }
  int FstatAt(int dir_fd, const char* name, struct stat* st, int flags) override {
    return Fails(kFstatAt) ? -1 : HostCalls::FstatAt(dir_fd, name, st, flags);
  }
  ssize_t Pread(int fd, void* buf, size_t n, off_t offset) override {
    return Fails(kPread) ? -1 : HostCalls::Pread(fd, buf, n, offset);
  }
  ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) override {
    return Fails(kPwrite) ? -1 : HostCalls::Pwrite(fd, buf, n, offset);
  }
  ssize_t Write(int fd, const void* buf, size_t n) override {
    return Fails(kWrite) ? -1 : HostCalls::Write(fd, buf, n);
  }
  int Ftruncate(int fd, off_t length) override {
    return Fails(kFtruncate) ? -1 : HostCalls::Ftruncate(fd, length);
  }
  int Fsync(int fd) override { return Fails(kFsync) ? -1 : HostCalls::Fsync(fd); }
  int UnlinkAt(int dir_fd, const char* name, int flags) override {
    return Fails(kUnlinkAt) ? -1 : HostCalls::UnlinkAt(dir_fd, name, flags);
  }
  int MkdirAt(int dir_fd, const char* name, mode_t mode) override {
    return Fails(kMkdirAt) ? -1 : HostCalls::MkdirAt(dir_fd, name, mode);
  }

 private:
  struct Armed {
    int countdown;
    int err;
  };
  bool Fails(Call call) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = armed_.find(call);
    if (it == armed_.end() || --it->second.countdown > 0) return false;
    errno = it->second.err;
    armed_.erase(it);
    ++failed_;
    return true;
  }

  mutable std::mutex mu_;
  std::map<Call, Armed> armed_;
  int failed_ = 0;
};

}  // namespace server

#endif  // KX_SERVER_HOST_TESTING_H_
