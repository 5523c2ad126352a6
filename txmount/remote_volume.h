// One volume (or a directory of one) of a file server, seen through the
// workstation's file-server client as a POSIX file system: the operations a
// mounted file system answers, each carried by the file service's DOS and
// file-server operations on one logged-in connection.
//
// Results are 0 or a negative errno value:
//   DOS 2 → ENOENT, 3 → ENOENT (ENOTDIR when a file stands in the way),
//   5, 32, 33 → EACCES: no right, a read-only file, and the sharing mode of
//   another open alike (the server's sharing table answers 5 for most
//   conflicts, so the two cannot be told apart by their code),
//   39 (out of space, a space limit) → ENOSPC, 80 → EEXIST,
//   12, 87 → EINVAL, 17 → EXDEV, 4 → EMFILE,
//   a lost connection and anything else → EIO.
//   A name that cannot be a server name → EINVAL; a server path longer than
//   255 bytes → ENAMETOOLONG; a file past 4 GiB - 1 → EFBIG.
//
// A lost connection fails the call that saw it (EIO). Each later call tries
// to connect and log in again, at most once per `reconnect_interval_ms`,
// each try bounded by the session's connect and reply time-outs; files open
// before the loss stay unusable (EIO) until closed. Single-threaded.
#ifndef KX_TXMOUNT_REMOTE_VOLUME_H_
#define KX_TXMOUNT_REMOTE_VOLUME_H_

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tls/tls.h"
#include "fsclient/network_drive.h"
#include "fsclient/password_file.h"
#include "fsclient/remote_client.h"

namespace txmount {

struct Target {
  std::string host;
  uint16_t port = 0;
  std::string server;  // the server's name, as the workstation file gives it
  std::string root;    // "SYS:" or "VOL1:APPS"
  std::string user;
  int reply_timeout_seconds = 10;
  int reconnect_interval_ms = 1000;
  tls::ClientPolicy tls;  // how the server is checked (off: plain, unsafe)
};

// The extended attributes every entry offers (docs/txmount.md).
constexpr const char kXattrDos[] = "user.DOSATTRIB";
constexpr const char kXattrAttributes[] = "user.tessara.attributes";
constexpr const char kXattrRightsMask[] = "user.tessara.rights_mask";
constexpr const char kXattrSpaceLimit[] = "user.tessara.space_limit";
constexpr const char kXattrCreation[] = "user.tessara.creation";

class RemoteVolume {
 public:
  // Keeps its own copy of the password (for reconnecting), wiped at the end.
  RemoteVolume(Target target, std::string_view password);
  ~RemoteVolume();
  RemoteVolume(const RemoteVolume&) = delete;
  RemoteVolume& operator=(const RemoteVolume&) = delete;

  // Connects and logs in; checks that the root is an existing directory.
  // False with *error, a sentence for the operator.
  bool Connect(std::string* error);
  // Closes every open file, logs out and disconnects.
  void Disconnect();

  // Paths are POSIX paths from the mount's root ("/", "/A/B").
  int GetAttr(const std::string& path, struct stat* st);
  struct DirItem {
    std::string name;
    struct stat st;
  };
  int ReadDir(const std::string& path, std::vector<DirItem>* out);

  // Opens with the POSIX access mode of `flags` (O_TRUNC truncates), deny
  // none: only the sharing modes of other opens refuse. *fh names the file.
  int Open(const std::string& path, int flags, uint64_t* fh);
  // Creates (O_EXCL: only when missing) and opens for reading and writing;
  // a mode without owner write makes the file read-only.
  int Create(const std::string& path, mode_t mode, int flags, uint64_t* fh);
  int Read(uint64_t fh, char* buf, size_t size, int64_t offset);  // bytes or -errno
  int Write(uint64_t fh, const char* buf, size_t size, int64_t offset);
  int Truncate(const std::string& path, int64_t size, const uint64_t* fh);
  int Flush(uint64_t fh);
  int Release(uint64_t fh);

