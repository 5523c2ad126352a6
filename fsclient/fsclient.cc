/*
 * Routes each free operation to one process-wide client object, so callers need no client
 * reference of their own. A client is installed first; an operation then passes its arguments
 * unchanged to the virtual method of the same name and returns that method's completion code.
 * Nothing is validated, converted or cached on the way, so argument checks and results are the
 * client's work. With no client the operations return kFsNoClient and write nothing.
 */
#include "fsclient/fsclient.h"

namespace fsclient {

namespace {
// Borrowed, not owned, and read afresh by each operation without a lock, so a swap takes effect on
// the next call.
FileServerClient* g_client = nullptr;
}  // namespace

// The previous client is neither released nor told. Connections and handles it issued mean nothing
// to its successor, so finish with them before swapping.
void SetFileServerClient(FileServerClient* client) { g_client = client; }
FileServerClient* GetFileServerClient() { return g_client; }

// Expands to the whole return statement, less the semicolon. The call text is pasted after
// g_client->, so the name resolves to the class method and not to the free function around it,
// which would recurse. The cast gives the kFsNoClient arm the operations' return type.
#define KX_FORWARD(call) \
  return g_client ? g_client->call : static_cast<uint16_t>(fsproto::kFsNoClient)

uint16_t GetDriveInfo(int drive, int path_format, DriveInfo* info) {
  KX_FORWARD(GetDriveInfo(drive, path_format, info));
}
uint16_t GetServerDescription(uint16_t connection, fsproto::ServerDescription* description) {
  KX_FORWARD(GetServerDescription(connection, description));
}
uint16_t GetConnectionInfo(uint16_t connection, uint16_t record_size,
                           fsproto::ConnectionInfo* info) {
  KX_FORWARD(GetConnectionInfo(connection, record_size, info));
}
uint16_t GetDefaultConnection(uint16_t* connection) {
  KX_FORWARD(GetDefaultConnection(connection));
}
// Check the code before the text: with no client the fingerprint keeps its old content, whereas an
// empty one with kFsOk means a plain connection.
uint16_t GetServerIdentity(uint16_t connection, std::string* fingerprint) {
  KX_FORWARD(GetServerIdentity(connection, fingerprint));
}
uint16_t ScanBinderyObject(uint16_t connection, const char* name, uint16_t type,
                           uint32_t* object_id, fsproto::BinderyObject* object) {
  KX_FORWARD(ScanBinderyObject(connection, name, type, object_id, object));
}
uint16_t ReadPropertyValue(uint16_t connection, const char* object_name, uint16_t type,
                           const char* property, uint8_t segment, fsproto::PropertyValue* value) {
  KX_FORWARD(ReadPropertyValue(connection, object_name, type, property, segment, value));
}
// No size is passed for relative, so a buffer under 256 bytes can't be detected here.
uint16_t ParsePath(const char* path, uint16_t* connection, uint16_t* base_handle,
                   char* relative) {
  KX_FORWARD(ParsePath(path, connection, base_handle, relative));
}
uint16_t AllocateDirHandle(uint16_t connection, uint16_t base_handle,
                           const char* path, uint16_t* handle) {
  KX_FORWARD(AllocateDirHandle(connection, base_handle, path, handle));
}
uint16_t ReleaseDirHandle(uint16_t connection, uint16_t handle) {
  KX_FORWARD(ReleaseDirHandle(connection, handle));
}
uint16_t ScanEntry(uint16_t connection, uint16_t handle, uint16_t search_attributes,
                   uint32_t* sequence, const char* pattern, fsproto::EntryInfo* info) {
  KX_FORWARD(ScanEntry(connection, handle, search_attributes, sequence, pattern, info));
}
// Takes the sequence by value: pass the position that ScanEntry stored for the entry, before
// scanning on.
uint16_t SetEntryInfo(uint16_t connection, uint16_t handle, uint8_t search_attributes,
                      uint32_t sequence, uint32_t change_mask, const fsproto::EntryInfo& info) {
  KX_FORWARD(SetEntryInfo(connection, handle, search_attributes, sequence,
                          change_mask, info));
}
// The position is 16 bits wide and starts at 0xFFFF, so it can't be shared with ScanEntry's 32-bit
// one.
uint16_t ScanFileInfo(uint16_t connection, uint16_t handle, const char* pattern,
                      uint8_t search_attributes, uint16_t* sequence, fsproto::FileInfo* info) {
  KX_FORWARD(ScanFileInfo(connection, handle, pattern, search_attributes, sequence, info));
}
uint16_t SetFileInfo(uint16_t connection, uint16_t handle, const char* path,
                     uint8_t search_attributes, const fsproto::FileInfo& info) {
  KX_FORWARD(SetFileInfo(connection, handle, path, search_attributes, info));
}
uint16_t EraseFiles(uint16_t connection, uint16_t handle, const char* pattern,
                    uint8_t search_attributes) {
  KX_FORWARD(EraseFiles(connection, handle, pattern, search_attributes));
}
uint16_t DeleteDirectory(uint16_t connection, uint16_t handle, const char* path) {
  KX_FORWARD(DeleteDirectory(connection, handle, path));
}
uint16_t ScanUnnamedEntries(uint16_t connection, uint16_t handle, const char* path,
                            std::vector<std::string>* names) {
  KX_FORWARD(ScanUnnamedEntries(connection, handle, path, names));
}
uint16_t EraseFileName(uint16_t connection, uint16_t handle, const char* path) {
  KX_FORWARD(EraseFileName(connection, handle, path));
}

#undef KX_FORWARD

}  // namespace fsclient
