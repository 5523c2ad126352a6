// The workstation's DOS: drives, paths, handles, files, directories, attributes,
// sharing, free space, clock, version, environment and the program segment
// prefix. Everything above this layer reaches the host only through here, so a
// path on a local drive and a path on a network drive behave alike.
//
// Conventions:
//   * Functions return a DOS error code (uint16_t, 0 = success, see Error) and
//     write their results through out-parameters, which they leave untouched on
//     failure unless stated otherwise.
//   * Paths are DOS paths: bytes of code page 437, an optional drive letter and
//     ":", "\" (or "/") separators, "." and "..". A relative path is taken from
//     the current directory of its drive. ".." never climbs above a drive's root
//     and no path ever leads outside the host directory of its drive.
//   * Drive numbers: 0 = A, 1 = B, 2 = C, ... 25 = Z, unless a function says
//     "0 = current, 1 = A" (the DOS convention of the services that take it).
//   * Single-threaded, like the DOS it stands for.
#ifndef KX_DOS_DOS_H_
#define KX_DOS_DOS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// DOS error codes used by the system. Plain 16-bit constants (not an enum), so
// that they mix with the uint16_t results of the services without casts or
// warnings, e.g. `return failed ? dos::kAccessDenied : err;`.
using Error = uint16_t;
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kInsufficientMemory = 8;
inline constexpr uint16_t kInvalidAccessCode = 12;
inline constexpr uint16_t kInvalidData = 13;
inline constexpr uint16_t kInvalidDrive = 15;
inline constexpr uint16_t kRemoveCurrentDirectory = 16;
inline constexpr uint16_t kNotSameDevice = 17;
inline constexpr uint16_t kNoMoreFiles = 18;
inline constexpr uint16_t kWriteProtected = 19;
inline constexpr uint16_t kGeneralFailure = 31;
inline constexpr uint16_t kSharingViolation = 32;
inline constexpr uint16_t kLockViolation = 33;
inline constexpr uint16_t kHandleDiskFull = 39;
inline constexpr uint16_t kNotSupported = 50;
inline constexpr uint16_t kNetworkError = 59;
inline constexpr uint16_t kNetworkAccessDenied = 65;
inline constexpr uint16_t kFileExists = 80;
inline constexpr uint16_t kCannotMake = 82;
inline constexpr uint16_t kInvalidParameter = 87;

// The one errno -> DOS error mapping of the system.
uint16_t ErrorFromErrno(int err);
// The same as a file server answers a network drive's client: the mapping
// above with the server's few deliberate differences (dos/errors.cc).
uint16_t ServedErrorFromErrno(int err);

// DOS attribute bits (the low byte of the attribute word).
using Attribute = uint8_t;
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// Open mode byte of the open-file-with-handle service: access in bits 0-2,
// sharing in bits 4-6, bit 7 = not inherited.
using OpenMode = uint8_t;
inline constexpr uint8_t kAccessRead = 0x00;
inline constexpr uint8_t kAccessWrite = 0x01;
inline constexpr uint8_t kAccessReadWrite = 0x02;
inline constexpr uint8_t kShareCompat = 0x00;
inline constexpr uint8_t kShareDenyAll = 0x10;
inline constexpr uint8_t kShareDenyWrite = 0x20;
inline constexpr uint8_t kShareDenyRead = 0x30;
inline constexpr uint8_t kShareDenyNone = 0x40;
inline constexpr uint8_t kNoInherit = 0x80;

