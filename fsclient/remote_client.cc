/*
 * Carries file-server operations as request and reply messages over numbered sessions. An
 * operation writes its arguments with a Writer; Request finds the session through Use, sends the
 * payload with Session::Call and hands the reply to a decode lambda, which reads the fields in
 * wire order. Decoded results are gathered in locals and reach the caller's outputs only on
 * success. Drive and path queries are worked out from the DOS drive table instead. The shared
 * state is the connection table, which Connect, AdoptForTesting and Disconnect change and which
 * grows but does not shrink.
 */
#include "fsclient/remote_client.h"

#include <cstring>

#include "dos/dos.h"
#include "fsclient/network_drive.h"
#include "wire/fsproto.h"

namespace fsclient {
namespace {

using fsproto::Reader;
using fsproto::Writer;

// Building a std::string from a null pointer is undefined, so a null argument is sent as an empty
// string.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// The payload of a request that names a directory handle and a path.
std::string HandleAndPath(uint16_t handle, const char* path) {
  Writer w;
  w.U16(handle);
  w.Str(Text(path));
  return w.data();
}

// The drive (0 = A) of a drive number that counts from 1 (0 = current);
// -1 when it is not a drive letter.
int DriveIndex(int drive) {
  // The current drive already counts from 0, other numbers drop by one: 3 gives 2 (C), 26 gives 25
  // (Z), and 27 gives 26, which is refused.
  const int d = drive == 0 ? dos::GetCurrentDrive() : drive - 1;
  return d >= 0 && d < 26 ? d : -1;
}

// Takes an index from 0, not a DOS drive number. The result is null both for a drive not in use
// and for one of another kind, since dynamic_cast passes null through; a caller that must tell
// them apart tests dos::GetDrive itself.
NetworkDrive* NetworkDriveOf(int drive) {
  return dynamic_cast<NetworkDrive*>(dos::GetDrive(drive));
}

}  // namespace

bool RemoteFileServerClient::Connect(uint16_t connection, const std::string& name,
                                     const std::string& host, uint16_t port,
                                     const tls::ClientPolicy& policy, std::string* error) {
  if (connection == 0) {
    *error = "has no connection number";
    return false;
  }
  // The session is opened and its server's name compared before the table is touched, so a failed
  // attempt leaves an earlier connection under this number as it was.
  auto session = std::make_shared<Session>();
  if (!session->Open(host, port, policy, error)) return false;
  if (dos::UpperCaseString(session->server_name()) != dos::UpperCaseString(name)) {
    *error = "answers as server " + session->server_name();
    return false;
  }
  // Connecting number 3 on an empty table makes three entries; 1 and 2 stay without a session, and
  // Use reports them as invalid. The resize must come before the indexing below.
  if (table_.size() < connection) table_.resize(connection);
  // Overwriting the entry would only drop the table's reference; this also closes the earlier
  // session for anyone who still holds it.
  Disconnect(connection);
  table_[connection - 1] = Entry{dos::UpperCaseString(name), std::move(session)};
  return true;
}

uint16_t RemoteFileServerClient::Login(uint16_t connection, std::string_view user,
                                       std::string_view password) {
  Session* s = nullptr;
  // The test takes any nonzero code as a failure, so it relies on kFsOk being zero. Request uses
  // the same form.
  if (uint16_t code = Use(connection, &s)) return code;
  return s->Login(user, password);
}

uint16_t RemoteFileServerClient::Logout(uint16_t connection) {
  Session* s = nullptr;
  if (uint16_t code = Use(connection, &s)) return code;
  return s->Logout();
}

void RemoteFileServerClient::AdoptForTesting(uint16_t connection, const std::string& name,
                                             std::shared_ptr<Session> session) {
  // Number 0 has no entry: the index below would wrap around.
  if (connection == 0) return;
  if (table_.size() < connection) table_.resize(connection);
  Disconnect(connection);
  table_[connection - 1] = Entry{dos::UpperCaseString(name), std::move(session)};
}

void RemoteFileServerClient::Disconnect(uint16_t connection) {
  if (connection == 0 || connection > table_.size()) return;
  Entry& e = table_[connection - 1];
  // Pointers handed out by SessionOf share this object, so their holders keep it alive but find it
  // closed.
  if (e.session) e.session->Close();
  // With the session gone, later operations return kFsInvalidConnection rather than
  // kFsConnectionLost.
  e = Entry();
}

std::shared_ptr<Session> RemoteFileServerClient::SessionOf(uint16_t connection) const {
  if (connection == 0 || connection > table_.size()) return nullptr;
  return table_[connection - 1].session;
}

std::string RemoteFileServerClient::ServerNameOf(uint16_t connection) const {
  if (connection == 0 || connection > table_.size()) return std::string();
  return table_[connection - 1].name;
}

uint16_t RemoteFileServerClient::Use(uint16_t connection, Session** session) const {
  if (connection == 0 || connection > table_.size() || !table_[connection - 1].session) {
    return fsproto::kFsInvalidConnection;
  }
  // The pointer is borrowed from the table and is good only while the entry keeps its session.
  // *session is written only on success.
  Session* s = table_[connection - 1].session.get();
  // A broken session keeps its number until Disconnect or a new Connect clears the entry, which is
  // how callers can tell a lost connection from one that was never opened.
  if (!s->connected()) return fsproto::kFsConnectionLost;
  *session = s;
  return fsproto::kFsOk;
}

// Codes from Use and Call go back to the caller unchanged and do not break the session here; only
// a reply that arrived and does not decode does that.
template <typename Decode>
uint16_t RemoteFileServerClient::Request(uint16_t connection, uint16_t op,
                                         const std::string& payload, Decode decode) {
  Session* s = nullptr;
  if (uint16_t code = Use(connection, &s)) return code;
  std::string reply;
  if (uint16_t code = s->Call(op, payload, &reply)) return code;
  Reader r(reply);
  // Both tests are needed: decode can refuse a value, and Done() checks that the reply ends where
  // decoding stopped. Many decoders below just return true and leave the check to Done(), so a new
  // field must be read even if its value is not wanted.
  if (!decode(&r) || !r.Done()) {
    s->Break();
    return fsproto::kFsConnectionLost;
  }
  return fsproto::kFsOk;
}

uint16_t RemoteFileServerClient::Request(uint16_t connection, uint16_t op,
                                         const std::string& payload) {
  // The decoder reads nothing, so only an empty reply passes Done().
  return Request(connection, op, payload, [](Reader*) { return true; });
}

// --- drives and paths -----------------------------------------------------------

uint16_t RemoteFileServerClient::GetDriveInfo(int drive, int path_format, DriveInfo* info) {
  (void)path_format;  // only the server form exists
  const int d = DriveIndex(drive);
  if (d < 0 || dos::GetDrive(d) == nullptr) return fsproto::kFsInvalidDrive;
  std::string cwd;
  // This call counts drives from 1, so index 2 goes back to 3 for drive C.
  if (dos::GetCurrentDirectory(d + 1, &cwd) != dos::kOk) return fsproto::kFsInvalidDrive;
  DriveInfo out;
  if (NetworkDrive* nd = NetworkDriveOf(d)) {
    out.connection = nd->connection();
    out.status = kDriveNetwork | kDriveFileServer;
    dos::CopyText(out.root_path, sizeof out.root_path, nd->root());
    // The directory comes without a leading backslash, so one is put in front here and in the
    // local form below: WORK on drive C becomes C:\WORK.
    dos::CopyText(out.full_path, sizeof out.full_path, nd->VolumePath("\\" + cwd));
  } else {
    out.status = kDriveLocal;
    dos::CopyText(out.full_path, sizeof out.full_path,
             std::string(1, static_cast<char>('A' + d)) + ":\\" + cwd);
  }
  *info = out;
  return fsproto::kFsOk;
}

uint16_t RemoteFileServerClient::ParsePath(const char* path, uint16_t* connection,
                                           uint16_t* base_handle, char* relative) {
  int d = 0;
  std::string full;
  const uint16_t err = dos::NormalizePath(path ? path : "", &d, &full);
  if (err == dos::kInvalidDrive) return fsproto::kFsInvalidDrive;
  if (err != dos::kOk) return fsproto::kFsInvalidPath;
  NetworkDrive* nd = NetworkDriveOf(d);
  // A local drive is an error here, although GetDriveInfo describes it.
  if (nd == nullptr) return fsproto::kFsInvalidDrive;
  const std::string volume_path = nd->VolumePath(full);
  // The caller's buffer must hold 256 bytes. A path of 255 characters fits with its closing zero;
  // a longer one is refused rather than cut, since a cut path could name something else.
  if (volume_path.size() >= 256) return fsproto::kFsInvalidPath;
  *connection = nd->connection();
  *base_handle = 0;
  dos::CopyText(relative, 256, volume_path);
  return fsproto::kFsOk;
}

uint16_t RemoteFileServerClient::GetServerIdentity(uint16_t connection, std::string* fingerprint) {
  Session* s = nullptr;
  if (uint16_t code = Use(connection, &s)) return code;
  *fingerprint = s->peer_fingerprint();
  return fsproto::kFsOk;
}

uint16_t RemoteFileServerClient::GetDefaultConnection(uint16_t* connection) {
  if (NetworkDrive* nd = NetworkDriveOf(dos::GetCurrentDrive())) {
    // Having a session is enough here, even a broken one, so the current drive's server stays the
    // default and the next operation reports the loss. The search below asks for a live session.
    if (SessionOf(nd->connection())) {
      *connection = nd->connection();
      return fsproto::kFsOk;
    }
  }
  // The lowest live number wins: with 1 closed, 2 broken and 3 connected, index 2 matches and the
  // result is 3.
  for (size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].session && table_[i].session->connected()) {
      *connection = static_cast<uint16_t>(i + 1);
      return fsproto::kFsOk;
    }
  }
  return fsproto::kFsNotDefaultConnection;
}

