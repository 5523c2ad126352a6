// The DOS operations of a network drive: opens with access and sharing
// modes checked across every connection, positioned I/O, and the path
// services. Results are DOS error codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "dos/dos.h"
#include "dos/sharing.h"
#include "server/host.h"
#include "server/ops.h"
#include "server/rights.h"

namespace server {
namespace {

// The attributes a client may set through SetAttributes. The directory bit is left out because it
// follows from the entry's type.
constexpr uint8_t kDosStoredBits =
    dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;

uint16_t FromErrno(int e) { return dos::ServedErrorFromErrno(e); }

// Sizes travel as 32 bits; anything larger is shown as 0xFFFFFFFF instead of wrapping to a small
// number.
uint32_t Saturate(off_t n) { return n > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }

void PackDos(time_t t, uint16_t* date, uint16_t* time) {
  uint32_t dt = PackDateTime(t);
  *date = static_cast<uint16_t>(dt >> 16);
  *time = static_cast<uint16_t>(dt);
}

}  // namespace

// OpenPlace calls this with the table's mutex held and adds the file under the same hold, so two
// opens that exclude each other cannot both pass.
uint16_t Ops::SharingConflictLocked(dev_t dev, ino_t ino, uint8_t mode, bool read_only) const {
  return server::SharingConflictLocked(*s_->state_, s_->connection_, dev, ino, mode, read_only);
}

// Decides whether a write that ends at `end` fits the space limits above the file. When a limited
// file would grow, *hold comes back owning a lock that the caller must keep until its write is
// done; otherwise two writers could both count on the same free space.
uint16_t Ops::CheckSpace(OpenFile* f, uint64_t end, std::unique_lock<std::mutex>* hold) {
  // One lock for the whole process, taken only by writes that make a file under a limit grow.
  static std::mutex limited_writes;
  struct stat fst;
  // A write inside the present size takes no new space by this count. A failed fstat also passes,
  // which leaves it to the write to report an error.
  if (host::Fstat(f->fd.get(), &fst) != 0 || end <= static_cast<uint64_t>(fst.st_size))
    return dos::kOk;
  // The limits are cached in the open file until the generation number moves. The number is stored
  // before the limits are read, so if it moves during the reading, the next write reads them
  // again.
  if (f->limits_generation != EntryRecordGeneration()) {
    f->limits_generation = EntryRecordGeneration();
    f->limits = LimitsAbove(f->volume, f->dir);
  }
  if (f->limits.empty()) return dos::kOk;
  *hold = std::unique_lock<std::mutex>(limited_writes);
  // The size is read again under the lock, since another writer may have extended the file while
  // this one waited.
  if (host::Fstat(f->fd.get(), &fst) != 0 || end <= static_cast<uint64_t>(fst.st_size))
    return dos::kOk;
  // Cannot wrap, as end is larger than the size here. A size of 1000 and 200 bytes written at 900
  // make end 1100 and growth 100.
  const uint64_t growth = end - static_cast<uint64_t>(fst.st_size);
  return SpaceLeft(Vol(f->volume), f->limits) < growth ? dos::kHandleDiskFull : dos::kOk;
}

// Searches only the files of this connection, so an id that belongs to another one is an invalid
// handle here.
OpenFile* Ops::FileOf(uint32_t id, uint16_t* code) {
  auto it = s_->own_files_.find(id);
  if (it == s_->own_files_.end()) {
    *code = dos::kInvalidHandle;
    return nullptr;
  }
  return it->second;
}

// True means that the walk succeeded, not that the entry exists: callers still have to look at
// p->exists.
bool Ops::Locate(const std::string& path, size_t* volume, std::vector<std::string>* components,
                 Place* p, uint16_t* code) {
  if (!VolumePath(path, volume, components)) {
    *code = dos::kPathNotFound;
    return false;
  }
  return (*code = Walk(Vol(*volume), *components, p)) == 0;
}

// --- operations on an open file ---------------------------------------------

bool Ops::Read(uint16_t* code) {
  OpenFile* file;
  uint32_t offset = 0, count = 0;
  // The lambda takes the arguments that follow the file id. A stop that tests true ends the
  // handler with the result it carries; the same pattern opens most handlers below.
  if (Stop stop = FileRequest(&file, code, [&] {
        offset = in_->U32();
        count = in_->U32();
      }))
    return *stop;
  OpenFile& f = *file;
  // Checked before the reply is resized, so a request cannot make it grow by more than kMaxIo.
  if (count > fsproto::kMaxIo) return Refuse(code, dos::kInvalidParameter);
  if ((f.mode & 7) == dos::kAccessWrite) return Refuse(code, dos::kAccessDenied);
  // Read straight into the reply: u32 length, then the bytes.
  std::string& reply = out_->data();
  // Holds the place of the length, which is known only after the loop. `at` is the index of the
  // first data byte, so the length sits at at - 4.
  out_->U32(0);
  const size_t at = reply.size();
  reply.resize(at + count);
  size_t done = 0;
  while (done < count) {
    ssize_t r = host::Pread(f.fd.get(), reply.data() + at + done, count - done,
                            static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // An error is reported only when nothing was read. After some bytes it ends the loop as a
      // short read, and the client gets what there is.
      if (done == 0) {
        // Takes the length placeholder off as well, so the refusal leaves nothing of this read in
        // the reply.
        reply.resize(at - 4);
        return Refuse(code, FromErrno(errno));
      }
      break;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  reply.resize(at + done);
  // Stores the length with its low byte first: 0x1234 becomes 34 12 00 00.
  for (int i = 0; i < 4; ++i) reply[at - 4 + i] = static_cast<char>(done >> (8 * i));
  return true;
}

// Writes the bytes at the offset, or with no bytes sets the file's size to the offset. The reply
// is the count written, which may be short with *code still 0. Access, size and space limits are
// checked before anything on the host changes.
bool Ops::Write(uint16_t* code) {
  OpenFile* file;
  uint32_t offset = 0;
  std::string_view data;  // in the request's payload: written from there
  if (Stop stop = FileRequest(&file, code, [&] {
        offset = in_->U32();
        data = in_->BytesView();
      }))
    return *stop;
  OpenFile& f = *file;
  // A write that fails or falls short marks the file: its kFinishFile sets
  // no attributes.
  bool whole = false;
  // Its destructor runs on each return from here on and reads *code and whole as they are then.
  // The code alone would not do, because a short write returns 0.
  struct MarkFailure {
    OpenFile& f;
    const uint16_t* code;
    const bool* whole;
    ~MarkFailure() {
      if (*code != 0 || !*whole) f.write_failed = true;
    }
  } mark{f, code, &whole};
  struct stat fst;
  if (!f.can_write) return Refuse(code, dos::kAccessDenied);
  if (data.size() > fsproto::kMaxIo) return Refuse(code, dos::kInvalidParameter);
  // The sum is taken in 64 bits, so it cannot wrap. 15 bytes at 0xFFFFFFF0 end at 0xFFFFFFFF and
  // pass; 16 bytes are refused.
  if (uint64_t{offset} + data.size() > 0xFFFFFFFFu) return Refuse(code, dos::kHandleDiskFull);
  // A write that would take more than a space limit leaves: nothing of it
  // is written.
  std::unique_lock<std::mutex> space_hold;
  // space_hold lives until the function returns, so the lock covers the write itself. True is
  // returned with the code set, because a refusal is a valid answer; false is for a request that
  // is malformed.
  if ((*code = CheckSpace(&f, uint64_t{offset} + data.size(), &space_hold)) != 0) return true;
  // The archive bit is looked at once per open file, at its first write. Files created or
  // truncated by their open start with archived set, as OpenPlace has stored the bit already.
  if (!f.archived) {
    f.archived = true;
    if (host::Fstat(f.fd.get(), &fst) == 0) {
      EntryRecord r = ReadEntryRecord(f.fd.get(), fst);
      if (!(r.attributes & dos::kAttrArchive)) {
        r.attributes |= dos::kAttrArchive;
        WriteEntryRecord(f.fd.get(), r);
      }
    }
  }
  // The offset was the `end` given to CheckSpace, so growing a file this way counts against the
  // limits too.
  if (data.empty()) {
    if (host::Ftruncate(f.fd.get(), offset) != 0) return Refuse(code, FromErrno(errno));
    out_->U32(0);
    whole = true;
    return true;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = host::Pwrite(f.fd.get(), data.data() + done, data.size() - done,
                             static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as a full disk. After some bytes have been
    // written, the short count in the reply tells the client instead.
    if (w <= 0) {
      if (done == 0) return Refuse(code, FromErrno(w < 0 ? errno : ENOSPC));
      break;
    }
    done += static_cast<size_t>(w);
  }
  out_->U32(static_cast<uint32_t>(done));
  whole = done == data.size();
  return true;
}

bool Ops::GetFileSize(uint16_t* code) {
  OpenFile* file;
  if (Stop stop = FileRequest(&file, code)) return *stop;
  OpenFile& f = *file;
  struct stat fst;
  if (host::Fstat(f.fd.get(), &fst) != 0) return Refuse(code, FromErrno(errno));
  out_->U32(Saturate(fst.st_size));
  return true;
}

bool Ops::GetFileDateTime(uint16_t* code) {
  OpenFile* file;
  if (Stop stop = FileRequest(&file, code)) return *stop;
  OpenFile& f = *file;
  struct stat fst;
  uint16_t date = 0, time = 0;
  if (host::Fstat(f.fd.get(), &fst) != 0) return Refuse(code, FromErrno(errno));
  PackDos(fst.st_mtime, &date, &time);
  out_->U16(date);
  out_->U16(time);
  return true;
}

bool Ops::SetFileDateTime(uint16_t* code) {
  OpenFile* file;
  uint16_t date = 0, time = 0;
  if (Stop stop = FileRequest(&file, code, [&] {
        date = in_->U16();
        time = in_->U16();
      }))
    return *stop;
  OpenFile& f = *file;
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  // Leaves the access time as it is; only the modification time is set.
  ts[0].tv_nsec = UTIME_OMIT;
  // Date in the high 16 bits and time in the low 16, the layout that PackDos takes apart.
  ts[1].tv_sec = static_cast<time_t>(UnpackDateTime(uint32_t{date} << 16 | time));
  ts[1].tv_nsec = 0;
  if (host::Futimens(f.fd.get(), ts) != 0) *code = FromErrno(errno);
  return true;
}

bool Ops::Commit(uint16_t* code) {
  OpenFile* file;
  if (Stop stop = FileRequest(&file, code)) return *stop;
  OpenFile& f = *file;
  if (host::Fsync(f.fd.get()) != 0) *code = FromErrno(errno);
  return true;
}

bool Ops::Close(uint16_t* code) {
  uint32_t id = in_->U32();
  // False says that the request did not hold exactly the expected fields.
  if (!in_->Done()) return false;
  // The connection's own list is asked first, so a client cannot close a file that another
  // connection opened.
  if (s_->own_files_.erase(id) == 0) return Refuse(code, dos::kInvalidHandle);
  OpenFile closing;  // closed once the table is unlocked
  SharedState& st = *s_->state_;
  // Declared after `closing` and therefore destroyed before it: the mutex is released before the
  // file's descriptor is closed.
  std::lock_guard<std::mutex> lock(st.mu);
  st.files.Take(id, &closing);
  return true;
}

// --- operations on paths ------------------------------------------------------

bool Ops::Open(uint16_t* code) {
  std::string path = in_->Str();
  uint8_t mode = in_->U8();
  uint8_t disposition = in_->U8();
  uint8_t attributes = in_->U8();
  if (!in_->Done()) return false;
  // A disposition it does not know is refused before the path is walked.
  if (disposition > 2) return Refuse(code, dos::kInvalidParameter);
  size_t vol;
  std::vector<std::string> comps;
  Place p;
  if (!Locate(path, &vol, &comps, &p, code)) return true;
  return OpenPlace(vol, p, mode, disposition, attributes, code);
}

// Opens a place that has been walked already; Open calls it directly, ReadAtOnce and CreateAtOnce
// by way of OpenPart. Mode, rights, attributes and the file count are checked before the host is
// touched. Then the file is opened or created, entered in the shared table if the sharing modes
// allow it, and only after that truncated. The reply is the id and the size.
bool Ops::OpenPlace(size_t vol, Place& p, uint8_t mode, uint8_t disposition, uint8_t attributes,
                    uint16_t* code) {
  SharedState& st = *s_->state_;
  // Bits 0 to 2 hold the access, bits 4 to 6 the sharing mode, and bit 3 must be clear. Mode 0x42
  // is access 2 with sharing 4.
  uint8_t access = mode & 7;
  uint8_t sharing = (mode >> 4) & 7;
  if (access > 2 || sharing > 4 || (mode & 0x08)) return Refuse(code, dos::kInvalidAccessCode);
  if (p.root() || (p.exists && (S_ISDIR(p.st.st_mode) || S_ISLNK(p.st.st_mode))))
    return Refuse(code, dos::kAccessDenied);
  if (!p.exists && disposition == 0) return Refuse(code, dos::kFileNotFound);
  if (p.exists && disposition == 2) return Refuse(code, dos::kFileExists);
  // Disposition 0 opens what exists, 1 truncates what exists or creates what does not, and 2 only
  // creates. The checks above have removed the other combinations.
  bool create = !p.exists;
  bool truncate = p.exists && disposition == 1;
  {
    // Create in the directory; read and write the file as opened.
    const uint16_t needed =
        create ? uint16_t{kRightCreate}
               : static_cast<uint16_t>((access != dos::kAccessWrite ? kRightRead : 0) |
                                       (access != dos::kAccessRead || truncate ? kRightWrite : 0));
    // Creating needs the create right alone, whatever the access. Truncating needs write even when
    // the access is read, which then takes both rights.
    if (!Holds(vol, p, needed)) return Refuse(code, dos::kAccessDenied);
  }
  bool read_only = false;
  if (p.exists) {
    EntryRecord r = PlaceRecord(p, p.name);
    read_only = r.attributes & dos::kAttrReadOnly;
    if (read_only && (access != dos::kAccessRead || truncate))
      return Refuse(code, dos::kAccessDenied);
  }
  // A connection holds at most its share of open files. Only this
  // connection's own requests change its count, so it holds until the open
  // below enters the table.
  if (s_->own_files_.size() >= st.config.max_open_files) return Refuse(code, dos::kTooManyOpenFiles);
  // O_NOFOLLOW refuses a link put in place since the walk, and O_NONBLOCK keeps the open from
  // waiting on a FIFO.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (create) {
    // O_EXCL fails the open if the name has appeared since the walk, so `create` stays true of the
    // file that is opened.
    flags |= O_CREAT | O_EXCL | O_RDWR;
  } else if (truncate) {
    flags |= O_RDWR;  // truncated once the file is held: see below
  } else {
    flags |= access == dos::kAccessRead    ? O_RDONLY
             : access == dos::kAccessWrite ? O_WRONLY
                                           : O_RDWR;
  }
  // The stamp must be taken before the change, as NoteDirectoryChange is given the earlier state
  // along with the old and the new name. An empty old name means an entry was added, an empty new
  // name that one was removed.
  const dos::DirStamp before = create ? DirectoryStamp(p.parent.get()) : dos::DirStamp{};
  Fd fd(host::OpenAt(p.parent.get(), p.name.c_str(), flags, 0666));
  if (!fd.valid()) return Refuse(code, FromErrno(errno));
  if (create) NoteDirectoryChange(p.parent.get(), before, "", p.name);
  fcntl(fd.get(), F_SETFL, 0);  // O_NONBLOCK is the only status flag it was opened with
  struct stat fst;
  // Tests the file actually opened, since the type in p.st dates from the walk and the name may
  // lead to something else by now.
  if (host::Fstat(fd.get(), &fst) != 0 || !S_ISREG(fst.st_mode)) {
    if (create) host::UnlinkAt(p.parent.get(), p.name.c_str(), 0);
    return Refuse(code, dos::kAccessDenied);
  }
  // Gives the created or truncated file its attributes.
  auto store_attributes = [&](int file_fd, const struct stat& file_st) {
    EntryRecord r = create ? DefaultEntryRecord(file_st) : ReadEntryRecord(file_fd, file_st);
    // The low eight bits are the DOS attributes and are replaced; the higher bits of the record
    // are kept. The client chooses read-only, hidden and system, while archive is set in any case.
    r.attributes = (r.attributes & ~uint32_t{0xFF}) |
                   (attributes & (dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem)) |
                   dos::kAttrArchive;
    if (create) {
      r.creation = PackDateTime(file_st.st_mtime);
      r.owner_id = s_->user_id_;
    }
    // A file made by this open has no trustee assignments to keep.
    return create ? WriteRecordAndTrustees(file_fd, r, {}) : WriteEntryRecord(file_fd, r);
  };
  if (create) {
    // A new file whose record cannot be stored is removed again, so the failed open does not leave
    // it behind without owner and attributes.
    if (int e = store_attributes(fd.get(), fst); e != 0) {
      host::UnlinkAt(p.parent.get(), p.name.c_str(), 0);
      return Refuse(code, FromErrno(e));
    }
  }
  // fd moves into the table entry below, but the truncation after it still needs the number.
  const int raw_fd = fd.get();
  uint32_t id = 0;
  {
    // Deletes are made under the inode's lock: the name must still lead to
    // the file opened, or the open came after the delete.
    std::lock_guard<std::mutex> held(st.InodeLock(fst.st_dev, fst.st_ino));
    struct stat now;
    if (host::FstatAt(p.parent.get(), p.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != fst.st_dev || now.st_ino != fst.st_ino) {
      return Refuse(code, dos::kFileNotFound);
    }
    // The inode's lock is taken first and st.mu second. Keep this order, because taking them the
    // other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> lock(st.mu);
    *code = SharingConflictLocked(fst.st_dev, fst.st_ino, mode & 0x77, read_only);
    if (*code != 0) return true;
    OpenFile f;
    f.volume = vol;
    f.dir = p.stored_names;
    // Leaves the directory that holds the file, which is where CheckSpace starts looking for
    // limits.
    if (!f.dir.empty()) f.dir.pop_back();
    f.connection = s_->connection_;
    f.mode = mode;
    // A file just created or truncated may be written even when the mode asks for reading only.
    // Its descriptor was opened O_RDWR for that.
    f.can_write = create || truncate || access != dos::kAccessRead;
    f.archived = create || truncate;
    f.dev = fst.st_dev;
    f.ino = fst.st_ino;
    f.fd = std::move(fd);
    OpenFile* entered = nullptr;
    id = st.files.Add(std::move(f), &entered);
    // Keeps the address of the table's entry, so FileOf finds it without taking st.mu. Entries
    // must therefore not move in memory while they are open.
    s_->own_files_[id] = entered;
  }
  if (truncate) {
    // The file is held now, so no open that the sharing modes refuse
    // sees it truncated.
    int e = host::Ftruncate(raw_fd, 0) == 0 ? 0 : errno;
    // Refreshes fst, so that the reply gives the size after the cut and not the one before it.
    if (e == 0 && host::Fstat(raw_fd, &fst) != 0) e = errno;
    if (e == 0) e = store_attributes(raw_fd, fst);
    // The file is in both tables by now and must leave both. `closing` is declared before the
    // lock, so the descriptor closes after the unlock.
    if (e != 0) {
      OpenFile closing;
      s_->own_files_.erase(id);
      std::lock_guard<std::mutex> lock(st.mu);
      st.files.Take(id, &closing);
      return Refuse(code, FromErrno(e));
    }
  }
  out_->U32(id);
  out_->U32(Saturate(fst.st_size));
  return true;
}

bool Ops::FileKey(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = PathRequest(Need::kEntry, &vol, &p, code)) return *stop;
  // Device and inode together identify the file, so two paths that lead to the same file give the
  // same key.
  out_->Str(std::to_string(p.st.st_dev) + ":" + std::to_string(p.st.st_ino));
  return true;
}

bool Ops::GetEntry(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = PathRequest(Need::kEntry, &vol, &p, code)) return *stop;
  return EntryAt(vol, p, code);
}

// While the memo is on, the first record read is returned to each later call without comparing the
// place. It may therefore serve one place only, and it must be dropped once that place changes.
EntryRecord Ops::PlaceRecord(const Place& p, const std::string& name) {
  if (memo_.on && memo_.record_known) return memo_.record;
  EntryRecord r = RecordAt(p.parent.get(), name, p.st);
  if (memo_.on) {
    memo_.record_known = true;
    memo_.record = r;
  }
  return r;
}

bool Ops::EntryAt(size_t vol, const Place& p, uint16_t* code) {
  if (!Sees(vol, p)) return Refuse(code, dos::kAccessDenied);
  fsproto::WireDirEntry e;
  // The root has no name within a parent, so its record is read as ".".
  EntryRecord r = PlaceRecord(p, p.root() ? "." : p.name);
  e.name = p.dos_name;
  e.attributes = static_cast<uint8_t>(r.attributes);
  e.size = S_ISDIR(p.st.st_mode) ? 0 : Saturate(p.st.st_size);
  PackDos(p.st.st_mtime, &e.date, &e.time);
  fsproto::EncodeDirEntry(e, out_);
  return true;
}

bool Ops::GetAllocation(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = PathRequest(Need::kEntry, &vol, &p, code)) return *stop;
  if (!Sees(vol, p)) return Refuse(code, dos::kAccessDenied);
  // On Linux st_blocks counts units of 512 bytes, whatever block size the next field gives.
  out_->U32(Saturate(static_cast<off_t>(p.st.st_blocks)));
  out_->U32(p.st.st_blksize > 0 ? static_cast<uint32_t>(p.st.st_blksize) : 512);
  return true;
}

// Runs one handler as if its request had come alone, with its own reader, writer and Ops but on
// the same session, so files opened by one part are known to the next. False means the handler
// found the request malformed; a refusal comes back in *code with an empty reply.
bool Ops::Part(Handler handler, const std::string& request, uint16_t* code, std::string* reply) {
  fsproto::Reader in(request);
  fsproto::Writer out;
  reply->clear();
  // Lends the caller's buffer to the writer and swaps it back below, so that a loop of parts can
  // reuse its memory.
  out.data().swap(*reply);
  Ops part(s_, &in, &out);
  *code = 0;
  if (!(part.*handler)(code)) return false;
  if (*code != 0) out.data().clear();
  reply->swap(out.data());
  return true;
}

// Answers the look-up step of a combined request: a code, then the entry if the code is 0. The
// result tells whether the walk succeeded, so true with kFileNotFound in *part means that the
// directory is there and only the last name is missing.
bool Ops::LookUpPart(const std::string& path, size_t* vol, Place* p, uint16_t* part,
                     fsproto::WireDirEntry* entry) {
  std::vector<std::string> comps;
  const bool walked = Locate(path, vol, &comps, p, part);
  if (walked && !p->exists) *part = dos::kFileNotFound;  // as GetEntry answers
  // Turned on even for a missing entry, so that checks made for the open that follows can share
  // what is learnt about this place.
  if (walked) {
    memo_ = PlaceMemo();
    memo_.on = true;
    memo_.volume = *vol;
    memo_.components = p->stored_names;
  }
  fsproto::Writer shown;
  // Written to a buffer of its own, because the code comes first in the reply and is known only
  // after EntryAt has run.
  if (*part == 0) Into(&shown, [&] { EntryAt(*vol, *p, part); });
  out_->U16(*part);
  if (*part == 0) {
    out_->Raw(shown.data().data(), shown.data().size());
    fsproto::Reader r(shown.data());
    fsproto::DecodeDirEntry(&r, entry);
  }
  return walked;
}

// Answers the open step and returns false when it was refused, with the code already in the reply.
// `tell` decides whether the client sees the id: ReadAtOnce closes the file itself, while
// CreateAtOnce leaves it open for the client.
bool Ops::OpenPart(size_t vol, Place* p, uint8_t mode, uint8_t disposition, uint8_t attributes,
                   bool tell, uint16_t* part, uint32_t* id) {
  fsproto::Writer opened;
  *part = 0;
  Into(&opened, [&] { OpenPlace(vol, *p, mode, disposition, attributes, part); });
  memo_ = PlaceMemo();  // the open changed what the place holds
  out_->U16(*part);
  if (*part != 0) return false;
  if (tell) out_->Raw(opened.data().data(), opened.data().size());  // u32 id, u32 size
  fsproto::Reader r(opened.data());
  *id = r.U32();
  return true;
}

// Looks up, opens, reads and closes a small file in one request. The reply grows step by step and
// ends after the first step that cannot go on, so a refused step shows as a code inside the reply
// while *code stays 0.
bool Ops::ReadAtOnce(uint16_t* code) {
  const std::string path = in_->Str();
  const uint32_t most = in_->U32();
  if (!in_->Done()) return false;
  if (most > fsproto::kMaxIo) return Refuse(code, dos::kInvalidParameter);
  // The parts as their requests would answer one after the other, on the
  // one walk of the path.
  size_t vol = 0;
  Place p;
  uint16_t part = 0;
  fsproto::WireDirEntry e;
  LookUpPart(path, &vol, &p, &part, &e);
  if (part != 0) return true;
  // The 0 tells the client that the entry is a directory or larger than it wanted to take at once.
  // Nothing has been opened.
  if ((e.attributes & dos::kAttrDirectory) || e.size > most) {
    out_->U8(0);
    return true;
  }
  out_->U8(1);
  uint32_t id = 0;
  if (!OpenPart(vol, &p, dos::kAccessRead | dos::kShareDenyNone, 0, 0, false, &part, &id)) {
    return true;
  }
  std::string reply;
  // Read as one read of `most` bytes from the start reads: what the look-up
  // showed and a byte more first (no room is cleared for bytes a short file
  // does not have), then the rest of `most` when the file grew since.
  std::string bytes;
  uint32_t at = 0;
  // With most = 4096 and a size of 100 the first read asks for 101 bytes; getting 100 is short and
  // ends the loop. If the file has grown to 300, the reads ask for 101, 101 and 202 bytes and the
  // last one gets 98.
  for (uint32_t count = std::min<uint32_t>(most, e.size + 1); count > 0;) {
    fsproto::Writer read;
    read.U32(id);
    read.U32(at);
    read.U32(count);
    if (!Part(&Ops::Read, read.data(), &part, &reply)) return false;
    // Bytes from earlier rounds are still sent, together with the code of the read that failed.
    if (part != 0) break;
    bytes.append(reply, 4, std::string::npos);  // after the u32 length
    const uint32_t got = static_cast<uint32_t>(reply.size() - 4);
    at += got;
    count = got < count ? 0 : std::min(at, most - at);
  }
  out_->U16(part);
  out_->Bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Reached after a refused read as well, so the file does not stay open. The code of the close is
  // not passed on.
  fsproto::Writer close;
  close.U32(id);
  uint16_t closed = 0;
  std::string none;
  return Part(&Ops::Close, close.data(), &closed, &none);
}

// Looks a path up, checks the free space and creates the file in one request. The file stays open
// for the client, which finishes it with later writes or kFinishFile.
bool Ops::CreateAtOnce(uint16_t* /*code*/) {
  const std::string path = in_->Str();
  const uint8_t mode = in_->U8();
  const uint8_t attributes = in_->U8();
  const uint32_t need = in_->U32();
  const std::string free_path = in_->Str();
  if (!in_->Done()) return false;
  // The parts as their requests would answer one after the other, on the
  // one walk of the path.
  size_t vol = 0;
  Place p;
  uint16_t part = 0;
  fsproto::WireDirEntry e;
  const bool walked = LookUpPart(path, &vol, &p, &part, &e);
  // An entry that exists ends the request after the look-up, before anything is changed, and
  // leaves the next step to the client.
  if (part == 0) return true;
  // Saved now, because the free-space step reuses `part`.
  const uint16_t walk_code = part;
  std::string reply;
  fsproto::Writer space;
  space.Str(free_path);
  if (!Part(&Ops::FreeSpace, space.data(), &part, &reply)) return false;
  out_->U16(part);
  dos::DiskFree free;
  if (part == 0) {
    out_->Raw(reply.data(), reply.size());
    fsproto::Reader r(reply);
    free.available_clusters = r.U32();
    free.total_clusters = r.U32();
    free.sectors_per_cluster = r.U32();
    free.bytes_per_sector = r.U32();
  }
  if (dos::FreeBytes(free) < need) {
    out_->U8(0);
    return true;
  }
  out_->U8(1);
  if (!walked) {
    out_->U16(walk_code);  // the open's walk leads nowhere either
    return true;
  }
  uint32_t id = 0;
  OpenPart(vol, &p, mode, 1, attributes, true, &part, &id);  // create or truncate
  return true;
}

// Does the last write, sets the date, closes the file and sets its attributes. The date follows
// the write because writing changes the modification time, and it precedes the close because it
// needs the id. A refused step does not stop the date or the close, and the codes go back in the
// reply.
bool Ops::FinishFile(uint16_t* /*code*/) {
  const uint32_t id = in_->U32();
  const uint32_t offset = in_->U32();
  const uint16_t date = in_->U16();
  const uint16_t time = in_->U16();
  const std::string path = in_->Str();
  const uint8_t attributes = in_->U8();
  const std::string_view bytes = in_->BytesView();
  if (!in_->Done()) return false;
  std::string reply;
  uint16_t write_code = 0;
  uint32_t written = 0;
  if (!bytes.empty()) {
    fsproto::Writer write;
    write.U32(id);
    write.U32(offset);
    write.Bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!Part(&Ops::Write, write.data(), &write_code, &reply)) return false;
    if (write_code == 0) written = fsproto::Reader(reply).U32();
  }
  uint16_t unknown = 0;
  const OpenFile* f = FileOf(id, &unknown);
  // Read before the close, which removes the entry f points to. The mark also covers earlier Write
  // requests on this open file, not just the bytes above; an unknown id counts as not whole.
  const bool writes_whole = f != nullptr && !f->write_failed;
  fsproto::Writer dated;
  dated.U32(id);
  dated.U16(date);
  dated.U16(time);
  uint16_t date_code = 0, close_code = 0;
  if (!Part(&Ops::SetFileDateTime, dated.data(), &date_code, &reply)) return false;
  fsproto::Writer close;
  close.U32(id);
  if (!Part(&Ops::Close, close.data(), &close_code, &reply)) return false;
  out_->U16(write_code);
  out_->U32(written);
  out_->U16(date_code);
  out_->U16(close_code);
  // The 0 says that the attributes were not tried, so a file that may be incomplete does not get
  // its final ones.
  if (date_code != 0 || close_code != 0 || !writes_whole) {
    out_->U8(0);
    return true;
  }
  out_->U8(1);
  fsproto::Writer set;
  set.Str(path);
  set.U8(attributes);
  uint16_t set_code = 0;
  if (!Part(&Ops::SetAttributes, set.data(), &set_code, &reply)) return false;
  out_->U16(set_code);
  return true;
}

