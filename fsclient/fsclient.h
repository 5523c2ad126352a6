// The file-server operations the workstation relies on: drive status, server
// description and connection information, the bindery look-up of the
// storage-management requester module, and the directory-entry operations of
// the test tree (scan, set, erase, delete).
//
// The operations are free functions of namespace fsclient with their
// operation names; each forwards to the installed FileServerClient (the real
// client talks to the server; the test double in fsclient/fake_fileserver.h
// keeps everything in memory). With no client installed every operation
// returns kFsNoClient. The records and codes are wire/fs_records.h's.
//
// Conventions:
//   * Every operation returns a 16-bit completion code, 0 for success, and
//     writes its results through out-parameters, which stay untouched on
//     failure unless stated otherwise.
//   * Connections and directory handles are small integers issued by the
//     client; directory handle 0 means "no base handle" (a path from a volume
//     root, "SYS:DIR\SUB").
//   * Texts are NUL-terminated bytes of the DOS code page; array sizes below
//     include the NUL.
//   * Single-threaded.
#ifndef KX_FSCLIENT_FSCLIENT_H_
#define KX_FSCLIENT_FSCLIENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/fs_records.h"

namespace fsclient {

// ---------------------------------------------------------------------------
// Drive status word (GetDriveInfo).

enum DriveStatus : uint16_t {
  kDriveNoPaths = 0x0400,      // no paths are returned for the drive
  kDriveLocalNoPaths = 0x0800, // local drive, no paths returned
  kDriveLocal = 0x1000,        // local drive
  kDriveNetwork = 0x2000,      // a network drive
  kDriveFileServer = 0x8000,   // a drive of a file server
};

// Path formats of GetDriveInfo.
enum DrivePathFormat : int {
  kPathFormatServer = 0,  // full path as the server names it ("SYS:\DIR")
};

// What GetDriveInfo reports for one drive.
struct DriveInfo {
  uint16_t connection = 0;   // file-server connection (0 for a local drive)
  uint16_t status = 0;       // DriveStatus bits
  char root_path[48] = {};   // "SYS:" (or "SYS:DIR" for a rooted drive); local: ""
  char full_path[256] = {};  // full path of the drive's current directory
};

// ---------------------------------------------------------------------------
// The client interface. The real client and the test double implement it.

class FileServerClient {
 public:
  virtual ~FileServerClient() = default;

