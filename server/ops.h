// The operations of one request on a Session: decodes the request from `in`,
// acts, and encodes the reply into `out`. Each group returns false for a
// request that does not decode (the connection ends), true otherwise with
// *code set (0 and the payload in `out`, or an error code). Not for use
// outside the file service.
#ifndef KX_SERVER_OPS_H_
#define KX_SERVER_OPS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/entry_record.h"
#include "server/file_service.h"
#include "server/volume.h"
#include "wire/fsproto.h"

namespace server {

class Ops {
 public:
  Ops(server::Session* s, fsproto::Reader* in, fsproto::Writer* out) : s_(s), in_(in), out_(out) {}

  bool Session(uint16_t op, uint16_t* code);     // file_service.cc
  bool FileServer(uint16_t op, uint16_t* code);  // fs_ops.cc
  bool Dos(uint16_t op, uint16_t* code);         // dos_ops.cc

 private:
  struct Object {
    uint32_t id;
    uint16_t type;
    std::string name;
  };
  std::vector<Object> Bindery() const;

  // A volume path "SYS:\A\B" → volume and components. False when it names
  // no volume or cannot name a host file.
  bool VolumePath(const std::string& path, size_t* volume,
                  std::vector<std::string>* components) const;
  // Directory handle (0: none) + path of the file-server operations; a path
  // with a volume stands alone. Returns an FsCode.
  uint16_t HandlePath(uint16_t handle, const std::string& path, size_t* volume,
                      std::vector<std::string>* components) const;
  const Volume& Vol(size_t i) const { return s_->state_->volumes[i]; }

  // File-server operation helpers (fs_ops.cc).
  uint16_t HandleDirectory(uint16_t handle, Place* dir);
  // Opens the directory of `handle` into *dfd; with `names`, takes the
  // listing a scan starts from (a scan that goes on keeps the one it has).
  // Returns an FsCode.
  uint16_t ScanDirectory(uint16_t handle, std::vector<std::string>* names, Fd* dfd);
  void FillEntry(int dir_fd, const Child& c, uint32_t sequence, EntryInfo* e);

  // Sharing error (5 or 32) of an open of the file `dev`/`ino` with the mode
  // byte `mode` (access | sharing) against the opens of every connection; 0
  // when it may open. The caller holds the open files table's lock.
  uint16_t SharingConflictLocked(dev_t dev, ino_t ino, uint8_t mode, bool read_only) const;
  // Removes the entry `name` of the directory unless it is a file that a
  // connection holds open (links are never held). Returns 0, EBUSY when it
  // is held, or an errno value. The check and the removal are one step for
  // every open.
  int UnlinkUnlessOpen(int dir_fd, const std::string& name, const struct stat& st);

  server::Session* s_;
  fsproto::Reader* in_;
  fsproto::Writer* out_;
};

// The record of the entry `name` in the open directory (defaults for a link
// or an entry that cannot be opened).
EntryRecord RecordAt(int dir_fd, const std::string& name, const struct stat& st);
// Stores the record of the entry; returns 0 or an errno value.
int StoreRecordAt(int dir_fd, const std::string& name, const EntryRecord& r);

// Whether an entry of the given record and kind fits the search attributes
// of the file-server operations (fsclient.h).
bool FitsSearch(uint32_t attributes, bool directory, uint16_t search);

}  // namespace server

#endif  // KX_SERVER_OPS_H_