bool Ops::SetAttributes(uint16_t* code) {
  size_t vol;
  Place p;
  uint8_t attributes = 0;
  if (Stop stop = PathRequest(Need::kEntry, &vol, &p, code, [&] { attributes = in_->U8(); }))
    return *stop;
  if (p.root() || S_ISLNK(p.st.st_mode) || !Holds(vol, p, kRightModify))
    return Refuse(code, dos::kAccessDenied);
  const StoredRecord read = StoredRecordAt(p.parent.get(), p.name, p.st);
  EntryRecord r = read.record;
  // Only the low byte changes. The client's bits are masked to the four it may set, and the
  // directory bit is taken from the host, so no request can make a file look like a directory or
  // the reverse.
  r.attributes = (r.attributes & ~uint32_t{0xFF}) | (attributes & kDosStoredBits) |
                 (S_ISDIR(p.st.st_mode) ? dos::kAttrDirectory : 0);
  if (int e = StoreChangedRecordAt(p.parent.get(), p.name, read, r); e != 0) *code = FromErrno(e);
  return true;
}

bool Ops::Delete(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = PathRequest(Need::kEntry, &vol, &p, code)) return *stop;
  if (p.root() || S_ISDIR(p.st.st_mode) || !Holds(vol, p, kRightErase))
    return Refuse(code, dos::kAccessDenied);
  // A link has no read-only check: the delete concerns the link and not what it leads to.
  if (!S_ISLNK(p.st.st_mode) &&
      (RecordAt(p.parent.get(), p.name, p.st).attributes & dos::kAttrReadOnly))
    return Refuse(code, dos::kAccessDenied);
  const dos::DirStamp before = DirectoryStamp(p.parent.get());
  // EBUSY stands for a file that is still open, which DOS programs know as a sharing violation.
  if (int e = UnlinkUnlessOpen(p.parent.get(), p.name, p.st); e != 0)
    return Refuse(code, e == EBUSY ? uint16_t{dos::kSharingViolation} : FromErrno(e));
  NoteDirectoryChange(p.parent.get(), before, p.name, "");
  return true;
}

