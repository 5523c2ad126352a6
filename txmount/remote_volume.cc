/*
 * Maps file system calls, with slash paths and negative errno results, onto a network drive of a
 * file server. An operation typically converts its path with DrivePath, calls Ready, which
 * reconnects after a loss, and then works through drive_ for DOS calls or client_ for directory
 * entry information. Open files live in files_ under a handle and carry the generation of the
 * connection they belong to, so handles from before a reconnect are refused. Files created here
 * are also listed in fresh_, which holds back a read-only attribute until the data is written;
 * Settle then sends it.
 */
#include "txmount/remote_volume.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "dos/dos.h"
#include "dos/dosattrib.h"
#include "wire/fsproto.h"

namespace txmount {
namespace {

// The volume uses a single connection of its client, and every client_ call names it by this
// number.
constexpr uint16_t kConnection = 1;
constexpr size_t kMaxServerPath = 255;
// Sizes and positions on the drive are 32 bits wide. Read answers end of file from here on, Write
// and Truncate answer -EFBIG beyond it.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;
// The server keeps a directory's maximum space in units of 4 bytes.
constexpr uint64_t kSpaceUnit = 4;

int64_t NowMs() {
  using namespace std::chrono;
  // The steady clock keeps the reconnect interval right when the wall clock is set.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Characters no name on the server may hold: the separators and wildcards
// of server paths and the DOS device characters.
bool BadNameChar(unsigned char c) { return c < 0x20 || std::strchr("\\:*?\"<>|", c) != nullptr; }

// The text of a value: its bytes up to a trailing NUL or line end.
std::string ValueText(const char* value, size_t size) {
  std::string s(value, size);
  while (!s.empty() && (s.back() == '\0' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A whole unsigned number (decimal, or hexadecimal after 0x).
bool ParseNumber(const std::string& s, uint64_t max, uint64_t* out) {
  // strtoull would accept a minus sign and wrap the value around, turning "-1" into a huge number,
  // so signs are refused beforehand.
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // Text left after the number, an overflow and a value above the caller's max all count as
  // malformed.
  if (errno != 0 || end == s.c_str() || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// "YYYY-MM-DD HH:MM:SS" of a packed DOS date << 16 | time, every field as
// packed (month 0 included), so every packed value has a text and back.
std::string FormatCreation(uint32_t packed) {
  const uint16_t d = static_cast<uint16_t>(packed >> 16), t = static_cast<uint16_t>(packed);
  char buf[32];
  // For example 0x58215A80 has the date 0x5821 (year 44, month 1, day 1) and the time 0x5A80 (11
  // hours, 20 minutes), which gives "2024-01-01 11:20:00". Seconds are packed in steps of two.
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (d >> 9), (d >> 5) & 15u,
                d & 31u, t >> 11, (t >> 5) & 63u, (t & 31u) * 2);
  return buf;
}

bool ParseCreation(const std::string& s, uint32_t* packed) {
  unsigned y, mo, d, h, mi, se;
  char tail;
  // The extra %c converts only if something follows the seconds, which would make the count 7
  // instead of 6.
  if (s.size() != 19 ||
      std::sscanf(s.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6) {
    return false;
  }
  // The limits are those of the bit fields, not of the calendar: seven bits of year end at 1980 +
  // 127 = 2107. A larger value would spill into the neighbouring field.
  if (y < 1980 || y > 2107 || mo > 15 || d > 31 || h > 31 || mi > 63 || se > 63) return false;
  const uint32_t date = (y - 1980) << 9 | mo << 5 | d;
  // An odd second is rounded down: 07 is stored as 3 and reads back as 06.
  const uint32_t time = h << 11 | mi << 5 | se / 2;
  *packed = date << 16 | time;
  return true;
}

// Pads with zeros to at least `digits` digits, so 0x21 with 8 digits becomes "0x00000021".
std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
  return buf;
}

// Follows the getxattr convention: a size of 0 asks for the length needed, a buffer that is too
// small gives -ERANGE, and no terminating NUL is added.
int PutValue(const std::string& v, char* out, size_t size) {
  if (size == 0) return static_cast<int>(v.size());
  if (size < v.size()) return -ERANGE;
  std::memcpy(out, v.data(), v.size());
  return static_cast<int>(v.size());
}

}  // namespace

// The password stays in the object because Ready logs in again after a lost connection. Owner and
// group are read once here and reported for every entry.
RemoteVolume::RemoteVolume(Target target, std::string_view password)
    : target_(std::move(target)), uid_(getuid()), gid_(getgid()) {
  password_.Assign(password);
}

RemoteVolume::~RemoteVolume() { Disconnect(); }

// Connects, logs in, opens the drive and checks its root. A failing step takes back the ones
// before it, so false leaves no drive and no connection. Ready also calls this to reconnect.
bool RemoteVolume::Connect(std::string* error) {
  const std::string where = "File server " + target_.server + " (" + target_.host + ":" +
                            std::to_string(target_.port) + ")";
  std::string why;
  if (!client_.Connect(kConnection, target_.server, target_.host, target_.port, target_.tls, &why)) {
    *error = where + " " + why + ".";
    return false;
  }
  const uint16_t code = client_.Login(kConnection, target_.user, password_.view());
  if (code != 0) {
    client_.Disconnect(kConnection);
    *error = where + (code == fsproto::kFsBadPassword
                          ? " refused the log-in of " + dos::UpperCaseString(target_.user) +
                                ": the user name or the password is wrong."
                          : " broke off the log-in of " + dos::UpperCaseString(target_.user) + ".");
    return false;
  }
  std::shared_ptr<fsclient::Session> session = client_.SessionOf(kConnection);
  session->SetReplyTimeout(target_.reply_timeout_seconds);
  drive_ = std::make_unique<fsclient::NetworkDrive>(session, kConnection,
                                                    dos::UpperCaseString(target_.root));
  // Makes FileOf refuse the handles opened over an earlier connection, whose files the server no
  // longer knows.
  ++generation_;
  dos::DirEntry root;
  // On the drive "\\" is the directory being mounted. Creating the drive does not prove that it
  // exists, so it is looked up before the mount counts as connected.
  const uint16_t err = drive_->GetEntry("\\", &root);
  if (err != 0 || !(root.attributes & dos::kAttrDirectory)) {
    Disconnect();
    *error = where + ": " + dos::UpperCaseString(target_.root) + " is not an existing directory.";
    return false;
  }
  return true;
}

void RemoteVolume::Disconnect() {
  if (drive_ && connected()) {
    while (!fresh_.empty()) Settle(fresh_.begin()->first);
  }
  fresh_.clear();
  for (auto& [fh, f] : files_) {
    // Only files of the current connection can be closed on the server; older entries are just
    // dropped.
    if (f.generation == generation_ && f.file) f.file->Close();
  }
  files_.clear();
  if (client_.SessionOf(kConnection)) {
    if (connected()) client_.Logout(kConnection);
    client_.Disconnect(kConnection);
  }
  drive_.reset();
}

// A session that is up but not logged in does not count, as no file call would work on it.
bool RemoteVolume::connected() const {
  std::shared_ptr<fsclient::Session> s = client_.SessionOf(kConnection);
  return s && s->connected() && s->logged_in();
}

void RemoteVolume::BreakForTesting() {
  if (std::shared_ptr<fsclient::Session> s = client_.SessionOf(kConnection)) s->Break();
}

// Comes first in an operation, before FileOf or any use of drive_: a reconnect replaces drive_ and
// can empty files_, so a File pointer taken earlier might dangle. After 0, drive_ is set.
int RemoteVolume::Ready() {
  if (drive_ && connected()) return 0;
  const int64_t now = NowMs();
  // Keeps a dead server from stalling every call. With an interval of 5000 ms and a try at 100000,
  // a call at 103000 fails at once and one at 105000 tries again. Zero means no try has been made
  // yet.
  if (last_try_ms_ != 0 && now - last_try_ms_ < target_.reconnect_interval_ms) return -EIO;
  last_try_ms_ = now;
  // Files of the lost connection are closed on the server already.
  for (auto& [fh, f] : files_) {
    // The entry stays in files_ without its file: FileOf then refuses the handle, while Release
    // still finds it and can forget it.
    if (f.generation == generation_ && f.file) f.file.reset();
  }
  drive_.reset();
  client_.Disconnect(kConnection);
  std::string error;
  return Connect(&error) ? 0 : -EIO;
}

namespace {

// A code of the server and the errno a call answers it with.
struct CodeErrno {
  uint16_t code;
  int error;
};

// The DOS error codes of a network drive.
constexpr CodeErrno kDosErrnos[] = {
    {dos::kOk, 0},
    {dos::kFileNotFound, ENOENT},
    {dos::kPathNotFound, ENOENT},
    {dos::kAccessDenied, EACCES},
    {dos::kNetworkAccessDenied, EACCES},
    {dos::kSharingViolation, EACCES},
    {dos::kLockViolation, EACCES},
    {dos::kHandleDiskFull, ENOSPC},
    {dos::kFileExists, EEXIST},
    {dos::kInvalidAccessCode, EINVAL},
    {dos::kInvalidParameter, EINVAL},
    {dos::kNotSameDevice, EXDEV},
    {dos::kTooManyOpenFiles, EMFILE},
};

// The completion codes of ScanEntry and SetEntryInfo, and the DOS "disk
// full" of a space limit.
constexpr CodeErrno kFsErrnos[] = {
    {fsproto::kFsOk, 0},
    {fsproto::kFsNoMoreEntries, ENOENT},
    {fsproto::kFsInvalidPath, ENOENT},
    {fsproto::kFsAccessDenied, EACCES},
    {dos::kHandleDiskFull, ENOSPC},
};

// -errno of `code` in the table; -EIO for a code it does not hold.
template <size_t N>
int NegatedErrno(const CodeErrno (&table)[N], uint16_t code) {
  for (const CodeErrno& c : table) {
    if (c.code == code) return -c.error;
  }
  return -EIO;
}

}  // namespace

int RemoteVolume::ErrnoOf(uint16_t dos_error) { return NegatedErrno(kDosErrnos, dos_error); }

// The result is 0 or already negative, so callers can return it as it is.
int RemoteVolume::Dos(uint16_t code) { return ErrnoOf(code); }

int RemoteVolume::FsErrno(uint16_t code) { return NegatedErrno(kFsErrnos, code); }

// Turns "/a//b" into "\\a\\b" and "/" into "\\". Names are checked here, so the other methods can
// rely on parts without wildcards, separators or control characters. *drive_path is set only on
// success.
int RemoteVolume::DrivePath(const std::string& path, std::string* drive_path) const {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    // Dot names are refused rather than resolved, so no path can climb above the mounted
    // directory.
    if (part == "." || part == "..") return -EINVAL;
    if (part.size() > 255) return -ENAMETOOLONG;
    for (unsigned char c : part) {
      if (BadNameChar(c)) return -EINVAL;
    }
    out += "\\" + part;
  }
  if (out.empty()) out = "\\";
  // The limit applies to the path as the server sees it, including the mounted directory. With the
  // root "VOL:DIR" the prefix "VOL:\\DIR" takes 8 characters and leaves 247 for the drive path.
  if (VolumePathOf(out).size() > kMaxServerPath) return -ENAMETOOLONG;
  *drive_path = out;
  return 0;
}

// Puts the mounted directory in front of a drive path: the root "VOL:DIR" and "\\A" give
// "VOL:\\DIR\\A". The drive root under the root "VOL:" gives just "VOL:", and a result without a
// backslash is how ScanInfo and SetInfo recognise the root of a volume.
std::string RemoteVolume::VolumePathOf(const std::string& drive_path) const {
  std::string root = dos::UpperCaseString(target_.root);
  const size_t colon = root.find(':');
  std::string out = root.substr(0, colon + 1);
  std::string under = root.substr(colon + 1);
  while (!under.empty() && (under[0] == '\\' || under[0] == '/')) under.erase(0, 1);
  if (!under.empty()) out += "\\" + under;
  if (drive_path != "\\") out += drive_path;
  return out;
}

// Returns null for an unknown handle, for one from an earlier connection and for one whose file
// was dropped. The pointer leads into files_, so it must not be kept across anything that may
// erase entries.
RemoteVolume::File* RemoteVolume::FileOf(uint64_t fh) {
  auto it = files_.find(fh);
  if (it == files_.end() || it->second.generation != generation_ || !it->second.file)
    return nullptr;
  return &it->second;
}

int RemoteVolume::Entry(const std::string& drive_path, dos::DirEntry* e) {
  if (int r = Ready()) return r;
  return Dos(drive_->GetEntry(drive_path, e));
}

void RemoteVolume::FillStat(const dos::DirEntry& e, bool directory, struct stat* st) const {
  std::memset(st, 0, sizeof *st);
  if (directory) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | ((e.attributes & dos::kAttrReadOnly) ? 0444 : 0644);
    st->st_nlink = 1;
    st->st_size = e.size;
    // Blocks are counted in units of 512 bytes, rounded up: 513 bytes take 2. The cast widens the
    // size first, so that adding 511 cannot wrap near 4 GiB.
    st->st_blocks = (static_cast<off_t>(e.size) + 511) / 512;
  }
  st->st_uid = uid_;
  st->st_gid = gid_;
  st->st_blksize = 4096;
  const int64_t t = dos::UnpackDosTime(e.date, e.time);
  // The modification time stands in for the access and change times too.
  st->st_mtim.tv_sec = static_cast<time_t>(t);
  st->st_atim = st->st_mtim;
  st->st_ctim = st->st_mtim;
}

int RemoteVolume::GetAttr(const std::string& path, struct stat* st) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  dos::DirEntry e;
  if (int r = Entry(dp, &e)) return r;
  // While a file is fresh the server has its attributes without the read-only bit. The held word
  // is shown instead, so a caller sees the mode it set; whether the entry is a directory still
  // comes from the server.
  if (auto it = fresh_.find(Key(dp)); it != fresh_.end() && it->second.pending) {
    e.attributes = static_cast<uint8_t>((e.attributes & dos::kAttrDirectory) |
                                        (it->second.word & ~uint32_t{dos::kAttrDirectory}));
  }
  const bool directory = (e.attributes & dos::kAttrDirectory) != 0;
  FillStat(e, directory, st);
  // The space a file takes, where the server tells it (a product that
  // copies holes finds them by it); a file smaller than two allocation
  // units holds no hole worth the request.
  dos::FileAllocation a;
  // With a block size of 4096 the request is made from 8192 bytes on. If it fails, the estimate of
  // FillStat stands.
  if (!directory && st->st_size >= 2 * st->st_blksize && drive_->GetAllocation(dp, &a) == dos::kOk)
    st->st_blocks = static_cast<blkcnt_t>(a.allocated / 512);
  return 0;
}

int RemoteVolume::ReadDir(const std::string& path, std::vector<DirItem>* out) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  if (int r = Ready()) return r;
  std::vector<dos::DirEntry> list;
  if (int r = Dos(drive_->List(dp, &list))) {
    dos::DirEntry e;
    // A path that cannot be listed but has an entry is a file, which callers expect to hear as
    // -ENOTDIR and not as a missing path.
    if (r == -ENOENT && Dos(drive_->GetEntry(dp, &e)) == 0) return -ENOTDIR;
    return r;
  }
  out->clear();
  for (const dos::DirEntry& e : list) {
    DirItem item;
    item.name = e.name;
    FillStat(e, (e.attributes & dos::kAttrDirectory) != 0, &item.st);
    out->push_back(std::move(item));
  }
  return 0;
}

int RemoteVolume::Open(const std::string& path, int flags, uint64_t* fh) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  if (int r = Ready()) return r;
  const int acc = flags & O_ACCMODE;
  const uint8_t access = acc == O_RDONLY   ? dos::kAccessRead
                         : acc == O_WRONLY ? dos::kAccessWrite
                                           : dos::kAccessReadWrite;
  // Truncating needs write access, which a read-only open does not ask the server for.
  if ((flags & O_TRUNC) && acc == O_RDONLY) return -EINVAL;
  std::unique_ptr<dos::BackendFile> file;
  uint16_t err = drive_->Open(dp, access | dos::kShareDenyNone,
                              dos::DriveBackend::Disposition::kOpenExisting, 0, &file);
  // The drive answers access denied for a directory as well; a lookup tells that case from a real
  // refusal.
  if (err == dos::kAccessDenied) {
    dos::DirEntry e;
    if (drive_->GetEntry(dp, &e) == 0 && (e.attributes & dos::kAttrDirectory)) return -EISDIR;
  }
  if (err) return Dos(err);
  if (flags & O_TRUNC) {
    uint32_t put = 0;
    // A DOS write of zero bytes sets the end of the file at the current position, which is 0 just
    // after opening.
    if ((err = file->Write(nullptr, 0, &put)) != 0) {
      file->Close();
      return Dos(err);
    }
  }
  *fh = next_fh_++;
  // A handle opened for writing counts as a writer at once, so its release settles a fresh file
  // even if nothing was written.
  files_[*fh] = File{std::move(file), generation_, dp, access != dos::kAccessRead};
  return 0;
}

// Creates a file that must not exist yet and marks it fresh. If the name is taken and O_EXCL is
// absent, this becomes an ordinary Open with the same flags and the file does not become fresh.
int RemoteVolume::Create(const std::string& path, mode_t mode, int flags, uint64_t* fh) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  if (dp == "\\") return -EEXIST;
  if (int r = Ready()) return r;
  std::unique_ptr<dos::BackendFile> file;
  uint16_t err = drive_->Open(dp, dos::kAccessReadWrite | dos::kShareDenyNone,
                              dos::DriveBackend::Disposition::kCreateNew, 0, &file);
  if (err == dos::kFileExists && !(flags & O_EXCL)) return Open(path, flags, fh);
  if (err) return Dos(err);
  // Replaces whatever was kept under this name before, so that CurrentWord below asks the server
  // instead of returning an old pending word.
  fresh_[Key(dp)] = Fresh();
  // Without the owner's write bit the file is to be read-only, but setting that now would block a
  // later open for writing. The bit is only noted: a word of 0x20 is kept as 0x21 and sent by
  // Settle.
  if (!(mode & S_IWUSR)) {
    uint32_t word = 0;
    if (CurrentWord(dp, false, &word) == 0)
      fresh_[Key(dp)] = Fresh{true, word | dos::kAttrReadOnly};
  }
  // The creating open settles the file only once it writes: a restore that
  // creates the file first (mknod) opens it again to write its data.
  *fh = next_fh_++;
  files_[*fh] = File{std::move(file), generation_, dp, false};
  return 0;
}

