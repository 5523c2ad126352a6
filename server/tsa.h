// The target service agent (TSA): scans of a volume's directories, data sets
// for backup (SIDF made from a file or directory and its metadata, see
// sidf_writer.h) and for restore (SIDF parsed back into the file or
// directory), name parsing, name space information and the texts of its
// completion codes. One TsaSession serves one KVRQ connection; the volumes
// are shared. Not thread-safe: a session is used by its connection's thread.
//
// Names. A data set name is "VOLUME:" followed by a path whose components are
// separated by "\" or "/" (further ":" also separate; empty components are
// dropped), e.g. "SYS:K1\DS1\". A directory's data set name ends with "\".
// The scan of a directory gives the directory itself first, then every entry
// below it, depth first, each directory's entries sorted by name; the names
// are the scanned name as given followed by the stored names below it.
#ifndef KX_SERVER_TSA_H_
#define KX_SERVER_TSA_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/sidf_parser.h"
#include "server/sidf_writer.h"
#include "server/tsa_volume.h"

namespace tsa {

// Completion codes of the TSA (module 0xFFFD). The first six are the values
// the requester tests; the rest are this TSA's own.
enum : int32_t {
  kTsaNoMoreData = -131118,            // 0xFFFDFFD2 a read found the data set's end
  kTsaNoMoreDataSets = -131119,        // 0xFFFDFFD1 the scan is complete
  kTsaRedirect = -131148,              // 0xFFFDFFB4 log in at another address
  kTsaWriteSkip = -131144,             // 0xFFFDFFB8
  kTsaWriteSkipParent = -131081,       // 0xFFFDFFF7
  kTsaWriteSkipAlso = -131080,         // 0xFFFDFFF8
  kTsaInvalidHandle = -131088,         // 0xFFFDFFF0
  kTsaInvalidSequence = -131089,       // 0xFFFDFFEF
  kTsaInvalidName = -131090,           // 0xFFFDFFEE
  kTsaPathNotFound = -131091,          // 0xFFFDFFED
  kTsaLogInRefused = -131092,          // 0xFFFDFFEC
  kTsaNameSpaceUnsupported = -131093,  // 0xFFFDFFEB
  kTsaIoError = -131094,               // 0xFFFDFFEA
  kTsaFormatError = -131095,           // 0xFFFDFFE9 a restore's SIDF is malformed
  kTsaTooLarge = -131096,              // 0xFFFDFFE8 a file or name beyond the format
  kTsaNoRedirect = -131097,            // 0xFFFDFFE7
  kTsaTooManyOpen = -131098,           // 0xFFFDFFE6
  kTsaAccessDenied = -131099,          // 0xFFFDFFE5
  kTsaUnknownTarget = -131100,         // 0xFFFDFFE4
  kTsaFileInUse = -131101,             // 0xFFFDFFE3 held open in a mode that refuses the TSA
};

// The text of a TSA code, or "" when the TSA has none.
std::string TsaCodeText(int32_t code);

// Components of a name: the offset where each starts and the offset of the
// separator that ends it (0 when none follows).
struct NameComponents {
  std::vector<uint16_t> starts;
  std::vector<uint16_t> separators;
  std::vector<std::string> texts;
};
NameComponents ParseDataSetName(std::string_view name);

// The separators of a name space: kTsaNameSpaceUnsupported for any but DOS.
int32_t NameSpaceSeparators(uint32_t name_space, std::string* first, std::string* second,
                            uint16_t* reverse);

// One data set of a scan.
struct ScanItem {
  std::string name;
  Path path;  // volume-relative, as stored
  bool directory = false;
  int32_t directory_rights = -1;  // the user's rights on its directory, -1 when not taken
};

// What a scan reports with each data set (the scan information record).
struct ScanInformation {
  uint32_t attributes = 0;
  uint32_t owner_id = 0;
  uint32_t primary_size = 0;  // data stream bytes
  uint32_t total_size = 0;    // SIDF bytes of the data set
  bool modified = false;      // needs archiving
  bool parent = false;        // a directory
  uint32_t creation = 0;
  uint32_t modify = 0;
  uint32_t archive = 0;
};

class VolumeTable {
 public:
  virtual ~VolumeTable() = default;
  // The volume named `name` (upper case), or nullptr.
  virtual TsaVolume* Find(std::string_view name) = 0;
};

// The server's table of open files. The TSA's opens go through it like a
// station's: an open that the sharing modes of the files' other opens
// refuse is refused, and while the TSA holds a file, opens that its own
// mode refuses are refused.
class OpenFiles {
 public:
  virtual ~OpenFiles() = default;
  // Enters an open of the host file dev/ino with the DOS open mode byte
  // (access | sharing) of a station of its own. 0 with *token, or the DOS
  // code of the refusal (5 or 32).
  virtual uint16_t Enter(dev_t dev, ino_t ino, uint8_t mode, bool read_only, uint32_t* token) = 0;
  virtual void Leave(uint32_t token) = 0;
};

// The DOS open modes of the TSA: a backup reads and lets others read and
// write; a restore writes and lets nobody else in.
constexpr uint8_t kBackupOpenMode = 0x40;
constexpr uint8_t kRestoreOpenMode = 0x11;

// Rights. A session acts for the user who logged in: a scan shows what
// that user may see (file scan on the directory or any right on the entry),
// a backup reads files the user may read, and a restore needs create for a
// new entry, write for an existing file, modify for the metadata of an
// existing entry, access control to change an entry's trustee
// assignments or inherited rights mask, and supervisory to change a
// directory's space limit. Refusals are kTsaAccessDenied. The
// user SUPERVISOR holds every right; a session nobody logged in to holds
// none.
class TsaSession {
 public:
  static constexpr size_t kMaxScans = 8;
  static constexpr size_t kMaxDataSets = 16;

