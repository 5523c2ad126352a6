/*
 * Serves one session's backups and restores, in which a file or directory travels as one run of
 * bytes. For a backup, ScanBegin lists a subtree, ScanNext steps through it, OpenForBackup opens
 * the current item and Read hands out its head, data and tail. For a restore, OpenForRestore sets
 * up a sink, Write feeds the parser that drives it, and Close tells whether the data set was
 * complete. Scans and open data sets are kept by number until they end, are closed or CloseAll
 * drops them. What the session may see, read or write follows from the user given to SetUser.
 */
#include "server/tsa.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "server/host.h"
#include "server/rights.h"
#include "server/volume.h"

namespace tsa {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// ENOTDIR counts as a missing path too, so ScanNext also passes over an entry whose parent has
// since been replaced by a file.
int32_t FromErrno(int e) {
  switch (e) {
    case 0:
      return 0;
    case ENOENT:
    case ENOTDIR:
      return kTsaPathNotFound;
    case EINVAL:
    case ENAMETOOLONG:
      return kTsaInvalidName;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
      return kTsaAccessDenied;
    default:
      return kTsaIoError;
  }
}

DataSetMetadata MetadataOf(const VolumeEntry& e) {
  DataSetMetadata m;
  m.directory = e.directory;
  m.record = e.record;
  m.trustees = e.trustees;
  if (!e.directory) m.record.maximum_space = 0;
  m.modify = e.directory ? 0 : server::PackDateTime(e.modify);
  // The size is cut to 32 bits here; OpenForBackup refuses a larger file before it builds the
  // metadata.
  m.stream_size = static_cast<uint32_t>(e.directory ? 0 : e.size);
  return m;
}

// Whether two lists hold the same assignments, in any order.
bool SameTrustees(server::Trustees a, server::Trustees b) {
  const auto by_id = [](const server::Trustee& x, const server::Trustee& y) {
    return x.object_id < y.object_id;
  };
  // The lists came by value, so sorting them leaves the caller's order alone.
  std::sort(a.begin(), a.end(), by_id);
  std::sort(b.begin(), b.end(), by_id);
  return a == b;
}

// Writes a restored data set to its volume, as the session's user.
class RestoreSink : public DataSetSink {
 public:
  using RightsFunction = std::function<uint16_t(TsaVolume*, const Path&)>;
  RestoreSink(VolumeTable* volumes, OpenFiles* files, RightsFunction rights)
      : volumes_(volumes), files_(files), rights_(std::move(rights)) {}
  // This matters for a restore dropped midway: it closes the file and gives up its place in the
  // open files table. After a completed End both are already done and nothing happens here.
  ~RestoreSink() override {
    if (fd_ >= 0) close(fd_);
    Release();
  }
  // The target, when the open named one.
  TsaVolume* volume = nullptr;
  Path path;
  // When set, volume and path were filled in before Begin, and the name carried by the data set is
  // ignored.
  bool named = false;
  // The reason behind a false from Begin, Data or End; TsaSession::Write reads it when the parser
  // reports a refusal.
  int32_t failure = 0;

