// Emulated conventional memory with the program segment prefix, the job file
// table located through it, the system file table behind it, sharing among
// the process's own opens, and buffered handle I/O.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/sharing.h"

namespace dos {
namespace {

// --- Emulated memory --------------------------------------------------------

constexpr uint32_t kArenaSize = 0xA0000;  // 640 KiB of conventional memory
constexpr uint16_t kPspSeg = 0x0100;
constexpr uint16_t kHeapFirstSeg = 0x0110;
constexpr uint16_t kHeapEndSeg = kArenaSize / 16;
constexpr uint32_t kPspJftOffset = 0x18;  // the PSP's own 20-entry table
constexpr uint16_t kDefaultJftSize = 20;
constexpr uint8_t kFreeEntry = 0xFF;

// Conventional memory, zeroed at program start.
struct ArenaBytes {
  alignas(16) uint8_t bytes[kArenaSize];
  uint8_t* data() { return bytes; }
  uint8_t* begin() { return bytes; }
  uint8_t* end() { return bytes + kArenaSize; }
};
ArenaBytes arena;
ArenaBytes& Arena() { return arena; }
// Allocated blocks: first segment -> size in paragraphs.
std::map<uint16_t, uint32_t>& Blocks() {
  static std::map<uint16_t, uint32_t> blocks;
  return blocks;
}

uint32_t Linear(uint32_t far) { return (far >> 16) * 16 + (far & 0xFFFF); }

uint8_t* PspBytes() { return Arena().data() + kPspSeg * 16u; }

// The PSP's handle table fields, decoded little-endian in place (every
// handle service reads them, so they are kept cheap).
inline uint16_t JftSize() {
  const uint8_t* p = PspBytes() + kPspHandleCountOffset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t JftAddress() {
  const uint8_t* p = PspBytes() + kPspHandleTableOffset;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The job file table the PSP names now; *size is 0 when it is unusable.
inline uint8_t* Jft(uint16_t* size) {
  *size = JftSize();
  uint64_t lin = Linear(JftAddress());
  if (lin + *size > kArenaSize) {
    *size = 0;
    return nullptr;
  }
  return Arena().data() + lin;
}

// --- System file table --------------------------------------------------------

constexpr int kSftSize = 255;  // index 0xFF marks a free job file table entry
constexpr int kStandardDevices = 5;
enum class Device { kFile, kInput, kOutput, kError, kNull };

// A handle's I/O buffer, page-aligned (the host copies into an aligned buffer
// markedly faster). It starts small and grows once the handle streams: a file
// read or written straight through then costs one host call per 512 KiB, and its
// bytes are still in the cache when they are copied out. A handle used for
// small or scattered I/O keeps the small buffer, and only kMaxLargeBuffers
// handles hold a large one at a time, so memory stays bounded however many
// files are open and whatever their sizes.
class IoBuffer {
 public:
  static constexpr uint32_t kSmall = 64 * 1024;
  static constexpr uint32_t kLarge = 512 * 1024;
  static constexpr int kMaxLargeBuffers = 16;

  IoBuffer() = default;
  IoBuffer(const IoBuffer&) = delete;
  IoBuffer& operator=(const IoBuffer&) = delete;
  ~IoBuffer() { Free(); }

  uint8_t* data() const { return data_; }
  // The size of the buffer, or of the one a first use allocates.
  uint32_t capacity() const { return data_ ? capacity_ : kSmall; }

  // Makes the buffer exist; with `large`, makes it large if the limit allows.
  // Only called while the buffer holds nothing.
  void Ready(bool large) {
    bool want_large =
        large && ((data_ && capacity_ == kLarge) || large_buffers_ < kMaxLargeBuffers);
    uint32_t want = want_large ? kLarge : data_ ? capacity_ : kSmall;
    if (data_ && capacity_ == want) return;
    Free();
    Allocate(want);
  }

 private:
  void Allocate(uint32_t size) {
    data_ = static_cast<uint8_t*>(std::aligned_alloc(4096, size));
    if (data_ == nullptr) throw std::bad_alloc();
    capacity_ = size;
    if (size == kLarge) ++large_buffers_;
  }
  void Free() {
    if (data_ && capacity_ == kLarge) --large_buffers_;
    std::free(data_);
    data_ = nullptr;
  }

  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  static inline int large_buffers_ = 0;
};

// Buffer runs in a row, each starting where the one before ended, after which
// a handle counts as streaming: 512 KiB through the small buffer.
constexpr uint32_t kStreakToGrow = IoBuffer::kLarge / IoBuffer::kSmall;

struct SysFile {
  Device device = Device::kFile;
  int refs = 0;
  std::unique_ptr<BackendFile> file;
  DriveBackend* backend = nullptr;
  std::string key;      // identity for sharing among our own opens
  uint8_t mode = 0;     // access | sharing
  bool shared = false;  // another open of the same file exists or existed
  bool buffered = true;
  uint32_t pos = 0;          // the handle's file position
  uint32_t backend_pos = 0;  // the position of the backend file
  enum class Buf { kNone, kRead, kWrite } buf_mode = Buf::kNone;
  IoBuffer buf;
  uint32_t buf_start = 0;
  uint32_t buf_len = 0;
  uint32_t stream_end = 0;  // where the last buffer run ended
  uint32_t streak = 0;      // buffer runs in a row that continued the one before
  bool date_set = false;    // a date and time set by the handle, kept at close
  uint16_t date = 0, time = 0;
  uint64_t writes_at_date = 0;  // backend_writes when the date was set
};

// Counts the writes of every handle to its backend file: a date set by a
// handle is set again at its close only when a write may have moved it since.
uint64_t backend_writes = 0;

uint16_t WriteBackend(SysFile* f, const void* buf, uint32_t n, uint32_t* put) {
  ++backend_writes;
  return f->file->Write(buf, n, put);
}

// The system file table. At program exit, what the handles still buffer is
// written out, as DOS does for a process that ends with files open.
struct SysFileTable : std::array<std::unique_ptr<SysFile>, kSftSize> {
  ~SysFileTable();
};
SysFileTable sft;
SysFileTable& Sft() { return sft; }

inline SysFile* FileOf(int handle) {
  uint16_t size;
  uint8_t* jft = Jft(&size);
  if (handle < 0 || handle >= size) return nullptr;
  uint8_t idx = jft[handle];
  if (idx >= kSftSize) return nullptr;
  SysFile* f = Sft()[idx].get();
  return f && f->refs > 0 ? f : nullptr;
}

uint16_t SyncBackend(SysFile* f, uint32_t pos) {
  if (f->backend_pos == pos) return kOk;
  uint32_t got = 0;
  uint16_t err = f->file->Seek(pos, kSeekSet, &got);
  if (err) return err;
  f->backend_pos = got;
  return kOk;
}

uint16_t FlushWrite(SysFile* f) {
  if (f->buf_mode != SysFile::Buf::kWrite) return kOk;
  uint32_t len = f->buf_len;
  f->buf_mode = SysFile::Buf::kNone;
  f->buf_len = 0;
  if (len == 0) return kOk;
  uint16_t err = SyncBackend(f, f->buf_start);
  if (err) return err;
  uint32_t put = 0;
  err = WriteBackend(f, f->buf.data(), len, &put);
  f->backend_pos += put;
  f->stream_end = f->buf_start + put;
  if (err) return err;
  return put < len ? uint16_t{kHandleDiskFull} : uint16_t{kOk};
}

SysFileTable::~SysFileTable() {
  for (auto& f : *this) {
    if (f && f->refs > 0 && f->device == Device::kFile) FlushWrite(f.get());
  }
}

void DropRead(SysFile* f) {
  if (f->buf_mode == SysFile::Buf::kRead) {
    f->buf_mode = SysFile::Buf::kNone;
    f->buf_len = 0;
  }
}

// Before an operation on a file that is open more than once: the other opens
// write out what they buffered and forget what they read ahead.
void Cohere(SysFile* f) {
  if (!f->shared) return;
  for (auto& other : Sft()) {
    if (!other || other.get() == f || other->refs == 0 || other->backend != f->backend ||
        other->key != f->key) {
      continue;
    }
    FlushWrite(other.get());
    DropRead(other.get());
  }
}

// A buffer run is about to start at `start` with the buffer empty: counts the
// streak and readies the buffer, large once the handle streams.
void StartRun(SysFile* f, uint32_t start) {
  f->streak = start == f->stream_end ? f->streak + 1 : 0;
  f->buf.Ready(f->streak >= kStreakToGrow);
}

uint16_t DeviceRead(SysFile* f, void* buf, uint32_t n, uint32_t* got) {
  if (f->device != Device::kInput) {
    *got = 0;
    return kOk;
  }
  ssize_t r;
  do r = read(0, buf, n);
  while (r < 0 && errno == EINTR);
  if (r < 0) return ErrorFromErrno(errno);
  *got = static_cast<uint32_t>(r);
  return kOk;
}

uint16_t DeviceWrite(SysFile* f, const void* buf, uint32_t n, uint32_t* put) {
  int fd = f->device == Device::kOutput ? 1 : f->device == Device::kError ? 2 : -1;
  uint32_t done = 0;
  while (fd >= 0 && done < n) {
    ssize_t r = write(fd, static_cast<const char*>(buf) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ErrorFromErrno(errno);
    done += static_cast<uint32_t>(r);
  }
  *put = n;
  return kOk;
}

// Finds a free job file table entry and a free system file table entry.
uint16_t FreeSlots(int* handle, int* index) {
  uint16_t size;
  uint8_t* jft = Jft(&size);
  int h = -1;
  for (int i = 0; i < size; ++i) {
    if (jft[i] == kFreeEntry) {
      h = i;
      break;
    }
  }
  if (h < 0) return kTooManyOpenFiles;
  for (int i = kStandardDevices; i < kSftSize; ++i) {
    if (!Sft()[i] || Sft()[i]->refs == 0) {
      *handle = h;
      *index = i;
      return kOk;
    }
  }
  return kTooManyOpenFiles;
}

// Applies the sharing table against every open of the same file.
// `path` names the file of `key` on `backend`; its read-only state is asked
// for only when another handle has the file open.
uint16_t CheckSharing(DriveBackend* backend, const std::string& path, const std::string& key,
                      uint8_t mode, bool* shared) {
  *shared = false;
  int read_only = -1;
  for (auto& f : Sft()) {
    if (!f || f->refs == 0 || f->device != Device::kFile || f->backend != backend ||
        f->key != key) {
      continue;
    }
    if (read_only < 0) {
      DirEntry e;
      read_only = backend->GetEntry(path, &e) == kOk && (e.attributes & kAttrReadOnly) ? 1 : 0;
    }
    uint16_t err = SharingCheck(f->mode, mode, read_only == 1);
    if (err) return err;
    *shared = true;
  }
  if (*shared) {
    // The new open may truncate the file: the others write out what they
    // hold and read afresh.
    for (auto& f : Sft()) {
      if (f && f->refs > 0 && f->backend == backend && f->key == key) {
        f->shared = true;
        FlushWrite(f.get());
        DropRead(f.get());
      }
    }
  }
  return kOk;
}

// Enters an open file into the free handle `h` and file table entry
// `index`; returns `h`.
int EnterHandle(int h, int index, DriveBackend* b, std::unique_ptr<BackendFile> file,
                const std::string& key, uint8_t mode, bool shared) {
  auto f = std::make_unique<SysFile>();
  f->refs = 1;
  f->file = std::move(file);
  f->backend = b;
  f->key = key;
  f->mode = mode & 0x77;
  f->shared = shared;
  f->buffered = b->Buffered();
  uint16_t size;
  Jft(&size)[h] = static_cast<uint8_t>(index);
  Sft()[index] = std::move(f);
  return h;
}

uint16_t OpenHandle(const char* path, uint8_t mode, DriveBackend::Disposition disp,
                    uint8_t attributes, int* handle) {
  uint8_t access = mode & 7, share = (mode >> 4) & 7;
  if (access > kAccessReadWrite || share > 4) return kInvalidAccessCode;
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err) return err;
  int h, index;
  if ((err = FreeSlots(&h, &index)) != kOk) return err;
  DriveBackend* b = loc.backend;
  std::string key;
  bool shared = false;
  const bool check = !b->EnforcesSharing() && internal::AnyFileOpen(b);
  std::unique_ptr<BackendFile> file;
  if (check && disp == DriveBackend::Disposition::kOpenExisting) {
    // Opening an existing file changes nothing, so it is opened first and
    // checked by the identity the open file gives; the answer is the one
    // the check before the open would give (a refused open answers as
    // before: the sharing check's error first).
    err = b->Open(loc.full, mode, disp, attributes, &file);
    if (err == kOk && file->Identity(&key) != kOk) b->FileKey(loc.full, &key);
    if (err != kOk && b->FileKey(loc.full, &key) != kOk) return err;
    const uint16_t refused = CheckSharing(b, loc.full, key, mode & 0x77, &shared);
    if (refused != kOk) {
      if (file) file->Close();
      return refused;
    }
    if (err != kOk) return err;
  } else {
    // With no file of the drive open there is nothing to share with, and
    // the identity comes from the opened file.
    if (check && b->FileKey(loc.full, &key) == kOk) {
      if ((err = CheckSharing(b, loc.full, key, mode & 0x77, &shared)) != kOk) return err;
    }
    if ((err = b->Open(loc.full, mode, disp, attributes, &file)) != kOk) return err;
  }
  if (key.empty() && !b->EnforcesSharing() && file->Identity(&key) != kOk) {
    b->FileKey(loc.full, &key);
  }
  *handle = EnterHandle(h, index, b, std::move(file), key, mode, shared);
  return kOk;
}

// Frees handle `handle` (its file table entry `index`) of a file closed
// already.
void ReleaseHandle(int handle, uint8_t index) {
  uint16_t size;
  Jft(&size)[handle] = kFreeEntry;
  Sft()[index].reset();
}

// True when a handle other than `f` holds bytes not yet written out.
bool OtherWritesHeld(const SysFile* f) {
  for (auto& other : Sft()) {
    if (other && other.get() != f && other->refs > 0 && other->device == Device::kFile &&
        other->buf_mode == SysFile::Buf::kWrite && other->buf_len > 0) {
      return true;
    }
  }
  return false;
}


void InitStandardDevices() {
  const Device kinds[kStandardDevices] = {Device::kInput, Device::kOutput, Device::kError,
                                          Device::kNull, Device::kNull};
  for (int i = 0; i < kStandardDevices; ++i) {
    auto f = std::make_unique<SysFile>();
    f->device = kinds[i];
    f->refs = 1;
    f->mode = i == 0 ? kAccessRead : kAccessReadWrite;
    Sft()[i] = std::move(f);
  }
}

}  // namespace

// --- Emulated memory and the PSP ----------------------------------------------

uint16_t PspSegment() { return kPspSeg; }

uint8_t* FarPointer(uint32_t far_address, uint32_t size) {
  uint64_t lin = Linear(far_address);
  if (lin + size > kArenaSize) return nullptr;
  return Arena().data() + lin;
}

uint32_t AllocateFar(uint32_t size) {
  if (size == 0) size = 1;
  uint32_t paras = (size + 15) / 16;
  uint32_t seg = kHeapFirstSeg;
  for (const auto& [start, len] : Blocks()) {
    if (start >= seg + paras) break;
    seg = std::max<uint32_t>(seg, start + len);
  }
  if (seg + paras > kHeapEndSeg) return 0;
  Blocks()[static_cast<uint16_t>(seg)] = paras;
  std::memset(Arena().data() + seg * 16, 0, paras * 16);
  return seg << 16;
}

void FreeFar(uint32_t far_address) {
  if ((far_address & 0xFFFF) == 0) Blocks().erase(static_cast<uint16_t>(far_address >> 16));
}

namespace internal {

void CloseAllFiles() {
  for (auto& f : Sft()) {
    if (f && f->device == Device::kFile && f->refs > 0) {
      FlushWrite(f.get());
      f->file->Close();
    }
    f.reset();
  }
}

void ResetHandles() {
  CloseAllFiles();
  std::fill(Arena().begin(), Arena().end(), 0);
  Blocks().clear();
  InitStandardDevices();
  uint8_t* psp = PspBytes();
  psp[0] = 0xCD;  // INT 20h
  psp[1] = 0x20;
  psp[0x50] = 0xCD;  // INT 21h, RETF
  psp[0x51] = 0x21;
  psp[0x52] = 0xCB;
  psp[0x81] = 0x0D;  // empty command tail
  for (uint32_t i = 0; i < kDefaultJftSize; ++i) {
    psp[kPspJftOffset + i] = i < kStandardDevices ? static_cast<uint8_t>(i) : kFreeEntry;
  }
  bytes::Writer w(psp + kPspHandleCountOffset, 6);
  w.WriteU16LE(kDefaultJftSize);
  w.WriteU32LE((uint32_t{kPspSeg} << 16) | kPspJftOffset);
}

void FlushAllWrites() {
  for (auto& f : Sft()) {
    if (f && f->refs > 0 && f->device == Device::kFile) FlushWrite(f.get());
  }
}

uint16_t FlushHandle(int handle) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  return f->device == Device::kFile ? FlushWrite(f) : uint16_t{kOk};
}

bool HandleFree() {
  int h = -1, index = -1;
  return FreeSlots(&h, &index) == kOk;
}

// A plain name (no wildcard, not "." or "..", not the root, no separator at
// the end) located on a drive that enforces sharing itself, with a handle
// free: what the at-once calls of a drive are asked for.
bool AtOnceName(const char* path, Located* loc) {
  if (Locate(path, loc) != kOk || !loc->backend->EnforcesSharing() ||
      loc->full == "\\" || !HandleFree()) {
    return false;
  }
  const std::string p = path;
  const std::string name = loc->full.substr(loc->full.rfind('\\') + 1);
  return !p.empty() && p.back() != '\\' && p.back() != '/' &&
         name.find_first_of("*?") == std::string::npos && name != "." && name != "..";
}

bool AnyFileOpen(const DriveBackend* backend) {
  for (auto& f : Sft()) {
    if (f && f->refs > 0 && f->device == Device::kFile && f->backend == backend) return true;
  }
  return false;
}

std::vector<std::string> HeldKeys(const DriveBackend* backend) {
  std::vector<std::string> keys;
  if (backend->EnforcesSharing()) return keys;
  for (auto& f : Sft()) {
    if (f && f->refs > 0 && f->device == Device::kFile && f->backend == backend &&
        !f->key.empty()) {
      keys.push_back(f->key);
    }
  }
  return keys;
}

bool IsFileOpen(int drive, DriveBackend* backend, const std::string& full,
                const std::string& known_key) {
  (void)drive;
  std::string key = known_key;
  if (backend->EnforcesSharing() || !AnyFileOpen(backend) ||
      (key.empty() && backend->FileKey(full, &key) != kOk)) {
    return false;
  }
  for (auto& f : Sft()) {
    if (f && f->refs > 0 && f->backend == backend && f->key == key) return true;
  }
  return false;
}

}  // namespace internal

// --- Handle services ----------------------------------------------------------

uint16_t Create(const char* path, uint8_t attributes, int* handle) {
  return OpenHandle(path, kAccessReadWrite, DriveBackend::Disposition::kCreateTruncate,
                    static_cast<uint8_t>((attributes & 0x07) | kAttrArchive), handle);
}

uint16_t CreateNew(const char* path, uint8_t attributes, int* handle) {
  return OpenHandle(path, kAccessReadWrite, DriveBackend::Disposition::kCreateNew,
                    static_cast<uint8_t>((attributes & 0x07) | kAttrArchive), handle);
}

uint16_t Open(const char* path, uint8_t mode, int* handle) {
  return OpenHandle(path, mode, DriveBackend::Disposition::kOpenExisting, 0, handle);
}

uint16_t Read(int handle, void* buf, uint32_t n, uint32_t* got) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  if ((f->mode & 7) == kAccessWrite) return kAccessDenied;
  if (f->device != Device::kFile) return DeviceRead(f, buf, n, got);
  // The common case: the whole request lies in the read-ahead buffer.
  if (f->buf_mode == SysFile::Buf::kRead && !f->shared && f->pos >= f->buf_start &&
      uint64_t{f->pos} + n <= uint64_t{f->buf_start} + f->buf_len) {
    std::memcpy(buf, f->buf.data() + (f->pos - f->buf_start), n);
    f->pos += n;
    *got = n;
    return kOk;
  }
  Cohere(f);
  uint16_t err = FlushWrite(f);
  if (err) return err;
  uint8_t* out = static_cast<uint8_t*>(buf);
  uint32_t done = 0;
  while (done < n) {
    if (f->buf_mode == SysFile::Buf::kRead && f->pos >= f->buf_start &&
        f->pos < f->buf_start + f->buf_len) {
      uint32_t off = f->pos - f->buf_start;
      uint32_t c = std::min(n - done, f->buf_len - off);
      std::memcpy(out + done, f->buf.data() + off, c);
      done += c;
      f->pos += c;
      continue;
    }
    DropRead(f);
    uint32_t want = n - done;
    if (want >= f->buf.capacity() || !f->buffered) {
      if ((err = SyncBackend(f, f->pos)) != kOk) break;
      uint32_t g = 0;
      err = f->file->Read(out + done, want, &g);
      f->backend_pos += g;
      done += g;
      f->pos += g;
      break;
    }
    StartRun(f, f->pos);
    if ((err = SyncBackend(f, f->pos)) != kOk) break;
    uint32_t g = 0;
    err = f->file->Read(f->buf.data(), f->buf.capacity(), &g);
    f->backend_pos += g;
    f->stream_end = f->pos + g;
    if (err || g == 0) break;
    f->buf_mode = SysFile::Buf::kRead;
    f->buf_start = f->pos;
    f->buf_len = g;
  }
  if (err && done == 0) return err;
  *got = done;
  return kOk;
}

uint16_t Write(int handle, const void* buf, uint32_t n, uint32_t* put) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  if ((f->mode & 7) == kAccessRead) return kAccessDenied;
  if (f->device != Device::kFile) return DeviceWrite(f, buf, n, put);
  Cohere(f);
  DropRead(f);
  uint16_t err;
  if (n == 0) {
    if ((err = FlushWrite(f)) != kOk) return err;
    if ((err = SyncBackend(f, f->pos)) != kOk) return err;
    uint32_t ignored = 0;
    if ((err = WriteBackend(f, buf, 0, &ignored)) != kOk) return err;
    *put = 0;
    return kOk;
  }
  if (uint64_t{f->pos} + n > 0xFFFFFFFFu) return kHandleDiskFull;
  if (f->buf_mode == SysFile::Buf::kWrite && f->pos != f->buf_start + f->buf_len) {
    if ((err = FlushWrite(f)) != kOk) return err;
  }
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  if (!f->buffered || (f->buf_mode == SysFile::Buf::kNone && n >= f->buf.capacity())) {
    if ((err = SyncBackend(f, f->pos)) != kOk) return err;
    uint32_t p = 0;
    err = WriteBackend(f, in, n, &p);
    f->backend_pos += p;
    f->pos += p;
    if (err) return err;
    *put = p;
    return kOk;
  }
  uint32_t done = 0;
  while (done < n) {
    if (f->buf_mode == SysFile::Buf::kNone) {
      StartRun(f, f->pos);
      f->buf_mode = SysFile::Buf::kWrite;
      f->buf_start = f->pos;
      f->buf_len = 0;
    }
    uint32_t c = std::min(n - done, f->buf.capacity() - f->buf_len);
    std::memcpy(f->buf.data() + f->buf_len, in + done, c);
    f->buf_len += c;
    f->pos += c;
    done += c;
    if (f->buf_len == f->buf.capacity() && (err = FlushWrite(f)) != kOk) return err;
  }
  *put = done;
  return kOk;
}

