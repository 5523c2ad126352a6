// Session: the session operations, the bindery and the file-server
// operations of the file service. The DOS operations of a network drive are
// in dos_ops.cc.
#include "server/file_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "dos/dos.h"
#include "dos/sharing.h"
#include "server/entry_record.h"
#include "server/ops.h"
#include "wire/fsproto.h"

namespace server {

using fsproto::Reader;
using fsproto::Writer;

// Picks the next free id and enters the file twice: by_id_ owns the entry, by_file_ indexes it by
// device and inode. Id 0 is not given out, and after the counter wraps, ids still in use are
// passed over. The pointer in *entered is into the table, so it must not outlive the entry.
uint32_t OpenFileTable::Add(OpenFile f, OpenFile** entered) {
  uint32_t id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;
  while (id == 0 || by_id_.count(id)) id = next_id_++;
  by_file_.insert({f.dev, f.ino, id});
  OpenFile& e = by_id_[id];
  e = std::move(f);
  if (entered != nullptr) *entered = &e;
  return id;
}

// Hands the entry to the caller instead of destroying it, which lets Leave and CloseAll release it
// after unlocking. An unknown id returns false and leaves *out alone.
bool OpenFileTable::Take(uint32_t id, OpenFile* out) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  by_file_.erase({it->second.dev, it->second.ino, id});
  *out = std::move(it->second);
  by_id_.erase(it);
  return true;
}

const OpenFile* OpenFileTable::Find(uint32_t id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &it->second;
}

// Returns the first conflict between a wanted open and the opens already in the table for the same
// file, or 0. The callback overwrites code for each open and ends the search at a nonzero one, so
// a later compatible open cannot hide the refusal. The caller holds state.mu, as Enter does.
uint16_t SharingConflictLocked(const SharedState& state, uint16_t connection, dev_t dev, ino_t ino,
                               uint8_t mode, bool read_only) {
  uint16_t code = 0;
  state.files.AnyOf(dev, ino, [&](const OpenFile& f) {
    // 0x77 keeps the access bits (0 to 2) and the sharing bits (4 to 6); 0xC2 is compared as 0x42.
    code = dos::SharingCheck(f.mode & 0x77, mode, read_only);
    // Compatibility mode admits a second compatibility open only from the
    // same connection, unless the file is read-only.
    if (code == 0 && (f.mode & 0x70) == 0 && (mode & 0x70) == 0 && f.connection != connection &&
        !read_only)
      code = dos::kSharingViolation;
    return code != 0;
  });
  return code;
}

uint16_t SharedOpenFiles::Enter(dev_t dev, ino_t ino, uint8_t mode, bool read_only,
                                uint32_t* token) {
  // As a station's open: a delete of the file checks and unlinks either
  // before or after this entry, never around it.
  std::lock_guard<std::mutex> held(state_->InodeLock(dev, ino));
  // Held from the check through Add, so two opens that exclude each other cannot both pass. The
  // inode lock comes first; taking the two in the other order elsewhere could deadlock.
  std::lock_guard<std::mutex> lock(state_->mu);
  if (uint16_t code = SharingConflictLocked(*state_, kTsaConnection, dev, ino, mode, read_only))
    return code;
  OpenFile f;
  f.connection = kTsaConnection;
  f.mode = mode;
  f.can_write = (mode & 7) != dos::kAccessRead;
  f.dev = dev;
  f.ino = ino;
  *token = state_->files.Add(std::move(f));
  return 0;
}

void SharedOpenFiles::Leave(uint32_t token) {
  // Declared before the lock guard, so it is destroyed after it.
  OpenFile closing;  // closed once the table is unlocked
  std::lock_guard<std::mutex> lock(state_->mu);
  const OpenFile* f = state_->files.Find(token);
  // A token belonging to a station's connection is ignored, as is an unknown one.
  if (f != nullptr && f->connection == kTsaConnection) state_->files.Take(token, &closing);
}

Session::Session(SharedState* state, uint16_t connection, uint32_t local_address,
                 uint16_t local_port)
    : state_(state),
      connection_(connection),
      local_address_(local_address),
      local_port_(local_port) {}

Session::~Session() { CloseAll(); }

// Drops what a logged-in user has built up: open files, directory handles and the running listing.
// The user id and the pending log-in are left to the callers: LoginProof calls this before setting
// the new user, Logout before clearing the old one.
void Session::CloseAll() {
  // The connection's own entries are those it keeps (only it enters and
  // takes them out).
  std::vector<OpenFile> closing(own_files_.size());  // closed once the table is unlocked
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    size_t i = 0;
    for (const auto& [id, entry] : own_files_) state_->files.Take(id, &closing[i++]);
  }
  own_files_.clear();
  handles_.clear();
  listing_ = Listing{};
}

