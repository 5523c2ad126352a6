/*
 * Checks a table of errno values against both error maps, the local one and the one for served
 * drives.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "dos/dos.h"

namespace {

// The workstation's map and the file server's: the same but for the
// server's deliberate differences.
TEST(ErrorsTest, TheServerDiffersOnlyWhereItMeansTo) {
  struct Case {
    int err;
    uint16_t local;
    uint16_t served;
  };
  // The first four rows are the served overrides; the rest must agree in both maps. EIO has no
  // case of its own and so covers the default.
  const Case cases[] = {
      {ELOOP, dos::kPathNotFound, dos::kAccessDenied},
      {EROFS, dos::kWriteProtected, dos::kAccessDenied},
      {EEXIST, dos::kFileExists, dos::kAccessDenied},
      {EINVAL, dos::kInvalidParameter, dos::kAccessDenied},
      {ENOENT, dos::kFileNotFound, dos::kFileNotFound},
      {ENOTDIR, dos::kPathNotFound, dos::kPathNotFound},
      {EACCES, dos::kAccessDenied, dos::kAccessDenied},
      {ENOSPC, dos::kHandleDiskFull, dos::kHandleDiskFull},
      {EDQUOT, dos::kHandleDiskFull, dos::kHandleDiskFull},
      {EXDEV, dos::kNotSameDevice, dos::kNotSameDevice},
      {EIO, dos::kGeneralFailure, dos::kGeneralFailure},
  };
  // The errno is streamed into each message because the loop alone would not show which row
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(dos::ErrorFromErrno(c.err), c.local) << c.err;
    EXPECT_EQ(dos::ServedErrorFromErrno(c.err), c.served) << c.err;
  }
}

}  // namespace