uint16_t Seek(int handle, int64_t offset, SeekOrigin origin, uint32_t* pos) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->device != Device::kFile) {
    *pos = 0;
    return kOk;
  }
  Cohere(f);
  int64_t next;
  if (origin == kSeekSet) {
    next = offset;
  } else if (origin == kSeekCurrent) {
    next = int64_t{f->pos} + offset;
  } else if (origin == kSeekEnd) {
    uint16_t err = FlushWrite(f);
    if (err) return err;
    uint32_t end = 0;
    if ((err = f->file->Seek(0, kSeekEnd, &end)) != kOk) return err;
    f->backend_pos = end;
    next = int64_t{end} + offset;
  } else {
    return kInvalidFunction;
  }
  if (next < 0 || next > 0xFFFFFFFFll) return kInvalidParameter;
  f->pos = static_cast<uint32_t>(next);
  *pos = f->pos;
  return kOk;
}

uint16_t Close(int handle) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  uint16_t size;
  uint8_t* jft = Jft(&size);
  uint8_t index = jft[handle];
  jft[handle] = kFreeEntry;
  if (--f->refs > 0 || f->device != Device::kFile) return kOk;
  uint16_t err = FlushWrite(f);
  if (f->date_set && backend_writes != f->writes_at_date) {
    uint16_t e = f->file->SetDateTime(f->date, f->time);
    if (!err) err = e;
  }
  uint16_t e = f->file->Close();
  if (!err) err = e;
  Sft()[index].reset();
  return err;
}