bool Ops::Rename(uint16_t* code) {
  size_t vol;
  Place p;
  std::string to;
  if (Stop stop = PathRequest(Need::kEntry, &vol, &p, code, [&] { to = in_->Str(); })) return *stop;
  size_t to_vol;
  std::vector<std::string> to_comps;
  if (!VolumePath(to, &to_vol, &to_comps)) return Refuse(code, dos::kPathNotFound);
  // A rename never copies data, so moving between volumes is refused and left to the client.
  if (to_vol != vol) return Refuse(code, dos::kNotSameDevice);
  Place q;
  if ((*code = Walk(Vol(vol), to_comps, &q)) != 0) return true;
  if (p.root() || q.root()) return Refuse(code, dos::kAccessDenied);
  // Modify on the entry; create where it goes when that is another directory.
  std::vector<std::string> from_dir = p.stored_names, to_dir = q.stored_names;
  if (!from_dir.empty()) from_dir.pop_back();
  // A missing target ends in its new name, which is dropped to get its directory. Moving A\X to
  // B\Y compares {A} with {B} and needs the create right on B; A\X to A\Y needs only modify.
  if (!q.exists && !to_dir.empty()) to_dir.pop_back();
  if (!Holds(vol, p, kRightModify) ||
      (!q.exists && to_dir != from_dir && (RightsOn(vol, to_dir) & kRightCreate) == 0))
    return Refuse(code, dos::kAccessDenied);
  std::string target = q.name;
  if (q.exists) {
    // Only a change of case of the same entry may "replace" itself.
    if (q.st.st_dev != p.st.st_dev || q.st.st_ino != p.st.st_ino)
      return Refuse(code, dos::kAccessDenied);
    // Changing "readme" to "README" finds the entry itself as the target. The name must then come
    // from the request, since the one found may have the old spelling.
    target = dos::HostNameOfDos(to_comps.back());
  }
  // Both stamps are taken before the rename, as it changes both directories.
  const dos::DirStamp from_before = DirectoryStamp(p.parent.get());
  const dos::DirStamp to_before = DirectoryStamp(q.parent.get());
  if (host::RenameAt(p.parent.get(), p.name.c_str(), q.parent.get(), target.c_str()) != 0)
    return Refuse(code, FromErrno(errno));
  // Within one directory a single note carries both names. Otherwise the old directory loses an
  // entry and the new one gains it.
  if (from_before.dev == to_before.dev && from_before.ino == to_before.ino) {
    NoteDirectoryChange(p.parent.get(), from_before, p.name, target);
  } else {
    NoteDirectoryChange(p.parent.get(), from_before, p.name, "");
    NoteDirectoryChange(q.parent.get(), to_before, "", target);
  }
  return true;
}