int RemoteVolume::Read(uint64_t fh, char* buf, size_t size, int64_t offset) {
  if (int r = Ready()) return r;
  File* f = FileOf(fh);
  if (f == nullptr) return -EIO;
  if (offset < 0) return -EINVAL;
  // Such an offset does not fit the 32-bit position of the drive, and no file reaches that far, so
  // it reads as end of file.
  if (static_cast<uint64_t>(offset) >= kMaxFileSize) return 0;
  uint32_t pos = 0;
  // The server file has one position per handle while callers give absolute offsets, so each
  // transfer seeks first.
  if (uint16_t err = f->file->Seek(offset, dos::kSeekSet, &pos)) return Dos(err);
  uint32_t got = 0;
  if (uint16_t err = f->file->Read(buf, static_cast<uint32_t>(size), &got)) return Dos(err);
  return static_cast<int>(got);
}

int RemoteVolume::Write(uint64_t fh, const char* buf, size_t size, int64_t offset) {
  if (int r = Ready()) return r;
  File* f = FileOf(fh);
  if (f == nullptr) return -EIO;
  if (offset < 0) return -EINVAL;
  // At offset 0xFFFFFFFE one byte still fits, as it ends at 0xFFFFFFFF, but two bytes are refused.
  if (static_cast<uint64_t>(offset) + size > kMaxFileSize) return -EFBIG;
  // Must return before the drive is called: a zero-byte write there would cut the file at the
  // offset.
  if (size == 0) return 0;
  uint32_t pos = 0;
  if (uint16_t err = f->file->Seek(offset, dos::kSeekSet, &pos)) return Dos(err);
  uint32_t put = 0;
  // Set before the write, so the release settles the file even when the write fails.
  f->writer = true;
  const uint16_t err = f->file->Write(buf, static_cast<uint32_t>(size), &put);
  // Bytes already written are reported even if an error came with them. No bytes and no error is
  // how DOS reports a full disk.
  if (put == 0) return err ? Dos(err) : -ENOSPC;
  return static_cast<int>(put);
}

