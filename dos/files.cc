// Path services: delete, rename, attributes, directories, search first/next
// and free space.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {
namespace {

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// DOS-style match of `name` against `pattern` under the CP437 case map: "*"
// any run of characters, "?" one character (or none at the end of the name
// or before its dot); a final ".*" also matches a name without a dot.
bool Matches(const char* p, const char* n) {
  // Each pass uses up one pattern character, but the name advances only when that character stands
  // for one of its own. "A?.TXT" matches "A.TXT": the "?" meets the dot and leaves it for the
  // pattern's own dot.
  for (; *p; ++p) {
    uint8_t pc = UpperCase(static_cast<uint8_t>(*p));
    if (pc == '*') {
      if (p[1] == '\0') return true;
      if (p[1] == '.' && p[2] == '*' && p[3] == '\0') return true;
      // Tries the rest of the pattern at each position of the name. For "*.Z" on "X.Y.Z" the
      // starts "X.Y.Z", ".Y.Z" and "Y.Z" fail and ".Z" matches. The end test comes after the
      // attempt so that the empty remainder is tried too.
      for (const char* rest = n;; ++rest) {
        if (Matches(p + 1, rest)) return true;
        if (*rest == '\0') return false;
      }
    }
    if (pc == '?') {
      if (*n == '\0' || *n == '.') {
        // "?" may stand for nothing at the end of a part.
        continue;
      }
      ++n;
      continue;
    }
    if (pc == '.' && *n == '\0' && p[1] == '*' && p[2] == '\0') return true;
    if (*n == '\0' || UpperCase(static_cast<uint8_t>(*n)) != pc) return false;
    ++n;
  }
  return *n == '\0';
}

// Whether an entry's attributes pass a search mask: hidden, system and
// directory entries only when the mask has their bit.
bool PassesMask(uint8_t attributes, uint8_t mask) {
  // Read-only and archive bits never exclude an entry. With mask 0x02, a hidden system entry
  // (0x06) leaves 0x04 over and is rejected.
  uint8_t special = attributes & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~mask) == 0;
}

void FillFound(const DirEntry& e, FindData* data) {
  data->attributes = e.attributes;
  data->time = e.time;
  data->date = e.date;
  data->size = e.size;
  data->is_link = e.is_link;
  data->long_name = e.name;
  size_t n = std::min<size_t>(e.name.size(), sizeof data->name - 1);
  std::memcpy(data->name, e.name.data(), n);
  data->name[n] = '\0';
}

// Splits a normalized path into its directory and last component.
void SplitLast(const std::string& full, std::string* dir, std::string* name) {
  // For a name in the root the cut is at 0, and the directory must stay "\" rather than become
  // empty: "\A\B" gives "\A" and "B", "\B" gives "\" and "B".
  size_t cut = full.rfind('\\');
  *dir = cut == 0 ? "\\" : full.substr(0, cut);
  *name = full.substr(cut + 1);
}

}  // namespace

// Deletes a file unless its key is in `held`. The entry is fetched first, so a missing path
// returns the drive's own error and a directory is refused before any key is compared.
uint16_t DriveBackend::DeleteUnlessHeld(const std::string& path, bool name_only,
                                        const std::vector<std::string>& held) {
  DirEntry e;
  if (const uint16_t err = GetEntry(path, &e); err != kOk) return err;
  if (e.attributes & kAttrDirectory) return kAccessDenied;
  // Deleting a link removes the link and not its target, so open handles on the target do not
  // matter. With nothing held, the key lookup is saved as well.
  if (!e.is_link && !held.empty()) {
    std::string key = e.key;
    if (key.empty() && FileKey(path, &key) != kOk) key.clear();
    if (!key.empty() && std::find(held.begin(), held.end(), key) != held.end()) {
      return kSharingViolation;
    }
  }
  return name_only ? RemoveName(path) : Delete(path);
}

namespace {

uint16_t DeleteFile(const char* path, bool name_only) {
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err) return err;
  internal::FlushAllWrites();
  // For a drive that enforces sharing itself HeldKeys returns an empty list, which leaves the
  // decision to that drive.
  return loc.backend->DeleteUnlessHeld(loc.full, name_only, internal::HeldKeys(loc.backend));
}

}  // namespace

uint16_t Delete(const char* path) { return DeleteFile(path, false); }
uint16_t RemoveName(const char* path) { return DeleteFile(path, true); }

uint16_t Rename(const char* from, const char* to) {
  internal::Located a, b;
  uint16_t err = internal::Locate(from, &a);
  if (err) return err;
  if ((err = internal::Locate(to, &b)) != kOk) return err;
  if (a.drive != b.drive) return kNotSameDevice;
  internal::FlushAllWrites();
  DirEntry e;
  if ((err = a.backend->GetEntry(a.full, &e)) != kOk) return err;
  // An open file keeps its name, while links and directories skip the test. Passing e.key spares
  // IsFileOpen a key lookup when the entry has one.
  if (!e.is_link && !(e.attributes & kAttrDirectory) &&
      internal::IsFileOpen(a.drive, a.backend, a.full, e.key)) {
    return kSharingViolation;
  }
  return a.backend->Rename(a.full, b.full);
}

