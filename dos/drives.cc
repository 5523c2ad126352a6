// The drive table, current drive and directories, and DOS path handling.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {
namespace {

struct DriveSlot {
  std::unique_ptr<DriveBackend> backend;
  std::string cwd = "\\";  // stored spelling
};

// A function-local static, so the table is built on first use, whatever the initialization order
// of other files.
std::array<DriveSlot, internal::kDriveCount>& Drives() {
  static std::array<DriveSlot, internal::kDriveCount> drives;
  return drives;
}

// Zero-based like the table index: 2 is C:, since drive letters are formed as 'A' plus the index.
int current_drive = 2;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends the components of `rel` to `parts`, resolving "." and "..".
bool AddComponents(const std::string& rel, std::vector<std::string>* parts) {
  size_t i = 0;
  // The bound is inclusive: an empty `rel`, or one ending in a separator, gives one last empty
  // component, which is ignored.
  while (i <= rel.size()) {
    size_t j = i;
    while (j < rel.size() && !IsSeparator(rel[j])) ++j;
    std::string c = rel.substr(i, j - i);
    if (c == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
    } else if (!c.empty() && c != ".") {
      parts->push_back(c);
    }
    i = j + 1;
  }
  return true;
}

// No components means the root, which keeps its single backslash; any other path has no trailing
// one.
std::string JoinParts(const std::vector<std::string>& parts) {
  if (parts.empty()) return "\\";
  std::string out;
  for (const std::string& p : parts) out += "\\" + p;
  return out;
}

}  // namespace

namespace internal {

// On success the backend is never null, because NormalizePath refuses drives without one. The
// pointer is borrowed from the table and dies when the drive is unmounted or mounted over.
uint16_t Locate(const char* path, Located* out) {
  int drive;
  std::string full;
  uint16_t err = NormalizePath(path, &drive, &full);
  if (err) return err;
  out->drive = drive;
  out->backend = Drives()[drive].backend.get();
  out->full = std::move(full);
  return kOk;
}

const std::string& DriveCwd(int drive) { return Drives()[drive].cwd; }

void UnmountAll() {
  for (DriveSlot& d : Drives()) {
    d.backend.reset();
    d.cwd.assign(1, '\\');
  }
  current_drive = 2;
}

}  // namespace internal

// An index out of range is ignored, and the backend passed in is destroyed. The directory goes
// back to the root because the old one belonged to the previous backend.
void MountDrive(int drive, std::unique_ptr<DriveBackend> backend) {
  if (drive < 0 || drive >= internal::kDriveCount) return;
  Drives()[drive].backend = std::move(backend);
  Drives()[drive].cwd.assign(1, '\\');
}

DriveBackend* GetDrive(int drive) {
  if (drive < 0 || drive >= internal::kDriveCount) return nullptr;
  return Drives()[drive].backend.get();
}

int GetCurrentDrive() { return current_drive; }

uint16_t SetCurrentDrive(int drive) {
  if (GetDrive(drive) == nullptr) return kInvalidDrive;
  current_drive = drive;
  return kOk;
}

// Here 0 means the current drive and 1 means A:, unlike the zero-based index used elsewhere. The
// leading backslash is cut off, so the root gives an empty string.
uint16_t GetCurrentDirectory(int drive, std::string* dir) {
  int d = drive == 0 ? current_drive : drive - 1;
  if (GetDrive(d) == nullptr) return kInvalidDrive;
  *dir = Drives()[d].cwd.substr(1);
  return kOk;
}

// Produces an absolute path without touching the backend's files, so the result need not exist.
// "D:X" without a separator after the colon starts from D:'s own directory: with \A\B current
// there, it becomes \A\B\X. The outputs are set only on success.
uint16_t NormalizePath(const char* path, int* drive, std::string* full) {
  if (path == nullptr) return kPathNotFound;
  std::string p = path;
  int d = current_drive;
  if (p.size() >= 2 && p[1] == ':') {
    char letter = static_cast<char>(UpperCase(static_cast<uint8_t>(p[0])));
    if (letter < 'A' || letter > 'Z') return kInvalidDrive;
    d = letter - 'A';
    p = p.substr(2);
  }
  if (GetDrive(d) == nullptr) return kInvalidDrive;
  std::vector<std::string> parts;
  if (p.empty() || !IsSeparator(p[0])) AddComponents(Drives()[d].cwd, &parts);
  if (!AddComponents(p, &parts)) return kPathNotFound;
  *drive = d;
  *full = JoinParts(parts);
  return kOk;
}

