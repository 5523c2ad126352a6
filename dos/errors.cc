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

}  // namespace dos