uint16_t CreateAtOnce(const char* path, uint8_t attributes, uint32_t need, CreatedAtOnce* out) {
  *out = CreatedAtOnce();
  const uint8_t created_attributes = static_cast<uint8_t>((attributes & 0x07) | kAttrArchive);
  internal::Located loc;
  if (internal::AtOnceName(path, &loc)) {
    internal::FlushAllWrites();  // as the search does
    std::unique_ptr<BackendFile> file;
    if (loc.backend->CreateAtOnce(loc.full, kAccessReadWrite, created_attributes, need, out,
                                  &file) != kNotSupported) {
      // The search's errors, as FindFirst gives them for a plain name.
      if (out->found != kOk && out->found != kFileNotFound) out->found = kPathNotFound;
      out->handle = -1;
      if (out->created && out->create_error == kOk) {
        int h = -1, index = -1;
        if (FreeSlots(&h, &index) == kOk && file) {
          out->handle = EnterHandle(h, index, loc.backend, std::move(file), "", kAccessReadWrite,
                                    false);
        } else {
          if (file) file->Close();
          out->create_error = kTooManyOpenFiles;
        }
      }
      return out->found;
    }
    *out = CreatedAtOnce();
  }
  FindData data;
  if ((out->found = FindFirst(path, kAttrHidden | kAttrSystem | kAttrDirectory, &data)) == kOk) {
    out->entry = internal::EntryOfFound(data);
    return kOk;
  }
  out->asked_free = true;
  const int drive = internal::Locate(path, &loc) == kOk ? loc.drive + 1 : 0;
  out->free_error = GetDiskFree(drive, &out->free);
  if ((out->free_error == kOk ? FreeBytes(out->free) : 0) < need) return out->found;
  out->created = true;
  out->create_error = Create(path, attributes, &out->handle);
  if (out->create_error != kOk) out->handle = -1;
  return out->found;
}

