// The workstation's file-server client: a table of connections to file
// servers, numbered from 1, and the file-server operations of fsclient.h
// carried over them (wire/fsproto.h).
//
// Connection numbers are the workstation's own: entry N of the table is the
// Nth server of the workstation file's [requester] section. A number outside
// the table, or of a connection that was closed, gives kFsInvalidConnection;
// a connection that broke gives fsproto::kFsConnectionLost from every later
// operation.
//
// Drives come from the DOS drive table: a drive mounted with a NetworkDrive
// of this client is a drive of its server, every other drive in use is local.
#ifndef KX_FSCLIENT_REMOTE_CLIENT_H_
#define KX_FSCLIENT_REMOTE_CLIENT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fsclient/fsclient.h"
#include "fsclient/session.h"

namespace fsclient {

class RemoteFileServerClient : public FileServerClient {
 public:
  // Opens connection `connection` (from 1) to the server `name` at
  // host:port. False with *error (a phrase, see Session::Open) when it cannot
  // be opened, or when the server answers under another name than `name`.
  bool Connect(uint16_t connection, const std::string& name, const std::string& host, uint16_t port,
               const tls::ClientPolicy& policy, std::string* error);
  // Logs the connection in (see Session::Login); kFsInvalidConnection when
  // it is not open.
  uint16_t Login(uint16_t connection, std::string_view user, std::string_view password);
  uint16_t Logout(uint16_t connection);
  // Closes the connection; its number is free again.
  void Disconnect(uint16_t connection);

  // Puts a session into the table as connection `connection` (the fuzz
  // target's sessions have no server behind them).
  void AdoptForTesting(uint16_t connection, const std::string& name,
                       std::shared_ptr<Session> session);

  // The session of an open (or broken) connection; nullptr when the number
  // is not in use.
  std::shared_ptr<Session> SessionOf(uint16_t connection) const;
  // The configured name of a connection's server ("" when not in use).
  std::string ServerNameOf(uint16_t connection) const;
  // The highest connection number the table has room for.
  uint16_t connection_count() const { return static_cast<uint16_t>(table_.size()); }

  // FileServerClient.
  uint16_t GetDriveInfo(int drive, int path_format, DriveInfo* info) override;
  uint16_t GetServerDescription(uint16_t connection,
                                fsproto::ServerDescription* description) override;
  uint16_t GetConnectionInfo(uint16_t connection, uint16_t record_size,
                             fsproto::ConnectionInfo* info) override;
  uint16_t GetDefaultConnection(uint16_t* connection) override;
  uint16_t GetServerIdentity(uint16_t connection, std::string* fingerprint) override;
  uint16_t ScanBinderyObject(uint16_t connection, const char* name, uint16_t type,
                             uint32_t* object_id, fsproto::BinderyObject* object) override;
  uint16_t ReadPropertyValue(uint16_t connection, const char* object_name, uint16_t type,
                             const char* property, uint8_t segment,
                             fsproto::PropertyValue* value) override;
  uint16_t ParsePath(const char* path, uint16_t* connection, uint16_t* base_handle,
                     char* relative) override;
  uint16_t AllocateDirHandle(uint16_t connection, uint16_t base_handle, const char* path,
                             uint16_t* handle) override;
  uint16_t ReleaseDirHandle(uint16_t connection, uint16_t handle) override;
  uint16_t ScanEntry(uint16_t connection, uint16_t handle, uint16_t search_attributes,
                     uint32_t* sequence, const char* pattern, fsproto::EntryInfo* info) override;
  uint16_t SetEntryInfo(uint16_t connection, uint16_t handle, uint8_t search_attributes,
                        uint32_t sequence, uint32_t change_mask,
                        const fsproto::EntryInfo& info) override;
  uint16_t ScanFileInfo(uint16_t connection, uint16_t handle, const char* pattern,
                        uint8_t search_attributes, uint16_t* sequence,
                        fsproto::FileInfo* info) override;
  uint16_t SetFileInfo(uint16_t connection, uint16_t handle, const char* path,
                       uint8_t search_attributes, const fsproto::FileInfo& info) override;
  uint16_t EraseFiles(uint16_t connection, uint16_t handle, const char* pattern,
                      uint8_t search_attributes) override;
  uint16_t DeleteDirectory(uint16_t connection, uint16_t handle, const char* path) override;
  uint16_t ScanUnnamedEntries(uint16_t connection, uint16_t handle, const char* path,
                              std::vector<std::string>* names) override;
  uint16_t EraseFileName(uint16_t connection, uint16_t handle, const char* path) override;

 private:
  struct Entry {
    std::string name;  // as configured, upper case
    std::shared_ptr<Session> session;
  };
  // The session of a connection, or the code to return for it.
  uint16_t Use(uint16_t connection, Session** session) const;
  // One request on a connection; a reply that `decode` cannot read in full
  // breaks the connection (kFsConnectionLost).
  template <typename Decode>
  uint16_t Request(uint16_t connection, uint16_t op, const std::string& payload, Decode decode);
  uint16_t Request(uint16_t connection, uint16_t op, const std::string& payload);

  std::vector<Entry> table_;  // index = connection - 1
};

}  // namespace fsclient

#endif  // KX_FSCLIENT_REMOTE_CLIENT_H_