// Sets the size by seeking to it and writing zero bytes. Given a handle it uses that open file,
// whose moved position does no harm because Read and Write seek themselves; otherwise it opens the
// path for this call alone.
int RemoteVolume::Truncate(const std::string& path, int64_t size, const uint64_t* fh) {
  if (size < 0) return -EINVAL;
  if (static_cast<uint64_t>(size) > kMaxFileSize) return -EFBIG;
  if (int r = Ready()) return r;
  std::unique_ptr<dos::BackendFile> own;
  dos::BackendFile* file = nullptr;
  if (fh != nullptr) {
    File* f = FileOf(*fh);
    if (f == nullptr) return -EIO;
    f->writer = true;
    file = f->file.get();
  } else {
    std::string dp;
    if (int r = DrivePath(path, &dp)) return r;
    uint16_t err = drive_->Open(dp, dos::kAccessWrite | dos::kShareDenyNone,
                                dos::DriveBackend::Disposition::kOpenExisting, 0, &own);
    if (err == dos::kAccessDenied) {
      dos::DirEntry e;
      if (drive_->GetEntry(dp, &e) == 0 && (e.attributes & dos::kAttrDirectory)) return -EISDIR;
    }
    if (err) return Dos(err);
    file = own.get();
  }
  uint32_t pos = 0, put = 0;
  uint16_t err = file->Seek(size, dos::kSeekSet, &pos);
  if (err == 0) err = file->Write(nullptr, 0, &put);
  if (own) {
    const uint16_t closed = own->Close();
    // The close runs in any case, and its error counts only if the steps before it succeeded.
    if (err == 0) err = closed;
  }
  return Dos(err);
}