// --- server and bindery ---------------------------------------------------------

uint16_t RemoteFileServerClient::GetServerDescription(uint16_t connection,
                                                      fsproto::ServerDescription* description) {
  fsproto::ServerDescription out;
  uint16_t code =
      Request(connection, fsproto::kGetServerDescription, std::string(), [&](Reader* r) {
        // Each read moves the Reader on, so these lines must keep the order of the fields in the
        // reply.
        dos::CopyText(out.company, sizeof out.company, r->Str());
        dos::CopyText(out.revision, sizeof out.revision, r->Str());
        dos::CopyText(out.revision_date, sizeof out.revision_date, r->Str());
        dos::CopyText(out.copyright, sizeof out.copyright, r->Str());
        return true;
      });
  if (code == fsproto::kFsOk) *description = out;
  return code;
}

uint16_t RemoteFileServerClient::GetConnectionInfo(uint16_t connection, uint16_t record_size,
                                                   fsproto::ConnectionInfo* info) {
  Session* s = nullptr;
  // Checked ahead of the size, so a bad connection is reported even when the record is also too
  // small. Request looks the session up again for itself.
  if (uint16_t code = Use(connection, &s)) return code;
  if (record_size < fsproto::kConnectionInfoSize) return fsproto::kFsBufferTooSmall;
  fsproto::ConnectionInfo out;
  uint16_t code = Request(connection, fsproto::kGetConnectionInfo, std::string(), [&](Reader* r) {
    dos::CopyText(out.server_name, sizeof out.server_name, r->Str());
    dos::CopyText(out.login_name, sizeof out.login_name, r->Str());
    out.object_id = r->U32();
    out.object_type = r->U16();
    out.connection_number = r->U16();
    r->Raw(out.login_time, sizeof out.login_time);
    return true;
  });
  if (code == fsproto::kFsOk) *info = out;
  return code;
}

