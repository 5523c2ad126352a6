/*
 * Serves the KVRQ requests of one client connection, from the framing on the stream down to the
 * calls on the session's tsa_ object that do the scanning, opening, reading and writing.
 * ServeKvrqConnection cuts the stream into requests; KvrqSession::Handle looks the function code
 * up in a table, checks attachment, protocol version and log-in in that order, and runs the
 * handler, which decodes its fields and builds the reply. Attach comes first, and a log-in needs a
 * fresh key from PasswordKey. Bulk data travel in pairs of requests joined by session state: Read
 * then ReleaseReadData, WriteData then Write. Version 2 requests bundle several such steps into
 * one reply.
 */
#include "server/kvrq.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "dos/bytes.h"
#include "server/rights.h"
#include "server/volume.h"
#include "wire/cipher.h"
#include "wire/fsproto.h"
#include "wire/kvrq_functions.h"
#include "wire/scram.h"

namespace server {

namespace {

// Requester module codes the KVRQ answers with.
constexpr int32_t kInvalidConnection = -65537;  // not attached or not logged in
constexpr int32_t kInvalidParameter = -65538;   // a request that does not decode
constexpr int32_t kNotSupported = -65541;
constexpr int32_t kCannotDecrypt = -65543;
// Answered when no random bytes could be had for a password key.
constexpr int32_t kCannotEncrypt = -65544;
constexpr int32_t kTsaNotLoaded = -65545;
// Answered by CodeText for a code that has no text.
constexpr int32_t kNotDecodable = -65553;

constexpr uint32_t kTransportSpx = 1;

// A reply: the completion code, then (only for 0) the items.
struct Reply {
  bytes::Builder b;
  // Negative codes go out in two's complement, low byte first: -65537 is 0xFFFEFFFF and is sent as
  // FF FF FE FF.
  explicit Reply(int32_t code) { b.U32LE(static_cast<uint32_t>(code)); }
};

// A text up to its NUL; false when there is none within the bytes.
bool ReadText(bytes::Reader* in, size_t limit, std::string* out) {
  const uint8_t* p = in->current();
  // The search stays within both the limit and the bytes left, so a text without its NUL is
  // refused rather than read past the request.
  size_t n = in->remaining() < limit ? in->remaining() : limit;
  const void* nul = std::memchr(p, 0, n);
  if (!nul) return false;
  size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
  out->assign(reinterpret_cast<const char*>(p), len);
  // The NUL is consumed with the text: "ABC" moves the reader on by 4 bytes.
  return in->Skip(len + 1);
}

// A list or record as a request carries it: its bytes from the capacity
// word to the end given by its size word (size + 2 bytes), or 4 zero bytes
// when absent (*block then empty).
bool ReadBlock(bytes::Reader* in, std::string_view* block) {
  // The two words are read through a second reader, so that `in` still stands at the capacity word
  // and the block can be taken whole from there.
  bytes::Reader head(in->current(), in->remaining());
  uint16_t capacity = 0, size = 0;
  if (!head.ReadU16LE(&capacity) || !head.ReadU16LE(&size)) return false;
  if (size == 0) {
    *block = {};
    // A zero size with a nonzero capacity is malformed, not absent.
    return capacity == 0 && in->Skip(4);
  }
  // The size word counts itself but not the capacity word before it: a size of 20 gives a block of
  // 22 bytes. A size of 1 could not even cover its own word and is refused, so a block that is not
  // empty has at least 4 bytes.
  const size_t end = 2u + size;
  if (size < 2 || end > in->remaining()) return false;
  *block = std::string_view(reinterpret_cast<const char*>(in->current()), end);
  return in->Skip(end);
}

// A name list; *name is its first entry's name ("" for an absent or empty
// list).
bool ReadList(bytes::Reader* in, std::string* name) {
  name->clear();
  std::string_view block;
  if (!ReadBlock(in, &block)) return false;
  if (block.empty()) return true;
  // The subtraction cannot wrap, because ReadBlock returns either an empty block or one of at
  // least 4 bytes.
  bytes::Reader body(block.data() + 4, block.size() - 4);
  uint8_t count = 0, offset = 0;
  // The offset is counted from the byte after it and leads to the first entry.
  if (!body.ReadU8(&count) || !body.ReadU8(&offset) || !body.Skip(offset)) return false;
  if (count == 0) return true;
  uint32_t ns = 0, selection = 0;
  uint8_t c = 0;
  uint16_t n = 0;
  // Starts nonzero, so the final comparison holds only if a terminating zero byte was really read.
  uint8_t nul = 1;
  // An entry is the name space, the selection, a component count c, c start and c separator words
  // (4 * c bytes together), the name's length, the name and a NUL. Only the name is kept; entries
  // after the first are not looked at.
  return body.ReadU32LE(&ns) && body.ReadU32LE(&selection) && body.ReadU8(&c) &&
         body.Skip(4u * c) && body.ReadU16LE(&n) && body.ReadString(n, name) && body.ReadU8(&nul) &&
         nul == 0;
}

// A reply item of kind 0 holding a one-name list.
void PutNameList(bytes::Builder* b, const std::string& name) {
  tsa::NameComponents c = tsa::ParseDataSetName(name);
  // The entry holds its component count in one byte, so further components are dropped from the
  // two arrays; the name itself is still sent whole.
  size_t count = c.starts.size() > 255 ? 255 : c.starts.size();
  // The fixed 12 bytes are name space 4, selection 4, component count 1, name length 2 and NUL 1.
  // A name of 11 bytes with 2 components makes an entry of 12 + 8 + 11 = 31 and a list size of 35.
  const size_t entry = 12 + 4 * count + name.size();
  b->U16LE(static_cast<uint16_t>(4 + entry));  // list size, counting itself
  b->U8(1);                                    // entry count
  b->U8(0);                                    // entry offset
  b->U32LE(tsa::kNameSpaceDos);
  b->U32LE(0);
  b->U8(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) b->U16LE(c.starts[i]);
  for (size_t i = 0; i < count; ++i) b->U16LE(c.separators[i]);
  b->U16LE(static_cast<uint16_t>(name.size()));
  b->Bytes(name.data(), name.size());
  b->U8(0);
}

// A reply item of kind 0 holding the scan information record (docs/tsa.md).
void PutScanInformation(bytes::Builder* b, const tsa::ScanInformation& s) {
  // The record's size, counting this word: 2 + 9 fields of 4 bytes + 4 single bytes = 42. It must
  // change with any field added below.
  b->U16LE(42);
  b->U32LE(s.attributes);
  b->U32LE(s.owner_id);
  b->U32LE(0);  // creator name space
  b->U32LE(s.primary_size);
  b->U32LE(s.total_size);
  b->U8(s.modified ? 1 : 0);
  b->U8(0);  // delete flag
  b->U8(s.parent ? 1 : 0);
  b->U8(0);
  b->U32LE(0);  // access date and time
  b->U32LE(s.creation);
  b->U32LE(s.modify);
  b->U32LE(s.archive);
}

// A counted text: a 16-bit length and the bytes, with no NUL after them.
void PutText(bytes::Builder* b, std::string_view text) {
  b->U16LE(static_cast<uint16_t>(text.size()));
  b->Bytes(text.data(), text.size());
}

}  // namespace

// Volumes are kept under their upper-case names, so names differing only in ASCII case are one
// volume and a later Add replaces the earlier one. When the directory cannot be opened the map
// stays as it was.
bool KvrqVolumes::Add(const std::string& name, const std::string& host_dir) {
  auto v = tsa::OpenHostVolume(UpperAscii(name), host_dir);
  if (!v) return false;
  volumes_[UpperAscii(name)] = std::move(v);
  return true;
}

// Null for an unknown name. The map keeps ownership, so the pointer is good only until the volume
// is replaced or the map goes away.
tsa::TsaVolume* KvrqVolumes::Find(std::string_view name) {
  auto it = volumes_.find(UpperAscii(name));
  return it == volumes_.end() ? nullptr : it->second.get();
}

// The session keeps pointers into the context, which must therefore outlive it.
KvrqSession::KvrqSession(KvrqContext* context)
    : context_(context), tsa_(&context->volumes, context->files) {}

// Fields: the target server's name and the user's name, each behind a 16-bit length that counts
// its NUL ("SRV" has length 4), then the enciphered password to the end. Returns the completion
// code. Fields that do not decode are answered before the key is touched, so the key stays usable
// for another try.
int32_t KvrqSession::LogIn(std::string_view fields) {
  bytes::Reader in(fields.data(), fields.size());
  uint16_t t = 0, u = 0;
  std::string target, user;
  // The lengths are checked against 0 before back() is called, which needs a string that is not
  // empty.
  if (!in.ReadU16LE(&t) || t == 0 || !in.ReadString(t, &target) || target.back() != '\0' ||
      !in.ReadU16LE(&u) || u == 0 || !in.ReadString(u, &user) || user.back() != '\0')
    return kInvalidParameter;
  target.pop_back();
  user.pop_back();
  // A NUL inside a name is refused, so a name cannot carry hidden text after its apparent end.
  if (target.find('\0') != std::string::npos || user.find('\0') != std::string::npos)
    return kInvalidParameter;
  // A redirecting KVRQ logs nobody in: the client is told to ask for the other address with
  // RedirectAddress. Anyone logged in before is logged out.
  if (context_->redirect) {
    if (logged_in_) tsa_.CloseAll();
    tsa_.ClearUser();
    logged_in_ = false;
    return tsa::kTsaRedirect;
  }

  // The key is good for this one attempt.
  const bool keyed = have_key_;
  // The key is copied and wiped before anything can fail further down, so a second log-in with the
  // same key finds none, whatever this one answers.
  std::array<uint8_t, 8> key = key_;
  have_key_ = false;
  key_.fill(0);
  if (!keyed) return kCannotDecrypt;  // never a password sent in the clear
  const std::string who = UpperAscii(user);
  const std::string from = AddressText(peer_);
  auto refuse = [&](const std::string& why) {
    // A refused log-in leaves nobody logged in on the connection.
    if (logged_in_) tsa_.CloseAll();
    tsa_.ClearUser();
    logged_in_ = false;
    ++failures_;
    if (context_->log) context_->log("KVRQ: log-in refused for " + who + " from " + from + why);
    return tsa::kTsaLogInRefused;
  };
  // The cheap checks come first; the derivation only for an admitted try.
  LoginThrottle::Ticket ticket;
  // A locked user or address is turned away before the password is deciphered. A shorter penalty
  // is served by sleeping here, which holds up only this connection's thread; users_mu is not yet
  // taken.
  if (context_->throttle) {
    ticket = context_->throttle->Admit(who, peer_);
    if (ticket.locked)
      return refuse(": locked out for " + std::to_string(ticket.seconds_left) + " s more");
    if (ticket.wait_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(ticket.wait_ms));
  }
  uint8_t chars[cipher::kMaxPassword];
  size_t n = 0;
  uint32_t time = 0;
  if (!cipher::DecryptPassword(key.data(), in.current(), in.remaining(), chars, &n, &time)) {
    // The plain text is wiped here too, as a failed deciphering may have left part of it in the
    // buffer. OPENSSL_cleanse is used since an ordinary memset of a dying buffer may be optimized
    // away.
    OPENSSL_cleanse(chars, sizeof chars);
    return kCannotDecrypt;
  }
  std::string password(reinterpret_cast<const char*>(chars), n);
  OPENSSL_cleanse(chars, sizeof chars);

  bool ok = false;
  // A log-in meant for another server, or a server without a user table, leaves ok false and ends
  // as an ordinary refusal.
  if (UpperAscii(target) == UpperAscii(context_->server_name) && context_->users) {
    scram::Verifier v;
    bool found = false;
    uint32_t user_id = 0;
    {
      // The verifier is copied under the lock because found_user points into the shared table. The
      // slow derivation then runs without the lock and does not hold up other log-ins.
      std::unique_lock<std::mutex> lock;
      if (context_->users_mu) lock = std::unique_lock<std::mutex>(*context_->users_mu);
      if (const User* found_user = context_->users->Find(user)) {
        v = found_user->verifier;
        user_id = found_user->id;
        found = true;
      }
    }
    if (found) {
      // The password is never compared itself: it is derived again with the user's own salt and
      // iteration count, and the stored keys are compared.
      scram::Verifier d = scram::DeriveVerifier(password, v.salt, v.iterations);
      ok = scram::KeysEqual(d.stored_key, v.stored_key);
      if (ok) tsa_.SetUser(user_id, who == kSupervisorName);
    } else {
      // The same work for an unknown user, so the answer's time tells nothing.
      scram::DeriveVerifier(password, std::string(16, '\0'), scram::kDefaultIterations);
    }
  }
  OPENSSL_cleanse(password.data(), password.size());
  if (!ok) {
    // The throttle is told before refuse() counts the failure for this connection: the throttle's
    // record is shared through the context, failures_ belongs to the session alone.
    if (context_->throttle) context_->throttle->Refused(who, peer_);
    return refuse(ticket.wait_ms > 0 ? " (after a delay of " + std::to_string(ticket.wait_ms) +
                                           " ms)"
                                     : std::string());
  }
  if (context_->throttle) context_->throttle->Accepted(who, peer_);
  logged_in_ = true;
  failures_ = 0;
  if (context_->log) context_->log("KVRQ: " + who + " logged in");
  return 0;
}

namespace {

// Sets the reply to a bare completion code; true (the connection stays).
bool Answer(int32_t code, std::string* reply) {
  Reply r(code);
  *reply = r.b.data();
  return true;
}

}  // namespace

// Returns a pointer into a static table, or null for a function not served. The flag says whether
// a log-in is needed; the last value, where given, is the protocol version that brought the
// request. A handler added without its flag or version is open to connections that should not
// reach it.
const KvrqSession::Operation* KvrqSession::Find(uint16_t function) {
  // The special requests and the slots the module serves; a slot served
  // before the log-in is one of kvrq::CalledBeforeLogIn.
  static constexpr Operation kOperations[] = {
      {Number(kvrq::SpecialRequest::kAttach), &KvrqSession::Attach, false},
      {Number(kvrq::SpecialRequest::kPasswordKey), &KvrqSession::PasswordKey, false},
      {Number(kvrq::SpecialRequest::kReleaseReadData), &KvrqSession::ReleaseReadData, false},
      {Number(kvrq::SpecialRequest::kWriteData), &KvrqSession::WriteData, true},
      {Number(kvrq::OperationSlot::kLogIn), &KvrqSession::LogInSlot, false},
      {Number(kvrq::OperationSlot::kLogOut), &KvrqSession::LogOut, true},
      {Number(kvrq::OperationSlot::kScanBegin), &KvrqSession::ScanBegin, true},
      {Number(kvrq::OperationSlot::kScanNext), &KvrqSession::ScanNext, true},
      {Number(kvrq::OperationSlot::kOpenForBackup), &KvrqSession::OpenForBackup, true},
      {Number(kvrq::OperationSlot::kOpenForRestore), &KvrqSession::OpenForRestore, true},
      {Number(kvrq::OperationSlot::kRead), &KvrqSession::Read, true},
      {Number(kvrq::OperationSlot::kWrite), &KvrqSession::Write, true},
      {Number(kvrq::OperationSlot::kCodeText), &KvrqSession::CodeText, true},
      {Number(kvrq::OperationSlot::kParseName), &KvrqSession::ParseName, true},
      {Number(kvrq::OperationSlot::kNameSpaceInfo), &KvrqSession::NameSpaceInfo, true},
      {Number(kvrq::OperationSlot::kClose), &KvrqSession::Close, true},
      {Number(kvrq::OperationSlot::kRedirectAddress), &KvrqSession::RedirectAddress, false},
      {Number(kvrq::SpecialRequest::kProtocolVersion), &KvrqSession::ProtocolVersion, false,
       kvrq::kProtocolVersion2},
      {Number(kvrq::SpecialRequest::kBackupDataSets), &KvrqSession::BackupDataSets, true,
       kvrq::kProtocolVersion2},
      {Number(kvrq::SpecialRequest::kReadSteps), &KvrqSession::ReadSteps, true,
       kvrq::kProtocolVersion2},
  };
  for (const Operation& o : kOperations) {
    if (o.function == function) return &o;
  }
  return nullptr;
}

// False means the connection is to end. A request too short for its function code ends it with an
// empty reply; other refusals are normally sent as a code and the connection goes on.
bool KvrqSession::Handle(std::string_view request, std::string* reply) {
  reply->clear();
  bytes::Reader in(request.data(), request.size());
  uint16_t function = 0;
  if (!in.ReadU16LE(&function)) return false;
  const Operation* op = Find(function);
  // This comes before the look-up result is used, so even an unknown function gets
  // kInvalidConnection on a connection that has not attached.
  if (function != Number(kvrq::SpecialRequest::kAttach) && !attached_)
    return Answer(kInvalidConnection, reply);
  // What a later version brought is unknown on a connection that did not
  // take it, as on a KVRQ without it; the version request is unknown when
  // the KVRQ serves version 1 only.
  if (op != nullptr && op->version > version_ &&
      (function != Number(kvrq::SpecialRequest::kProtocolVersion) ||
       context_->protocol_version < kvrq::kProtocolVersion2))
    return Answer(kNotSupported, reply);
  if (op == nullptr) {
    // A code beyond the last slot is unsupported for everyone. An unserved slot within the range
    // is answered like a served one: before the log-in the missing log-in is reported first.
    if (function > kvrq::kLastSlot) return Answer(kNotSupported, reply);
    if (!logged_in_ && !kvrq::CalledBeforeLogIn(function)) return Answer(kInvalidConnection, reply);
    return Answer(kNotSupported, reply);
  }
  if (op->needs_login && !logged_in_) return Answer(kInvalidConnection, reply);
  return (this->*op->handler)(&in, reply);
}

// --- special requests -----------------------------------------------------------

bool KvrqSession::Attach(bytes::Reader* in, std::string* reply) {
  std::string service;
  if (!ReadText(in, in->remaining(), &service)) return Answer(kInvalidParameter, reply);
  // An empty service name is accepted as this service; another name must match apart from ASCII
  // case.
  if (!service.empty() && UpperAscii(service) != kKvrqServiceName)
    return Answer(kTsaNotLoaded, reply);
  attached_ = true;
  Reply r(0);
  // Tells the client the largest count that Read and WriteData accept.
  r.b.U32LE(kKvrqMaxTransfer);
  *reply = r.b.data();
  return true;
}

// Issues the random key the next log-in must encipher its password with. A new key replaces one
// not yet used; if no random bytes can be had, the earlier key and its state stay.
bool KvrqSession::PasswordKey(bytes::Reader*, std::string* reply) {
  std::string k;
  if (!scram::RandomBytes(key_.size(), &k)) return Answer(kCannotEncrypt, reply);
  std::memcpy(key_.data(), k.data(), key_.size());
  have_key_ = true;
  if (context_->key_issued_for_testing) context_->key_issued_for_testing(key_);
  Reply r(0);
  r.b.Bytes(key_.data(), key_.size());
  *reply = r.b.data();
  return true;
}

// Second half of Read. The reply carries no length, since Read has already told it, and the data
// can be fetched once: a repeated release finds nothing pending.
bool KvrqSession::ReleaseReadData(bytes::Reader*, std::string* reply) {
  if (!read_pending_) return Answer(kInvalidParameter, reply);
  // The code, then the data as they are.
  reply->assign(4, '\0');
  // The four zero bytes just assigned are completion code 0.
  reply->append(pending_read_);
  pending_read_.clear();
  read_pending_ = false;
  return true;
}

// First half of Write: holds the data until the handle and count arrive. A second data request
// replaces the first, and empty data count as pending, so a Write of 0 bytes still needs this
// step.
bool KvrqSession::WriteData(bytes::Reader* in, std::string* reply) {
  if (in->remaining() > kKvrqMaxTransfer) return Answer(kInvalidParameter, reply);
  pending_write_.assign(reinterpret_cast<const char*>(in->current()), in->remaining());
  write_pending_ = true;
  return Answer(0, reply);
}

// --- operation slots --------------------------------------------------------------

bool KvrqSession::LogInSlot(bytes::Reader* in, std::string* reply) {
  Answer(LogIn(std::string_view(reinterpret_cast<const char*>(in->current()), in->remaining())),
         reply);
  // A successful log-in sets failures_ back to 0, so the limit is on refusals in a row. The
  // refusal that reaches it is still sent before the connection ends.
  return failures_ < kMaxLogInFailures;
}

// The data sets are closed while the user is still set. The connection stays attached, so a new
// log-in needs only a new key.
bool KvrqSession::LogOut(bytes::Reader*, std::string* reply) {
  tsa_.CloseAll();
  tsa_.ClearUser();
  logged_in_ = false;
  return Answer(0, reply);
}

// Shared by ScanBegin and ScanNext: the sequence, the information record if asked for, then the
// name. On a failure only the code is sent.
bool KvrqSession::ScanReply(int32_t rc, uint32_t sequence, uint16_t want_info,
                            const std::string& name, const tsa::ScanInformation& info,
                            std::string* reply) {
  if (rc != 0) return Answer(rc, reply);
  Reply r(0);
  r.b.U32LE(sequence);
  if (want_info) PutScanInformation(&r.b, info);
  PutNameList(&r.b, name);
  *reply = r.b.data();
  return true;
}

bool KvrqSession::ScanBegin(bytes::Reader* in, std::string* reply) {
  uint16_t want_info = 0;
  std::string resource;
  std::string_view control, selection;
  // Both blocks must be well formed, though the scan is started from the resource name alone.
  // ReadList lets an absent list through as an empty name, hence the last check.
  if (!in->ReadU16LE(&want_info) || !ReadList(in, &resource) || !ReadBlock(in, &control) ||
      !ReadBlock(in, &selection) || resource.empty())
    return Answer(kInvalidParameter, reply);
  uint32_t sequence = 0;
  std::string name;
  tsa::ScanInformation info;
  int32_t rc = tsa_.ScanBegin(resource, &sequence, &name, &info);
  return ScanReply(rc, sequence, want_info, name, info, reply);
}

bool KvrqSession::ScanNext(bytes::Reader* in, std::string* reply) {
  uint16_t want_info = 0;
  uint32_t sequence = 0;
  if (!in->ReadU32LE(&sequence) || !in->ReadU16LE(&want_info))
    return Answer(kInvalidParameter, reply);
  std::string name;
  tsa::ScanInformation info;
  int32_t rc = tsa_.ScanNext(sequence, &name, &info);
  return ScanReply(rc, sequence, want_info, name, info, reply);
}

// Shared by the two open requests; the handle is sent only when the open succeeded.
bool KvrqSession::HandleReply(int32_t rc, uint32_t handle, std::string* reply) {
  if (rc != 0) return Answer(rc, reply);
  Reply r(0);
  r.b.U32LE(handle);
  *reply = r.b.data();
  return true;
}

bool KvrqSession::OpenForBackup(bytes::Reader* in, std::string* reply) {
  uint32_t sequence = 0, open_mode = 0, handle = 0;
  if (!in->ReadU32LE(&sequence) || !in->ReadU32LE(&open_mode))
    return Answer(kInvalidParameter, reply);
  const int32_t rc = tsa_.OpenForBackup(sequence, &handle);
  return HandleReply(rc, handle, reply);
}

bool KvrqSession::OpenForRestore(bytes::Reader* in, std::string* reply) {
  uint32_t open_mode = 0, parent = 0, handle = 0;
  std::string name;
  if (!in->ReadU32LE(&open_mode) || !in->ReadU32LE(&parent))
    return Answer(kInvalidParameter, reply);
  if (!ReadList(in, &name)) return Answer(kInvalidParameter, reply);
  const int32_t rc = tsa_.OpenForRestore(parent, name, &handle);
  return HandleReply(rc, handle, reply);
}

// First half of a read: the reply gives only the number of bytes got, which can be less than
// asked, and the data wait for ReleaseReadData. A further successful Read replaces data not yet
// fetched.
bool KvrqSession::Read(bytes::Reader* in, std::string* reply) {
  uint32_t handle = 0, count = 0;
  if (!in->ReadU32LE(&handle) || !in->ReadU32LE(&count) || count > kKvrqMaxTransfer)
    return Answer(kInvalidParameter, reply);
  std::string data;
  int32_t rc = tsa_.Read(handle, count, &data);
  if (rc != 0) return Answer(rc, reply);
  pending_read_ = std::move(data);
  read_pending_ = true;
  Reply r(0);
  r.b.U32LE(static_cast<uint32_t>(pending_read_.size()));
  *reply = r.b.data();
  return true;
}

bool KvrqSession::Write(bytes::Reader* in, std::string* reply) {
  uint32_t handle = 0, count = 0;
  if (!in->ReadU32LE(&handle) || !in->ReadU32LE(&count)) return Answer(kInvalidParameter, reply);
  // The count must be what the preceding data request carried.
  if (!write_pending_ || count != pending_write_.size()) {
    // A mismatch drops the data: after 512 bytes sent and a count of 500, the client must send the
    // data again before the next Write.
    write_pending_ = false;
    pending_write_.clear();
    return Answer(kInvalidParameter, reply);
  }
  // The data are used up whatever the write answers, so a failed write cannot be repeated from the
  // same bytes.
  std::string data = std::move(pending_write_);
  pending_write_.clear();
  write_pending_ = false;
  return Answer(tsa_.Write(handle, reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                reply);
}

bool KvrqSession::CodeText(bytes::Reader* in, std::string* reply) {
  uint32_t code = 0;
  if (!in->ReadU32LE(&code)) return Answer(kInvalidParameter, reply);
  std::string text = tsa::TsaCodeText(static_cast<int32_t>(code));
  if (text.empty()) return Answer(kNotDecodable, reply);
  Reply r(0);
  PutText(&r.b, text);
  *reply = r.b.data();
  return true;
}

bool KvrqSession::ParseName(bytes::Reader* in, std::string* reply) {
  uint32_t ns = 0;
  std::string name;
  if (!in->ReadU32LE(&ns) || !ReadText(in, in->remaining(), &name))
    return Answer(kInvalidParameter, reply);
  if (ns != tsa::kNameSpaceDos) return Answer(tsa::kTsaNameSpaceUnsupported, reply);
  tsa::NameComponents c = tsa::ParseDataSetName(name);
  Reply r(0);
  // Two arrays, starts then separators, each behind its own 16-bit count; a name list has one
  // 8-bit count for both.
  for (const auto* values : {&c.starts, &c.separators}) {
    r.b.U16LE(static_cast<uint16_t>(values->size()));
    for (uint16_t v : *values) r.b.U16LE(v);
  }
  *reply = r.b.data();
  return true;
}

bool KvrqSession::NameSpaceInfo(bytes::Reader* in, std::string* reply) {
  uint32_t ns = 0;
  if (!in->ReadU32LE(&ns)) return Answer(kInvalidParameter, reply);
  std::string first, second;
  uint16_t reverse = 0;
  int32_t rc = tsa::NameSpaceSeparators(ns, &first, &second, &reverse);
  if (rc != 0) return Answer(rc, reply);
  Reply r(0);
  r.b.U16LE(reverse);
  PutText(&r.b, first);
  PutText(&r.b, second);
  *reply = r.b.data();
  return true;
}

bool KvrqSession::Close(bytes::Reader* in, std::string* reply) {
  uint32_t handle = 0;
  if (!in->ReadU32LE(&handle)) return Answer(kInvalidParameter, reply);
  return Answer(tsa_.Close(handle), reply);
}

// Served without a log-in, because a redirecting KVRQ grants none.
bool KvrqSession::RedirectAddress(bytes::Reader*, std::string* reply) {
  if (!context_->redirect) return Answer(tsa::kTsaNoRedirect, reply);
  Reply r(0);
  r.b.U32LE(kTransportSpx);
  r.b.U16LE(static_cast<uint16_t>(context_->redirect_address.size()));
  r.b.Bytes(context_->redirect_address.data(), context_->redirect_address.size());
  *reply = r.b.data();
  return true;
}

// --- protocol version 2 -------------------------------------------------------------

bool KvrqSession::ProtocolVersion(bytes::Reader* in, std::string* reply) {
  uint32_t wanted = 0;
  if (!in->ReadU32LE(&wanted) || wanted == 0) return Answer(kInvalidParameter, reply);
  // The lower of the two versions holds: 5 wanted where 2 is served gives 2. Asking for 1 later
  // takes the version 2 requests away again.
  version_ = std::min(wanted, context_->protocol_version);
  Reply r(0);
  r.b.U32LE(version_);
  *reply = r.b.data();
  return true;
}

// Appends to *out until a step comes short, a step fails or `steps` are done. With a step of 4096,
// 10000 bytes take steps of 4096, 4096 and 1808; 8192 bytes need a third step to find the end. On
// a failure the bytes of the earlier steps stay in *out.
int32_t KvrqSession::ReadStepsOf(uint32_t handle, uint32_t step, uint32_t steps,
                                 std::string* out) {
  for (uint32_t i = 0; i < steps; ++i) {
    const size_t before = out->size();
    if (const int32_t rc = tsa_.ReadAppending(handle, step, out); rc != 0) return rc;
    if (out->size() - before < step) return 0;
  }
  return 0;
}

// Fields: u32 handle, u32 step, u32 steps. Reply: code 0, then the code of
// the step that ended it, u32 n and the n bytes of the steps before it.
bool KvrqSession::ReadSteps(bytes::Reader* in, std::string* reply) {
  uint32_t handle = 0, step = 0, steps = 0;
  if (!in->ReadU32LE(&handle) || !in->ReadU32LE(&step) || !in->ReadU32LE(&steps) || step == 0 ||
      step > kKvrqMaxTransfer || steps == 0 || steps > kKvrqMaxSteps)
    return Answer(kInvalidParameter, reply);
  Reply r(0);
  std::string& out = r.b.data();
  // Room for the step code and the length, behind the 4 bytes of the reply's own code: a header of
  // 12 bytes, which is what is taken off the size below.
  out.append(8, '\0');
  const int32_t rc = ReadStepsOf(handle, step, steps, &out);
  // The writer is made only after the reading, since appending can move the string's bytes. The
  // reply's own code stays 0 even if a step failed, so that the data before it reach the client.
  bytes::Writer w(out.data() + 4, 8);
  w.WriteU32LE(static_cast<uint32_t>(rc));
  w.WriteU32LE(static_cast<uint32_t>(out.size() - 12));
  *reply = std::move(out);
  return true;
}

// Fields: u32 scan sequence, u16 want-info, u32 open mode, u32 step, u32
// whole limit, u16 most data sets. The data sets from the scan's current
// one on, each opened, read in steps and closed as the single requests do
// it, and the scan stepped on; the reply (docs/tsa.md) gives each result
// where the single request would give it.
bool KvrqSession::BackupDataSets(bytes::Reader* in, std::string* reply) {
  uint32_t sequence = 0, open_mode = 0, step = 0, whole = 0;
  uint16_t want_info = 0, most = 0;
  if (!in->ReadU32LE(&sequence) || !in->ReadU16LE(&want_info) || !in->ReadU32LE(&open_mode) ||
      !in->ReadU32LE(&step) || !in->ReadU32LE(&whole) || !in->ReadU16LE(&most) || step == 0 ||
      step > kKvrqMaxTransfer || most == 0)
    return Answer(kInvalidParameter, reply);
  whole = std::min(whole, kKvrqMaxWhole);
  most = std::min(most, kKvrqMaxBackupEntries);
  Reply r(0);
  // An alias of the builder's bytes: what r.b writes and what is appended to `out` land in one
  // string, in order.
  std::string& out = r.b.data();
  r.b.U16LE(0);  // the count, set at the end
  uint16_t count = 0;
  // The size the scan described the current data set with (the first one's
  // is not known here: it is taken whatever its size).
  uint64_t described = 0;
  std::string name;
  tsa::ScanInformation info;
  while (count < most) {
    // Each further data set is taken only if its described size fits and the reply has room for a
    // full `whole` more. With a limit of 1000 and sizes 400 then 5000, the first is read, the scan
    // describes the second and the reply ends with count 1; a next request from there opens the
    // second whatever its size.
    if (count > 0 && (described > whole || out.size() + whole > kKvrqBackupBudget)) break;
    ++count;
    uint32_t handle = 0;
    const int32_t open_rc = tsa_.OpenForBackup(sequence, &handle);
    r.b.U32LE(static_cast<uint32_t>(open_rc));
    // A failed open does not end the loop: its code is in the reply and the scan goes on. With
    // handle 0 there is nothing to read or close, and the scan result follows at once.
    if (open_rc == 0) {
      r.b.U32LE(handle);
      if (handle != 0) {
        uint64_t size = 0;
        tsa_.BackupSize(handle, &size);
        r.b.U64LE(size);
        // A larger data set stays open and ends the reply.
        if (size > whole) {
          r.b.U8(0);
          break;
        }
        r.b.U8(1);
        // Kept as an offset, not a pointer, because the reading below can move the string's bytes.
        const size_t at = out.size();
        out.append(8, '\0');
        // The step count is no limit here: reading goes on to a short step or a failure. The close
        // code follows in either case.
        const int32_t read_rc = ReadStepsOf(handle, step, UINT32_MAX, &out);
        bytes::Writer w(out.data() + at, 8);
        w.WriteU32LE(static_cast<uint32_t>(read_rc));
        w.WriteU32LE(static_cast<uint32_t>(out.size() - at - 8));
        r.b.U32LE(static_cast<uint32_t>(tsa_.Close(handle)));
      }
    }
    const int32_t scan_rc = tsa_.ScanNext(sequence, &name, &info);
    r.b.U32LE(static_cast<uint32_t>(scan_rc));
    // The end of the scan arrives here as a nonzero code too, already in the reply as its last
    // item.
    if (scan_rc != 0) break;
    r.b.U32LE(sequence);
    if (want_info) PutScanInformation(&r.b, info);
    PutNameList(&r.b, name);
    described = info.total_size;
  }
  // The count's place is right after the 4-byte completion code, low byte first: 300 is stored as
  // 2C 01.
  out[4] = static_cast<char>(count);
  out[5] = static_cast<char>(count >> 8);
  *reply = std::move(out);
  return true;
}

namespace {

// Whether bytes of a further request have arrived and can be read at once.
bool RequestWaiting(tls::Stream& stream) {
  if (stream.Pending() > 0) return true;
  // Socket bytes may be only part of a record; holding replies back for them could leave both
  // sides waiting.
  if (stream.secure()) return false;  // a record not yet deciphered counts as none
  int n = 0;
  return ioctl(stream.fd(), FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

// Runs one connection to its end on the calling thread. The session lives as long as this call, so
// its key, pending data and log-in are not shared with another connection.
void ServeKvrqConnection(tls::Stream& stream, KvrqContext& context) {
  KvrqSession session(&context);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(stream.fd(), reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
      peer.sin_family == AF_INET)
    session.SetPeerAddress(ntohl(peer.sin_addr.s_addr));
  std::string request, reply, out;
  bool logged_in = false;
  auto set_timeout = [&](int seconds) {
    if (seconds <= 0) return;
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    // This limits each blocking receive, not a whole request or the whole log-in.
    setsockopt(stream.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  };
  set_timeout(context.login_timeout);
  while (true) {
    uint8_t length[4];
    if (!stream.ReadAll(length, sizeof length)) return;
    const uint32_t total =
        static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
        static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24;
    // The length counts its own 4 bytes, and 2 more are needed for the function code: the shortest
    // request is 06 00 00 00 and the code. The upper limit is checked before the buffer is sized,
    // and depends on the log-in so that an unknown client cannot ask for a large one.
    if (total < 6 || total > (logged_in ? kKvrqMaxRequest : kKvrqMaxRequestBeforeLogIn)) {
      if (context.log) context.log("KVRQ: a request that cannot be framed ends the connection");
      return;
    }
    request.resize(total - 4);
    if (!stream.ReadAll(request.data(), request.size())) return;
    const bool keep = session.Handle(request, &reply);
    // Replies to requests that came back to back go out together, once no
    // further request is waiting.
    if (out.empty()) {
      // Swapping saves copying a large reply; Handle clears whatever `reply` then holds.
      out.swap(reply);
    } else {
      out.append(reply);
    }
    // The size bound keeps a client that sends without pause from growing the batch endlessly.
    // When the connection is to end, the batch is written first, so the last refusal still reaches
    // the client.
    if (!keep || !RequestWaiting(stream) || out.size() >= kKvrqMaxRequest) {
      if (!stream.WriteAll(out.data(), out.size()) || !keep) return;
      out.clear();
    }
    // Handle may have logged the client in or out; the request limit and the timeout follow from
    // the next request on.
    if (session.logged_in() != logged_in) {
      logged_in = session.logged_in();
      set_timeout(logged_in ? context.idle_timeout : context.login_timeout);
    }
  }
}

}  // namespace server