uint16_t FinishAtOnce(int handle, uint16_t date, uint16_t time, const char* path,
                      uint8_t attributes, FinishedAtOnce* out) {
  *out = FinishedAtOnce();
  SysFile* f = FileOf(handle);
  internal::Located loc;
  if (f != nullptr && f->device == Device::kFile && f->refs == 1 && !f->date_set &&
      internal::Locate(path, &loc) == kOk && loc.backend == f->backend &&
      f->backend->EnforcesSharing() && loc.full != "\\" && !OtherWritesHeld(f)) {
    // The bytes the handle holds go with the finish: the date's call would
    // write them out first, and their failure is the date's.
    const bool held = f->buf_mode == SysFile::Buf::kWrite && f->buf_len > 0;
    if (f->file->Finish(held ? f->buf.data() : nullptr, held ? f->buf_len : 0,
                        held ? f->buf_start : 0, date, time, loc.full,
                        attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive),
                        out) != kNotSupported) {
      if (held) ++backend_writes;
      uint16_t size;
      ReleaseHandle(handle, Jft(&size)[handle]);
      return out->close_error;
    }
  }
  out->date_error = SetFileDateTime(handle, date, time);
  out->close_error = Close(handle);
  if (out->date_error == kOk && out->close_error == kOk) {
    out->attributes_set = true;
    out->attributes_error = SetAttributes(path, attributes);
  }
  return out->close_error;
}