  bool Begin(const std::string& name, const DataSetMetadata& m) override {
    if (!named) {
      // Under the name the data set carries.
      NameComponents c = ParseDataSetName(name);
      if (c.texts.empty()) return Refuse(kTsaInvalidName);
      volume = volumes_->Find(server::UpperAscii(c.texts[0]));
      if (!volume) return Refuse(kTsaPathNotFound);
      // The first component names the volume and the rest is the path, so "SYS:\A\B" gives SYS and
      // {A, B}.
      path.assign(c.texts.begin() + 1, c.texts.end());
    }
    // An empty path is the root of the volume, which can only be restored as a directory.
    if (!m.directory && path.empty()) return Refuse(kTsaAccessDenied);
    VolumeEntry existing;
    const bool exists = volume->Stat(path, &existing, nullptr) == 0;
    if (!Permitted(m, exists, existing)) return Refuse(kTsaAccessDenied);
    // A directory has no stream, so it needs neither a descriptor nor a place in the open files
    // table; End stores its metadata.
    if (m.directory) return Check(volume->MakeDirectory(path));
    // An existing file is entered in the table first, so a sharing conflict ends the restore
    // before CreateFile is called on it. A new file has no device and inode numbers yet and is
    // entered after its creation.
    if (exists && !existing.directory && !Hold(existing.dev, existing.ino)) return false;
    if (!Check(volume->CreateFile(path, &fd_))) return false;
    if (!held_) {
      // A file made now: held from here on.
      struct stat st;
      if (server::host::Fstat(fd_, &st) != 0) return Refuse(kTsaIoError);
      if (!Hold(st.st_dev, st.st_ino)) return false;
    }
    return true;
  }
  bool Data(const uint8_t* p, size_t n) override {
    while (n > 0) {
      // A write may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
      // other 6.
      ssize_t w = server::host::Write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Refuse(kTsaIoError);
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool End(const DataSetMetadata& m) override {
    if (fd_ >= 0) {
      int rc = close(fd_);
      // Cleared before the result is looked at, so the destructor cannot close the same number a
      // second time.
      fd_ = -1;
      if (rc != 0) return Refuse(kTsaIoError);
    }
    int64_t modify = m.directory ? 0 : server::UnpackDateTime(m.modify);
    // The metadata follow the last write, which would otherwise move the modify time again. The
    // file stays in the open files table until they are stored.
    const bool stored = Check(volume->SetMetadata(path, m.record, m.trustees, modify));
    Release();
    return stored;
  }

 private:
  // The rights the restore of `m` needs: create for a new entry; write
  // (files) and modify for an existing one; access control to change the
  // trustee assignments or the inherited rights mask; supervisory to change
  // a directory's space limit.
  bool Permitted(const DataSetMetadata& m, bool exists, const VolumeEntry& existing) {
    const uint16_t rights = rights_(volume, path);
    uint16_t needed = exists ? server::kRightModify : server::kRightCreate;
    if (exists && !existing.directory) needed |= server::kRightWrite;
    // A new entry is compared with the defaults: the default mask, no trustees and no space limit.
    // So a plain new file needs only the create right, while replacing a file and changing its
    // trustees needs modify, write and access control.
    const uint16_t mask = exists ? existing.record.rights_mask : server::kDefaultRightsMask;
    const server::Trustees none;
    if (m.record.rights_mask != mask || !SameTrustees(m.trustees, exists ? existing.trustees : none))
      needed |= server::kRightAccessControl;
    const uint32_t limit = exists ? existing.record.maximum_space : 0;
    if (m.directory && m.record.maximum_space != limit) needed |= server::kRightSupervisor;
    // All the needed bits must be present; holding some of them is not enough.
    return (rights & needed) == needed;
  }
  // Enters the file into the open files table; false (refused) when
  // another open's sharing mode keeps the TSA out.
  bool Hold(dev_t dev, ino_t ino) {
    // Without a table held_ stays false, so Begin calls Hold again after creating the file, which
    // has no effect.
    if (!files_) return true;
    if (files_->Enter(dev, ino, kRestoreOpenMode, false, &token_) != 0)
      return Refuse(kTsaFileInUse);
    held_ = true;
    return true;
  }
  void Release() {
    // The flag makes a second call harmless, as when the destructor runs after End.
    if (held_) files_->Leave(token_);
    held_ = false;
  }
  bool Check(int e) { return e == 0 ? true : Refuse(FromErrno(e)); }
  bool Refuse(int32_t code) {
    failure = code;
    return false;
  }
  VolumeTable* volumes_;
  OpenFiles* files_;
  RightsFunction rights_;
  int fd_ = -1;
  bool held_ = false;
  uint32_t token_ = 0;
};

}  // namespace

std::string TsaCodeText(int32_t code) {
  switch (code) {
    case kTsaNoMoreData:
      return "There is no more data in the data set.";
    case kTsaNoMoreDataSets:
      return "There are no more data sets in the scan.";
    case kTsaRedirect:
      return "The log-in must be made at another address.";
    case kTsaWriteSkip:
    case kTsaWriteSkipAlso:
      return "The TSA passed over the rest of the data set.";
    case kTsaWriteSkipParent:
      return "The TSA passed over the data set and the data sets below it.";
    case kTsaInvalidHandle:
      return "The data set handle is not valid.";
    case kTsaInvalidSequence:
      return "The scan sequence is not valid.";
    case kTsaInvalidName:
      return "The data set name is not valid.";
    case kTsaPathNotFound:
      return "The path does not exist on the target.";
    case kTsaLogInRefused:
      return "The user name or password is not valid.";
    case kTsaNameSpaceUnsupported:
      return "The name space type is not supported.";
    case kTsaIoError:
      return "The target could not read or write the data set.";
    case kTsaFormatError:
      return "The data set is not in a format the TSA can restore.";
    case kTsaTooLarge:
      return "The file or name is too large for a data set.";
    case kTsaNoRedirect:
      return "There is no address to redirect the log-in to.";
    case kTsaTooManyOpen:
      return "Too many data sets are open on the connection.";
    case kTsaAccessDenied:
      return "The target refused access to the entry.";
    case kTsaUnknownTarget:
      return "The named target is not served here.";
    case kTsaFileInUse:
      return "The file is open elsewhere in a mode that keeps the TSA out.";
    default:
      return "";
  }
}

// Splits at backslash, slash and colon; a run of separators yields no empty component. "SYS:A\B"
// gives the texts SYS, A and B, starts 0, 4 and 6, and separators 3, 5 and 0. The 0 means that no
// separator follows, and it cannot be a real position because a component comes before its
// separator.
NameComponents ParseDataSetName(std::string_view name) {
  NameComponents out;
  size_t i = 0;
  // Positions are stored in 16 bits, so anything past the first 65535 characters is ignored.
  const size_t n = name.size() > 0xFFFF ? 0xFFFF : name.size();
  while (i < n) {
    while (i < n && IsSeparator(name[i])) ++i;
    if (i >= n) break;
    size_t start = i;
    while (i < n && !IsSeparator(name[i])) ++i;
    out.starts.push_back(static_cast<uint16_t>(start));
    out.texts.emplace_back(name.substr(start, i - start));
    out.separators.push_back(static_cast<uint16_t>(i < n ? i : 0));
  }
  return out;
}

int32_t NameSpaceSeparators(uint32_t name_space, std::string* first, std::string* second,
                            uint16_t* reverse) {
  // The outputs are left untouched when the name space is refused.
  if (name_space != kNameSpaceDos) return kTsaNameSpaceUnsupported;
  *first = ":";
  *second = "\\";
  *reverse = 0;
  return 0;
}

// A scan holds its full list of items from the start; index is the item last returned or tried,
// and the one OpenForBackup opens.
struct TsaSession::Scan {
  TsaVolume* volume = nullptr;
  std::vector<ScanItem> items;
  size_t index = 0;
  // The item last described, as the description found it (a file opened),
  // for its open for backup.
  bool described = false;
  size_t described_index = 0;
  VolumeEntry described_entry;
  server::Fd described_file;
};

// One open handle, in either direction: `restore` tells which half of the fields is in use.
struct TsaSession::DataSet {
  bool restore = false;
  // Backup: the head, the data stream from fd (held in the open files
  // table under `token`), the tail.
  std::string head, tail;
  int fd = -1;
  OpenFiles* files = nullptr;
  uint32_t token = 0;
  uint64_t stream_size = 0;
  // Counts through head, stream and tail as if they were one piece.
  uint64_t position = 0;
  // Restore.
  std::unique_ptr<RestoreSink> sink;
  SidfParser parser;
  int32_t failure = 0;

