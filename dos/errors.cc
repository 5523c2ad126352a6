// The one errno -> DOS error mapping.
#include <cerrno>

#include "dos/dos.h"

namespace dos {

uint16_t ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kInsufficientMemory;
    case ENODEV:
    case ENXIO: return kInvalidDrive;
    case EXDEV: return kNotSameDevice;
    case EROFS: return kWriteProtected;
    case EBUSY:
    case ETXTBSY: return kSharingViolation;
    case EAGAIN: return kLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kHandleDiskFull;
    case ENOTSUP: return kNotSupported;
    case EEXIST: return kFileExists;
    case EINVAL:
    case EOVERFLOW: return kInvalidParameter;
    case ECONNRESET:
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EPIPE:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH: return kNetworkError;
    default: return kGeneralFailure;
  }
}

namespace {

// Where a file server's answer to a network drive's client differs from the
// workstation's own drives, and why.
struct Served {
  int err;
  uint16_t code;
};
constexpr Served kServedDifferences[] = {
    // The server opens and changes every entry without following links, so
    // ELOOP means "this entry is a link": one the client sees in listings
    // but may not open or change. On the workstation ELOOP comes from links
    // followed too deep, a path that leads nowhere.
    {ELOOP, kAccessDenied},
    // A volume on a read-only host file system is a share the client may
    // not write. "Write protected" (19) is a local drive's removable medium,
    // which a network drive has not.
    {EROFS, kAccessDenied},
    // Making a directory or renaming onto a name that exists answers access
    // denied on a network drive; "file exists" (80) is the create-new open's
    // answer, which the server gives before it calls the host.
    {EEXIST, kAccessDenied},
    // A rename of a directory into itself.
    {EINVAL, kAccessDenied},
};

}  // namespace

uint16_t ServedErrorFromErrno(int err) {
  for (const Served& s : kServedDifferences) {
    if (s.err == err) return s.code;
  }
  return ErrorFromErrno(err);
}

}  // namespace dos