bool Ops::MakeDirectory(uint16_t* code) {
  size_t vol;
  Place p;
  // kPlace rather than kEntry, because the name should not exist yet; p.exists is tested here
  // instead.
  if (Stop stop = PathRequest(Need::kPlace, &vol, &p, code)) return *stop;
  if (p.root() || p.exists || !Holds(vol, p, kRightCreate)) return Refuse(code, dos::kAccessDenied);
  const dos::DirStamp before = DirectoryStamp(p.parent.get());
  if (host::MkdirAt(p.parent.get(), p.name.c_str(), 0777) != 0)
    return Refuse(code, FromErrno(errno));
  NoteDirectoryChange(p.parent.get(), before, "", p.name);
  struct stat dst;
  if (host::FstatAt(p.parent.get(), p.name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0) {
    EntryRecord r = DefaultEntryRecord(dst);
    r.owner_id = s_->user_id_;
    // A directory whose record cannot be stored is removed again, as with a new file in OpenPlace.
    if (int e = StoreRecordAt(p.parent.get(), p.name, r); e != 0) {
      host::UnlinkAt(p.parent.get(), p.name.c_str(), AT_REMOVEDIR);
      *code = FromErrno(e);
    }
  }
  return true;
}

bool Ops::RemoveDirectory(uint16_t* code) {
  size_t vol;
  Place p;
  // Asks for a place so that a missing directory is answered here, with the same code as a name
  // that is no directory.
  if (Stop stop = PathRequest(Need::kPlace, &vol, &p, code)) return *stop;
  if (p.root()) return Refuse(code, dos::kAccessDenied);
  if (!p.exists || !S_ISDIR(p.st.st_mode)) return Refuse(code, dos::kPathNotFound);
  if (!Holds(vol, p, kRightErase)) return Refuse(code, dos::kAccessDenied);
  const dos::DirStamp before = DirectoryStamp(p.parent.get());
  // The host refuses to remove a directory that is not empty, and that error goes to the client
  // through FromErrno.
  if (host::UnlinkAt(p.parent.get(), p.name.c_str(), AT_REMOVEDIR) != 0)
    return Refuse(code, FromErrno(errno));
  NoteDirectoryChange(p.parent.get(), before, p.name, "");
  return true;
}

// Returns one page of the directory, starting at the client's index. The whole listing is kept in
// the session between requests, so later pages need not read the directory and its records again.
bool Ops::List(uint16_t* code) {
  size_t vol;
  Place p;
  uint32_t index = 0;
  std::vector<std::string> comps;
  if (Stop stop = PathRequest(
          Need::kPlace, &vol, &p, code, [&] { index = in_->U32(); }, &comps))
    return *stop;
  Fd dfd(OpenDirectory(p));
  if (!dfd.valid()) return Refuse(code, dos::kPathNotFound);
  if (!Holds(vol, p, kRightFileScan)) return Refuse(code, dos::kAccessDenied);
  server::Session::Listing& l = s_->listing_;
  // Taken before the directory is read, so a change during the reading leaves an older stamp and
  // the next page reads afresh.
  const dos::DirStamp stamp = DirectoryStamp(dfd.get());
  // Index 0 starts a new listing even if an old one matches. After a change in the middle, the
  // index counts in the new list.
  if (index == 0 || l.volume != vol || l.components != comps || !(l.stamp == stamp)) {
    std::vector<Child> list;
    if (!ListDirectory(dfd.get(), &list)) return Refuse(code, dos::kPathNotFound);
    l.volume = vol;
    l.components = comps;
    l.stamp = stamp;
    l.entries.clear();
    l.entries.reserve(list.size());
    for (const Child& c : list) {
      fsproto::WireDirEntry e;
      e.name = c.dos;
      // A link is listed like a plain file, without reading a record through it.
      if (S_ISLNK(c.st.st_mode)) {
        e.attributes = dos::kAttrArchive;
      } else {
        e.attributes = static_cast<uint8_t>(RecordAt(dfd.get(), c.name, c.st).attributes);
      }
      e.size = S_ISDIR(c.st.st_mode) ? 0 : Saturate(c.st.st_size);
      PackDos(c.st.st_mtime, &e.date, &e.time);
      l.entries.push_back(std::move(e));
    }
  }
  // An index past the end gives an empty page with no more to come. If a page held 100, index 200
  // of 250 entries would give 50.
  const size_t first = std::min<size_t>(index, l.entries.size());
  const size_t n = std::min<size_t>(l.entries.size() - first, kListPageSize);
  out_->U16(static_cast<uint16_t>(n));
  for (size_t i = first; i < first + n; ++i) fsproto::EncodeDirEntry(l.entries[i], out_);
  const bool more = first + n < l.entries.size();
  out_->U8(more ? 1 : 0);
  if (!more) l = server::Session::Listing{};  // the listing is done with
  return true;
}

bool Ops::Resolve(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = PathRequest(Need::kEntry, &vol, &p, code)) return *stop;
  out_->Str(Vol(vol).name + ":" + p.stored);
  return true;
}

