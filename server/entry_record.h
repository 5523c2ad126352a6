// The metadata of a file or directory on a volume, kept in the extended
// attribute user.tessara.entry as one little-endian record:
//
//   offset size field
//        0    2 version (1)
//        2    2 record length in bytes (30)
//        4    4 attribute word (low byte: the DOS attributes)
//        8    4 creation date << 16 | creation time (packed DOS)
//       12    2 inherited rights mask
//       14    4 maximum space of a directory (0 = no limit)
//       18    4 owner object id
//       22    4 archive date << 16 | archive time (0 = never)
//       26    4 archiver object id
//
// Version 2 goes on with the entry's trustee assignments:
//       30    2 count N (at most kMaxTrustees)
//       32  6*N per assignment: u32 user object id, u16 rights
// and its length is 32 + 6 N. An entry without assignments is stored as
// version 1, so records of both versions are read and the older form stays
// what it was. A record of another version or length is not read: the entry
// then has the defaults, as an entry without a record does.
#ifndef KX_SERVER_ENTRY_RECORD_H_
#define KX_SERVER_ENTRY_RECORD_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server {

constexpr const char kEntryXattr[] = "user.tessara.entry";
constexpr uint16_t kEntryRecordVersion = 1;
constexpr size_t kEntryRecordSize = 30;
constexpr uint16_t kEntryRecordTrusteeVersion = 2;
constexpr size_t kMaxTrustees = 100;

// One user's rights (server/rights.h) granted on an entry.
struct Trustee {
  uint32_t object_id = 0;
  uint16_t rights = 0;
  bool operator==(const Trustee&) const = default;
};
constexpr uint16_t kDefaultRightsMask = 0xFFFF;

struct EntryRecord {
  uint32_t attributes = 0;
  uint32_t creation = 0;
  uint16_t rights_mask = kDefaultRightsMask;
  uint32_t maximum_space = 0;
  uint32_t owner_id = 0;
  uint32_t archive = 0;
  uint32_t archiver_id = 0;
  bool operator==(const EntryRecord&) const = default;
};

// The trustee assignments of an entry: at most kMaxTrustees, one per user.
using Trustees = std::vector<Trustee>;

std::string EncodeEntryRecord(const EntryRecord& r, const Trustees& trustees = {});
// False (and *r untouched) unless `bytes` is a record of this version.
// With `trustees`, the record's assignments too (none for version 1).
bool DecodeEntryRecord(std::string_view bytes, EntryRecord* r, Trustees* trustees = nullptr);

// The record of an entry without one: the directory bit from the file type,
// archive set for a file, read-only from a file without owner write
// permission, creation from the modification time, all rights.
EntryRecord DefaultEntryRecord(const struct stat& st);

// The record of the entry open as `fd` (any open mode, O_PATH excluded), or
// the defaults. `st` is the entry's status. With `trustees`, the entry's
// trustee assignments too (none without a record), from the same reading.
EntryRecord ReadEntryRecord(int fd, const struct stat& st, Trustees* trustees = nullptr);
// The same from the attribute's bytes as read (n < 0: none could be read).
EntryRecord EntryRecordFromBytes(const char* bytes, ssize_t n, const struct stat& st,
                                 Trustees* trustees);
// Room for the largest record.
constexpr size_t kEntryRecordRoom = kEntryRecordSize + 2 + 6 * kMaxTrustees;
// Stores the record, making a file of the process's own writable for the
// moment when the file system needs write permission for it. Returns 0 or
// an errno value.
// The assignments the entry has keep what they are.
int WriteEntryRecord(int fd, const EntryRecord& r);

// The trustee assignments of the entry open as `fd` (none without a record).
Trustees ReadTrustees(int fd);
// Stores the record with these assignments. Returns 0 or an errno value.
int WriteRecordAndTrustees(int fd, const EntryRecord& r, const Trustees& trustees);

// Changes with every directory's record this process stores (whoever
// stores it), so a value derived from those records (the space limits above
// an open file) knows when to be taken again.
uint64_t EntryRecordGeneration();

// Packed DOS date << 16 | time of a host time, and back.
uint32_t PackDateTime(int64_t host_seconds);
int64_t UnpackDateTime(uint32_t date_time);

}  // namespace server

#endif  // KX_SERVER_ENTRY_RECORD_H_