// Answers a log-in proof with a bad password without checking it. The payload is still parsed, so
// a malformed one returns false as in LoginProof; otherwise the challenge is dropped, the failure
// is counted, and the client must begin again.
bool Session::RefuseLogin(std::string_view payload, uint16_t* code) {
  Reader in(payload);
  in.Bytes();
  if (!in.Done()) return false;
  pending_ = {};
  ++login_failures_;
  *code = fsproto::kFsBadPassword;
  return true;
}

// LoginBegin refuses empty names, so an empty result means no log-in is under way.
std::string Session::pending_login() const {
  return pending_.active ? UpperCase(pending_.name) : std::string();
}

// object_id must not be 0, which Dispatch takes as not logged in.
void Session::LogInForTesting(uint32_t object_id, const std::string& name) {
  user_id_ = object_id;
  user_name_ = name;
}

// False means the request itself is unusable, such as an unknown op or a malformed payload. True
// with a nonzero *code is an ordinary refusal, and with 0 a success.
bool Session::Handle(uint16_t op, std::string_view payload, uint16_t* code, std::string* reply) {
  reply->clear();
  *code = 0;
  return Dispatch(op, payload, code, reply);
}

const Ops::Operation* Ops::Find(uint16_t op, uint16_t version) {
  // Every op of the service; the session ops and the bindery look-ups of the
  // requester module need no log-in.
  static constexpr Operation kOperations[] = {
      {fsproto::kHello, &Ops::Hello, false},
      {fsproto::kLoginBegin, &Ops::LoginBegin, false},
      {fsproto::kLoginProof, &Ops::LoginProof, false},
      {fsproto::kLogout, &Ops::Logout, false},
      {fsproto::kGetServerDescription, &Ops::GetServerDescription, false},
      {fsproto::kGetConnectionInfo, &Ops::GetConnectionInfo, true},
      {fsproto::kScanBinderyObject, &Ops::ScanBinderyObject, false},
      {fsproto::kReadPropertyValue, &Ops::ReadPropertyValue, false},
      {fsproto::kAllocateDirHandle, &Ops::AllocateDirHandle, true},
      {fsproto::kReleaseDirHandle, &Ops::ReleaseDirHandle, true},
      {fsproto::kScanEntry, &Ops::ScanEntry, true},
      {fsproto::kSetEntryInfo, &Ops::SetEntryInfo, true},
      {fsproto::kScanFileInfo, &Ops::ScanFileInfo, true},
      {fsproto::kSetFileInfo, &Ops::SetFileInfo, true},
      {fsproto::kEraseFiles, &Ops::EraseFiles, true},
      {fsproto::kDeleteDirectory, &Ops::DeleteDirectory, true},
      {fsproto::kScanUnnamed, &Ops::ScanUnnamed, true},
      {fsproto::kEraseFileName, &Ops::EraseFileName, true, 2},
      {fsproto::kOpen, &Ops::Open, true},
      {fsproto::kRead, &Ops::Read, true},
      {fsproto::kWrite, &Ops::Write, true},
      {fsproto::kGetFileSize, &Ops::GetFileSize, true},
      {fsproto::kGetFileDateTime, &Ops::GetFileDateTime, true},
      {fsproto::kSetFileDateTime, &Ops::SetFileDateTime, true},
      {fsproto::kCommit, &Ops::Commit, true},
      {fsproto::kClose, &Ops::Close, true},
      {fsproto::kFileKey, &Ops::FileKey, true},
      {fsproto::kGetEntry, &Ops::GetEntry, true},
      {fsproto::kSetAttributes, &Ops::SetAttributes, true},
      {fsproto::kDelete, &Ops::Delete, true},
      {fsproto::kRename, &Ops::Rename, true},
      {fsproto::kMakeDirectory, &Ops::MakeDirectory, true},
      {fsproto::kRemoveDirectory, &Ops::RemoveDirectory, true},
      {fsproto::kList, &Ops::List, true},
      {fsproto::kResolve, &Ops::Resolve, true},
      {fsproto::kFreeSpace, &Ops::FreeSpace, true},
      {fsproto::kGetAllocation, &Ops::GetAllocation, true, 2},
      {fsproto::kReadAtOnce, &Ops::ReadAtOnce, true, 3},
      {fsproto::kCreateAtOnce, &Ops::CreateAtOnce, true, 3},
      {fsproto::kFinishFile, &Ops::FinishFile, true, 3},
  };
  for (const Operation& o : kOperations) {
    // An op newer than the session's version gives null, just as an unknown op does: kReadAtOnce
    // is since 3, so a version 2 session cannot reach it.
    if (o.op == op) return o.since <= version ? &o : nullptr;
  }
  return nullptr;
}