int RemoteVolume::Flush(uint64_t fh) {
  if (int r = Ready()) return r;
  File* f = FileOf(fh);
  if (f == nullptr) return -EIO;
  return Dos(f->file->Flush());
}

// Does not call Ready: a reconnect could not bring the old handle back, so a file of a lost
// connection is simply forgotten.
int RemoteVolume::Release(uint64_t fh) {
  auto it = files_.find(fh);
  if (it == files_.end()) return -EBADF;
  int r = 0;
  // Copied because the entry is erased before the file is settled.
  const bool settle = it->second.writer;
  const std::string dp = it->second.drive_path;
  if (it->second.generation == generation_ && it->second.file && connected()) {
    r = Dos(it->second.file->Close());
  }
  files_.erase(it);
  if (settle && connected()) {
    // Settling comes after the close, since it may make the file read-only. It runs even if the
    // close failed, but the first error is the one returned.
    if (int s2 = Settle(dp); r == 0) r = s2;
  }
  return r;
}

int RemoteVolume::MakeDirectory(const std::string& path) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  if (int r = Ready()) return r;
  const uint16_t err = drive_->MakeDirectory(dp);
  // The drive uses access denied for a name that is already there too; finding an entry turns it
  // into -EEXIST.
  if (err == dos::kAccessDenied) {
    dos::DirEntry e;
    if (drive_->GetEntry(dp, &e) == 0) return -EEXIST;
  }
  return Dos(err);
}

