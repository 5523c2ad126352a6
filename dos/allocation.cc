// How much space files take on a drive, and whether its file system keeps
// holes: a local drive's host file system is asked directly, a network
// drive's server tells the space on its host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

// The probe: one byte written this far into an empty file.
constexpr off_t kProbeOffset = 4 * 1024 * 1024;
// The probe's name in the directory of a network drive.
constexpr char kNetworkProbe[] = "KXHOLE.$$$";

// Whether the file system of a network drive's server keeps holes: a probe
// written there, measured by the server and removed.
bool NetworkHolesSupported(DriveBackend* backend, const std::string& directory,
                           std::string* why) {
  FileAllocation a;
  if (backend->GetAllocation(directory, &a) == kNotSupported) {
    if (why) *why = "the file server does not report how much space a file takes";
    return false;
  }
  const std::string probe = (directory == "\\" ? "" : directory) + "\\" + kNetworkProbe;
  std::unique_ptr<BackendFile> file;
  if (backend->Open(probe, kAccessReadWrite | kShareDenyNone,
                    DriveBackend::Disposition::kCreateTruncate, 0, &file) != kOk) {
    if (why) *why = "no probe file can be made in " + directory + " on the file server";
    return false;
  }
  const char byte = 1;
  uint32_t pos = 0, put = 0;
  const bool written = file->Seek(kProbeOffset, kSeekSet, &pos) == kOk &&
                       file->Write(&byte, 1, &put) == kOk && put == 1;
  const bool closed = file->Close() == kOk;
  const bool measured = written && closed && backend->GetAllocation(probe, &a) == kOk;
  backend->Delete(probe);
  if (!measured) {
    if (why) *why = "no probe file can be written in " + directory + " on the file server";
    return false;
  }
  if (a.allocated >= static_cast<uint64_t>(kProbeOffset)) {
    if (why) {
      *why = "the file server's file system under " + directory +
             " gave a file with a 4 MiB hole " + std::to_string(a.allocated) +
             " bytes: it does not keep holes";
    }
    return false;
  }
  return true;
}

}  // namespace

uint16_t GetFileAllocation(const char* path, FileAllocation* out) {
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err != kOk) return err;
  internal::FlushAllWrites();
  if (loc.backend->IsNetwork()) return loc.backend->GetAllocation(loc.full, out);
  std::string host;
  err = HostPath(path, &host);
  if (err != kOk) return err;
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0) return kFileNotFound;
  out->allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  out->block = st.st_blksize > 0 ? static_cast<uint32_t>(st.st_blksize) : 512;
  return kOk;
}

bool HolesSupported(const char* directory, std::string* why) {
  internal::Located loc;
  if (internal::Locate(directory, &loc) != kOk) {
    if (why) *why = std::string("the drive of ") + directory + " is not in use";
    return false;
  }
  if (loc.backend->IsNetwork()) return NetworkHolesSupported(loc.backend, loc.full, why);
  std::string host;
  if (HostPath(directory, &host) != kOk) {
    if (why) *why = std::string(directory) + " does not exist";
    return false;
  }
  std::string probe = host + "/.kxholeXXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    if (why) *why = "no probe file can be made in " + host;
    return false;
  }
  const char byte = 1;
  struct stat st {};
  const bool written = pwrite(fd, &byte, 1, kProbeOffset) == 1 && fsync(fd) == 0 &&
                       fstat(fd, &st) == 0;
  close(fd);
  unlink(probe.c_str());
  if (!written) {
    if (why) *why = "no probe file can be written in " + host;
    return false;
  }
  const uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  if (allocated >= static_cast<uint64_t>(kProbeOffset)) {
    if (why) {
      *why = "the file system of " + host + " gave a file with a 4 MiB hole " +
             std::to_string(allocated) + " bytes: it does not keep holes";
    }
    return false;
  }
  return true;
}

}  // namespace dos