bool Session::Dispatch(uint16_t op, std::string_view payload, uint16_t* code, std::string* reply) {
  const Ops::Operation* operation = Ops::Find(op, version_);
  if (operation == nullptr) return false;
  // Checked before the payload is read, so without a log-in even a malformed request is answered
  // with the log-in code.
  if (user_id_ == 0 && operation->needs_login) {
    *code = fsproto::kFsNotLoggedIn;
    return true;
  }
  Reader in(payload);
  Writer out;
  // The reply is built in the room of the one before: a fresh buffer for
  // every large read costs the allocator more than the copy into it.
  reply->clear();
  out.data().swap(*reply);
  Ops ops(this, &in, &out);
  if (!ops.Run(*operation, code)) return false;
  if (*code != 0) out.data().clear();  // a refusal carries no payload
  reply->swap(out.data());
  return true;
}

// --- session and bindery ------------------------------------------------------

std::vector<Ops::Object> Ops::Bindery() const {
  std::vector<Object> all;
  const SharedState& st = *s_->state_;
  all.push_back({kServerObjectId, kServerObjectType, st.config.name});
  all.push_back({kKvrqObjectId, fsproto::kKvrqObjectType, st.config.name});
  for (const User& u : st.users.users()) all.push_back({u.id, kUserObjectType, u.name});
  // The order by id is what lets ScanBinderyObject go on from the last id a client saw.
  std::sort(all.begin(), all.end(), [](const Object& a, const Object& b) { return a.id < b.id; });
  return all;
}

bool Ops::Hello(uint16_t* code) {
  SharedState& st = *s_->state_;
  uint16_t version = in_->U16();
  if (!in_->Done()) return false;
  if (version < fsproto::kFirstProtocolVersion || version > st.newest_version) {
    *code = fsproto::kFsBadRequest;
    return true;
  }
  // Only an accepted version is stored; from here Ops::Find uses it to decide which ops exist for
  // the session.
  s_->version_ = version;
  out_->Str(st.config.name);
  out_->U16(s_->connection_);
  return true;
}

// First half of the log-in: sends the salt, the iteration count and a fresh server nonce, and
// keeps what LoginProof needs in pending_. An unknown name gets a reply of the same form with user
// left null, and fails only at the proof.
bool Ops::LoginBegin(uint16_t* code) {
  SharedState& st = *s_->state_;
  std::string name = in_->Str();
  std::string client_nonce = in_->Bytes();
  if (!in_->Done()) return false;
  // An earlier challenge is void once a well-formed request arrives, even if this one is refused
  // below.
  s_->pending_ = {};
  if (client_nonce.size() != fsproto::kNonceSize || name.empty() || name.size() > 47) {
    *code = fsproto::kFsBadRequest;
    return true;
  }
  server::Session::Pending p;
  p.active = true;
  p.user = st.users.Find(name);
  p.name = name;
  p.client_nonce = client_nonce;
  if (p.user != nullptr) {
    p.salt = p.user->verifier.salt;
    p.iterations = p.user->verifier.iterations;
  } else {
    // The same salt every time for the same unknown name, so that a
    // repeated attempt does not show the name is unknown.
    std::string seed = scram::AuthMessage(UpperCase(name), st.unknown_user_key, "", "", 0);
    scram::Verifier v = scram::DeriveVerifier(seed, st.unknown_user_key, 1);
    p.salt.assign(reinterpret_cast<const char*>(v.stored_key.data()), fsproto::kSaltSize);
    p.iterations = scram::kDefaultIterations;
  }
  if (!scram::RandomBytes(fsproto::kNonceSize, &p.server_nonce)) {
    *code = fsproto::kFsBadRequest;
    return true;
  }
  s_->pending_ = p;
  out_->Bytes(p.salt.data(), static_cast<uint32_t>(p.salt.size()));
  out_->U32(p.iterations);
  out_->Bytes(p.server_nonce.data(), static_cast<uint32_t>(p.server_nonce.size()));
  return true;
}