int RemoteVolume::Unlink(const std::string& path) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  if (int r = Ready()) return r;
  dos::DirEntry e;
  if (int r = Dos(drive_->GetEntry(dp, &e))) return r;
  if (e.attributes & dos::kAttrDirectory) return -EISDIR;
  if (int r = Dos(drive_->Delete(dp))) return r;
  // Otherwise a later file of the same name would take over the pending attributes of this one.
  fresh_.erase(Key(dp));
  return 0;
}

int RemoteVolume::RemoveDirectory(const std::string& path) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  if (dp == "\\") return -EBUSY;
  if (int r = Ready()) return r;
  dos::DirEntry e;
  if (int r = Dos(drive_->GetEntry(dp, &e))) return r;
  if (!(e.attributes & dos::kAttrDirectory)) return -ENOTDIR;
  std::vector<dos::DirEntry> list;
  // The listing is made so that a directory with entries gets its own error, -ENOTEMPTY, rather
  // than whatever the removal would return.
  if (int r = Dos(drive_->List(dp, &list))) return r;
  if (!list.empty()) return -ENOTEMPTY;
  return Dos(drive_->RemoveDirectory(dp));
}

int RemoteVolume::Rename(const std::string& from, const std::string& to, bool noreplace) {
  std::string a, b;
  if (int r = DrivePath(from, &a)) return r;
  if (int r = DrivePath(to, &b)) return r;
  if (a == "\\" || b == "\\") return -EBUSY;
  if (int r = Ready()) return r;
  dos::DirEntry src, dst;
  if (int r = Dos(drive_->GetEntry(a, &src))) return r;
  const int there = Dos(drive_->GetEntry(b, &dst));
  if (there != 0 && there != -ENOENT) return there;
  if (there == 0) {
    std::string ka, kb;
    // In a rename that changes only the case of letters, "a" to "A", the target found is the
    // source itself. Comparing the file keys keeps it from being deleted as the file to replace.
    const bool same = drive_->FileKey(a, &ka) == 0 && drive_->FileKey(b, &kb) == 0 && ka == kb;
    if (!same) {
      if (noreplace) return -EEXIST;
      const bool src_dir = src.attributes & dos::kAttrDirectory;
      const bool dst_dir = dst.attributes & dos::kAttrDirectory;
      if (src_dir && !dst_dir) return -ENOTDIR;
      if (!src_dir && dst_dir) return -EISDIR;
      if (dst_dir) {
        // Takes the slash path, not b, and makes its own checks, so a target directory with
        // entries stops the rename with -ENOTEMPTY.
        if (int r = RemoveDirectory(to)) return r;
      } else if (int r = Dos(drive_->Delete(b))) {
        return r;
      }
    }
  }
  if (int r = Dos(drive_->Rename(a, b))) return r;
  // The pending attributes belong to the file, not to its name, so they move along.
  if (auto it = fresh_.find(Key(a)); it != fresh_.end()) {
    const Fresh f = it->second;
    fresh_.erase(it);
    fresh_[Key(b)] = f;
  }
  for (auto& [fh, f] : files_) {
    // Release settles by the stored path, so open handles must follow the file to its new name.
    if (Key(f.drive_path) == Key(a)) f.drive_path = b;
  }
  return 0;
}

