// The operations of the file service on a Session, one function per op of
// wire/fsproto.h: each decodes its request from `in`, checks it, acts
// through the volume and encodes the reply into `out`. An operation returns
// false for a request that does not decode (the connection ends), true
// otherwise with *code set (0 and the payload in `out`, or an error code).
// Not for use outside the file service.
#ifndef KX_SERVER_OPS_H_
#define KX_SERVER_OPS_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "dos/dos.h"
#include "server/entry_record.h"
#include "server/file_service.h"
#include "server/volume.h"
#include "wire/fsproto.h"

namespace server {

class Ops {
 public:
  Ops(server::Session* s, fsproto::Reader* in, fsproto::Writer* out) : s_(s), in_(in), out_(out) {}

  using Handler = bool (Ops::*)(uint16_t* code);
  struct Operation {
    uint16_t op;
    Handler handler;
    bool needs_login;
    uint16_t since = 1;  // the protocol version that brought it
  };
  // The operation of `op` in protocol version `version`; nullptr for an op
  // the service does not know there.
  static const Operation* Find(uint16_t op, uint16_t version);
  bool Run(const Operation& o, uint16_t* code) { return (this->*o.handler)(code); }

 private:
  // Session and bindery (file_service.cc).
  bool Hello(uint16_t* code);
  bool LoginBegin(uint16_t* code);
  bool LoginProof(uint16_t* code);
  bool Logout(uint16_t* code);
  bool GetServerDescription(uint16_t* code);
  bool GetConnectionInfo(uint16_t* code);
  bool ScanBinderyObject(uint16_t* code);
  bool ReadPropertyValue(uint16_t* code);

  // File-server operations (fs_ops.cc).
  bool AllocateDirHandle(uint16_t* code);
  bool ReleaseDirHandle(uint16_t* code);
  bool ScanEntry(uint16_t* code);
  bool SetEntryInfo(uint16_t* code);
  bool ScanFileInfo(uint16_t* code);
  bool SetFileInfo(uint16_t* code);
  bool EraseFiles(uint16_t* code);
  bool DeleteDirectory(uint16_t* code);
  bool ScanUnnamed(uint16_t* code);
  bool EraseFileName(uint16_t* code);

  // DOS operations of a network drive (dos_ops.cc).
  bool Open(uint16_t* code);
  bool Read(uint16_t* code);
  bool Write(uint16_t* code);
  bool GetFileSize(uint16_t* code);
  bool GetFileDateTime(uint16_t* code);
  bool SetFileDateTime(uint16_t* code);
  bool Commit(uint16_t* code);
  bool Close(uint16_t* code);
  bool FileKey(uint16_t* code);
  bool GetEntry(uint16_t* code);
  bool SetAttributes(uint16_t* code);
  bool Delete(uint16_t* code);
  bool Rename(uint16_t* code);
  bool MakeDirectory(uint16_t* code);
  bool RemoveDirectory(uint16_t* code);
  bool List(uint16_t* code);
  bool Resolve(uint16_t* code);
  bool FreeSpace(uint16_t* code);
  bool GetAllocation(uint16_t* code);
  bool ReadAtOnce(uint16_t* code);
  bool CreateAtOnce(uint16_t* code);
  bool FinishFile(uint16_t* code);
  // Runs `handler` on `request` as that request on its own would run: its
  // code in *code and its reply in *reply. False when it does not decode.
  bool Part(Handler handler, const std::string& request, uint16_t* code, std::string* reply);
  // The look-up part of an at-once op: walks `path` once into *p, where the
  // later parts act, and answers as GetEntry there: its code and, when 0,
  // its entry into the reply and into *entry. False when the walk led
  // nowhere (*part then holds its error).
  bool LookUpPart(const std::string& path, size_t* vol, Place* p, uint16_t* part,
                  fsproto::WireDirEntry* entry);
  // The open part: as Open at the place walked already; its code and, when
  // 0 and `tell`, u32 id and u32 size into the reply. True when it opened
  // (*id).
  bool OpenPart(size_t vol, Place* p, uint8_t mode, uint8_t disposition, uint8_t attributes,
                bool tell, uint16_t* part, uint32_t* id);
  // Runs `act` with the reply going to *into (a part's own reply).
  template <typename Act>
  void Into(fsproto::Writer* into, Act act) {
    fsproto::Writer* reply = out_;
    out_ = into;
    act();
    out_ = reply;
  }
  // What the parts of an at-once op learn of the one place they act on, for
  // the parts after them (all of them answer for the same moment): the
  // rights on it and its entry record.
  struct PlaceMemo {
    bool on = false;
    size_t volume = 0;
    std::vector<std::string> components;
    bool rights_known = false;
    uint16_t rights = 0;
    bool record_known = false;
    EntryRecord record;
  };
  // The record of the place `p` (RecordAt), from the memo when it holds it.
  EntryRecord PlaceRecord(const Place& p, const std::string& name);
  // GetEntry and Open at a place walked already.
  bool EntryAt(size_t vol, const Place& p, uint16_t* code);
  bool OpenPlace(size_t vol, Place& p, uint8_t mode, uint8_t disposition, uint8_t attributes,
                 uint16_t* code);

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

