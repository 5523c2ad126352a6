// The file-server operations the workstation relies on: drive status, server
// description and connection information, the bindery look-up of the
// storage-management requester module, and the directory-entry operations of
// the test tree (scan, set, erase, delete).
//
// The operations are free functions with their operation names; each forwards
// to the installed FileServerClient (the real client talks to the server; the
// test double in fsclient/fake_fileserver.h keeps everything in memory). With
// no client installed every operation returns kFsNoClient.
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

// ---------------------------------------------------------------------------
// Completion codes.

enum FsCode : uint16_t {
  kFsOk = 0,
  kFsNoClient = 0x88FE,           // no file-server client installed
  kFsInvalidConnection = 0x8801,  // connection not in use
  kFsInvalidDrive = 0x880F,       // drive letter not in use
  kFsBufferTooSmall = 0x8877,     // record size too small
  kFsAccessDenied = 0x898C,       // no right to change or delete
  kFsInvalidDirHandle = 0x899B,   // directory handle not in use
  kFsInvalidPath = 0x899C,        // path does not name a directory
  kFsDirectoryNotEmpty = 0x89A0,  // directory still holds entries
  kFsNoSuchProperty = 0x89FB,     // the object has no such property
  kFsNoSuchObject = 0x89FC,       // no bindery object of that name and type
  kFsNoMoreEntries = 0x89FF,      // scan found nothing (more)
  kFsNotDefaultConnection = 0x88FF,  // GetDefaultConnection: none
};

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

// ---------------------------------------------------------------------------
// Search attributes and change mask bits.

enum SearchAttributes : uint16_t {
  kSearchPlainFiles = 0x0000,     // plain files only
  kSearchFilesHiddenSystem = 0x0006,
  kSearchDirectory = 0x0016,      // a directory (hidden, system included)
  kSearchAnySubdirectory = 0x00FF,
  kSearchFile = 0x8006,           // a file, hidden and system included
};

// Attribute bits of the 32-bit attribute word that the operations read.
enum EntryAttribute : uint32_t {
  kEntryReadOnly = 0x01,
  kEntryHidden = 0x02,
  kEntrySystem = 0x04,
  kEntryDirectory = 0x10,
  kEntryArchive = 0x20,
};

enum ChangeMask : uint32_t {
  kChangeAttributes = 0x0002,
  kChangeCreationDate = 0x0004,
  kChangeCreationTime = 0x0008,
  kChangeInheritedRights = 0x1000,
  kChangeMaximumSpace = 0x2000,
};

// ---------------------------------------------------------------------------
// Records.

constexpr size_t kEntryNameMax = 12;

// One directory entry as the system holds it. The fields before `owner_id`
// are the ones the system reads and writes; the rest are carried unchanged
// from ScanEntry to SetEntryInfo.
struct EntryInfo {
  uint32_t scan_sequence = 0;
  uint32_t attributes = 0;           // 32-bit attribute word
  uint8_t name_length = 0;           // at most kEntryNameMax
  char name[kEntryNameMax + 1] = {}; // NUL-terminated
  uint32_t creation_date_time = 0;   // packed DOS date << 16 | packed time
  uint16_t inherited_rights_mask = 0;  // of a file or a directory
  uint32_t maximum_space = 0;        // of a directory (0 = no limit)
  // Passed through unchanged.
  uint32_t owner_id = 0;
  uint32_t modify_date_time = 0;     // packed date << 16 | packed time
  uint32_t modifier_id = 0;
  uint32_t archive_date_time = 0;
  uint32_t archiver_id = 0;
  uint16_t last_access_date = 0;
  uint32_t data_size = 0;            // of a file
  uint16_t trustee_rights = 0;
};

constexpr size_t kFileNameMax = 14;

// One file of ScanFileInfo and SetFileInfo. SetFileInfo gives the file the
// record's two attribute bytes; the rest is passed through unchanged.
struct FileInfo {
  char name[kFileNameMax + 1] = {};
  uint8_t attributes = 0;            // DOS attribute byte
  uint8_t extended_attributes = 0;
  uint32_t size = 0;
  uint16_t creation_date = 0;
  uint16_t last_access_date = 0;
  uint32_t last_update_date_time = 0;  // packed date << 16 | packed time
  uint32_t owner_id = 0;
  uint32_t last_archive_date_time = 0;
};

// Size of the connection information record callers ask for.
constexpr uint16_t kConnectionInfoSize = 120;

// The connection information record. The system uses server_name and
// login_name; the rest is passed through.
struct ConnectionInfo {
  char server_name[48] = {};
  char login_name[48] = {};
  uint32_t object_id = 0;
  uint16_t object_type = 0;
  uint16_t connection_number = 0;
  uint8_t login_time[7] = {};        // year-1900, month, day, h, m, s, weekday
};

// The four texts of GetServerDescription, in the server's order.
struct ServerDescription {
  char company[80] = {};
  char revision[80] = {};        // operating-system revision ("... v3.12 ...")
  char revision_date[24] = {};
  char copyright[80] = {};
};

// The first segment of a bindery property value.
constexpr size_t kPropertyValueSize = 128;
struct PropertyValue {
  uint8_t data[kPropertyValueSize] = {};
  bool more_segments = false;
  uint8_t property_flags = 0;
};

