// State shared by the files of the DOS layer. Not for use outside dos/.
#ifndef KX_DOS_INTERNAL_H_
#define KX_DOS_INTERNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace dos::internal {

constexpr int kDriveCount = 26;

// A DOS path split into its drive and the drive-relative absolute path.
struct Located {
  int drive = -1;
  DriveBackend* backend = nullptr;
  std::string full;  // "\" or "\A\B", components as the caller wrote them
};
// NormalizePath plus the backend of the drive.
uint16_t Locate(const char* path, Located* out);

// Current directory of a drive (0 = A) as stored ("\" or "\A\B").
const std::string& DriveCwd(int drive);

// Drive table reset (Startup, Shutdown).
void UnmountAll();

// Handles: set up the program segment prefix with the standard devices, and
// close every open file (Shutdown).
void ResetHandles();
void CloseAllFiles();
// Writes out every buffered write so that path-based services see the data.
void FlushAllWrites();
// Writes out what a handle buffered (without forcing it to disk).
uint16_t FlushHandle(int handle);
// True when a handle can be opened now (a free handle and file table entry).
bool HandleFree();
// True when `path` is a plain name (no wildcard, not "." or "..", not the
// root, no separator at its end) on a drive that enforces sharing itself,
// with a handle free: what a drive's at-once calls are asked for.
bool AtOnceName(const char* path, Located* loc);
// The entry a search found, as GetEntry gives it (without the key).
DirEntry EntryOfFound(const FindData& data);
// True when a handle holds a file of `backend` open.
bool AnyFileOpen(const DriveBackend* backend);
// The identities of the files of `backend` held open by handles, for the
// DOS core's sharing checks (none on a drive that enforces sharing itself).
std::vector<std::string> HeldKeys(const DriveBackend* backend);
// True when `full` on `drive` names a file held open by a handle. `key`, when
// not empty, is the file's identity already known (FileKey).
bool IsFileOpen(int drive, DriveBackend* backend, const std::string& full,
                const std::string& key = "");

// Environment and program path (environment.cc).
void ResetEnvironment(const std::string* configured_path);
void ResetProgramPath();

// Case-insensitive equality under the CP437 upper-case map.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace dos::internal

#endif  // KX_DOS_INTERNAL_H_