  // Sets *code to `error` and answers the request: `return Refuse(code, e);`.
  static bool Refuse(uint16_t* code, uint16_t error) {
    *code = error;
    return true;
  }
  // How the common start of a request ends: empty to go on, or what the
  // operation returns at once (false: the request does not decode; true:
  // it is refused, with *code set). A handler stops with
  //   if (Stop stop = PathRequest(...)) return *stop;
  using Stop = std::optional<bool>;
  static constexpr bool kMalformed = false;
  static constexpr bool kRefused = true;
  // What a request's path must lead to: any place in the volume (an entry
  // or the name of one to make), an existing entry, an existing directory.
  enum class Need { kPlace, kEntry, kDirectory };
  // Runs `rest`, which reads the fields that follow the start of a request
  // (and may return false for fields that do not decode); whether they
  // decode and the request ends with them.
  template <typename Rest>
  bool RestDecodes(Rest& rest) {
    if constexpr (std::is_same_v<decltype(rest()), bool>) {
      if (!rest()) return false;
    } else {
      rest();
    }
    return in_->Done();
  }

  // File-server operation helpers (fs_ops.cc).
  // The place at handle + path (HandlePath); an FsCode, kFsInvalidPath when
  // the path leads nowhere or, with Need::kDirectory, to no directory.
  uint16_t HandlePlace(uint16_t handle, const std::string& path, Need need, size_t* volume,
                       Place* p);
  // A request of a directory handle and a path, then the fields `rest`
  // reads (RestDecodes): the place they lead to (HandlePlace), refused
  // with its FsCode.
  template <typename Rest>
  Stop HandleRequest(Need need, size_t* volume, Place* p, uint16_t* code, Rest rest) {
    uint16_t handle = in_->U16();
    std::string path = in_->Str();
    if (!RestDecodes(rest)) return kMalformed;
    *code = HandlePlace(handle, path, need, volume, p);
    return *code == fsproto::kFsOk ? Stop() : Stop(kRefused);
  }
  Stop HandleRequest(Need need, size_t* volume, Place* p, uint16_t* code) {
    return HandleRequest(need, volume, p, code, [] {});
  }
  uint16_t HandleDirectory(uint16_t handle, Place* dir);
  // Opens the directory of `handle` into *dfd; with `names`, takes the
  // listing a scan starts from (a scan that goes on keeps the one it has).
  // Returns an FsCode.
  uint16_t ScanDirectory(uint16_t handle, std::vector<std::string>* names, Fd* dfd);
  void FillEntry(int dir_fd, const Child& c, uint32_t sequence, fsproto::EntryInfo* e);

