// Start-up: the drive table, the workstation file, the environment, the DOS
// version and the program segment prefix.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/passwordfile.h"
#include "dos/workstation.h"

namespace dos {
namespace {

// The version is held as major * 100 + minor, so 622 stands for 6.22.
int version = 622;
std::string& Machine() {
  static std::string machine = "IBM_PC";
  return machine;
}
RequesterConfig& Requester() {
  static RequesterConfig config;
  return config;
}

// Returns the content in *text, or false with an errno value in *err and *text unchanged.
bool ReadWhole(const std::string& path, std::string* text, int* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  struct stat st;
  // Opening a directory for reading succeeds, so it is refused here with an error of its own.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    *err = EISDIR;
    return false;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal has moved no data and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The limit of 1 MiB is tested after each block, so a file of exactly 1048576 bytes passes and
    // `out` overshoots by at most one block of 4096.
    if (out.size() > (1u << 20)) {
      close(fd);
      *err = EFBIG;
      return false;
    }
  }
  close(fd);
  *text = std::move(out);
  return true;
}

// The result is false so that callers can fill in the error and leave with a single return.
bool Fail(StartupError* error, const std::string& file, unsigned line, const std::string& reason) {
  error->file = file;
  error->line = line;
  error->reason = reason;
  return false;
}

// The order matters: local drives are mounted before `current` is resolved on them. A failure
// returns at once and keeps the mounts made so far; the next Startup clears them.
bool Apply(const std::string& file, const WorkstationConfig& ws, StartupError* error) {
  for (const auto& d : ws.drives) {
    auto backend = MakeLocalBackend(d.host_dir);
    if (!backend) {
      return Fail(error, file, d.line,
                  "drive " + std::string(1, static_cast<char>('A' + d.drive)) + ": names " +
                      d.host_dir + ", which is not an existing directory");
    }
    MountDrive(d.drive, std::move(backend));
  }
  // A drive given to the requester loses any local mount, the defaults C: and Z: included, and
  // stays empty here.
  for (const auto& d : ws.requester.drives) MountDrive(d.drive, nullptr);
  for (size_t i = 0; i < ws.requester.servers.size(); ++i) {
    const auto& s = ws.requester.servers[i];
    std::string why;
    if (!s.password_file.empty() && !PasswordFileOk(s.password_file, &why)) {
      // password_file_lines runs parallel to requester.servers: entry i is the line to report for
      // server i.
      return Fail(error, file, ws.password_file_lines[i], why);
    }
  }
  Requester() = ws.requester;
  if (!ws.current.empty()) {
    // The letter becomes a drive number from 0: "D:\WORK" gives 3.
    int drive = UpperCase(static_cast<uint8_t>(ws.current[0])) - 'A';
    bool network = false;
    for (const auto& d : ws.requester.drives) network |= d.drive == drive;
    if (network) {
      // The network drive has no backend yet, so its directory cannot be checked now and is only
      // recorded.
      Requester().current_directory = ws.current;
    } else {
      if (GetDrive(drive) == nullptr) {
        return Fail(error, file, ws.current_line, "current names drive " + ws.current.substr(0, 2) +
                                                      ", which is not in use");
      }
      if (ChangeDirectory(ws.current.c_str()) != kOk) {
        return Fail(error, file, ws.current_line,
                    "current names " + ws.current + ", which is not an existing directory");
      }
      SetCurrentDrive(drive);
    }
  }
  version = ws.version;
  Machine() = ws.machine;
  return true;
}

}  // namespace

// Everything is set back first, so a second call does not inherit drives or settings from an
// earlier one.
bool Startup(StartupError* error) {
  internal::ResetHandles();
  internal::UnmountAll();
  version = 622;
  Machine() = "IBM_PC";
  Requester() = RequesterConfig();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    return Fail(error, "", 0, std::string("the current directory cannot be read: ") + std::strerror(errno));
  }
  MountDrive(2, MakeLocalBackend(cwd));
  MountDrive(25, MakeLocalBackend("/"));
  SetCurrentDrive(2);
  const char* file = std::getenv("TX_WORKSTATION");
  WorkstationConfig ws;
  // An empty variable counts as unset.
  if (file != nullptr && *file) {
    std::string text;
    int err = 0;
    if (!ReadWhole(file, &text, &err)) {
      return Fail(error, file, 0, std::string("cannot be read: ") + std::strerror(err));
    }
    if (!ParseWorkstation(file, text, &ws, error)) return false;
    if (!Apply(file, ws, error)) return false;
  }
  // The current drive can be empty when the requester took C:. The lowest mounted letter replaces
  // it.
  if (GetDrive(GetCurrentDrive()) == nullptr) {
    for (int d = 0; d < internal::kDriveCount; ++d) {
      if (GetDrive(d)) {
        SetCurrentDrive(d);
        break;
      }
    }
  }
  // A null pointer means that the file has no path line; "path =" passes an empty path instead.
  internal::ResetEnvironment(ws.has_path ? &ws.path : nullptr);
  internal::ResetProgramPath();
  return true;
}

// Files are closed while their handles and drives still exist.
void Shutdown() {
  internal::CloseAllFiles();
  internal::ResetHandles();
  internal::UnmountAll();
}

// The reference stays valid across Startup calls, but its content changes with them.
const RequesterConfig& GetRequesterConfig() { return Requester(); }
const std::string& MachineName() { return Machine(); }
int Version() { return version; }

}  // namespace dos