int RemoteVolume::SetModifyTime(const std::string& path, int64_t seconds) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  dos::DirEntry e;
  if (int r = Entry(dp, &e)) return r;
  // The time of a directory is not changed; the call succeeds so that copying tools carry on.
  if (e.attributes & dos::kAttrDirectory) return 0;
  // Dates are set once the data is there: the file is settled first.
  if (int r = Settle(dp)) return r;
  std::unique_ptr<dos::BackendFile> file;
  // Read access is enough to set the time and still works if settling has just made the file
  // read-only.
  if (int r = Dos(drive_->Open(dp, dos::kAccessRead | dos::kShareDenyNone,
                               dos::DriveBackend::Disposition::kOpenExisting, 0, &file))) {
    return r;
  }
  uint16_t date = 0, time = 0;
  dos::PackDosTime(seconds, &date, &time);
  uint16_t err = file->SetDateTime(date, time);
  const uint16_t closed = file->Close();
  // The error of setting the time takes precedence over that of closing.
  return Dos(err ? err : closed);
}

int RemoteVolume::Chmod(const std::string& path, mode_t mode) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  dos::DirEntry e;
  if (int r = Entry(dp, &e)) return r;
  if (e.attributes & dos::kAttrDirectory) return 0;
  uint32_t now = 0;
  if (int r = CurrentWord(dp, false, &now)) return r;
  // Only the owner's write bit has a counterpart on the server. Mode 0644 turns the word 0x21 into
  // 0x20 and mode 0444 turns it back, while going from 0644 to 0600 changes nothing and sends no
  // request.
  const uint32_t want =
      (now & ~uint32_t{dos::kAttrReadOnly}) | ((mode & S_IWUSR) ? 0 : dos::kAttrReadOnly);
  if (want == now) return 0;
  return StoreWord(dp, false, want);
}

// The server ignores case, so fresh_ is keyed by the upper-case path and "\\a" and "\\A" share an
// entry.
std::string RemoteVolume::Key(const std::string& drive_path) {
  return dos::UpperCaseString(drive_path);
}

// Looks in three places: the pending word of a fresh file, the full word from the directory scan
// and, where the scan has no answer, the attributes of the DOS entry. Code that changes single
// bits starts from this result so as not to lose the others.
int RemoteVolume::CurrentWord(const std::string& drive_path, bool directory, uint32_t* word) {
  if (auto it = fresh_.find(Key(drive_path)); it != fresh_.end() && it->second.pending) {
    *word = it->second.word;
    return 0;
  }
  fsproto::EntryInfo info;
  const int r = ScanInfo(drive_path, directory, &info);
  if (r == 0) {
    *word = info.attributes;
    return 0;
  }
  if (r != -ENODATA) return r;
  dos::DirEntry e;
  if (int r2 = Dos(drive_->GetEntry(drive_path, &e))) return r2;
  *word = e.attributes;
  return 0;
}

int RemoteVolume::ApplyWord(const std::string& drive_path, bool directory, uint32_t word) {
  fsproto::EntryInfo info;
  info.attributes = word;
  const int r = SetInfo(drive_path, directory, fsproto::kChangeAttributes, info);
  // SetInfo answers -ENOTSUP only for a volume root or a name too long for the scan. The DOS call
  // is the way out for such names, but it carries just the four bits below; the rest of the word
  // is not stored.
  if (r != -ENOTSUP) return r;
  if (drive_path == "\\") return -EACCES;
  return Dos(drive_->SetAttributes(
      drive_path, static_cast<uint8_t>(word & (dos::kAttrReadOnly | dos::kAttrHidden |
                                               dos::kAttrSystem | dos::kAttrArchive))));
}

// A fresh file keeps the whole word in fresh_ while the server gets it without the read-only bit:
// 0x23 is sent as 0x22 now and as 0x23 by Settle. Directories and other files get the word at
// once.
int RemoteVolume::StoreWord(const std::string& drive_path, bool directory, uint32_t word) {
  auto it = directory ? fresh_.end() : fresh_.find(Key(drive_path));
  if (it == fresh_.end()) return ApplyWord(drive_path, directory, word);
  it->second = Fresh{true, word};
  return ApplyWord(drive_path, directory, word & ~uint32_t{dos::kAttrReadOnly});
}