uint16_t GetAttributes(const char* path, uint8_t* attributes) {
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err) return err;
  if (loc.full == "\\") return kFileNotFound;  // the root has no entry
  DirEntry e;
  if ((err = loc.backend->GetEntry(loc.full, &e)) != kOk) return err;
  *attributes = e.attributes;
  return kOk;
}

uint16_t SetAttributes(const char* path, uint8_t attributes) {
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err) return err;
  if (loc.full == "\\") return kFileNotFound;
  internal::FlushAllWrites();
  // Directory and volume bits are dropped without an error: 0x31 is passed on as 0x21.
  return loc.backend->SetAttributes(
      loc.full, attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
}

uint16_t MakeWritable(const char* path) {
  uint8_t attributes;
  uint16_t err = GetAttributes(path, &attributes);
  if (err) return err;
  if (!(attributes & kAttrReadOnly)) return kOk;
  return SetAttributes(path, attributes & ~kAttrReadOnly & ~kAttrDirectory);
}

uint16_t MakeDirectory(const char* path) {
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err) return err;
  if (loc.full == "\\") return kAccessDenied;
  return loc.backend->MakeDirectory(loc.full);
}

uint16_t RemoveDirectory(const char* path) {
  internal::Located loc;
  uint16_t err = internal::Locate(path, &loc);
  if (err) return err;
  if (loc.full == "\\") return kAccessDenied;
  std::string stored;
  // Resolve yields the name as the drive stores it; that spelling is used both for the comparison
  // with the current directory and for the removal.
  if ((err = loc.backend->Resolve(loc.full, &stored)) != kOk) {
    return err == kFileNotFound ? uint16_t{kPathNotFound} : err;
  }
  if (internal::SameNameIgnoringCase(stored, internal::DriveCwd(loc.drive))) {
    return kRemoveCurrentDirectory;
  }
  return loc.backend->RemoveDirectory(stored);
}

namespace {

// The entries of `dir` that pass `mask` and match the pattern `name`, with
// "." and ".." when directories are asked for.
uint16_t ListMatching(DriveBackend* backend, const std::string& dir, const std::string& name,
                      uint8_t mask, std::vector<DirEntry>* found) {
  std::vector<DirEntry> list;
  if (backend->List(dir, &list) != kOk) return kPathNotFound;
  if ((mask & kAttrDirectory) && dir != "\\") {
    DirEntry self;
    // Gives both dot entries the directory's own date and time; attributes, link flag and size are
    // set by hand right after. The pattern still applies: "*.*" finds ".", "*.TXT" does not.
    backend->GetEntry(dir, &self);
    self.attributes = kAttrDirectory;
    self.is_link = false;
    self.size = 0;
    for (const char* dots : {".", ".."}) {
      if (Matches(name.c_str(), dots)) {
        self.name = dots;
        found->push_back(self);
      }
    }
  }
  for (DirEntry& e : list) {
    // Whatever a drive lists, a name that cannot stand in a DOS path is
    // never handed on.
    if (!IsDosNameComponent(e.name)) continue;
    if (PassesMask(e.attributes, mask) && Matches(name.c_str(), e.name.c_str())) {
      found->push_back(std::move(e));
    }
  }
  return kOk;
}

}  // namespace

uint16_t FindFirst(const char* pattern, uint8_t mask, FindData* data) {
  // Beside other bits the volume bit is ignored, so 0x18 searches as 0x10.
  if (mask & kAttrVolume && mask != kAttrVolume) mask &= ~kAttrVolume;
  if (mask == kAttrVolume) return kNoMoreFiles;  // no volume labels
  internal::Located loc;
  uint16_t err = internal::Locate(pattern, &loc);
  if (err) return err;
  std::string p = pattern;
  bool ends_in_separator = !p.empty() && (p.back() == '\\' || p.back() == '/');
  if (loc.full == "\\" || ends_in_separator) return kFileNotFound;
  // Without this a file still being written would show the size it has on the drive, short of the
  // bytes in its handle's buffer.
  internal::FlushAllWrites();
  std::string dir, name;
  SplitLast(loc.full, &dir, &name);
  std::vector<DirEntry> found;
  if (!HasWildcards(name) && name != "." && name != "..") {
    // A plain name is looked up, never listed.
    DirEntry e;
    if ((err = loc.backend->GetEntry(loc.full, &e)) != kOk) {
      return err == kFileNotFound ? err : uint16_t{kPathNotFound};
    }
    if (!PassesMask(e.attributes, mask)) return kFileNotFound;
    found.push_back(std::move(e));
  } else if ((err = ListMatching(loc.backend, dir, name, mask, &found)) != kOk) {
    return err;
  }
  if (found.empty()) return HasWildcards(name) ? uint16_t{kNoMoreFiles} : uint16_t{kFileNotFound};
  // The whole result is stored now and FindNext only walks through it, so files created or deleted
  // during the search do not change what it returns. On the error returns above, `data` is left as
  // it was.
  data->pending = std::move(found);
  data->next = 0;
  data->pattern = name;
  data->mask = mask;
  return FindNext(data);
}

