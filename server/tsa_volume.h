// The volume access of the TSA: a small interface over one volume of the
// server, and its implementation on a host directory. Paths are component
// lists from the volume's root; every component is looked up by its exact
// name first, then without regard to case, and no path leads out of the
// volume ("." and ".." are refused as names, symbolic links are never
// followed; case follows the server's CP437 upper-case map). Components are
// DOS names (code page 437) kept on the host as UTF-8 (dos::HostNameOfDos);
// a host name that is no DOS name is never listed or reached. Metadata is
// the server's entry record (server/entry_record.h) in the
// user.tessara.entry extended attribute, so the TSA and the file service see
// one record.
#ifndef KX_SERVER_TSA_VOLUME_H_
#define KX_SERVER_TSA_VOLUME_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/entry_record.h"
#include "server/volume.h"

namespace tsa {

using Path = std::vector<std::string>;

// One existing entry.
struct VolumeEntry {
  std::string name;  // as stored ("" for the root)
  bool directory = false;
  uint64_t size = 0;
  int64_t modify = 0;  // host seconds
  server::EntryRecord record;
  server::Trustees trustees;  // the entry's own assignments
  dev_t dev = 0;              // the host file, for the open files table
  ino_t ino = 0;
};

// Results of volume operations: 0 or an errno value.
class TsaVolume {
 public:
  virtual ~TsaVolume() = default;
  virtual const std::string& name() const = 0;
  // The entry at `path` (names as stored, in *stored_path when given). With
  // `opened` given and the entry a file, *opened is the file as Stat opened
  // it (for reading).
  virtual int Stat(const Path& path, VolumeEntry* out, Path* stored_path,
                   server::Fd* opened = nullptr) = 0;
  // A directory's files and directories (no links, devices or other kinds),
  // sorted by name, without "." and "..".
  struct Listed {
    std::string name;
    bool directory = false;
  };
  virtual int List(const Path& dir, std::vector<Listed>* entries) = 0;
  // Opens a file for reading; *fd is the caller's to close. *entry (when
  // given) is the file as opened: its size, times and record read from *fd.
  virtual int OpenForReading(const Path& path, int* fd, VolumeEntry* entry = nullptr) = 0;
  // Makes the directory (and any missing directory above it); an existing
  // directory is fine.
  virtual int MakeDirectory(const Path& path) = 0;
  // Creates or empties a file (missing directories above it are made); *fd is
  // open for writing and the caller's to close.
  virtual int CreateFile(const Path& path, int* fd) = 0;
  // Gives an entry its record and trustee assignments, modification time
  // (files; 0 leaves it) and the read-only state of its permission bits.
  virtual int SetMetadata(const Path& path, const server::EntryRecord& record,
                          const server::Trustees& trustees, int64_t modify) = 0;
  // The effective rights (server/rights.h) of the user on the entry at
  // `path`, or on the deepest existing directory above it.
  virtual uint16_t Rights(const Path& path, uint32_t user_id) = 0;
};

// A volume on a host directory. nullptr when `root` is not a directory.
std::unique_ptr<TsaVolume> OpenHostVolume(const std::string& name, const std::string& root);

}  // namespace tsa

#endif  // KX_SERVER_TSA_VOLUME_H_