// Ends the fresh state of a file and sends the word held for it, now with the read-only bit. A
// file that is not fresh, or has no word pending, needs no request and gives 0.
int RemoteVolume::Settle(const std::string& drive_path) {
  auto it = fresh_.find(Key(drive_path));
  if (it == fresh_.end()) return 0;
  const Fresh f = it->second;
  fresh_.erase(it);
  return f.pending ? ApplyWord(drive_path, false, f.word) : 0;
}

int RemoteVolume::ScanInfo(const std::string& drive_path, bool directory,
                           fsproto::EntryInfo* info) {
  const std::string vp = VolumePathOf(drive_path);
  // Splits "VOL:\\DIR\\A" into the parent "VOL:\\DIR" and the name "A", because the server finds
  // an entry by a handle on its directory and a name.
  const size_t cut = vp.rfind('\\');
  if (cut == std::string::npos) return -ENODATA;  // the root of a volume
  const std::string parent = vp.substr(0, cut);
  const std::string name = vp.substr(cut + 1);
  if (name.size() > fsproto::kEntryNameMax) return -ENODATA;
  uint16_t handle = 0;
  uint16_t code = client_.AllocateDirHandle(kConnection, 0, parent.c_str(), &handle);
  if (code != 0) return FsErrno(code);
  uint32_t sequence = 0xFFFFFFFFu;
  code =
      client_.ScanEntry(kConnection, handle,
                        directory ? fsproto::kSearchDirectory : fsproto::kSearchFilesHiddenSystem,
                        &sequence, name.c_str(), info);
  // The handle is released before the result is looked at, so a failed scan does not leave it
  // allocated.
  client_.ReleaseDirHandle(kConnection, handle);
  // Callers take -ENODATA as "no such information here": CurrentWord then falls back to the DOS
  // entry. A missing parent path stays -ENOENT.
  return code == fsproto::kFsNoMoreEntries ? -ENODATA : FsErrno(code);
}

// Changes the fields named by mask and leaves the others. The entry is scanned first, because the
// server wants its scan sequence and a complete record, so the new values are laid over the
// current ones.
int RemoteVolume::SetInfo(const std::string& drive_path, bool directory, uint32_t mask,
                          const fsproto::EntryInfo& info) {
  const std::string vp = VolumePathOf(drive_path);
  const size_t cut = vp.rfind('\\');
  if (cut == std::string::npos) return -ENOTSUP;
  const std::string parent = vp.substr(0, cut);
  const std::string name = vp.substr(cut + 1);
  if (name.size() > fsproto::kEntryNameMax) return -ENOTSUP;
  uint16_t handle = 0;
  uint16_t code = client_.AllocateDirHandle(kConnection, 0, parent.c_str(), &handle);
  if (code != 0) return FsErrno(code);
  const uint16_t search = directory ? fsproto::kSearchDirectory : fsproto::kSearchFilesHiddenSystem;
  uint32_t sequence = 0xFFFFFFFFu;
  fsproto::EntryInfo now;
  code = client_.ScanEntry(kConnection, handle, search, &sequence, name.c_str(), &now);
  if (code == 0) {
    fsproto::EntryInfo next = now;
    if (mask & fsproto::kChangeAttributes) next.attributes = info.attributes;
    if (mask & (fsproto::kChangeCreationDate | fsproto::kChangeCreationTime))
      next.creation_date_time = info.creation_date_time;
    if (mask & fsproto::kChangeInheritedRights)
      next.inherited_rights_mask = info.inherited_rights_mask;
    if (mask & fsproto::kChangeMaximumSpace) next.maximum_space = info.maximum_space;
    code = client_.SetEntryInfo(kConnection, handle, static_cast<uint8_t>(search),
                                now.scan_sequence, mask, next);
  }
  client_.ReleaseDirHandle(kConnection, handle);
  // Unlike in ScanInfo, an entry that is not found is -ENOENT here, as there is nothing to change.
  return FsErrno(code);
}

int RemoteVolume::GetXattr(const std::string& path, const std::string& name, char* value,
                           size_t size) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  dos::DirEntry e;
  if (int r = Entry(dp, &e)) return r;
  const bool directory = e.attributes & dos::kAttrDirectory;
  const auto fresh = fresh_.find(Key(dp));
  const bool pending = fresh != fresh_.end() && fresh->second.pending;
  // Answered from the DOS entry alone, so it also works for a volume root, where ScanInfo has
  // nothing.
  if (name == kXattrDos) {
    const uint8_t a = pending ? static_cast<uint8_t>(fresh->second.word) : e.attributes;
    return PutValue(dos::FormatDosAttrib(a), value, size);
  }
  // Unknown names are turned away before any scan request; a space limit exists only on
  // directories.
  const bool ours = name == kXattrAttributes || name == kXattrRightsMask ||
                    name == kXattrCreation || (name == kXattrSpaceLimit && directory);
  if (!ours) return -ENODATA;
  fsproto::EntryInfo info;
  if (int r = ScanInfo(dp, directory, &info)) return r;
  std::string v;
  if (name == kXattrAttributes) {
    v = Hex(pending ? fresh->second.word : info.attributes, 8);
  } else if (name == kXattrRightsMask) {
    v = Hex(info.inherited_rights_mask, 4);
  } else if (name == kXattrSpaceLimit) {
    // The server's 256 units read as "1024" bytes. Widening before the multiplication keeps large
    // limits from wrapping.
    v = std::to_string(uint64_t{info.maximum_space} * kSpaceUnit);
  } else {
    v = FormatCreation(info.creation_date_time);
  }
  return PutValue(v, value, size);
}

