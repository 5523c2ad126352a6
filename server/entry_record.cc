/*
 * Turns an entry's metadata into a small byte record and back, and keeps that record in an
 * extended attribute of the host file. Reads go from the attribute's bytes through the decoder
 * onto defaults taken from the file status, so a missing or refused record still yields a usable
 * result. Writes encode the whole record each time, so a caller that changes only the metadata has
 * the stored trustees read back first. A process-wide counter tells holders of derived values that
 * a directory's record may have changed.
 */
#include "server/entry_record.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "dos/dos.h"
#include "server/host.h"
#include "wire/fsproto.h"

namespace server {

std::string EncodeEntryRecord(const EntryRecord& r, const Trustees& trustees) {
  fsproto::Writer w;
  // Trustees past the cap are dropped without an error.
  const size_t n = std::min(trustees.size(), kMaxTrustees);
  w.U16(n == 0 ? kEntryRecordVersion : kEntryRecordTrusteeVersion);
  // Two trustees give 30 + 2 + 6 * 2 = 44 bytes; the cap of 100 gives 632, so the length fits its
  // 16 bits.
  w.U16(static_cast<uint16_t>(n == 0 ? kEntryRecordSize : kEntryRecordSize + 2 + 6 * n));
  w.U32(r.attributes);
  w.U32(r.creation);
  w.U16(r.rights_mask);
  w.U32(r.maximum_space);
  w.U32(r.owner_id);
  w.U32(r.archive);
  w.U32(r.archiver_id);
  if (n != 0) {
    w.U16(static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
      w.U32(trustees[i].object_id);
      w.U16(trustees[i].rights);
    }
  }
  return w.data();
}

bool DecodeEntryRecord(std::string_view bytes, EntryRecord* r, Trustees* trustees) {
  if (bytes.size() < kEntryRecordSize) return false;
  fsproto::Reader in(bytes);
  const uint16_t version = in.U16();
  const uint16_t length = in.U16();
  if (length != bytes.size()) return false;
  if (version == kEntryRecordVersion) {
    if (length != kEntryRecordSize) return false;
  } else if (version != kEntryRecordTrusteeVersion || length < kEntryRecordSize + 2) {
    return false;
  }
  // Decoding goes into locals, so a refusal further down leaves the caller's record and list
  // untouched.
  EntryRecord d;
  Trustees list;
  d.attributes = in.U32();
  d.creation = in.U32();
  d.rights_mask = in.U16();
  d.maximum_space = in.U32();
  d.owner_id = in.U32();
  d.archive = in.U32();
  d.archiver_id = in.U32();
  if (version == kEntryRecordTrusteeVersion) {
    const uint16_t n = in.U16();
    // A count of 0 is refused because the encoder writes that case as version 1; a record thus has
    // one encoding.
    if (n == 0 || n > kMaxTrustees || length != kEntryRecordSize + 2 + 6 * size_t{n}) return false;
    for (uint16_t i = 0; i < n; ++i) {
      Trustee t;
      t.object_id = in.U32();
      t.rights = in.U16();
      list.push_back(t);
    }
  }
  if (!in.Done()) return false;
  *r = d;
  if (trustees != nullptr) *trustees = std::move(list);
  return true;
}

EntryRecord DefaultEntryRecord(const struct stat& st) {
  EntryRecord r;
  if (S_ISDIR(st.st_mode)) {
    r.attributes = 0x10;
  } else {
    r.attributes = 0x20;
    if ((st.st_mode & S_IWUSR) == 0) r.attributes |= 0x01;
  }
  r.creation = PackDateTime(st.st_mtime);
  return r;
}

EntryRecord ReadEntryRecord(int fd, const struct stat& st, Trustees* trustees) {
  char buf[kEntryRecordRoom];
  const ssize_t n = fd >= 0 ? host::Fgetxattr(fd, kEntryXattr, buf, sizeof buf) : -1;
  return EntryRecordFromBytes(buf, n, st, trustees);
}

EntryRecord EntryRecordFromBytes(const char* bytes, ssize_t n, const struct stat& st,
                                 Trustees* trustees) {
  EntryRecord r = DefaultEntryRecord(st);
  // Cleared first, since a refused decode leaves the list as it was.
  if (trustees != nullptr) trustees->clear();
  // A false result needs no handling: r still holds the defaults.
  if (n > 0) DecodeEntryRecord(std::string_view(bytes, static_cast<size_t>(n)), &r, trustees);
  // The directory bit always follows the file type.
  if (S_ISDIR(st.st_mode)) {
    r.attributes |= 0x10;
  } else {
    r.attributes &= ~uint32_t{0x10};
  }
  return r;
}

namespace {
std::atomic<uint64_t> g_record_generation{1};
}  // namespace

uint64_t EntryRecordGeneration() { return g_record_generation.load(std::memory_order_relaxed); }

Trustees ReadTrustees(int fd) {
  char buf[kEntryRecordSize + 2 + 6 * kMaxTrustees];
  const ssize_t n = fd >= 0 ? host::Fgetxattr(fd, kEntryXattr, buf, sizeof buf) : -1;
  EntryRecord r;
  Trustees t;
  if (n > 0) DecodeEntryRecord(std::string_view(buf, static_cast<size_t>(n)), &r, &t);
  return t;
}

int WriteEntryRecord(int fd, const EntryRecord& r) {
  return WriteRecordAndTrustees(fd, r, ReadTrustees(fd));
}

int WriteRecordAndTrustees(int fd, const EntryRecord& r, const Trustees& trustees) {
  // Only a directory's record holds a space limit (every writer gives a
  // directory's record the directory bit).
  if ((r.attributes & 0x10) != 0 || r.maximum_space != 0)
    g_record_generation.fetch_add(1, std::memory_order_relaxed);
  std::string v = EncodeEntryRecord(r, trustees);
  if (host::Fsetxattr(fd, kEntryXattr, v.data(), v.size(), 0) == 0) return 0;
  // Saved at once, as the calls below may overwrite errno.
  int err = errno;
  struct stat st;
  // Linux asks for write permission on the file itself for a user attribute, whatever mode fd was
  // opened in, so only an owned non-directory refused with EACCES gets a second try.
  if (err != EACCES || host::Fstat(fd, &st) != 0 || st.st_uid != geteuid() || S_ISDIR(st.st_mode))
    return err;
  mode_t mode = st.st_mode & 07777;
  if (host::Fchmod(fd, mode | S_IWUSR) != 0) return err;
  // errno is taken here, before the chmod that puts the old mode back can change it.
  err = host::Fsetxattr(fd, kEntryXattr, v.data(), v.size(), 0) == 0 ? 0 : errno;
  host::Fchmod(fd, mode);
  return err;
}

uint32_t PackDateTime(int64_t host_seconds) {
  uint16_t date, time;
  dos::PackDosTime(host_seconds, &date, &time);
  return uint32_t{date} << 16 | time;
}

int64_t UnpackDateTime(uint32_t date_time) {
  return dos::UnpackDosTime(static_cast<uint16_t>(date_time >> 16),
                            static_cast<uint16_t>(date_time));
}

}  // namespace server