// Second half of the log-in: rebuilds the message from the stored challenge and checks the
// client's proof over it. A proof without a challenge is a bad request and is not counted as a
// failure; an unknown user, a wrong size and a wrong proof all give the same bad-password code.
bool Ops::LoginProof(uint16_t* code) {
  SharedState& st = *s_->state_;
  std::string proof = in_->Bytes();
  if (!in_->Done()) return false;
  server::Session::Pending p = s_->pending_;
  // Cleared before the checks, so one challenge serves one proof, good or bad.
  s_->pending_ = {};
  if (!p.active) {
    *code = fsproto::kFsBadRequest;
    return true;
  }
  std::string auth =
      scram::AuthMessage(p.name, p.client_nonce, p.server_nonce, p.salt, p.iterations);
  scram::Key key{};
  bool good = p.user != nullptr && proof.size() == key.size();
  if (good) {
    std::memcpy(key.data(), proof.data(), key.size());
    good = scram::CheckProof(p.user->verifier, auth, key);
  }
  if (!good) {
    ++s_->login_failures_;
    *code = fsproto::kFsBadPassword;
    return true;
  }
  // A second log-in on the connection must not inherit the first user's files and handles.
  s_->CloseAll();
  s_->user_id_ = p.user->id;
  s_->user_name_ = p.user->name;
  dos::PackConnectionTime(time(nullptr), s_->login_time_);
  if (st.log)
    st.log(p.user->name + " logged in on connection " + std::to_string(s_->connection_));
  // Made from the same message, it lets the client see that the server holds the verifier too.
  scram::Key sig = scram::ServerSignature(p.user->verifier, auth);
  out_->Bytes(sig.data(), static_cast<uint32_t>(sig.size()));
  out_->U32(p.user->id);
  return true;
}

// Needs no log-in, so it may be repeated. The protocol version stays, so a new log-in needs no new
// Hello.
bool Ops::Logout(uint16_t*) {
  if (!in_->Done()) return false;
  s_->CloseAll();
  s_->pending_ = {};
  s_->user_id_ = 0;
  s_->user_name_.clear();
  return true;
}

bool Ops::GetServerDescription(uint16_t*) {
  SharedState& st = *s_->state_;
  if (!in_->Done()) return false;
  out_->Str("Tessara");
  out_->Str(st.config.revision);
  out_->Str("1 March 1993");
  out_->Str("(C) Copyright Tessara 1993. All rights reserved.");
  return true;
}

bool Ops::GetConnectionInfo(uint16_t*) {
  SharedState& st = *s_->state_;
  if (!in_->Done()) return false;
  out_->Str(st.config.name);
  out_->Str(s_->user_name_);
  out_->U32(s_->user_id_);
  out_->U16(kUserObjectType);
  out_->U16(s_->connection_);
  out_->Raw(s_->login_time_, sizeof s_->login_time_);
  return true;
}

// Returns one object per call. The client passes the id it got last to go on, and 0 or 0xFFFFFFFF
// to start; with last = 5, ids up to 5 are skipped. Type 0xFFFF matches every type. The
// no-such-object code also marks the end of the scan.
bool Ops::ScanBinderyObject(uint16_t* code) {
  std::string name = in_->Str();
  uint16_t type = in_->U16();
  uint32_t last = in_->U32();
  if (!in_->Done()) return false;
  bool started = last == 0 || last == 0xFFFFFFFFu;
  for (const Object& o : Bindery()) {
    if (!started && o.id <= last) continue;
    if (type != 0xFFFF && o.type != type) continue;
    if (!MatchPattern(name, o.name)) continue;
    out_->U32(o.id);
    out_->U16(o.type);
    out_->Str(o.name);
    return true;
  }
  *code = fsproto::kFsNoSuchObject;
  return true;
}

bool Ops::ReadPropertyValue(uint16_t* code) {
  std::string name = in_->Str();
  uint16_t type = in_->U16();
  std::string property = in_->Str();
  uint8_t segment = in_->U8();
  if (!in_->Done()) return false;
  const Object* found = nullptr;
  // Kept in a local because found points into it.
  std::vector<Object> all = Bindery();
  for (const Object& o : all) {
    if (o.type == type && o.name == UpperCase(name)) {
      found = &o;
      break;
    }
  }
  if (found == nullptr) {
    *code = fsproto::kFsNoSuchObject;
    return true;
  }
  if (found->id != kKvrqObjectId || UpperCase(property) != fsproto::kNetAddressProperty ||
      segment != 1) {
    *code = fsproto::kFsNoSuchProperty;
    return true;
  }
  // The address this connection reached the server on: network number,
  // node address (4 zero bytes and the port), high byte first.
  uint8_t value[fsproto::kPropertyValueSize] = {};
  uint32_t a = s_->local_address_;
  // For address 0x01020304 and port 0x1234 the value starts 01 02 03 04 00 00 00 00 12 34; the
  // rest stays zero from the initialiser.
  value[0] = static_cast<uint8_t>(a >> 24);
  value[1] = static_cast<uint8_t>(a >> 16);
  value[2] = static_cast<uint8_t>(a >> 8);
  value[3] = static_cast<uint8_t>(a);
  value[8] = static_cast<uint8_t>(s_->local_port_ >> 8);
  value[9] = static_cast<uint8_t>(s_->local_port_);
  out_->Raw(value, sizeof value);
  out_->U8(0);     // no more segments
  out_->U8(0x00);  // a static item property
  return true;
}

}  // namespace server