int RemoteVolume::SetXattr(const std::string& path, const std::string& name, const char* value,
                           size_t size) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  dos::DirEntry e;
  if (int r = Entry(dp, &e)) return r;
  const bool directory = e.attributes & dos::kAttrDirectory;
  if (name == kXattrDos) {
    uint8_t a = 0;
    if (!dos::ParseDosAttrib(value, size, &a)) return -EINVAL;
    if (dp == "\\") return -EACCES;
    constexpr uint32_t kDosBits =
        dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;
    uint32_t word = 0;
    if (int r = CurrentWord(dp, directory, &word)) return r;
    // Only the four DOS bits are exchanged. With a word of 0x10020 and a value that sets just
    // read-only, the result is 0x10001: archive goes, the higher bit stays.
    return StoreWord(dp, directory, (word & ~kDosBits) | (a & kDosBits));
  }
  const std::string text = ValueText(value, size);
  fsproto::EntryInfo info;
  uint32_t mask = 0;
  uint64_t n = 0;
  if (name == kXattrAttributes) {
    if (!ParseNumber(text, 0xFFFFFFFFu, &n)) return -EINVAL;
    // Goes through StoreWord, so a read-only bit set on a fresh file waits for its data. The
    // rights mask, space limit and creation date do not hinder writing and are sent at once below.
    return StoreWord(dp, directory, static_cast<uint32_t>(n));
  } else if (name == kXattrRightsMask) {
    if (!ParseNumber(text, 0xFFFF, &n)) return -EINVAL;
    info.inherited_rights_mask = static_cast<uint16_t>(n);
    mask = fsproto::kChangeInheritedRights;
  } else if (name == kXattrSpaceLimit) {
    if (!directory) return -ENOTSUP;
    // The limit must be a whole number of units: 4096 bytes become 1024, and 4097 is refused
    // rather than rounded.
    if (!ParseNumber(text, 0xFFFFFFFFull * kSpaceUnit, &n) || n % kSpaceUnit != 0) return -EINVAL;
    info.maximum_space = static_cast<uint32_t>(n / kSpaceUnit);
    mask = fsproto::kChangeMaximumSpace;
  } else if (name == kXattrCreation) {
    if (!ParseCreation(text, &info.creation_date_time)) return -EINVAL;
    // Date and time share one packed field, so both are always changed together.
    mask = fsproto::kChangeCreationDate | fsproto::kChangeCreationTime;
  } else {
    return -ENOTSUP;
  }
  return SetInfo(dp, directory, mask, info);
}

int RemoteVolume::ListXattr(const std::string& path, char* list, size_t size) {
  std::string dp;
  if (int r = DrivePath(path, &dp)) return r;
  dos::DirEntry e;
  if (int r = Entry(dp, &e)) return r;
  const bool directory = e.attributes & dos::kAttrDirectory;
  std::string names(kXattrDos);
  names += '\0';
  fsproto::EntryInfo info;
  // The names beyond the DOS one are listed only where the scan works, which is also what GetXattr
  // needs to answer them. A failed scan shortens the list instead of failing the call.
  if (ScanInfo(dp, directory, &info) == 0) {
    for (const char* n : {kXattrAttributes, kXattrRightsMask, kXattrCreation}) {
      names += n;
      names += '\0';
    }
    if (directory) {
      names += kXattrSpaceLimit;
      names += '\0';
    }
  }
  return PutValue(names, list, size);
}

int RemoteVolume::RemoveXattr(const std::string& path, const std::string& name) {
  struct stat st;
  // Looks the path up first, so a missing file gives its own error, and supplies the type the
  // space limit depends on.
  if (int r = GetAttr(path, &st)) return r;
  if (name == kXattrDos || name == kXattrAttributes || name == kXattrRightsMask ||
      name == kXattrCreation || (name == kXattrSpaceLimit && S_ISDIR(st.st_mode))) {
    return -ENOTSUP;  // every entry has them; set a value instead
  }
  return -ENODATA;
}

int RemoteVolume::StatFs(struct statvfs* st) {
  if (int r = Ready()) return r;
  dos::DiskFree f;
  if (int r = Dos(drive_->FreeSpace(&f))) return r;
  std::memset(st, 0, sizeof *st);
  // The drive counts in clusters, so the cluster size serves as the block size and the counts pass
  // through unscaled. Widening first keeps the product in 64 bits.
  st->f_bsize = st->f_frsize = uint64_t{f.sectors_per_cluster} * f.bytes_per_sector;
  st->f_blocks = f.total_clusters;
  st->f_bfree = st->f_bavail = f.available_clusters;
  st->f_namemax = 255;
  return 0;
}

}  // namespace txmount