uint16_t RemoteFileServerClient::ScanBinderyObject(uint16_t connection, const char* name,
                                                   uint16_t type, uint32_t* object_id,
                                                   fsproto::BinderyObject* object) {
  Writer w;
  w.Str(Text(name));
  w.U16(type);
  // The id goes both ways: the caller's value is sent, and the id of the object found replaces it,
  // ready for the next call. On failure it stays unchanged, so the same step can be tried again.
  w.U32(*object_id);
  fsproto::BinderyObject out;
  uint16_t code = Request(connection, fsproto::kScanBinderyObject, w.data(), [&](Reader* r) {
    out.object_id = r->U32();
    out.object_type = r->U16();
    dos::CopyText(out.name, sizeof out.name, r->Str());
    return true;
  });
  if (code != fsproto::kFsOk) return code;
  *object_id = out.object_id;
  *object = out;
  return fsproto::kFsOk;
}

uint16_t RemoteFileServerClient::ReadPropertyValue(uint16_t connection, const char* object_name,
                                                   uint16_t type, const char* property,
                                                   uint8_t segment, fsproto::PropertyValue* value) {
  Writer w;
  w.Str(Text(object_name));
  w.U16(type);
  w.Str(Text(property));
  w.U8(segment);
  fsproto::PropertyValue out;
  uint16_t code = Request(connection, fsproto::kReadPropertyValue, w.data(), [&](Reader* r) {
    r->Raw(out.data, sizeof out.data);
    // Any nonzero byte counts as true.
    out.more_segments = r->U8() != 0;
    out.property_flags = r->U8();
    return true;
  });
  if (code == fsproto::kFsOk) *value = out;
  return code;
}

// --- directory handles and entries -------------------------------------------------

uint16_t RemoteFileServerClient::AllocateDirHandle(uint16_t connection, uint16_t base_handle,
                                                   const char* path, uint16_t* handle) {
  Writer w;
  w.U16(base_handle);
  w.Str(Text(path));
  uint16_t h = 0;
  uint16_t code = Request(connection, fsproto::kAllocateDirHandle, w.data(), [&](Reader* r) {
    h = r->U16();
    return true;
  });
  if (code == fsproto::kFsOk) *handle = h;
  return code;
}

uint16_t RemoteFileServerClient::ReleaseDirHandle(uint16_t connection, uint16_t handle) {
  Writer w;
  w.U16(handle);
  return Request(connection, fsproto::kReleaseDirHandle, w.data());
}