bool Ops::FreeSpace(uint16_t* code) {
  size_t vol;
  Place p;
  // A path that does not exist is accepted too. The space limits are then left out and the
  // volume's own figures are returned.
  if (Stop stop = PathRequest(Need::kPlace, &vol, &p, code)) return *stop;
  struct statvfs vfs;
  if (host::Fstatvfs(Vol(vol).root_fd.get(), &vfs) != 0) return Refuse(code, FromErrno(errno));
  // The drive's directory and those above it may leave less than the
  // volume has.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail counts blocks open to ordinary users, in units of f_frsize.
  uint64_t available = vfs.f_bavail;
  if (p.exists && S_ISDIR(p.st.st_mode)) {
    std::vector<std::string> dir;
    // Keeps the last name, unlike OpenPlace, because the directory asked about may carry a limit
    // itself.
    dir = p.stored_names;
    const uint64_t left = SpaceLeft(Vol(vol), LimitsAbove(vol, dir));
    // UINT64_MAX stands for no limit. The division rounds down: 10000 bytes left in units of 4096
    // give 2, so the client is not promised space that it cannot use.
    if (left != UINT64_MAX) available = std::min<uint64_t>(available, left / unit);
  }
  const dos::DiskFree df = dos::DiskFreeOfHost(unit, available, vfs.f_blocks);
  out_->U32(df.available_clusters);
  out_->U32(df.total_clusters);
  out_->U32(df.sectors_per_cluster);
  out_->U32(df.bytes_per_sector);
  return true;
}

}  // namespace server