  // Erasing a data set from the map is enough to free what it holds. `files` is set only once the
  // table has accepted the file, so a refused open leaves nothing to undo there.
  ~DataSet() {
    if (fd >= 0) close(fd);
    if (files) files->Leave(token);
  }
};

TsaSession::TsaSession(VolumeTable* volumes, OpenFiles* files)
    : volumes_(volumes), files_(files) {}
TsaSession::~TsaSession() { CloseAll(); }

void TsaSession::CloseAll() {
  scans_.clear();
  data_sets_.clear();
}

void TsaSession::SetUser(uint32_t user_id, bool supervisor) {
  user_id_ = user_id;
  supervisor_ = supervisor;
}

// The supervisor flag is tested first, so it counts even with user id 0; otherwise id 0 has no
// rights at all.
uint16_t TsaSession::RightsOn(TsaVolume* volume, const Path& path) const {
  if (supervisor_) return server::kAllRights;
  if (user_id_ == 0) return 0;
  return volume->Rights(path, user_id_);
}

// The volume root is visible to everyone. Other entries need some right of their own, or file scan
// on the directory that holds them.
bool TsaSession::Sees(TsaVolume* volume, const Path& path) const {
  if (path.empty() || RightsOn(volume, path) != 0) return true;
  const Path dir(path.begin(), path.end() - 1);
  return (RightsOn(volume, dir) & server::kRightFileScan) != 0;
}

// Needs a volume name before the first colon; "SYS:" alone gives an empty path, the root.
int32_t TsaSession::Resolve(std::string_view name, TsaVolume** volume, Path* path) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0) return kTsaInvalidName;
  *volume = volumes_->Find(server::UpperAscii(name.substr(0, colon)));
  if (!*volume) return kTsaPathNotFound;
  NameComponents c = ParseDataSetName(name.substr(colon + 1));
  *path = std::move(c.texts);
  for (const auto& t : *path)
    if (t == "." || t == "..") return kTsaInvalidName;
  return 0;
}