  // Status of a drive (0 = current, 1 = A) in the given path format.
  virtual uint16_t GetDriveInfo(int drive, int path_format, DriveInfo* info) = 0;
  virtual uint16_t GetServerDescription(uint16_t connection,
                                        fsproto::ServerDescription* description) = 0;
  // REQUIRES: record_size >= kConnectionInfoSize (else kFsBufferTooSmall).
  virtual uint16_t GetConnectionInfo(uint16_t connection, uint16_t record_size,
                                     fsproto::ConnectionInfo* info) = 0;
  // The workstation's default file-server connection; kFsNotDefaultConnection
  // when there is none.
  virtual uint16_t GetDefaultConnection(uint16_t* connection) = 0;
  // The identity the connection's server proved: the fingerprint of the
  // certificate it presented ("sha256:..."), empty on a plain connection.
  // A service reached through this server (the KVRQ) must present the same.
  virtual uint16_t GetServerIdentity(uint16_t connection, std::string* fingerprint) {
    (void)connection;
    fingerprint->clear();
    return fsproto::kFsOk;
  }
  // Looks for an object by name (upper-cased by the caller, "*" matches any)
  // and type (a number such as 0x023F; the client sends it high byte first).
  // *object_id is the scan position: 0 (or 0xFFFFFFFF) to start, the found
  // object's id afterwards (objects have non-zero ids). 0 when an object was found, with *object filled.
  virtual uint16_t ScanBinderyObject(uint16_t connection, const char* name, uint16_t type,
                                     uint32_t* object_id, fsproto::BinderyObject* object) = 0;
  // Reads one 128-byte segment (from 1) of an object's property.
  virtual uint16_t ReadPropertyValue(uint16_t connection, const char* object_name, uint16_t type,
                                     const char* property, uint8_t segment,
                                     fsproto::PropertyValue* value) = 0;
  // Splits a DOS path on a server drive ("F:\DIR\X", "F:X", "\DIR") into the
  // connection, a base directory handle and the path relative to it.
  // `relative` has room for 256 bytes.
  virtual uint16_t ParsePath(const char* path, uint16_t* connection,
                             uint16_t* base_handle, char* relative) = 0;
  // A temporary directory handle for base + path.
  virtual uint16_t AllocateDirHandle(uint16_t connection, uint16_t base_handle,
                                     const char* path, uint16_t* handle) = 0;
  virtual uint16_t ReleaseDirHandle(uint16_t connection, uint16_t handle) = 0;
  // Finds the next entry of the directory of `handle` after *sequence
  // (0xFFFFFFFF to start) whose name matches `pattern` and whose kind fits the
  // search attributes. 0 with *info and *sequence set when one was found.
  virtual uint16_t ScanEntry(uint16_t connection, uint16_t handle, uint16_t search_attributes,
                             uint32_t* sequence, const char* pattern, fsproto::EntryInfo* info) = 0;
  // Changes the items of `info` selected by change_mask on the entry found at
  // `sequence`.
  virtual uint16_t SetEntryInfo(uint16_t connection, uint16_t handle, uint8_t search_attributes,
                                uint32_t sequence, uint32_t change_mask,
                                const fsproto::EntryInfo& info) = 0;
  // Next file of the directory after *sequence (0xFFFF to start).
  virtual uint16_t ScanFileInfo(uint16_t connection, uint16_t handle, const char* pattern,
                                uint8_t search_attributes, uint16_t* sequence,
                                fsproto::FileInfo* info) = 0;
  // Gives the file at handle + path the record's attribute bytes.
  virtual uint16_t SetFileInfo(uint16_t connection, uint16_t handle, const char* path,
                               uint8_t search_attributes, const fsproto::FileInfo& info) = 0;
  // Deletes the files of the directory that match pattern and attributes.
  virtual uint16_t EraseFiles(uint16_t connection, uint16_t handle,
                              const char* pattern, uint8_t search_attributes) = 0;
  // Removes an empty directory at handle + path.
  virtual uint16_t DeleteDirectory(uint16_t connection, uint16_t handle,
                                   const char* path) = 0;
  // The entries of the directory at handle + path that no DOS name can be
  // (the scans leave them out), as escaped host names (dos::EscapeHostName).
  virtual uint16_t ScanUnnamedEntries(uint16_t connection, uint16_t handle,
                                      const char* path,
                                      std::vector<std::string>* names) = 0;
  // Removes the name of the file at handle + path even when it is
  // read-only, changing nothing of the file itself (its attributes and
  // other names stay as they were). kFsNotSupported, without a request, from
  // a server of an earlier protocol version.
  virtual uint16_t EraseFileName(uint16_t connection, uint16_t handle, const char* path) = 0;
};

// Installs the client the operations forward to (nullptr: none). The caller
// keeps ownership; the client must outlive its installation.
void SetFileServerClient(FileServerClient* client);
FileServerClient* GetFileServerClient();

// ---------------------------------------------------------------------------
// The operations (forward to the installed client).

uint16_t GetDriveInfo(int drive, int path_format, DriveInfo* info);
uint16_t GetServerDescription(uint16_t connection, fsproto::ServerDescription* description);
uint16_t GetConnectionInfo(uint16_t connection, uint16_t record_size,
                           fsproto::ConnectionInfo* info);
uint16_t GetDefaultConnection(uint16_t* connection);
uint16_t GetServerIdentity(uint16_t connection, std::string* fingerprint);
uint16_t ScanBinderyObject(uint16_t connection, const char* name, uint16_t type,
                           uint32_t* object_id, fsproto::BinderyObject* object);
uint16_t ReadPropertyValue(uint16_t connection, const char* object_name, uint16_t type,
                           const char* property, uint8_t segment, fsproto::PropertyValue* value);
uint16_t ParsePath(const char* path, uint16_t* connection, uint16_t* base_handle,
                   char* relative);
uint16_t AllocateDirHandle(uint16_t connection, uint16_t base_handle,
                           const char* path, uint16_t* handle);
uint16_t ReleaseDirHandle(uint16_t connection, uint16_t handle);
uint16_t ScanEntry(uint16_t connection, uint16_t handle, uint16_t search_attributes,
                   uint32_t* sequence, const char* pattern, fsproto::EntryInfo* info);
uint16_t SetEntryInfo(uint16_t connection, uint16_t handle, uint8_t search_attributes,
                      uint32_t sequence, uint32_t change_mask, const fsproto::EntryInfo& info);
uint16_t ScanFileInfo(uint16_t connection, uint16_t handle, const char* pattern,
                      uint8_t search_attributes, uint16_t* sequence, fsproto::FileInfo* info);
uint16_t SetFileInfo(uint16_t connection, uint16_t handle, const char* path,
                     uint8_t search_attributes, const fsproto::FileInfo& info);
uint16_t EraseFiles(uint16_t connection, uint16_t handle, const char* pattern,
                    uint8_t search_attributes);
uint16_t DeleteDirectory(uint16_t connection, uint16_t handle, const char* path);
uint16_t ScanUnnamedEntries(uint16_t connection, uint16_t handle, const char* path,
                            std::vector<std::string>* names);
uint16_t EraseFileName(uint16_t connection, uint16_t handle, const char* path);

}  // namespace fsclient

#endif  // KX_FSCLIENT_FSCLIENT_H_