namespace internal {

DirEntry EntryOfFound(const FindData& data) {
  return DirEntry{data.long_name, data.attributes, data.size, data.date, data.time, data.is_link};
}

}  // namespace internal

uint16_t ReadAtOnce(const char* path, uint32_t most, FileAtOnce* out) {
  *out = FileAtOnce();
  constexpr uint8_t kEvery = kAttrHidden | kAttrSystem | kAttrDirectory;
  internal::Located loc;
  if (internal::AtOnceName(path, &loc)) {
    internal::FlushAllWrites();  // as the search does
    if (loc.backend->ReadAtOnce(loc.full, most, out) != kNotSupported) {
      // The search's errors, as FindFirst gives them for a plain name.
      if (out->found != kOk && out->found != kFileNotFound) out->found = kPathNotFound;
      return out->found;
    }
    *out = FileAtOnce();
  }
  FindData data;
  // The return value reports the search alone. Open and read failures are left in open_error and
  // read_error while the function returns kOk, so callers must look at those too.
  if ((out->found = FindFirst(path, kEvery, &data)) != kOk) return out->found;
  out->entry = internal::EntryOfFound(data);
  if ((data.attributes & kAttrDirectory) || data.is_link || data.size > most) return kOk;
  out->opened = true;
  int handle = -1;
  if ((out->open_error = Open(path, kAccessRead | kShareDenyNone, &handle)) != kOk) return kOk;
  // Room for what the search showed and one byte more, grown when the file
  // grew since.
  out->bytes.resize(std::min<uint64_t>(most, uint64_t{data.size} + 1));
  uint32_t done = 0;
  while (done < most) {
    // A full buffer means the file has grown. The size is doubled in 64 bits so that a large
    // `done` cannot wrap, and capped at `most`.
    if (done == out->bytes.size()) out->bytes.resize(std::min<uint64_t>(most, uint64_t{done} * 2));
    uint32_t got = 0;
    const auto want = static_cast<uint32_t>(out->bytes.size() - done);
    if ((out->read_error = Read(handle, out->bytes.data() + done, want, &got)) != kOk ||
        got == 0) {
      break;
    }
    done += got;
  }
  out->bytes.resize(done);
  Close(handle);
  return kOk;
}

uint16_t FindNext(FindData* data) {
  // With the list cleared and `next` back at 0, every further call gives kNoMoreFiles again.
  if (data->next >= data->pending.size()) {
    data->pending.clear();
    data->next = 0;
    return kNoMoreFiles;
  }
  FillFound(data->pending[data->next++], data);
  return kOk;
}

uint16_t ListUnnamed(const char* dir, std::vector<std::string>* names) {
  internal::Located loc;
  uint16_t err = internal::Locate(dir, &loc);
  if (err) return err;
  return loc.backend->ListUnnamed(loc.full, names);
}

uint16_t ListSubdirectories(const char* dir, std::vector<std::string>* names) {
  internal::Located loc;
  uint16_t err = internal::Locate(dir, &loc);
  if (err) return err;
  return loc.backend->ListSubdirectories(loc.full, names);
}

uint16_t GetDiskFree(int drive, DiskFree* out) {
  // 0 is the current drive and 1 the first one, while GetDrive counts from 0.
  int d = drive == 0 ? GetCurrentDrive() : drive - 1;
  DriveBackend* b = GetDrive(d);
  if (b == nullptr) return kInvalidDrive;
  return b->FreeSpace(out);
}

DiskFree DiskFreeOfHost(uint64_t unit, uint64_t available_blocks, uint64_t total_blocks) {
  constexpr uint32_t kBytesPerSector = 512;
  // A cluster is held to between 1 and 128 sectors. A 4096-byte unit gives 8; a 1 MiB unit would
  // give 2048 and is cut to 128, a cluster of 65536 bytes.
  uint32_t sectors = static_cast<uint32_t>(unit / kBytesPerSector);
  if (sectors == 0) sectors = 1;
  if (sectors > 128) sectors = 128;
  const uint64_t cluster = uint64_t{sectors} * kBytesPerSector;
  // The product of the three numbers never exceeds the largest 32-bit value.
  auto clusters = [&](uint64_t blocks) {
    // Works from bytes, so a cut cluster still gives the right space: 10 blocks of 1 MiB are
    // 10485760 bytes, or 160 clusters of 65536. The product is formed in 128 bits because two
    // 64-bit factors can overflow 64.
    unsigned __int128 total = static_cast<unsigned __int128>(blocks) * unit;
    if (total > 0xFFFFFFFFu) total = 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<uint64_t>(total) / cluster);
  };
  DiskFree out;
  out.available_clusters = clusters(available_blocks);
  out.total_clusters = clusters(total_blocks);
  out.sectors_per_cluster = sectors;
  out.bytes_per_sector = kBytesPerSector;
  return out;
}

}  // namespace dos