// Collects the whole subtree before returning, so one directory that cannot be listed fails the
// scan. The sequence is registered only after the first item has been described, and a failure
// leaves no scan behind.
int32_t TsaSession::ScanBegin(std::string_view resource, uint32_t* sequence, std::string* name,
                              ScanInformation* info) {
  auto scan = std::make_unique<Scan>();
  Path path;
  if (int32_t rc = Resolve(resource, &scan->volume, &path)) return rc;
  VolumeEntry entry;
  Path stored;
  if (int e = scan->volume->Stat(path, &entry, &stored)) return FromErrno(e);
  if (!Sees(scan->volume, stored)) return kTsaAccessDenied;

  std::string top(resource);
  // Child names are appended straight to this one, so a directory must end in a separator:
  // "SYS:\DIR" becomes "SYS:\DIR\" and its file F "SYS:\DIR\F".
  if (entry.directory && (top.empty() || !IsSeparator(top.back()))) top += '\\';
  scan->items.push_back(ScanItem{top, stored, entry.directory});
  // Depth first: a directory's entries right after it, sorted by name.
  for (size_t i = 0; i < scan->items.size(); ++i) {
    if (!scan->items[i].directory) continue;
    std::vector<TsaVolume::Listed> listed;
    if (int e = scan->volume->List(scan->items[i].path, &listed)) return FromErrno(e);
    // File scan on the directory shows all of it; without, an entry shows
    // where the user has a right of its own.
    const uint16_t directory_rights = RightsOn(scan->volume, scan->items[i].path);
    const bool scans_all = (directory_rights & server::kRightFileScan) != 0;
    std::vector<ScanItem> children;
    for (const auto& n : listed) {
      ScanItem child;
      child.path = scan->items[i].path;
      child.path.push_back(n.name);
      // An entry left out here takes everything below it along, since only items in the list are
      // expanded.
      if (!scans_all && RightsOn(scan->volume, child.path) == 0) continue;
      child.directory = n.directory;
      // Kept so that OpenForBackup can work out a file's rights from those of its directory.
      child.directory_rights = directory_rights;
      child.name = scan->items[i].name + n.name + (n.directory ? "\\" : "");
      children.push_back(std::move(child));
    }
    // Inserting right behind the parent gives the depth-first order: root, A, B becomes root, A,
    // X, B once X is found in A.
    scan->items.insert(scan->items.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       std::make_move_iterator(children.begin()),
                       std::make_move_iterator(children.end()));
  }
  if (int32_t rc = Describe(*scan, name, info)) return rc;
  if (scans_.size() >= kMaxScans) scans_.erase(scans_.begin());  // the oldest
  *sequence = next_sequence_++;
  if (next_sequence_ == 0) next_sequence_ = 1;
  scans_[*sequence] = std::move(scan);
  return 0;
}