// An object found by ScanBinderyObject.
struct BinderyObject {
  uint32_t object_id = 0;
  uint16_t object_type = 0;
  char name[48] = {};
};

// Bindery names of the storage-management requester's server object.
constexpr uint16_t kKvrqObjectType = 0x023F;
constexpr const char* kNetAddressProperty = "NET_ADDRESS";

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
                                        ServerDescription* description) = 0;
  // REQUIRES: record_size >= kConnectionInfoSize (else kFsBufferTooSmall).
  virtual uint16_t GetConnectionInfo(uint16_t connection, uint16_t record_size,
                                     ConnectionInfo* info) = 0;
  // The workstation's default file-server connection; kFsNotDefaultConnection
  // when there is none.
  virtual uint16_t GetDefaultConnection(uint16_t* connection) = 0;
  // Looks for an object by name (upper-cased by the caller, "*" matches any)
  // and type (a number such as 0x023F; the client sends it high byte first).
  // *object_id is the scan position: 0 (or 0xFFFFFFFF) to start, the found
  // object's id afterwards (objects have non-zero ids). 0 when an object was found, with *object filled.
  virtual uint16_t ScanBinderyObject(uint16_t connection, const char* name,
                                     uint16_t type, uint32_t* object_id,
                                     BinderyObject* object) = 0;
  // Reads one 128-byte segment (from 1) of an object's property.
  virtual uint16_t ReadPropertyValue(uint16_t connection, const char* object_name,
                                     uint16_t type, const char* property,
                                     uint8_t segment, PropertyValue* value) = 0;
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
  virtual uint16_t ScanEntry(uint16_t connection, uint16_t handle,
                             uint16_t search_attributes, uint32_t* sequence,
                             const char* pattern, EntryInfo* info) = 0;
  // Changes the items of `info` selected by change_mask on the entry found at
  // `sequence`.
  virtual uint16_t SetEntryInfo(uint16_t connection, uint16_t handle,
                                uint8_t search_attributes, uint32_t sequence,
                                uint32_t change_mask, const EntryInfo& info) = 0;
  // Next file of the directory after *sequence (0xFFFF to start).
  virtual uint16_t ScanFileInfo(uint16_t connection, uint16_t handle,
                                const char* pattern, uint8_t search_attributes,
                                uint16_t* sequence, FileInfo* info) = 0;
  // Gives the file at handle + path the record's attribute bytes.
  virtual uint16_t SetFileInfo(uint16_t connection, uint16_t handle,
                               const char* path, uint8_t search_attributes,
                               const FileInfo& info) = 0;
  // Deletes the files of the directory that match pattern and attributes.
  virtual uint16_t EraseFiles(uint16_t connection, uint16_t handle,
                              const char* pattern, uint8_t search_attributes) = 0;
  // Removes an empty directory at handle + path.
  virtual uint16_t DeleteDirectory(uint16_t connection, uint16_t handle,
                                   const char* path) = 0;
};

// Installs the client the operations forward to (nullptr: none). The caller
// keeps ownership; the client must outlive its installation.
void SetFileServerClient(FileServerClient* client);
FileServerClient* GetFileServerClient();

// ---------------------------------------------------------------------------
// The operations (forward to the installed client).

uint16_t GetDriveInfo(int drive, int path_format, DriveInfo* info);
uint16_t GetServerDescription(uint16_t connection, ServerDescription* description);
uint16_t GetConnectionInfo(uint16_t connection, uint16_t record_size,
                           ConnectionInfo* info);
uint16_t GetDefaultConnection(uint16_t* connection);
uint16_t ScanBinderyObject(uint16_t connection, const char* name, uint16_t type,
                           uint32_t* object_id, BinderyObject* object);
uint16_t ReadPropertyValue(uint16_t connection, const char* object_name,
                           uint16_t type, const char* property, uint8_t segment,
                           PropertyValue* value);
uint16_t ParsePath(const char* path, uint16_t* connection, uint16_t* base_handle,
                   char* relative);
uint16_t AllocateDirHandle(uint16_t connection, uint16_t base_handle,
                           const char* path, uint16_t* handle);
uint16_t ReleaseDirHandle(uint16_t connection, uint16_t handle);
uint16_t ScanEntry(uint16_t connection, uint16_t handle, uint16_t search_attributes,
                   uint32_t* sequence, const char* pattern, EntryInfo* info);
uint16_t SetEntryInfo(uint16_t connection, uint16_t handle,
                      uint8_t search_attributes, uint32_t sequence,
                      uint32_t change_mask, const EntryInfo& info);
uint16_t ScanFileInfo(uint16_t connection, uint16_t handle, const char* pattern,
                      uint8_t search_attributes, uint16_t* sequence, FileInfo* info);
uint16_t SetFileInfo(uint16_t connection, uint16_t handle, const char* path,
                     uint8_t search_attributes, const FileInfo& info);
uint16_t EraseFiles(uint16_t connection, uint16_t handle, const char* pattern,
                    uint8_t search_attributes);
uint16_t DeleteDirectory(uint16_t connection, uint16_t handle, const char* path);

#endif  // KX_FSCLIENT_FSCLIENT_H_