// Origins of Seek.
enum SeekOrigin : uint8_t { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// ---------------------------------------------------------------------------
// Start-up and configuration.

// Result of Startup when the workstation configuration cannot be used.
struct StartupError {
  std::string file;    // the configuration file (empty when none was read)
  unsigned line = 0;   // 1-based line of the fault, 0 when not line-bound
  std::string reason;  // what is wrong, in words for the operator
};

// Sets up the drive table, the current drive and directories, the environment,
// the DOS version and the program segment prefix. With no TX_WORKSTATION in the
// host environment: C: is the host's current directory (current, at "\"), Z: is
// "/". With TX_WORKSTATION naming an INI file, its [dos] section configures them
// (version, machine, drive X = host dir, current = X:\DIR, path = ...); the
// [requester] section is kept for the requester (see RequesterConfig).
// Returns true on success; on failure fills *error and returns false (the caller
// prints it and stops). May be called again (tests); each call starts afresh.
bool Startup(StartupError* error);

// Releases every handle and drive. After it, only Startup is valid.
void Shutdown();

// "[requester]" settings of the workstation file, as read by Startup.
struct RequesterConfig {
  struct Server {
    std::string name;           // upper-cased server name
    std::string host;           // host name or IPv4 address
    uint16_t port = 0;
    std::string login;          // login name, may be empty
    std::string password_file;  // may be empty; checked owner-only by Startup
    // How the server's certificate is checked: the pin ("sha256:" and 64
    // lower-case hex digits) or a file of trusted authorities (absolute).
    std::string tls_fingerprint;
    std::string tls_ca_file;
  };
  std::vector<Server> servers;
  // "tls = off": plain connections to every server (unsafe; old set-ups).
  bool tls_off = false;
  struct NetDrive {
    int drive = -1;             // 0 = A
    std::string server;         // upper-cased server name
    std::string volume;         // "SYS:" or "SYS:DIR"
  };
  std::vector<NetDrive> drives;
  // "X:\DIR" when [dos] current names one of these network drives (empty
  // otherwise): the requester makes it current once the drive is mounted.
  std::string current_directory;
};
const RequesterConfig& GetRequesterConfig();

// The machine type name the requester reports ("IBM_PC" unless configured).
const std::string& MachineName();

// DOS version as major * 100 + minor (622 unless configured).
int Version();

// ---------------------------------------------------------------------------
// Drives and their backends.

// Metadata of one directory entry as a backend reports it.
struct DirEntry {
  std::string name;       // as stored (case kept)
  uint8_t attributes = 0; // DOS attribute byte, kAttrDirectory for directories
  uint32_t size = 0;      // saturated at 0xFFFFFFFF
  uint16_t date = 0;      // packed DOS date of the last write
  uint16_t time = 0;      // packed DOS time of the last write
  bool is_link = false;   // a symbolic link (reported as a plain file)
  // The file's identity as FileKey gives it, where GetEntry learns it with
  // no further host call (a local drive's file); empty otherwise.
  std::string key = {};
};

// Free space of a drive, saturating at the largest 32-bit value.
struct DiskFree {
  uint32_t available_clusters = 0;
  uint32_t total_clusters = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t bytes_per_sector = 0;
};

// The bytes free space counts: clusters x sectors x bytes per sector, held
// at the largest 32-bit value.
inline uint32_t FreeBytes(const DiskFree& f) {
  const uint64_t bytes = uint64_t{f.available_clusters} * f.sectors_per_cluster * f.bytes_per_sector;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

struct FileAllocation;  // GetFileAllocation

// What ReadAtOnce found: `found` is the search's answer and `entry` the
// entry it showed; for a file no longer than the bytes asked for, `opened` is
// set and `open_error`, `read_error` and `bytes` are what the open for
// reading, the reads from its start and the close gave (`read_error`: a read
// that failed after `bytes`).
struct FileAtOnce {
  uint16_t found = kFileNotFound;
  DirEntry entry;
  bool opened = false;
  uint16_t open_error = kOk;
  uint16_t read_error = kOk;
  std::string bytes;
};

// What CreateAtOnce found and did, each call's answer in its field: the
// search (`found`, `entry`); when it found nothing, the free space
// (`asked_free`, `free_error`, `free`); when that left room, the create
// (`created`, `create_error`, and the handle when it succeeded).
struct CreatedAtOnce {
  uint16_t found = kFileNotFound;
  DirEntry entry;
  bool asked_free = false;
  uint16_t free_error = kOk;
  DiskFree free;
  bool created = false;
  uint16_t create_error = kOk;
  int handle = -1;
};

// What FinishAtOnce did, each call's answer in its field: the date and time
// set through the handle, its close and, when both succeeded, the
// attributes set (`attributes_set`, `attributes_error`).
struct FinishedAtOnce {
  uint16_t date_error = kOk;
  uint16_t close_error = kOk;
  bool attributes_set = false;
  uint16_t attributes_error = kOk;
};

// An open file of a backend. Positions are 32-bit as in DOS.
class BackendFile {
 public:
  virtual ~BackendFile() = default;
  // Reads up to n bytes at the file position; *got = bytes read (0 at end).
  virtual uint16_t Read(void* buf, uint32_t n, uint32_t* got) = 0;
  // Writes n bytes at the file position; n == 0 truncates (or extends) the file
  // to the position, as DOS does. *put = bytes written.
  virtual uint16_t Write(const void* buf, uint32_t n, uint32_t* put) = 0;
  virtual uint16_t Seek(int64_t offset, SeekOrigin origin, uint32_t* pos) = 0;
  virtual uint16_t GetDateTime(uint16_t* date, uint16_t* time) = 0;
  virtual uint16_t SetDateTime(uint16_t date, uint16_t time) = 0;
  virtual uint16_t Flush() = 0;
  virtual uint16_t Close() = 0;
  // The identity DriveBackend::FileKey gives for the file, taken from the
  // open file itself; error 50 where the file cannot tell.
  virtual uint16_t Identity(std::string* key) {
    (void)key;
    return kNotSupported;
  }
  // FinishAtOnce of the file in one exchange: the `n` bytes at `bytes` the
  // handle still held written at `offset` (as Write at that position), the
  // date and time set (a failed write is the date's answer, as it is
  // SetDateTime's), the file closed and, when all of it succeeded and no
  // write of the file failed, the attributes of `path` (on the file's
  // drive) set. Error 50 where the file cannot (nothing was done; the DOS
  // layer then makes the calls one by one).
  virtual uint16_t Finish(const void* bytes, uint32_t n, uint32_t offset, uint16_t date,
                          uint16_t time, const std::string& path, uint8_t attributes,
                          FinishedAtOnce* out) {
    (void)bytes;
    (void)n;
    (void)offset;
    (void)date;
    (void)time;
    (void)path;
    (void)attributes;
    (void)out;
    return kNotSupported;
  }
};

// A drive's implementation: a host directory (LocalBackend) or a volume of a
// file server (added by the file-server client). Paths handed to a backend are
// drive-relative, normalized, absolute DOS paths ("\", "\A\B.TXT"); components
// are as the caller wrote them, and the backend resolves them (case-insensitive
// on local drives). The DOS core does handles, current directories, search
// patterns and, for backends that do not enforce it themselves, sharing.
class DriveBackend {
 public:
  virtual ~DriveBackend() = default;
  enum class Disposition { kOpenExisting, kCreateTruncate, kCreateNew };
  // Opens or creates a file. `mode` is the open mode byte (access bits used).
  // `attributes` applies to created files.
  virtual uint16_t Open(const std::string& path, uint8_t mode, Disposition disp,
                        uint8_t attributes,
                        std::unique_ptr<BackendFile>* file) = 0;
  // Identity of an existing file for sharing checks (stable while it exists).
  virtual uint16_t FileKey(const std::string& path, std::string* key) = 0;
  virtual uint16_t GetEntry(const std::string& path, DirEntry* entry) = 0;
  virtual uint16_t SetAttributes(const std::string& path, uint8_t attributes) = 0;
  virtual uint16_t Delete(const std::string& path) = 0;
  // Removes the name of a file even when it is read-only, changing nothing
  // of the file itself (RemoveName). A drive that cannot do so deletes.
  virtual uint16_t RemoveName(const std::string& path) { return Delete(path); }
  // Delete (or with `name_only` RemoveName) of the DOS core: error 5 for a
  // directory, 32 when the file (not a link) is one of `held`, the
  // identities (FileKey) of the drive's files held open by handles; then as
  // Delete or RemoveName. The default looks the entry up and then deletes;
  // a drive may do all of it with one look-up.
  virtual uint16_t DeleteUnlessHeld(const std::string& path, bool name_only,
                                    const std::vector<std::string>& held);
  virtual uint16_t Rename(const std::string& from, const std::string& to) = 0;
  virtual uint16_t MakeDirectory(const std::string& path) = 0;
  virtual uint16_t RemoveDirectory(const std::string& path) = 0;
  // Lists a directory (without "." and ".."), in the order the host returns;
  // only entries whose host names are DOS names (DosNameOfHost), by those.
  virtual uint16_t List(const std::string& dir, std::vector<DirEntry>* out) = 0;
  // The escaped host names of the entries of a directory that List leaves
  // out because no DOS name can be them (ListUnnamed).
  virtual uint16_t ListUnnamed(const std::string& dir, std::vector<std::string>* out) {
    (void)dir;
    (void)out;
    return kNotSupported;
  }
  // The DOS names of the subdirectories of a directory (ListSubdirectories).
  virtual uint16_t ListSubdirectories(const std::string& dir, std::vector<std::string>* out) {
    (void)dir;
    (void)out;
    return kNotSupported;
  }
  // Resolves a path to the spelling stored on the drive (case-insensitive
  // match per component). Error 3 for a missing middle component, 2 for a
  // missing last name.
  virtual uint16_t Resolve(const std::string& path, std::string* stored) = 0;
  virtual uint16_t FreeSpace(DiskFree* out) = 0;
  // The space the file or directory at `path` takes (GetFileAllocation);
  // error 50 where the drive cannot tell. A local drive is asked through
  // its host path, not through this.
  virtual uint16_t GetAllocation(const std::string& path, FileAllocation* out) {
    (void)path;
    (void)out;
    return kNotSupported;
  }
  // ReadAtOnce of a plain name in one exchange, with the answers the calls
  // one by one would give at that moment; error 50 where the drive cannot
  // (the DOS layer then makes the calls one by one). Only asked of a drive
  // that enforces sharing itself.
  virtual uint16_t ReadAtOnce(const std::string& path, uint32_t most, FileAtOnce* out) {
    (void)path;
    (void)most;
    (void)out;
    return kNotSupported;
  }
  // CreateAtOnce of a plain name in one exchange: the look-up; when it
  // finds nothing, the free space; when that leaves at least `need` bytes
  // (FreeBytes; none when it fails), the open as Open with `mode`,
  // kCreateTruncate and `attributes` makes it, into *file. Error 50 where the
  // drive cannot (the DOS layer then makes the calls one by one). Only asked
  // of a drive that enforces sharing itself.
  virtual uint16_t CreateAtOnce(const std::string& path, uint8_t mode, uint8_t attributes,
                                uint32_t need, CreatedAtOnce* out,
                                std::unique_ptr<BackendFile>* file) {
    (void)path;
    (void)mode;
    (void)attributes;
    (void)need;
    (void)out;
    (void)file;
    return kNotSupported;
  }
  // True when the backend applies the sharing table itself (a server does).
  virtual bool EnforcesSharing() const = 0;
  // True for network drives.
  virtual bool IsNetwork() const = 0;
  // Host directory of a local drive (empty for a network drive).
  virtual std::string HostRoot() const = 0;
  // False when every handle read and write must reach the backend at once
  // (the fault-injecting double); handle I/O is buffered otherwise.
  virtual bool Buffered() const { return true; }
};

// ---------------------------------------------------------------------------
// Host names. A DOS name component is kept on the host (a local drive, a
// server volume) as the UTF-8 form of its code page 437 characters, and a
// host name is seen through DOS only when it is one of those forms.

// True when `name` may stand as one component of a DOS path: not empty, not
// dots only, and free of control characters (bytes below 0x20), "\", "/",
// ":", "*" and "?".
bool IsDosNameComponent(std::string_view name);

// The host name of a DOS name component: each code page 437 byte as the
// UTF-8 of the character it shows (Cp437ToUtf8).
std::string HostNameOfDos(std::string_view dos_name);

// The DOS name of a host name: true, with *dos_name set, when the host name
// is valid UTF-8 of characters that code page 437 holds (each with one byte
// whose host name it is) and the result is a DOS name component; so
// HostNameOfDos gives the host name back. A host name
// that is not is never reported by a listing of the DOS layer or the server.
bool DosNameOfHost(std::string_view host_name, std::string* dos_name);

// A host name as printable ASCII for reports: "\\" for a backslash and
// "\xNN" for every byte outside space..tilde.
std::string EscapeHostName(std::string_view host_name);

// Makes a local drive on a host directory (resolved to its real path);
// nullptr when it is not an existing directory.
std::unique_ptr<DriveBackend> MakeLocalBackend(const std::string& host_dir);

// Installs (or with nullptr removes) a drive. The drive's current directory
// becomes "\".
void MountDrive(int drive, std::unique_ptr<DriveBackend> backend);
DriveBackend* GetDrive(int drive);  // nullptr when the letter is not in use

// Current drive, 0 = A.
int GetCurrentDrive();
uint16_t SetCurrentDrive(int drive);  // 15 when not in use

// Current directory of a drive (0 = current, 1 = A) without drive letter and
// leading "\" ("" at the root), as the DOS service returns it.
uint16_t GetCurrentDirectory(int drive, std::string* dir);
uint16_t ChangeDirectory(const char* path);

// Splits and normalizes a DOS path: *drive (0 = A) and the absolute
// drive-relative path ("\A\B"). Error 15 for an unknown drive, 3 when ".."
// would climb above the root.
uint16_t NormalizePath(const char* path, int* drive, std::string* full);

// Host path of a DOS path on a local drive (after case-insensitive resolution
// of the components that exist). Error 2/3 as Resolve, 5 on a network drive.
uint16_t HostPath(const char* path, std::string* host);

// DOS path ("C:\DIR\FILE") of a host path that lies within a local drive;
// chooses the drive with the longest matching root. A relative host path is
// taken from the host's current directory; links in it are resolved where it
// exists. Empty when no drive holds it or a name below the root is no DOS
// name (DosNameOfHost).
std::string DosPathOfHost(const std::string& host_path);

// ---------------------------------------------------------------------------
// Handles and files.
//
// Handle I/O is binary and buffered underneath (one buffer per open file):
// what a handle wrote is written out before a close, commit, seek to the end,
// date/time change, any path service and program exit, and is seen at once
// by the other handles of the process. A failure to write the buffer out is
// returned by the write that fills it or by Close/Commit.

// Creates or truncates a file (attributes as given, archive added) and opens it
// for reading and writing; *handle is the new DOS handle.
uint16_t Create(const char* path, uint8_t attributes, int* handle);
// Creates a file only when it does not exist (error 80 otherwise).
uint16_t CreateNew(const char* path, uint8_t attributes, int* handle);
// Opens an existing file with the open mode byte (access | sharing). Access to
// a read-only file for writing fails with 5; sharing follows the DOS table.
uint16_t Open(const char* path, uint8_t mode, int* handle);
uint16_t Read(int handle, void* buf, uint32_t n, uint32_t* got);
// Writes; n == 0 truncates or extends the file to the current position.
// A write sets the file's archive bit.
uint16_t Write(int handle, const void* buf, uint32_t n, uint32_t* put);
uint16_t Seek(int handle, int64_t offset, SeekOrigin origin, uint32_t* pos);
uint16_t Close(int handle);
uint16_t Commit(int handle);
uint16_t GetFileDateTime(int handle, uint16_t* date, uint16_t* time);
uint16_t SetFileDateTime(int handle, uint16_t date, uint16_t time);
// Duplicates a handle (shares the file position).
uint16_t Duplicate(int handle, int* copy);

// Deletes a file (never a directory; a symbolic link is removed itself).
// A read-only file gives 5.
uint16_t Delete(const char* path);
// Removes the name of a file (a link itself) even when the file is
// read-only, without changing the file: its mode, attributes and other names
// (hard links) stay as they were. For the program's own test tree; 5 for a
// directory, 32 for a file held open. On a drive that cannot, as Delete.
uint16_t RemoveName(const char* path);
uint16_t Rename(const char* from, const char* to);

// Attribute byte of a file or directory (read-only, hidden, system, archive,
// directory).
uint16_t GetAttributes(const char* path, uint8_t* attributes);
// Sets read-only, hidden, system and archive (volume and directory bits are
// ignored). On a local drive read-only also clears the file's write bits.
uint16_t SetAttributes(const char* path, uint8_t attributes);

// Gives a file read and write permission for its owner (the C runtime's chmod
// with read | write): clears the read-only attribute.
uint16_t MakeWritable(const char* path);

// True when the drive of `path` keeps DOS attributes (local drives need user
// extended attributes on their file system). *why explains a refusal.
bool AttributesSupported(const char* path, std::string* why);

// Space a file takes on its drive. `allocated` counts the bytes of the
// blocks the file system gave it (holes take none), `block` is the file
// system's allocation unit. A network drive asks its server, which tells
// the space on its host; a server of an earlier protocol version cannot
// tell (error 50).
struct FileAllocation {
  uint64_t allocated = 0;
  uint32_t block = 0;
};
uint16_t GetFileAllocation(const char* path, FileAllocation* out);

// True when the drive of `directory` (an existing directory) can hold holes
// in files: a probe file with a hole is written there, measured and removed
// (on a network drive as KXHOLE.$$$, measured by the server). On false *why
// says what was found (a server that cannot report space says so).
bool HolesSupported(const char* directory, std::string* why);

// ---------------------------------------------------------------------------
// Directories.

uint16_t MakeDirectory(const char* path);
// Removes an empty directory (a link is never followed). 16 for a current
// directory of its drive, 5 when not empty.
uint16_t RemoveDirectory(const char* path);

// Search first/next with a pattern ("*.*", "?", exact names) and an attribute
// mask: plain files always match; hidden, system and directory entries only
// when the mask has their bit; a volume-label search is not supported. "." and
// ".." are reported in subdirectories when the mask asks for directories.
struct FindData {
  uint8_t attributes = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  bool is_link = false;  // a symbolic link: size and date are the link's own
  char name[13] = {};  // 8.3 as stored, NUL-terminated; longer names are cut
  std::string long_name;  // the whole stored name
  // Search state, owned by the DOS layer.
  std::vector<DirEntry> pending;
  size_t next = 0;
  std::string pattern;
  uint8_t mask = 0;
};
uint16_t FindFirst(const char* pattern, uint8_t mask, FindData* data);
uint16_t FindNext(FindData* data);  // 18 when no more entries

// The search of `path` for every kind of entry (FindFirst with hidden,
// system and directory) and, when it shows a file (not a link) of at most
// `most` bytes, that file opened for reading denying no one
// (kAccessRead | kShareDenyNone), read from its start to its end or to
// `most` bytes, and closed: what each of those calls answers, one after the
// other, in its field of `out`. A network drive asks its server for all of
// it in one request where the server takes it. Returns out->found.
uint16_t ReadAtOnce(const char* path, uint32_t most, FileAtOnce* out);

// The search of `path` for every kind of entry and, when it finds nothing,
// the free space of the path's drive (GetDiskFree) and, when that leaves at
// least `need` bytes (FreeBytes; none when it fails), the file created as
// Create(path, attributes) makes it, its handle in out->handle: what each of
// those calls answers, one after the other, in its field of `out`. A network
// drive asks its server for all of it in one request where the server takes
// it. Returns out->found.
uint16_t CreateAtOnce(const char* path, uint8_t attributes, uint32_t need, CreatedAtOnce* out);

// SetFileDateTime of the handle, Close of it and, when both succeeded,
// SetAttributes of `path`: what each of those calls answers, one after the
// other, in its field of `out`. On a network drive whose server takes it,
// the date, the close and the attributes go out behind the file's writes in
// one request (the attributes are not set when one of those writes failed,
// which the date then reports, as SetFileDateTime does). Returns
// out->close_error.
uint16_t FinishAtOnce(int handle, uint16_t date, uint16_t time, const char* path,
                      uint8_t attributes, FinishedAtOnce* out);

// The entries of directory `dir` that no DOS name can be (DosNameOfHost
// refuses their host names), as escaped host names (EscapeHostName) in the
// order of the host. Search first/next never reports them. Error 3 when the
// directory does not exist, 50 on a drive that cannot tell.
uint16_t ListUnnamed(const char* dir, std::vector<std::string>* names);
// The subdirectories of `dir` that DOS names reach (hidden and system ones
// too; a link to a directory is none), by their DOS names in the order of the
// host: one reading of the directory, no status or attribute of each entry.
// Error 3 when the directory does not exist, 50 on a drive that cannot tell
// (its searches can).
uint16_t ListSubdirectories(const char* dir, std::vector<std::string>* names);

// Free space of a drive (0 = current, 1 = A).
uint16_t GetDiskFree(int drive, DiskFree* out);

// A host file system's space as DOS reports it: 512-byte sectors, clusters of
// the file system's block size (1 to 128 sectors), and every product of the
// numbers held at the largest 32-bit value. `unit` is the size of the counted
// blocks (statvfs f_frsize).
DiskFree DiskFreeOfHost(uint64_t unit, uint64_t available_blocks, uint64_t total_blocks);

// ---------------------------------------------------------------------------
// Clock, case map, environment, program.

struct Date { uint16_t year; uint8_t month, day, weekday; };
struct Time { uint8_t hour, minute, second, hundredths; };
Date GetDate();
Time GetTime();

// Packed DOS date and time (local time) of a host time in seconds since the
// epoch, held within 1980-01-01 00:00:00 and 2107-12-31 23:59:58; and back.
void PackDosTime(int64_t host_seconds, uint16_t* date, uint16_t* time);
int64_t UnpackDosTime(uint16_t date, uint16_t time);
// The seven bytes of a connection's log-in time (local time): year - 1900,
// month, day, hour, minute, second, weekday (0 = Sunday).
void PackConnectionTime(int64_t host_seconds, uint8_t out[7]);

// The country case map of code page 437.
uint8_t UpperCase(uint8_t c);
void UpperCaseString(char* s);
std::string UpperCaseString(const std::string& s);
// Whether two texts are equal once the country case map is applied to both.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Copies `from` into the fixed text field `to` of `size` bytes, cut to fit
// and NUL-ended (nothing when `size` is 0).
void CopyText(char* to, size_t size, std::string_view from);

// DOS environment. PATH is the host PATH mapped to DOS directories (joined by
// ";") unless the configuration sets it; TXLANGUAGE and TX_* variables are
// passed on from the host. Returns nullptr when unset.
const char* GetEnv(const char* name);
void SetEnv(const char* name, const char* value);  // nullptr value unsets

// The program's own path as a DOS path ending in ".EXE".
const std::string& ProgramPath();

// ---------------------------------------------------------------------------
// The program segment prefix and its job file table.

// Emulated conventional memory: far addresses are segment:offset pairs (high
// 16 bits the segment). The PSP is at FarAddress(PspSegment(), 0).
constexpr uint32_t kPspHandleCountOffset = 0x32;  // 16-bit table size
constexpr uint32_t kPspHandleTableOffset = 0x34;  // 32-bit far table address
uint16_t PspSegment();
// Pointer to emulated memory at a far address, valid for `size` bytes, or
// nullptr when outside the arena.
uint8_t* FarPointer(uint32_t far_address, uint32_t size);
// Allocates `size` bytes of emulated memory; returns the far address or 0.
uint32_t AllocateFar(uint32_t size);
void FreeFar(uint32_t far_address);

}  // namespace dos

#endif  // KX_DOS_DOS_H_