int32_t TsaSession::Describe(Scan& scan, std::string* name, ScanInformation* info) {
  const ScanItem& item = scan.items[scan.index];
  scan.described = false;
  // Closes the file kept for the item described before, so a scan holds at most one file open.
  scan.described_file = server::Fd();
  if (item.name.size() > kMaxDataSetName) return kTsaTooLarge;
  VolumeEntry e;
  if (int err = scan.volume->Stat(item.path, &e, nullptr, &scan.described_file))
    return FromErrno(err);
  scan.described = true;
  scan.described_index = scan.index;
  scan.described_entry = e;
  DataSetMetadata m = MetadataOf(e);
  ScanInformation s;
  s.attributes = e.record.attributes;
  s.owner_id = e.record.owner_id;
  s.primary_size = m.stream_size;
  uint64_t total = DataSetHead(item.name, m).size() + m.stream_size + DataSetTail(m).size();
  // The field has 32 bits, so a larger total is reported as the highest value; BackupSize gives
  // the full one.
  s.total_size = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
  s.modified = (e.record.attributes & kAttrArchive) != 0;
  s.parent = e.directory;
  s.creation = m.record.creation;
  s.modify = m.modify;
  s.archive = m.record.archive;
  *name = item.name;
  if (info) *info = s;
  return 0;
}

int32_t TsaSession::ScanNext(uint32_t sequence, std::string* name, ScanInformation* info) {
  auto it = scans_.find(sequence);
  if (it == scans_.end()) return kTsaInvalidSequence;
  Scan& scan = *it->second;
  while (true) {
    // ScanBegin has already returned item 0, so the index moves on before each description. At the
    // end the scan is erased, and a further call with the same sequence gets kTsaInvalidSequence.
    if (scan.index + 1 >= scan.items.size()) {
      scans_.erase(it);
      return kTsaNoMoreDataSets;
    }
    ++scan.index;
    int32_t rc = Describe(scan, name, info);
    // An entry removed since the scan began is passed over.
    if (rc == kTsaPathNotFound) continue;
    // Other errors go to the caller with the index already advanced, so the next call carries on
    // with the following item.
    return rc;
  }
}