  // DOS operation helpers (dos_ops.cc). The open file `id` of this
  // connection; nullptr with *code set when there is none. Only this
  // connection erases its own entries, so the entry stays while the request
  // works on it unlocked.
  OpenFile* FileOf(uint32_t id, uint16_t* code);
  // Walks a volume path; false with *code set (a DOS error) when it names no
  // volume or leads nowhere.
  bool Locate(const std::string& path, size_t* volume, std::vector<std::string>* components,
              Place* p, uint16_t* code);
  // A request of a file id, then the fields `rest` reads (RestDecodes):
  // the open file.
  template <typename Rest>
  Stop FileRequest(OpenFile** f, uint16_t* code, Rest rest) {
    uint32_t id = in_->U32();
    if (!RestDecodes(rest)) return kMalformed;
    *f = FileOf(id, code);
    return *f == nullptr ? Stop(kRefused) : Stop();
  }
  Stop FileRequest(OpenFile** f, uint16_t* code) {
    return FileRequest(f, code, [] {});
  }
  // A request of a volume path, then the fields `rest` reads (RestDecodes):
  // the place the path leads to (Locate), with its components when
  // `components` is given; refused with "file not found" when need is
  // Need::kEntry and no entry is there. The operation checks the rights on
  // the place (Holds, Sees) after the checks that come before them.
  template <typename Rest>
  Stop PathRequest(Need need, size_t* volume, Place* p, uint16_t* code, Rest rest,
                   std::vector<std::string>* components = nullptr) {
    std::string path = in_->Str();
    if (!RestDecodes(rest)) return kMalformed;
    std::vector<std::string> own;
    if (!Locate(path, volume, components ? components : &own, p, code)) return kRefused;
    if (need == Need::kEntry && !p->exists) {
      *code = dos::kFileNotFound;
      return kRefused;
    }
    return std::nullopt;
  }
  Stop PathRequest(Need need, size_t* volume, Place* p, uint16_t* code) {
    return PathRequest(need, volume, p, code, [] {});
  }
  // The logged-in user's effective rights (server/rights.h) on the entry
  // the components name from the volume's root, or on its directory when
  // it does not exist; every right for the supervisor.
  uint16_t RightsOn(size_t volume, const std::vector<std::string>& components) const;
  uint16_t RightsOn(size_t volume, const Place& p) const;
  // Whether the user holds every right of `needed` there.
  bool Holds(size_t volume, const Place& p, uint16_t needed) const {
    return (RightsOn(volume, p) & needed) == needed;
  }
  // Whether the user may see the entry: file scan on its directory, or any
  // right on the entry itself. The root is seen by everyone.
  bool Sees(size_t volume, const Place& p) const;

  // Sharing error (5 or 32) of an open of the file `dev`/`ino` with the mode
  // byte `mode` (access | sharing) against the opens of every connection; 0
  // when it may open. The caller holds the open files table's lock.
  uint16_t SharingConflictLocked(dev_t dev, ino_t ino, uint8_t mode, bool read_only) const;
  // Removes the entry `name` of the directory unless it is a file that a
  // connection holds open (links are never held). Returns 0, EBUSY when it
  // is held, or an errno value. The check and the removal are one step for
  // every open.
  int UnlinkUnlessOpen(int dir_fd, const std::string& name, const struct stat& st);
  // 0, or DOS error 39 when making the open file reach `end` bytes would
  // take more than a space limit above it allows. When the file lies below a
  // limit, *hold is the lock of space-limited writes, kept by the caller
  // until its write is done, so that two writes do not both take the room
  // that is left.
  uint16_t CheckSpace(OpenFile* f, uint64_t end, std::unique_lock<std::mutex>* hold);
  // The space limits on the way to a directory (LimitsOnPath), taken again
  // only when a directory's record was stored since the connection last
  // took them for the same directory (EntryRecordGeneration).
  const std::vector<SpaceLimit>& LimitsAbove(size_t volume, const std::vector<std::string>& dir);

  server::Session* s_;
  mutable PlaceMemo memo_;
  fsproto::Reader* in_;
  fsproto::Writer* out_;
};

// The record of the entry `name` in the open directory (defaults for a link
// or an entry that cannot be opened).
EntryRecord RecordAt(int dir_fd, const std::string& name, const struct stat& st);
// The same, with the entry's trustee assignments (none for a link).
void RecordAt(int dir_fd, const std::string& name, const struct stat& st, EntryRecord* r,
              Trustees* trustees);
// Stores the record of the entry; returns 0 or an errno value.
int StoreRecordAt(int dir_fd, const std::string& name, const EntryRecord& r);

// An entry's record as read to be changed: the record (the defaults when
// there is none), its trustee assignments, whether the entry keeps a record
// of its own, and which entry it was.
struct StoredRecord {
  EntryRecord record;
  Trustees trustees;
  bool stored = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
StoredRecord StoredRecordAt(int dir_fd, const std::string& name, const struct stat& st);
// Stores `r` as the entry's record with the assignments read, unless the
// entry keeps that very record already (nothing is written then). When the
// name leads to another entry than the one read, that entry's own
// assignments are kept. 0 or an errno value.
int StoreChangedRecordAt(int dir_fd, const std::string& name, const StoredRecord& read,
                         const EntryRecord& r);

// Whether an entry of the given record and kind fits the search attributes
// of the file-server operations (fsclient.h).
bool FitsSearch(uint32_t attributes, bool directory, uint16_t search);

}  // namespace server

#endif  // KX_SERVER_OPS_H_
