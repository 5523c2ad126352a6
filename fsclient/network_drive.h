// A network drive: a DOS drive on a volume of a connected file server. The
// drive's root is a volume ("SYS:") or a directory of one ("VOL1:APPS"); a
// drive-relative path "\A\B" names "SYS:\A\B" (or "VOL1:\APPS\A\B") on the
// server, which does every operation, sharing checks included.
//
// Errors: the server's DOS error codes pass through unchanged. A connection
// that broke (or was closed) gives DOS error 31 (general failure); a request
// the server refuses because the connection is not logged in gives 65
// (network access denied).
#ifndef KX_FSCLIENT_NETWORK_DRIVE_H_
#define KX_FSCLIENT_NETWORK_DRIVE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "fsclient/session.h"

namespace fsclient {

class NetworkDrive : public dos::DriveBackend {
 public:
  // `root` is "VOLUME:" or "VOLUME:DIR" (upper case, as configured);
  // `connection` is the client's number of the session's connection.
  NetworkDrive(std::shared_ptr<Session> session, uint16_t connection, std::string root);

  uint16_t connection() const { return connection_; }
  // Files opened from now on write behind: a write goes out without waiting
  // for its reply, and its failure is reported by a later call on the file
  // or by its close, as DOS reports a failed flush (the DOS workstation's
  // drives). Off, every write returns what the server took (a short write
  // on a full volume), as a host file system's writes must.
  void SetWriteBehind(bool on) { write_behind_ = on; }
  // The root part as configured: "SYS:" or "VOL1:APPS".
  const std::string& root() const { return root_; }
  // The volume path of a drive-relative path: "\A" -> "SYS:\A" (or
  // "VOL1:\APPS\A"); "\" -> "SYS:" (or "VOL1:\APPS").
  std::string VolumePath(const std::string& path) const;
  // The drive-relative path of a volume path under the root ("\" at the
  // root); false when it does not lie under the root.
  bool DrivePath(const std::string& volume_path, std::string* path) const;

  // dos::DriveBackend.
  uint16_t Open(const std::string& path, uint8_t mode, Disposition disp, uint8_t attributes,
                std::unique_ptr<dos::BackendFile>* file) override;
  uint16_t FileKey(const std::string& path, std::string* key) override;
  uint16_t GetEntry(const std::string& path, dos::DirEntry* entry) override;
  uint16_t SetAttributes(const std::string& path, uint8_t attributes) override;
  uint16_t Delete(const std::string& path) override;
  uint16_t Rename(const std::string& from, const std::string& to) override;
  uint16_t MakeDirectory(const std::string& path) override;
  uint16_t RemoveDirectory(const std::string& path) override;
  uint16_t List(const std::string& dir, std::vector<dos::DirEntry>* out) override;
  uint16_t Resolve(const std::string& path, std::string* stored) override;
  uint16_t FreeSpace(dos::DiskFree* out) override;
  // Asks the server (kGetAllocation); error 50 without a request when the
  // server speaks an earlier protocol version, which does not know it.
  uint16_t GetAllocation(const std::string& path, dos::FileAllocation* out) override;
  // One kReadAtOnce request (protocol version 3 on; error 50 before).
  uint16_t ReadAtOnce(const std::string& path, uint32_t most, dos::FileAtOnce* out) override;
  // One kCreateAtOnce request (protocol version 3 on; error 50 before).
  uint16_t CreateAtOnce(const std::string& path, uint8_t mode, uint8_t attributes, uint32_t need,
                        dos::CreatedAtOnce* out, std::unique_ptr<dos::BackendFile>* file) override;
  bool EnforcesSharing() const override { return true; }
  bool IsNetwork() const override { return true; }
  std::string HostRoot() const override { return std::string(); }

 private:
  uint16_t PathOnly(uint16_t op, const std::string& path);

  std::shared_ptr<Session> session_;
  uint16_t connection_;
  std::string root_;
  std::string volume_;  // "SYS:"
  bool write_behind_ = false;
  std::vector<std::string> under_;  // the root's directories below the volume
};

// The DOS error of a reply code of a DOS operation (see above).
uint16_t DosErrorOf(uint16_t code);

}  // namespace fsclient

#endif  // KX_FSCLIENT_NETWORK_DRIVE_H_