int32_t TsaSession::OpenForBackup(uint32_t sequence, uint32_t* handle) {
  auto it = scans_.find(sequence);
  if (it == scans_.end()) return kTsaInvalidSequence;
  if (data_sets_.size() >= kMaxDataSets) return kTsaTooManyOpen;
  Scan& scan = *it->second;
  const ScanItem& item = scan.items[scan.index];
  // Owned locally until the end, so each early return below closes the file and leaves the open
  // files table through the destructor.
  auto ds = std::make_unique<DataSet>();
  // The item as its description found it, when it is the one described
  // last; otherwise as it is now.
  VolumeEntry e;
  server::Fd file;
  const bool described = scan.described && scan.described_index == scan.index;
  if (described) {
    e = scan.described_entry;
    // The described file can be handed over only once. Clearing the flag makes a second open of
    // the same item look it up afresh.
    file = std::move(scan.described_file);
    scan.described = false;
  }
  if (item.directory) {
    if (!described)
      if (int err = scan.volume->Stat(item.path, &e, nullptr)) return FromErrno(err);
  } else {
    // The rights come from the described entry and the directory rights noted by the scan. The top
    // item, a supervisor, user id 0 or an item no longer described go through RightsOn instead.
    const uint16_t rights =
        described && item.directory_rights >= 0 && !supervisor_ && user_id_ != 0
            ? server::RightsBelow(static_cast<uint16_t>(item.directory_rights), e.record,
                                  e.trustees, user_id_)
            : RightsOn(scan.volume, item.path);
    if ((rights & server::kRightRead) == 0) return kTsaAccessDenied;
    // The data are read from the file the description opened, or opened now.
    if (file.valid()) {
      ds->fd = file.Release();
    } else if (int err = scan.volume->OpenForReading(item.path, &ds->fd, &e)) {
      return FromErrno(err);
    }
    if (files_) {
      const bool read_only = (e.record.attributes & kAttrReadOnly) != 0;
      if (files_->Enter(e.dev, e.ino, kBackupOpenMode, read_only, &ds->token) != 0)
        return kTsaFileInUse;
      ds->files = files_;
    }
    // Sizes up to 4294967295 bytes fit the 32-bit stream size; a file of exactly 4 GiB is refused.
    if (e.size > 0xFFFFFFFFu) return kTsaTooLarge;
  }
  // A name that has changed between file and directory since the scan counts as gone.
  if (e.directory != item.directory) return kTsaPathNotFound;
  DataSetMetadata m = MetadataOf(e);
  // Head and tail are fixed now, so later changes to the entry's metadata do not show in this
  // backup.
  ds->head = DataSetHead(item.name, m);
  ds->tail = DataSetTail(m);
  ds->stream_size = m.stream_size;
  *handle = next_handle_++;
  // Handle 0 is not given out, because OpenForRestore takes parent 0 to mean no parent.
  if (next_handle_ == 0) next_handle_ = 1;
  data_sets_[*handle] = std::move(ds);
  return 0;
}

int32_t TsaSession::Read(uint32_t handle, uint32_t wanted, std::string* out) {
  out->clear();
  return ReadAppending(handle, wanted, out);
}

// Fills up to `wanted` bytes across the three parts. With a head of 100, a stream of 1000 and a
// tail of 50, reads of 512 give 512, 512 and 126 bytes, and the next one returns kTsaNoMoreData. A
// short last read is thus still a success.
int32_t TsaSession::ReadAppending(uint32_t handle, uint32_t wanted, std::string* out) {
  auto it = data_sets_.find(handle);
  if (it == data_sets_.end() || it->second->restore) return kTsaInvalidHandle;
  DataSet& ds = *it->second;
  const uint64_t head = ds.head.size(), body = ds.stream_size, total = head + body + ds.tail.size();
  if (ds.position >= total) return wanted == 0 ? 0 : kTsaNoMoreData;
  // Bytes already in the buffer belong to the caller: they do not count towards `wanted` and they
  // survive an error.
  const size_t base = out->size();
  while (out->size() - base < wanted && ds.position < total) {
    const size_t room = wanted - (out->size() - base);
    if (ds.position < head) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(room, head - ds.position));
      out->append(ds.head, static_cast<size_t>(ds.position), n);
      ds.position += n;
    } else if (ds.position < head + body) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(room, head + body - ds.position));
      const size_t at = out->size();
      out->resize(at + n);
      ssize_t r = server::host::Pread(ds.fd, out->data() + at, n,
                                      static_cast<off_t>(ds.position - head));
      if (r < 0 && errno == EINTR) {
        // Takes back the room made for this read; otherwise the retry would append behind unread
        // bytes.
        out->resize(at);
        continue;
      }
      // A file that shrank while it was read cannot give its stream whole.
      if (r <= 0) {
        out->resize(base);
        return kTsaIoError;
      }
      out->resize(at + static_cast<size_t>(r));
      ds.position += static_cast<uint64_t>(r);
    } else {
      const uint64_t off = ds.position - head - body;
      size_t n = static_cast<size_t>(std::min<uint64_t>(room, ds.tail.size() - off));
      out->append(ds.tail, static_cast<size_t>(off), n);
      ds.position += n;
    }
  }
  return 0;
}