  int MakeDirectory(const std::string& path);
  int Unlink(const std::string& path);
  int RemoveDirectory(const std::string& path);
  // `noreplace`: refused (EEXIST) when `to` exists. Otherwise a file or an
  // empty directory at `to` is removed first.
  int Rename(const std::string& from, const std::string& to, bool noreplace);
  // Sets the last write time (seconds; directories keep theirs).
  int SetModifyTime(const std::string& path, int64_t seconds);
  // Owner write bit ↔ read-only attribute of a file; directories keep theirs.
  int Chmod(const std::string& path, mode_t mode);
  // The owner and group the mount reports (its own process's).
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Extended attributes: the value's size (with size 0 only the size), or
  // -errno (ENODATA for a name the entry does not have, ERANGE when `size`
  // is too small).
  int GetXattr(const std::string& path, const std::string& name, char* value, size_t size);
  int SetXattr(const std::string& path, const std::string& name, const char* value, size_t size);
  int ListXattr(const std::string& path, char* list, size_t size);
  int RemoveXattr(const std::string& path, const std::string& name);

  int StatFs(struct statvfs* st);

  // The errno of a DOS error code of a network drive (see above).
  static int ErrnoOf(uint16_t dos_error);

  bool connected() const;
  // Drops the connection as a failing network would (tests).
  void BreakForTesting();

 private:
  struct File {
    std::unique_ptr<dos::BackendFile> file;
    uint64_t generation = 0;  // of the session that opened it
    std::string drive_path;
    bool writer = false;
  };
  // A file this mount created whose first writing open has not been closed
  // yet. Restores give a new file its attributes before its data (a
  // read-only file could not be written then, and the first write would set
  // the archive bit): the word set meanwhile is held here and reported, the
  // server gets it without read-only, and it is stored as given when an
  // open for writing (or the creating open, once it wrote) closes, when the
  // file's time is set, or when the mount ends.
  struct Fresh {
    bool pending = false;
    uint32_t word = 0;
  };

  // Reconnects when the connection is lost and a try is due. 0 or -EIO.
  int Ready();
  // The drive-relative path ("\A\B") of a mount path; 0 or -errno.
  int DrivePath(const std::string& path, std::string* drive_path) const;
  // The file of a handle of the current session; nullptr when it is stale.
  File* FileOf(uint64_t fh);
  // The entry info of the entry at a drive path (not the root of a volume).
  int ScanInfo(const std::string& drive_path, bool directory, fsproto::EntryInfo* info);
  int SetInfo(const std::string& drive_path, bool directory, uint32_t mask,
              const fsproto::EntryInfo& info);
  int Entry(const std::string& drive_path, dos::DirEntry* e);
  void FillStat(const dos::DirEntry& e, bool directory, struct stat* st) const;
  // The volume path ("SYS:\A") of a drive path.
  std::string VolumePathOf(const std::string& drive_path) const;
  // A file-server code of ScanEntry/SetEntryInfo as -errno.
  int FsErrno(uint16_t code);
  int Dos(uint16_t code);  // ErrnoOf, noting a lost connection
  static std::string Key(const std::string& drive_path);
  // The attribute word of an entry (the low byte alone for a name the entry
  // scan cannot reach), a pending one first.
  int CurrentWord(const std::string& drive_path, bool directory, uint32_t* word);
  // Stores a new attribute word (or its low byte, see CurrentWord); held
  // for a fresh file.
  int StoreWord(const std::string& drive_path, bool directory, uint32_t word);
  int ApplyWord(const std::string& drive_path, bool directory, uint32_t word);
  // Ends the fresh state of a file, storing its held word.
  int Settle(const std::string& drive_path);

  Target target_;
  fsclient::Secret password_;
  fsclient::RemoteFileServerClient client_;
  std::unique_ptr<fsclient::NetworkDrive> drive_;
  uint64_t generation_ = 0;
  int64_t last_try_ms_ = 0;
  std::map<uint64_t, File> files_;
  std::map<std::string, Fresh> fresh_;  // by Key(drive path)
  uint64_t next_fh_ = 1;
  uid_t uid_;
  gid_t gid_;
};

}  // namespace txmount

#endif  // KX_TXMOUNT_REMOTE_VOLUME_H_
