// The file-server operations: directory handles, entry scans and changes,
// file information, erasing files and deleting directories.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "server/host.h"
#include "server/ops.h"
#include "server/rights.h"
#include "server/space.h"

namespace server {

namespace {

// The bytes of the record attribute of the entry `name` in the open
// directory, into buf: their count, or -1 when it has none or it cannot be
// read (a link, an entry that cannot be opened).
ssize_t RecordBytesAt(int dir_fd, const std::string& name, const struct stat& st, char* buf,
                      size_t size) {
  // Only files and directories are looked at; for a link or a device the answer is -1 without
  // touching the host.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return -1;
  // Without a descriptor where the host can: every open and close takes the
  // lock of the process's descriptor table, which all the workers share.
  const ssize_t n = host::GetxattrAt(dir_fd, name.c_str(), kEntryXattr, buf, size);
  // Only ENOSYS leads on to the open below. Any other failure, such as a missing attribute, is
  // final and comes back as -1.
  if (n >= 0 || errno != ENOSYS) return n;
  // The name may lead elsewhere since `st` was taken: O_NOFOLLOW keeps a link from being followed
  // and O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
  Fd fd(host::OpenAt(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd.valid() ? host::Fgetxattr(fd.get(), kEntryXattr, buf, size) : -1;
}

// Opens the entry to store its record; -1 with errno (EPERM for a link or
// an entry that is no file or directory), *st its status.
int OpenForRecord(int dir_fd, const std::string& name, struct stat* st) {
  // An empty name stands for the directory `dir_fd` itself, so its own record can be stored
  // through the same path.
  Fd fd(host::OpenAt(dir_fd, name.empty() ? "." : name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // O_NOFOLLOW makes the open of a link fail with ELOOP; callers get the same EPERM as for the
    // other kinds of entry that take no record.
    if (errno == ELOOP) errno = EPERM;
    return -1;
  }
  if (host::Fstat(fd.get(), st) != 0) return -1;
  // The type is checked on the open descriptor, not on a status read earlier by name, so it is
  // that of the entry the record will be written to.
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    errno = EPERM;
    return -1;
  }
  // From here the caller owns the descriptor and must close it; both callers do so by putting it
  // in an Fd.
  return fd.Release();
}

}  // namespace

EntryRecord RecordAt(int dir_fd, const std::string& name, const struct stat& st) {
  EntryRecord r;
  RecordAt(dir_fd, name, st, &r, nullptr);
  return r;
}

// The count goes on to EntryRecordFromBytes even when it is -1, together with `st`, so an entry
// without a stored record still yields one. `trustees` may be null when the caller wants the
// record alone.
void RecordAt(int dir_fd, const std::string& name, const struct stat& st, EntryRecord* r,
              Trustees* trustees) {
  char buf[kEntryRecordRoom];
  *r = EntryRecordFromBytes(buf, RecordBytesAt(dir_fd, name, st, buf, sizeof buf), st, trustees);
}

// Reads the record for a later StoreChangedRecordAt. Beside the record it keeps the trustee
// assignments and the entry's device and inode, by which the store can tell whether the name still
// leads to the same entry.
StoredRecord StoredRecordAt(int dir_fd, const std::string& name, const struct stat& st) {
  StoredRecord out;
  char buf[kEntryRecordRoom];
  const ssize_t n = RecordBytesAt(dir_fd, name, st, buf, sizeof buf);
  EntryRecord decoded;
  // The decoded copy is thrown away; this only finds out whether a readable record is on disk. The
  // test n > 0 must come first, as -1 would turn into a huge length in the cast.
  out.stored = n > 0 && DecodeEntryRecord(std::string_view(buf, static_cast<size_t>(n)), &decoded);
  out.record = EntryRecordFromBytes(buf, n, st, &out.trustees);
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  return out;
}

// Returns 0 or an error number, as StoreChangedRecordAt does. It does not read the old record
// first and hands over no trustee assignments.
int StoreRecordAt(int dir_fd, const std::string& name, const EntryRecord& r) {
  struct stat st;
  Fd fd(OpenForRecord(dir_fd, name, &st));
  if (!fd.valid()) return errno;
  return WriteEntryRecord(fd.get(), r);
}

int StoreChangedRecordAt(int dir_fd, const std::string& name, const StoredRecord& read,
                         const EntryRecord& r) {
  // Nothing is written when the stored record already says the same. Without `stored` the write
  // goes ahead even if the records are equal, because `read.record` was then not decoded from the
  // disk.
  if (read.stored && read.record == r) return 0;
  struct stat st;
  Fd fd(OpenForRecord(dir_fd, name, &st));
  if (!fd.valid()) return errno;
  // The assignments go back as they were read with the record, unless the
  // name leads to another entry by now.
  if (st.st_dev == read.dev && st.st_ino == read.ino)
    return WriteRecordAndTrustees(fd.get(), r, read.trustees);
  // The name was given to another entry between the read and this open, so the assignments read
  // belong to the old one and must not be put on the new one.
  return WriteEntryRecord(fd.get(), r);
}

// Answers from the session's cache where it can. The reference points into that cache and ends
// when a later call clears it, so use it up or copy it before calling again.
const std::vector<SpaceLimit>& Ops::LimitsAbove(size_t volume,
                                                const std::vector<std::string>& dir) {
  constexpr size_t kMostKept = 16;
  server::Session::Limits& kept = s_->limits_;
  // Taken before the records are read: a record stored meanwhile makes the
  // next call read them again.
  const uint64_t generation = EntryRecordGeneration();
  // The whole cache goes at once, either because some record was stored since or because it is
  // full. With 16 directories kept, the next call clears them all, even when it asks for one of
  // the 16.
  if (kept.generation != generation || kept.by_dir.size() >= kMostKept) {
    kept.generation = generation;
    kept.by_dir.clear();
  }
  // One step looks the directory up and, if it is new, enters an empty list that the next line
  // fills. A directory with no limits above it is kept as an empty list too, so it is not read
  // again.
  auto [it, added] = kept.by_dir.try_emplace({volume, dir});
  if (added) it->second = LimitsOnPath(Vol(volume), dir);
  return it->second;
}

// The directory bit chooses one kind or the other, while hidden and system only let more entries
// in. A search with just the hidden bit finds plain and hidden files, but no directory; a file
// that is both hidden and system needs both bits.
bool FitsSearch(uint32_t attributes, bool directory, uint16_t search) {
  if ((search & fsproto::kEntryDirectory) != 0) {
    if (!directory) return false;
  } else if (directory) {
    return false;
  }
  if ((attributes & fsproto::kEntryHidden) && !(search & fsproto::kEntryHidden)) return false;
  if ((attributes & fsproto::kEntrySystem) && !(search & fsproto::kEntrySystem)) return false;
  return true;
}

// Takes a full path such as "sys:\PUBLIC": the part before the first colon is put in upper case
// and must equal a volume's name, here "SYS", and the rest is split into components. False for no
// colon, an unknown volume or a rest that does not split.
bool Ops::VolumePath(const std::string& path, size_t* volume,
                     std::vector<std::string>* components) const {
  size_t colon = path.find(':');
  if (colon == std::string::npos) return false;
  std::string name = UpperCase(path.substr(0, colon));
  const auto& vols = s_->state_->volumes;
  for (size_t i = 0; i < vols.size(); ++i) {
    if (vols[i].name == name) {
      *volume = i;
      return SplitVolumePath(std::string_view(path).substr(colon + 1), components);
    }
  }
  return false;
}

uint16_t Ops::HandlePath(uint16_t handle, const std::string& path, size_t* volume,
                         std::vector<std::string>* components) const {
  // A path that names its volume stands on its own: the handle is not looked at, so even an
  // unknown one does no harm here.
  if (path.find(':') != std::string::npos) {
    return VolumePath(path, volume, components) ? uint16_t{fsproto::kFsOk}
                                                : uint16_t{fsproto::kFsInvalidPath};
  }
  // Handle 0 is never given out by AllocateDirHandle; it means "no handle", which is no use for a
  // path without a volume.
  if (handle == 0) return fsproto::kFsInvalidPath;
  auto it = s_->handles_.find(handle);
  if (it == s_->handles_.end()) return fsproto::kFsInvalidDirHandle;
  std::string joined;
  // Puts the handle's directory before the path: components A and B with the path "C" give
  // "\A\B\C". The joined text is split as a whole, so relative paths go through the same rules as
  // full ones.
  for (const std::string& c : it->second.components) joined += "\\" + c;
  // A path that starts at "\" is taken from the volume's root.
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) joined.clear();
  joined += "\\" + path;
  *volume = it->second.volume;
  return SplitVolumePath(joined, components) ? uint16_t{fsproto::kFsOk}
                                             : uint16_t{fsproto::kFsInvalidPath};
}

// Returns 0 or an error number, EBUSY while any connection, this one or the TSA included, holds
// the file open. `st` must be the status of `name`, since it picks both the lock and the opens
// that are checked.
int Ops::UnlinkUnlessOpen(int dir_fd, const std::string& name, const struct stat& st) {
  SharedState& shared = *s_->state_;
  // Held until the function returns, so no open can enter the table between the check and the
  // unlink. The order is inode lock first, then `mu`; taking them the other way round elsewhere
  // could deadlock.
  std::lock_guard<std::mutex> held(shared.InodeLock(st.st_dev, st.st_ino));
  if (!S_ISLNK(st.st_mode)) {
    // `mu` is let go at the end of this block, before the unlink, so that other connections do not
    // wait for the disk.
    std::lock_guard<std::mutex> lock(shared.mu);
    if (shared.files.AnyOf(st.st_dev, st.st_ino, [](const OpenFile&) { return true; }))
      return EBUSY;
  }
  return host::UnlinkAt(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

// Resolves handle and path to a volume and a Place. Only Need::kDirectory is checked here; for
// other needs a missing entry still gives kFsOk, and the caller has to look at `p->exists`.
uint16_t Ops::HandlePlace(uint16_t handle, const std::string& path, Need need, size_t* volume,
                          Place* p) {
  std::vector<std::string> comps;
  if (uint16_t code = HandlePath(handle, path, volume, &comps); code != 0) return code;
  if (Walk(Vol(*volume), comps, p) != dos::kOk) return fsproto::kFsInvalidPath;
  if (need == Need::kDirectory && (!p->exists || !S_ISDIR(p->st.st_mode)))
    return fsproto::kFsInvalidPath;
  return fsproto::kFsOk;
}

// A handle holds names, not a descriptor, so the directory is walked to anew on each use. If it
// was removed or renamed meanwhile the answer is kFsInvalidPath, while kFsInvalidDirHandle means
// the number itself is unknown.
uint16_t Ops::HandleDirectory(uint16_t handle, Place* dir) {
  auto it = s_->handles_.find(handle);
  if (it == s_->handles_.end()) return fsproto::kFsInvalidDirHandle;
  if (Walk(Vol(it->second.volume), it->second.components, dir) != dos::kOk || !dir->exists ||
      !S_ISDIR(dir->st.st_mode)) {
    return fsproto::kFsInvalidPath;
  }
  return fsproto::kFsOk;
}

// Common start of both scans. A null `names` continues a scan: the directory is opened for the
// status calls, but not listed again. On kFsOk `*dfd` is valid and the handle is known to exist.
uint16_t Ops::ScanDirectory(uint16_t handle, std::vector<std::string>* names, Fd* dfd) {
  Place dir;
  if (uint16_t code = HandleDirectory(handle, &dir); code != 0) return code;
  *dfd = Fd(OpenDirectory(dir));
  if (!dfd->valid()) return fsproto::kFsInvalidPath;
  if (names == nullptr) return 0;
  return ListDosNames(dfd->get(), names) ? 0 : fsproto::kFsInvalidPath;
}

void Ops::FillEntry(int dir_fd, const Child& c, uint32_t sequence, fsproto::EntryInfo* e) {
  EntryRecord r = RecordAt(dir_fd, c.name, c.st);
  bool directory = S_ISDIR(c.st.st_mode);
  fsproto::EntryInfo d;
  d.scan_sequence = sequence;
  d.attributes = r.attributes;
  // The length is sent beside the name, so the copy needs no terminator; it is cut to
  // kEntryNameMax to stay inside the field.
  d.name_length = static_cast<uint8_t>(std::min(c.dos.size(), fsproto::kEntryNameMax));
  std::memcpy(d.name, c.dos.data(), d.name_length);
  d.creation_date_time = r.creation;
  d.inherited_rights_mask = r.rights_mask;
  d.maximum_space = directory ? r.maximum_space : 0;
  d.owner_id = r.owner_id;
  d.modify_date_time = PackDateTime(c.st.st_mtime);
  d.archive_date_time = r.archive;
  d.archiver_id = r.archiver_id;
  // A packed date and time has the date in its upper 16 bits, which is all this field takes.
  d.last_access_date = static_cast<uint16_t>(PackDateTime(c.st.st_atime) >> 16);
  // The field has 32 bits, so a larger file reports the greatest value instead of a wrapped one: 5
  // GiB gives 0xFFFFFFFF, not 0x40000000.
  d.data_size =
      directory ? 0
                : (c.st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(c.st.st_size));
  d.trustee_rights = 0x01FF;
  *e = d;
}

namespace {

void FillFileInfo(const Child& c, const EntryRecord& r, fsproto::FileInfo* f) {
  fsproto::FileInfo d;
  std::memcpy(d.name, c.dos.data(), std::min(c.dos.size(), fsproto::kFileNameMax));
  // The low 16 bits of the record's attributes go out as two bytes: 0x0120 becomes 0x20 here and
  // 0x01 in the extended byte. The upper 16 bits have no place in this form, and SetFileInfo
  // leaves them as stored.
  d.attributes = static_cast<uint8_t>(r.attributes);
  d.extended_attributes = static_cast<uint8_t>(r.attributes >> 8);
  d.size = c.st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(c.st.st_size);
  d.creation_date = static_cast<uint16_t>(r.creation >> 16);
  d.last_access_date = static_cast<uint16_t>(PackDateTime(c.st.st_atime) >> 16);
  d.last_update_date_time = PackDateTime(c.st.st_mtime);
  d.owner_id = r.owner_id;
  d.last_archive_date_time = r.archive;
  *f = d;
}

}  // namespace

bool Ops::AllocateDirHandle(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = HandleRequest(Need::kDirectory, &vol, &p, code)) return *stop;
  // The configured limit can only lower the built-in one. Since at most 255 handles are held, the
  // search below always finds a free number.
  if (s_->handles_.size() >= std::min(kMaxDirHandles, s_->state_->config.max_dir_handles))
    return Refuse(code, fsproto::kFsNoMoreDirHandles);
  // The lowest free number is taken, so with 1 and 3 in use the new handle is 2. A released number
  // comes back with empty scans.
  uint16_t h = 1;
  while (s_->handles_.count(h)) ++h;
  server::Session::DirHandle dh;
  dh.volume = vol;
  // Keep the names as stored, so the handle names the same directory.
  dh.components = p.stored_names;
  s_->handles_[h] = std::move(dh);
  out_->U16(h);
  return true;
}

bool Ops::ReleaseDirHandle(uint16_t* code) {
  uint16_t h = in_->U16();
  if (!in_->Done()) return false;
  *code = s_->handles_.erase(h) ? uint16_t{fsproto::kFsOk} : uint16_t{fsproto::kFsInvalidDirHandle};
  return true;
}

// Returns one entry per request. The names are listed once, at the start of a scan, and kept with
// the handle, so positions stay the same while entries come and go in the directory.
bool Ops::ScanEntry(uint16_t* code) {
  uint16_t h = in_->U16();
  uint16_t search = in_->U16();
  uint32_t sequence = in_->U32();
  std::string pattern = in_->Str();
  if (!in_->Done()) return false;
  const bool start = sequence == 0xFFFFFFFFu || sequence == 0;
  Fd dfd;
  std::vector<std::string> names;
  if ((*code = ScanDirectory(h, start ? &names : nullptr, &dfd)) != 0) return true;
  auto& dh = s_->handles_[h];  // a valid handle: ScanDirectory found it
  // Checked on each request, not just at the start, and before the new names replace those of the
  // last scan.
  if ((RightsOn(dh.volume, dh.components) & kRightFileScan) == 0)
    return Refuse(code, fsproto::kFsAccessDenied);
  if (start) dh.entry_scan = std::move(names);
  // The sequence sent with an entry is its index plus one, which is also the index to go on from:
  // the entry at index 4 carries 5, and a request with 5 starts at index 5. A sequence past the
  // end finds nothing and gets kFsNoMoreEntries.
  for (size_t i = start ? 0 : sequence; i < dh.entry_scan.size(); ++i) {
    Child c;
    c.dos = dh.entry_scan[i];
    c.name = dos::HostNameOfDos(c.dos);
    if (c.dos.size() > fsproto::kEntryNameMax) continue;
    if (!MatchPattern(pattern.empty() ? "*" : pattern, c.dos)) continue;
    // An entry deleted since the scan began is passed over, not reported as an error.
    if (host::FstatAt(dfd.get(), c.name.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    fsproto::EntryInfo e;
    FillEntry(dfd.get(), c, static_cast<uint32_t>(i + 1), &e);
    if (!FitsSearch(e.attributes, S_ISDIR(c.st.st_mode), search)) continue;
    fsproto::EncodeEntry(e, out_);
    return true;
  }
  *code = fsproto::kFsNoMoreEntries;
  return true;
}

bool Ops::SetEntryInfo(uint16_t* code) {
  uint16_t h = in_->U16();
  uint8_t search = in_->U8();
  uint32_t sequence = in_->U32();
  uint32_t mask = in_->U32();
  fsproto::EntryInfo info;
  if (!fsproto::DecodeEntry(in_, &info) || !in_->Done()) return false;
  Place dir;
  if ((*code = HandleDirectory(h, &dir)) != 0) return true;
  auto& dh = s_->handles_[h];
  // The sequence is one that ScanEntry returned on this handle, so it counts from 1 into the names
  // of its last scan. Without a scan the list is empty and each value is refused.
  if (sequence == 0 || sequence > dh.entry_scan.size())
    return Refuse(code, fsproto::kFsNoMoreEntries);
  Fd dfd(OpenDirectory(dir));
  const std::string name = dos::HostNameOfDos(dh.entry_scan[sequence - 1]);
  struct stat st;
  if (!dfd.valid() || host::FstatAt(dfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Refuse(code, fsproto::kFsNoMoreEntries);
  bool directory = S_ISDIR(st.st_mode);
  const StoredRecord read = StoredRecordAt(dfd.get(), name, st);
  EntryRecord r = read.record;
  if (!FitsSearch(r.attributes, directory, search)) return Refuse(code, fsproto::kFsNoMoreEntries);
  {
    // Attributes and dates need modify, the rights mask access control, a
    // space limit the supervisory right.
    std::vector<std::string> entry = dh.components;
    entry.push_back(name);
    const uint16_t needed = static_cast<uint16_t>(
        ((mask & (fsproto::kChangeAttributes | fsproto::kChangeCreationDate |
                  fsproto::kChangeCreationTime))
             ? kRightModify
             : 0) |
        ((mask & fsproto::kChangeInheritedRights) ? kRightAccessControl : 0) |
        ((mask & fsproto::kChangeMaximumSpace) && directory ? kRightSupervisor : 0));
    // All the needed bits must be held: a change of both attributes and rights mask takes modify
    // and access control together. A space limit asked for on a file needs no right, as it is not
    // applied below.
    if ((RightsOn(dh.volume, entry) & needed) != needed)
      return Refuse(code, fsproto::kFsAccessDenied);
  }
  if (mask & fsproto::kChangeAttributes) {
    // The directory bit follows what the entry is on disk, whatever the client sent, so a file
    // cannot be marked as a directory or the reverse.
    r.attributes = directory ? (info.attributes | fsproto::kEntryDirectory)
                             : (info.attributes & ~uint32_t{fsproto::kEntryDirectory});
  }
  if (mask & fsproto::kChangeCreationDate)
    r.creation = (r.creation & 0xFFFFu) | (info.creation_date_time & 0xFFFF0000u);
  // Date and time are the upper and lower halves of one value and change separately: 0x11112222
  // stored and 0x33334444 sent give 0x11114444 when only the time is asked for.
  if (mask & fsproto::kChangeCreationTime)
    r.creation = (r.creation & 0xFFFF0000u) | (info.creation_date_time & 0xFFFFu);
  if (mask & fsproto::kChangeInheritedRights) r.rights_mask = info.inherited_rights_mask;
  if ((mask & fsproto::kChangeMaximumSpace) && directory) r.maximum_space = info.maximum_space;
  if (StoreChangedRecordAt(dfd.get(), name, read, r) != 0) *code = fsproto::kFsAccessDenied;
  return true;
}

// Works like ScanEntry, but for files only and with names of its own in `file_scan`, so both scans
// can run on one handle without disturbing each other.
bool Ops::ScanFileInfo(uint16_t* code) {
  uint16_t h = in_->U16();
  std::string pattern = in_->Str();
  uint8_t search = in_->U8();
  uint16_t sequence = in_->U16();
  if (!in_->Done()) return false;
  const bool start = sequence == 0xFFFF || sequence == 0;
  Fd dfd;
  std::vector<std::string> names;
  if ((*code = ScanDirectory(h, start ? &names : nullptr, &dfd)) != 0) return true;
  auto& dh = s_->handles_[h];  // a valid handle: ScanDirectory found it
  if ((RightsOn(dh.volume, dh.components) & kRightFileScan) == 0)
    return Refuse(code, fsproto::kFsAccessDenied);
  if (start) dh.file_scan = std::move(names);
  // Sequences have 16 bits here and 0xFFFF means "start". With this limit the last index is 0xFFFD
  // and the greatest sequence sent 0xFFFE, so going on from it ends the scan instead of starting
  // over.
  size_t limit = std::min<size_t>(dh.file_scan.size(), 0xFFFE);
  for (size_t i = start ? 0 : sequence; i < limit; ++i) {
    Child c;
    c.dos = dh.file_scan[i];
    c.name = dos::HostNameOfDos(c.dos);
    if (c.dos.size() > fsproto::kEntryNameMax) continue;
    if (!MatchPattern(pattern.empty() ? "*" : pattern, c.dos)) continue;
    if (host::FstatAt(dfd.get(), c.name.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Directories are dropped before the record is read, which saves a disk access for each.
    if (S_ISDIR(c.st.st_mode)) continue;
    EntryRecord r = RecordAt(dfd.get(), c.name, c.st);
    if (!FitsSearch(r.attributes, false, search)) continue;
    fsproto::FileInfo f;
    FillFileInfo(c, r, &f);
    out_->U16(static_cast<uint16_t>(i + 1));
    fsproto::EncodeFileInfo(f, out_);
    return true;
  }
  *code = fsproto::kFsNoMoreEntries;
  return true;
}

bool Ops::SetFileInfo(uint16_t* code) {
  size_t vol;
  Place p;
  uint8_t search = 0;
  fsproto::FileInfo info;
  // The callback decodes the fields that are particular to this request, in wire order: first
  // `search`, then the file information.
  if (Stop stop = HandleRequest(Need::kPlace, &vol, &p, code, [&] {
        search = in_->U8();
        return fsproto::DecodeFileInfo(in_, &info);
      }))
    return *stop;
  if (!p.exists || p.root() || S_ISDIR(p.st.st_mode))
    return Refuse(code, fsproto::kFsNoMoreEntries);
  const StoredRecord read = StoredRecordAt(p.parent.get(), p.name, p.st);
  EntryRecord r = read.record;
  if (!FitsSearch(r.attributes, false, search)) return Refuse(code, fsproto::kFsNoMoreEntries);
  if (!Holds(vol, p, kRightModify)) return Refuse(code, fsproto::kFsAccessDenied);
  // Only the attributes are taken from `info`; its size, dates and owner are ignored. With
  // 0x00010020 stored, an extended byte 0x01 and attributes 0x02 the result is 0x00010102.
  r.attributes = (r.attributes & 0xFFFF0000u) | uint32_t{info.extended_attributes} << 8 |
                 (info.attributes & ~uint32_t{fsproto::kEntryDirectory});
  if (StoreChangedRecordAt(p.parent.get(), p.name, read, r) != 0) *code = fsproto::kFsAccessDenied;
  return true;
}

bool Ops::EraseFiles(uint16_t* code) {
  uint16_t h = in_->U16();
  std::string pattern = in_->Str();
  uint8_t search = in_->U8();
  if (!in_->Done()) return false;
  Place dir;
  if ((*code = HandleDirectory(h, &dir)) != 0) return true;
  Fd dfd(OpenDirectory(dir));
  std::vector<Child> list;
  // The directory is read in full before the first unlink, so erasing does not disturb the
  // listing.
  if (!dfd.valid() || !ListDirectory(dfd.get(), &list))
    return Refuse(code, fsproto::kFsInvalidPath);
  const auto& dh = s_->handles_[h];  // a valid handle: HandleDirectory found it
  int erased = 0, refused = 0;
  for (const Child& c : list) {
    if (S_ISDIR(c.st.st_mode) || !MatchPattern(pattern.empty() ? "*" : pattern, c.dos)) continue;
    EntryRecord r = RecordAt(dfd.get(), c.name, c.st);
    // Files left out by the pattern or the search count neither as erased nor as refused; if none
    // remain the reply is kFsNoMoreEntries.
    if (!FitsSearch(r.attributes, false, search)) continue;
    // Read-only files, files that are open and files without the erase
    // right stay.
    std::vector<std::string> entry = dh.components;
    entry.push_back(c.name);
    if ((r.attributes & fsproto::kEntryReadOnly) ||
        (RightsOn(dh.volume, entry) & kRightErase) == 0 ||
        UnlinkUnlessOpen(dfd.get(), c.name, c.st) != 0) {
      // One refusal decides the reply, but undoes nothing: with three files erased and one open,
      // the client gets kFsAccessDenied and the three are gone.
      ++refused;
    } else {
      ++erased;
    }
  }
  *code = refused  ? uint16_t{fsproto::kFsAccessDenied}
          : erased ? uint16_t{fsproto::kFsOk}
                   : uint16_t{fsproto::kFsNoMoreEntries};
  return true;
}

bool Ops::DeleteDirectory(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = HandleRequest(Need::kDirectory, &vol, &p, code)) return *stop;
  if (p.root()) return Refuse(code, fsproto::kFsInvalidPath);
  if (!Holds(vol, p, kRightErase)) return Refuse(code, fsproto::kFsAccessDenied);
  // Whether the directory is empty is left to the host, which checks and removes in one step; a
  // check of our own could be overtaken by a new entry. POSIX allows either ENOTEMPTY or EEXIST
  // for a directory that is not empty.
  if (host::UnlinkAt(p.parent.get(), p.name.c_str(), AT_REMOVEDIR) != 0) {
    *code = (errno == ENOTEMPTY || errno == EEXIST) ? uint16_t{fsproto::kFsDirectoryNotEmpty}
                                                    : uint16_t{fsproto::kFsAccessDenied};
  }
  return true;
}

bool Ops::EraseFileName(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = HandleRequest(Need::kEntry, &vol, &p, code)) return *stop;
  if (!p.exists || p.root() || S_ISDIR(p.st.st_mode)) return Refuse(code, fsproto::kFsInvalidPath);
  if (!Holds(vol, p, kRightErase | kRightModify)) return Refuse(code, fsproto::kFsAccessDenied);
  // The name goes; the inode, with the record on it, is not touched.
  const dos::DirStamp before = DirectoryStamp(p.parent.get());
  if (UnlinkUnlessOpen(p.parent.get(), p.name, p.st) != 0)
    return Refuse(code, fsproto::kFsAccessDenied);
  // Reached only once the name is gone. The stamp has to be read before the unlink, because the
  // unlink itself changes the directory.
  NoteDirectoryChange(p.parent.get(), before, p.name, "");
  return true;
}

bool Ops::ScanUnnamed(uint16_t* code) {
  size_t vol;
  Place p;
  if (Stop stop = HandleRequest(Need::kDirectory, &vol, &p, code)) return *stop;
  std::vector<Child> list;
  std::vector<std::string> unnamed;
  Fd dfd(OpenDirectory(p));
  if (!dfd.valid() || !ListDirectory(dfd.get(), &list, &unnamed))
    return Refuse(code, fsproto::kFsInvalidPath);
  // The count goes out before the names, so it must be the capped one, or the client would read
  // past the last string. Names beyond the cap are left out.
  const size_t n = std::min<size_t>(unnamed.size(), fsproto::kMaxUnnamedNames);
  out_->U16(static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) out_->Str(unnamed[i]);
  return true;
}

}  // namespace server