  // `files` may be null (no other station shares the volumes).
  explicit TsaSession(VolumeTable* volumes, OpenFiles* files = nullptr);
  ~TsaSession();
  TsaSession(const TsaSession&) = delete;
  TsaSession& operator=(const TsaSession&) = delete;

  // Starts a scan of `resource`; the first data set in *name / *info.
  int32_t ScanBegin(std::string_view resource, uint32_t* sequence, std::string* name,
                    ScanInformation* info);
  // The next data set of the scan; kTsaNoMoreDataSets at the end (the scan
  // is then gone).
  int32_t ScanNext(uint32_t sequence, std::string* name, ScanInformation* info);
  // Opens the scan's current data set for reading its SIDF.
  int32_t OpenForBackup(uint32_t sequence, uint32_t* handle);
  // Up to `wanted` bytes of the data set into *out; kTsaNoMoreData when none
  // are left.
  int32_t Read(uint32_t handle, uint32_t wanted, std::string* out);
  // As Read, with the bytes appended to what *out holds (which a failure
  // leaves as it was).
  int32_t ReadAppending(uint32_t handle, uint32_t wanted, std::string* out);
  // The bytes of a data set open for backup, from its start to its end
  // (kTsaInvalidHandle for any other handle).
  int32_t BackupSize(uint32_t handle, uint64_t* size) const;
  // Opens a data set for restore. `name` "" restores under the name the SIDF
  // carries; with a parent handle, `name` is relative to the parent's name.
  int32_t OpenForRestore(uint32_t parent, std::string_view name, uint32_t* handle);
  int32_t Write(uint32_t handle, const uint8_t* data, size_t n);
  // Closes a data set; for a restore kTsaFormatError when it was not whole.
  int32_t Close(uint32_t handle);
  // Drops every scan and data set (log-out).
  void CloseAll();
  // The user the session acts for (after a log-in); `supervisor` holds
  // every right. ClearUser leaves the session without rights.
  void SetUser(uint32_t user_id, bool supervisor);
  void ClearUser() { SetUser(0, false); }

 private:
  struct Scan;
  struct DataSet;
  int32_t Resolve(std::string_view name, TsaVolume** volume, Path* path);
  int32_t Describe(Scan& scan, std::string* name, ScanInformation* info);
  uint16_t RightsOn(TsaVolume* volume, const Path& path) const;
  // Whether the user may see the entry at `path` (the root: everyone).
  bool Sees(TsaVolume* volume, const Path& path) const;

  VolumeTable* volumes_;
  OpenFiles* files_;
  uint32_t user_id_ = 0;
  bool supervisor_ = false;
  uint32_t next_sequence_ = 1;
  uint32_t next_handle_ = 1;
  std::map<uint32_t, std::unique_ptr<Scan>> scans_;
  std::map<uint32_t, std::unique_ptr<DataSet>> data_sets_;
};

}  // namespace tsa

#endif  // KX_SERVER_TSA_H_