int32_t TsaSession::BackupSize(uint32_t handle, uint64_t* size) const {
  auto it = data_sets_.find(handle);
  if (it == data_sets_.end() || it->second->restore) return kTsaInvalidHandle;
  const DataSet& ds = *it->second;
  *size = ds.head.size() + ds.stream_size + ds.tail.size();
  return 0;
}

// Touches nothing on the volume; the entry is made when Write has brought enough for the parser to
// call Begin. With neither a parent nor a name, the data set's own name decides the target.
int32_t TsaSession::OpenForRestore(uint32_t parent, std::string_view name, uint32_t* handle) {
  if (data_sets_.size() >= kMaxDataSets) return kTsaTooManyOpen;
  auto ds = std::make_unique<DataSet>();
  ds->restore = true;
  ds->sink = std::make_unique<RestoreSink>(
      volumes_, files_, [this](TsaVolume* v, const Path& p) { return RightsOn(v, p); });
  if (parent != 0) {
    auto p = data_sets_.find(parent);
    // The parent must be an open restore whose volume is known, either from its own open or
    // because its Begin has found it.
    if (p == data_sets_.end() || !p->second->restore || !p->second->sink->volume)
      return kTsaInvalidHandle;
    if (name.empty()) return kTsaInvalidName;
    NameComponents c = ParseDataSetName(name);
    ds->sink->volume = p->second->sink->volume;
    // The name is relative to the parent's path: "B\C" under SYS:\A gives {A, B, C}.
    ds->sink->path = p->second->sink->path;
    for (auto& t : c.texts) {
      if (t == "." || t == "..") return kTsaInvalidName;
      ds->sink->path.push_back(t);
    }
    ds->sink->named = true;
  } else if (!name.empty()) {
    if (int32_t rc = Resolve(name, &ds->sink->volume, &ds->sink->path)) return rc;
    ds->sink->named = true;
  }
  *handle = next_handle_++;
  if (next_handle_ == 0) next_handle_ = 1;
  data_sets_[*handle] = std::move(ds);
  return 0;
}

int32_t TsaSession::Write(uint32_t handle, const uint8_t* data, size_t n) {
  auto it = data_sets_.find(handle);
  if (it == data_sets_.end() || !it->second->restore) return kTsaInvalidHandle;
  DataSet& ds = *it->second;
  // The first failure sticks: later writes return it without reaching the parser, and so does
  // Close.
  if (ds.failure) return ds.failure;
  int r = ds.parser.Feed(data, n, ds.sink.get());
  if (r == kParseMalformed) ds.failure = kTsaFormatError;
  if (r == kParseRefused) ds.failure = ds.sink->failure ? ds.sink->failure : kTsaIoError;
  return ds.failure;
}

int32_t TsaSession::Close(uint32_t handle) {
  auto it = data_sets_.find(handle);
  if (it == data_sets_.end()) return kTsaInvalidHandle;
  // Taken out of the map first, so the handle is gone whatever the result, and the file is closed
  // when ds goes out of scope.
  std::unique_ptr<DataSet> ds = std::move(it->second);
  data_sets_.erase(it);
  if (!ds->restore) return 0;
  if (ds->failure) return ds->failure;
  // A restore that stopped before its trailer left the entry incomplete.
  return ds->parser.done() ? 0 : kTsaFormatError;
}

}  // namespace tsa
