// The records, codes and flag words of the file-server operations, as both
// the workstation's client (fsclient/fsclient.h) and the file server speak
// them. The file service protocol (wire/fsproto.h) carries them.
//
// Texts are NUL-terminated bytes of the DOS code page; array sizes below
// include the NUL.
#ifndef KX_WIRE_FS_RECORDS_H_
#define KX_WIRE_FS_RECORDS_H_

#include <cstddef>
#include <cstdint>

namespace fsproto {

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
  kFsNoMoreDirHandles = 0x899D,   // the connection holds all the handles it may
  kFsDirectoryNotEmpty = 0x89A0,  // directory still holds entries
  kFsNoSuchProperty = 0x89FB,     // the object has no such property
  kFsNoSuchObject = 0x89FC,       // no bindery object of that name and type
  kFsNoMoreEntries = 0x89FF,      // scan found nothing (more)
  kFsNotDefaultConnection = 0x88FF,  // GetDefaultConnection: none
  // Client side: the server speaks an earlier protocol version, which does
  // not have the operation (it is not sent).
  kFsNotSupported = 0x88FB,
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

}  // namespace fsproto

#endif  // KX_WIRE_FS_RECORDS_H_