uint16_t Commit(int handle) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->device != Device::kFile) return kOk;
  uint16_t err = FlushWrite(f);
  if (err) return err;
  return f->file->Flush();
}

uint16_t GetFileDateTime(int handle, uint16_t* date, uint16_t* time) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->device != Device::kFile) return kInvalidFunction;
  if (f->date_set) {
    *date = f->date;
    *time = f->time;
    return kOk;
  }
  uint16_t err = FlushWrite(f);
  if (err) return err;
  return f->file->GetDateTime(date, time);
}

uint16_t SetFileDateTime(int handle, uint16_t date, uint16_t time) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->device != Device::kFile) return kInvalidFunction;
  uint16_t err = FlushWrite(f);
  if (err) return err;
  if ((err = f->file->SetDateTime(date, time)) != kOk) return err;
  f->date_set = true;
  f->date = date;
  f->time = time;
  f->writes_at_date = backend_writes;
  return kOk;
}

uint16_t Duplicate(int handle, int* copy) {
  SysFile* f = FileOf(handle);
  if (f == nullptr) return kInvalidHandle;
  uint16_t size;
  uint8_t* jft = Jft(&size);
  for (int i = 0; i < size; ++i) {
    if (jft[i] == kFreeEntry) {
      jft[i] = jft[handle];
      ++f->refs;
      *copy = i;
      return kOk;
    }
  }
  return kTooManyOpenFiles;
}

}  // namespace dos