// Changes the directory of the drive named in the path but not the current drive. The spelling
// that Resolve returned is kept, not the caller's. Links are refused even if marked as
// directories.
uint16_t ChangeDirectory(const char* path) {
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err) return err;
  std::string stored;
  err = loc.backend->Resolve(loc.full, &stored);
  if (err) return kPathNotFound;
  DirEntry e;
  err = loc.backend->GetEntry(stored, &e);
  if (err || !(e.attributes & kAttrDirectory) || e.is_link) return kPathNotFound;
  Drives()[loc.drive].cwd = stored;
  return kOk;
}

uint16_t HostPath(const char* path, std::string* host) {
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err) return err;
  if (loc.backend->IsNetwork()) return kAccessDenied;
  std::string stored;
  err = loc.backend->Resolve(loc.full, &stored);
  if (err) return err;
  std::string root = loc.backend->HostRoot();
  // A root of "/" is dropped here because each component adds its own slash; keeping it would
  // begin the result with "//".
  std::string out = root == "/" ? "" : root;
  if (stored == "\\") {
    *host = root;
    return kOk;
  }
  // Starts at 1 to skip the leading backslash. With root /srv/c, \A\B appends "/" and the host
  // name of A, then the same for B.
  for (size_t i = 1; i <= stored.size();) {
    size_t j = stored.find('\\', i);
    if (j == std::string::npos) j = stored.size();
    out += "/" + HostNameOfDos(std::string_view(stored).substr(i, j - i));
    i = j + 1;
  }
  *host = out;
  return kOk;
}

std::string DosPathOfHost(const std::string& host_path) {
  if (host_path.empty()) return "";
  std::string path = host_path;
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return "";
    path = std::string(cwd) + "/" + path;
  }
  // The real path when it exists (drive roots are real paths too), else the
  // real path of its directory and the last name.
  if (char* real = realpath(path.c_str(), nullptr)) {
    path = real;
    free(real);
  } else {
    // The path is absolute by now, so a slash is always found. If the directory cannot be resolved
    // either, the path goes on as it stands.
    size_t slash = path.find_last_of('/');
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    if (char* rdir = realpath(dir.c_str(), nullptr)) {
      path = std::string(rdir) + "/" + path.substr(slash + 1);
      free(rdir);
    }
  }
  // Lexical normalization of the host path.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    // Unlike in a DOS path, ".." at the host root stays at the root instead of failing.
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    i = j + 1;
  }
  int best = -1;
  size_t best_len = 0;
  std::vector<std::string> best_rest;
  // Picks the local drive with the deepest root containing the path. Roots are compared by whole
  // components, so /srv/c does not hold /srv/cd/x. If C: is / and D: is /srv/d, then /srv/d/x goes
  // to D:. Between equal roots the lower letter wins.
  for (int d = 0; d < internal::kDriveCount; ++d) {
    DriveBackend* b = GetDrive(d);
    if (b == nullptr || b->IsNetwork()) continue;
    std::vector<std::string> root;
    std::string r = b->HostRoot();
    size_t k = 0;
    while (k < r.size()) {
      size_t j = r.find('/', k);
      if (j == std::string::npos) j = r.size();
      if (j > k) root.push_back(r.substr(k, j - k));
      k = j + 1;
    }
    if (root.size() > parts.size()) continue;
    bool match = true;
    for (size_t n = 0; n < root.size() && match; ++n) match = root[n] == parts[n];
    if (!match || (best >= 0 && root.size() <= best_len)) continue;
    best = d;
    best_len = root.size();
    best_rest.assign(parts.begin() + static_cast<long>(root.size()), parts.end());
  }
  if (best < 0) return "";
  // One component without a DOS name makes the whole result empty.
  for (std::string& part : best_rest) {
    if (!DosNameOfHost(part, &part)) return "";
  }
  std::string out(1, static_cast<char>('A' + best));
  out += ":";
  out += JoinParts(best_rest);
  return out;
}

}  // namespace dos