uint16_t RemoteFileServerClient::ScanEntry(uint16_t connection, uint16_t handle,
                                           uint16_t search_attributes, uint32_t* sequence,
                                           const char* pattern, fsproto::EntryInfo* info) {
  Writer w;
  w.U16(handle);
  w.U16(search_attributes);
  // The scan position is sent from *sequence and comes back inside the entry as scan_sequence. It
  // moves on only after a full decode.
  w.U32(*sequence);
  w.Str(Text(pattern));
  fsproto::EntryInfo out;
  uint16_t code = Request(connection, fsproto::kScanEntry, w.data(),
                          [&](Reader* r) { return fsproto::DecodeEntry(r, &out); });
  if (code != fsproto::kFsOk) return code;
  *info = out;
  *sequence = out.scan_sequence;
  return fsproto::kFsOk;
}

uint16_t RemoteFileServerClient::SetEntryInfo(uint16_t connection, uint16_t handle,
                                              uint8_t search_attributes, uint32_t sequence,
                                              uint32_t change_mask,
                                              const fsproto::EntryInfo& info) {
  Writer w;
  w.U16(handle);
  w.U8(search_attributes);
  w.U32(sequence);
  w.U32(change_mask);
  // The whole record is encoded whatever change_mask holds; the mask travels beside it and does
  // not shorten the payload.
  fsproto::EncodeEntry(info, &w);
  return Request(connection, fsproto::kSetEntryInfo, w.data());
}

uint16_t RemoteFileServerClient::ScanFileInfo(uint16_t connection, uint16_t handle,
                                              const char* pattern, uint8_t search_attributes,
                                              uint16_t* sequence, fsproto::FileInfo* info) {
  Writer w;
  w.U16(handle);
  w.Str(Text(pattern));
  w.U8(search_attributes);
  w.U16(*sequence);
  fsproto::FileInfo out;
  // Unlike ScanEntry, the next position is 16 bits wide and stands in front of the record, so it
  // must be read before DecodeFileInfo.
  uint16_t next = 0;
  uint16_t code = Request(connection, fsproto::kScanFileInfo, w.data(), [&](Reader* r) {
    next = r->U16();
    return fsproto::DecodeFileInfo(r, &out);
  });
  if (code != fsproto::kFsOk) return code;
  *sequence = next;
  *info = out;
  return fsproto::kFsOk;
}

uint16_t RemoteFileServerClient::SetFileInfo(uint16_t connection, uint16_t handle, const char* path,
                                             uint8_t search_attributes,
                                             const fsproto::FileInfo& info) {
  Writer w;
  w.U16(handle);
  w.Str(Text(path));
  w.U8(search_attributes);
  fsproto::EncodeFileInfo(info, &w);
  return Request(connection, fsproto::kSetFileInfo, w.data());
}

uint16_t RemoteFileServerClient::EraseFiles(uint16_t connection, uint16_t handle,
                                            const char* pattern, uint8_t search_attributes) {
  Writer w;
  w.U16(handle);
  w.Str(Text(pattern));
  w.U8(search_attributes);
  return Request(connection, fsproto::kEraseFiles, w.data());
}

uint16_t RemoteFileServerClient::DeleteDirectory(uint16_t connection, uint16_t handle,
                                                 const char* path) {
  return Request(connection, fsproto::kDeleteDirectory, HandleAndPath(handle, path));
}

uint16_t RemoteFileServerClient::EraseFileName(uint16_t connection, uint16_t handle,
                                               const char* path) {
  Session* s = nullptr;
  if (uint16_t code = Use(connection, &s)) return code;
  // Decided without sending anything: a session below protocol version 2 gets kFsNotSupported and
  // stays usable.
  if (s->protocol_version() < 2) return fsproto::kFsNotSupported;
  return Request(connection, fsproto::kEraseFileName, HandleAndPath(handle, path));
}

uint16_t RemoteFileServerClient::ScanUnnamedEntries(uint16_t connection, uint16_t handle,
                                                    const char* path,
                                                    std::vector<std::string>* names) {
  Writer w;
  w.U16(handle);
  w.Str(Text(path));
  std::vector<std::string> out;
  uint16_t code = Request(connection, fsproto::kScanUnnamed, w.data(), [&](Reader* r) {
    const uint16_t n = r->U16();
    // The count is held to the limit before any name is stored. A larger one makes decode fail,
    // and Request then breaks the connection.
    if (n > fsproto::kMaxUnnamedNames) return false;
    for (uint16_t i = 0; i < n; ++i) out.push_back(r->Str());
    return r->Done();
  });
  if (code != fsproto::kFsOk) return code;
  // Replaces what the caller's list held instead of adding to it; after a failure the list is
  // untouched, even if some names had been read.
  names->swap(out);
  return fsproto::kFsOk;
}

}  // namespace fsclient
