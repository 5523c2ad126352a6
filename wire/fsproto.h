// The file service protocol between the workstation's file-server client and
// the file server (tessarad): one binary request/reply protocol over TCP for
// the file-server operations and for the DOS operations of a network drive.
//
// Connection. One TCP listener of the server carries every service; a
// connection starts as docs/transport.md describes: the client sends the
// 4-byte hello "TX" + the socket number (high byte first), the server answers
// one byte, 0 accepted. kFileServiceSocket selects this protocol; the KVRQ
// module's socket (0x7C90) the requester wire protocol.
//
// Framing. Every message is
//     u32 length   bytes that follow (2 + payload), at most kMaxFrame
//     u16 kind     a request's Op, or a reply's completion code
//     payload      fields in the order each Op lists below
// Integers are little-endian. A string is u16 length + that many bytes (DOS
// code page bytes, no NUL). Bytes are u32 length + bytes. The client sends
// one request and waits for its reply; replies come in request order. A reply
// with a non-zero code carries no payload. A frame that is too long, an
// unknown op, or a payload that does not decode ends the connection; a
// request that needs a log-in before it gets kFsNotLoggedIn.
//
// Paths. A volume path is "VOLUME:" followed by a path from the volume's root
// with "\" separators, the leading "\" optional: "SYS:", "SYS:\DIR\F.TXT",
// "SYS:DIR\F.TXT". Names are matched case-insensitively (CP437 upper-case
// map), created as given. No path leads out of its volume ("..", links).
// A directory handle (from AllocateDirHandle) names a directory; a path
// given with a non-zero handle is relative to that directory.
//
// Log-in is a challenge-response in the manner of SCRAM-SHA-256
// (wire/scram.h): the password never crosses the wire and the server
// stores only salted verifiers.
#ifndef KX_WIRE_FSPROTO_H_
#define KX_WIRE_FSPROTO_H_

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "wire/fs_records.h"
#include "tls/tls.h"

namespace fsproto {

// The newest version of the protocol this side speaks. A client offers it in
// its Hello and, when the server refuses it (kFsBadRequest; the connection
// stays open), offers the versions before it down to the first. Version 2
// adds kGetAllocation and kEraseFileName, version 3 kReadAtOnce, kCreateAtOnce
// and kFinishFile.
constexpr uint16_t kProtocolVersion = 3;
constexpr uint16_t kFirstProtocolVersion = 1;
constexpr uint16_t kFileServiceSocket = 0x7C80;
constexpr uint16_t kKvrqSocket = 0x7C90;
constexpr uint32_t kMaxFrame = 2 * 1024 * 1024;
constexpr uint32_t kMaxIo = 1024 * 1024;  // largest Read count or Write length
constexpr uint16_t kMaxUnnamedNames = 256;  // names in one kScanUnnamed reply
constexpr size_t kNonceSize = 32;
constexpr size_t kSaltSize = 16;
constexpr size_t kProofSize = 32;

// Completion codes of the protocol itself (file-server operations return the
// FsCode values of fsclient.h; DOS operations return DOS error codes).
enum ProtocolCode : uint16_t {
  kFsNotLoggedIn = 0x897D,     // the request needs a logged-in connection
  kFsBadPassword = 0x89DE,     // log-in refused (unknown user or wrong password)
  kFsBadRequest = 0x89FE,      // a request the server does not take in this state
  kFsConnectionLost = 0x88FD,  // client side: the connection broke
};

enum Op : uint16_t {
  // --- session --------------------------------------------------------------
  // C: u16 protocol version.  S: str server name, u16 connection number.
  // A version the server does not speak: kFsBadRequest.
  kHello = 1,
  // C: str user name (upper-cased by the client), bytes client nonce (32).
  // S: bytes salt (16), u32 iterations, bytes server nonce (32).
  // An unknown user gets a salt and iterations all the same (derived from the
  // name), so a failing proof does not tell which was wrong.
  kLoginBegin = 2,
  // C: bytes client proof (32).  S: bytes server signature (32), u32 object id.
  // Refused: kFsBadPassword.
  kLoginProof = 3,
  // C: -.  S: -.  The connection stays open, logged out.
  kLogout = 4,

  // --- file-server operations (fsclient.h; no log-in needed for 10, 12, 13) 
  // S: str company, str revision, str revision date, str copyright.
  kGetServerDescription = 10,
  // S: str server name, str login name, u32 object id, u16 object type,
  //    u16 connection number, 7 bytes login time.
  kGetConnectionInfo = 11,
  // C: str name or "*", u16 type, u32 last object id (0 or 0xFFFFFFFF start).
  // S: u32 object id, u16 type, str name.  None (more): kFsNoSuchObject.
  kScanBinderyObject = 12,
  // C: str object name, u16 type, str property, u8 segment.
  // S: 128 bytes (raw, no length), u8 more segments, u8 property flags.
  kReadPropertyValue = 13,
  // C: u16 base handle, str path.  S: u16 handle.
  kAllocateDirHandle = 20,
  // C: u16 handle.
  kReleaseDirHandle = 21,
  // C: u16 handle, u16 search attributes, u32 sequence, str pattern.
  // S: entry (EncodeEntry).  None: kFsNoMoreEntries.
  kScanEntry = 22,
  // C: u16 handle, u8 search attributes, u32 sequence, u32 change mask, entry.
  kSetEntryInfo = 23,
  // C: u16 handle, str pattern, u8 search attributes, u16 sequence.
  // S: u16 sequence, file info (EncodeFileInfo).  None: kFsNoMoreEntries.
  kScanFileInfo = 24,
  // C: u16 handle, str path, u8 search attributes, file info.
  kSetFileInfo = 25,
  // C: u16 handle, str pattern, u8 search attributes.
  kEraseFiles = 26,
  // C: u16 handle, str path.
  kDeleteDirectory = 27,
  // C: u16 handle, str path (of a directory).  S: u16 count, then count str:
  // the host names there that no DOS name can be, escaped (at most
  // kMaxUnnamedNames; the scans never report them).
  kScanUnnamed = 28,
  // C: u16 handle, str path (of a file).  Removes the file's name even when
  // it is read-only, changing nothing of the file itself: its entry record
  // stays on it, and other names of it (hard links) keep it as it was.
  // Needs E and M on the entry (what clearing the attributes and erasing
  // would take). A directory, the root or a missing name kFsInvalidPath; an
  // open file, or rights lacking, kFsAccessDenied. Protocol version 2 on;
  // a server of version 1 does not know the op (and ends the connection on it).
  kEraseFileName = 29,

  // --- DOS operations of a network drive (DOS error codes) ----------------
  // C: str volume path, u8 mode (access | sharing), u8 disposition (0 open
  //    existing, 1 create or truncate, 2 create new), u8 attributes (create).
  // S: u32 file id, u32 size.  Sharing is checked against every open of the
  //    file on every connection (errors 5 and 32).
  kOpen = 40,
  // C: u32 file id, u32 offset, u32 count (<= kMaxIo).  S: bytes (short at end).
  kRead = 41,
  // C: u32 file id, u32 offset, bytes (<= kMaxIo; empty: truncate or extend the
  //    file to offset).  S: u32 written.
  kWrite = 42,
  // C: u32 file id.  S: u32 size.
  kGetFileSize = 43,
  // C: u32 file id.  S: u16 date, u16 time (packed DOS, last write).
  kGetFileDateTime = 44,
  // C: u32 file id, u16 date, u16 time.
  kSetFileDateTime = 45,
  // C: u32 file id.  (Writes reach the volume's disk.)
  kCommit = 46,
  // C: u32 file id.
  kClose = 47,
  // C: str volume path.  S: str key (stable identity while the file exists).
  kFileKey = 48,
  // C: str volume path.  S: dir entry (EncodeDirEntry).
  kGetEntry = 49,
  // C: str volume path, u8 DOS attributes.
  kSetAttributes = 50,
  // C: str volume path.
  kDelete = 51,
  // C: str from, str to (both volume paths on one volume).
  kRename = 52,
  // C: str volume path.
  kMakeDirectory = 53,
  kRemoveDirectory = 54,
  // C: str volume path of a directory, u32 index of the first entry wanted.
  // S: u16 count, count dir entries, u8 more (1: ask again from index+count).
  //    Without "." and "..".
  kList = 55,
  // C: str volume path.  S: str the path as stored ("SYS:\Dir\F.txt").
  kResolve = 56,
  // C: str volume name ("SYS:") or the volume path of a drive's directory
  //    ("VOL1:\APPS").  S: u32 available clusters (no more than the space
  //    limits of that directory and those above it leave), u32 total
  //    clusters, u32 sectors per cluster, u32 bytes per sector (saturated).
  kFreeSpace = 57,
  // C: str volume path (a file or a directory).  S: u32 512-byte blocks the
  //    host's file system gave it (holes take none; saturated), u32 that file
  //    system's allocation unit in bytes. Protocol version 2 on; a server of
  //    version 1 does not know the op (and ends the connection on it).
  kGetAllocation = 58,
  // C: str volume path, u32 most (<= kMaxIo).  S: u16 the kGetEntry code,
  //    then when 0: dir entry (EncodeDirEntry), u8 opened; when the entry is
  //    a file of at most `most` bytes, opened is 1 and the file is opened as
  //    kOpen with mode kAccessRead | kShareDenyNone, read from offset 0 as
  //    kRead with count `most` and closed: u16 the kOpen code, and when 0,
  //    u16 the code of a read that failed (0: none) and bytes what the reads
  //    before it gave (reads as a loop of kRead to the end or to `most`
  //    bytes makes them). Each part answers as its own
  //    request would at that moment (sharing checked across every
  //    connection). Protocol version 3 on; a server of an earlier version
  //    does not know the op (and ends the connection on it).
  kReadAtOnce = 59,
  // C: str volume path, u8 mode, u8 attributes, u32 need, str the volume
  //    path kFreeSpace is asked for.  S: u16 the kGetEntry code, then when 0
  //    its dir entry; else u16 the kFreeSpace code, when 0 its four u32, and
  //    u8 created: 1 when the free space leaves at least `need` bytes
  //    (dos::FreeBytes; none when it failed), the file then opened as kOpen
  //    with `mode`, disposition 1 and `attributes`: u16 the kOpen code, when
  //    0 u32 file id, u32 size. Protocol version 3 on.
  kCreateAtOnce = 60,
  // C: u32 file id, u32 offset, u16 date, u16 time, str volume path, u8 DOS
  //    attributes, bytes (<= kMaxIo).  S: u16 the kWrite code of the bytes
  //    written at offset (0 and nothing written when there are none), u32
  //    written, u16 the kSetFileDateTime code, u16 the kClose code, u8 set:
  //    1 when both were 0 and no write to the file failed or fell short, the
  //    attributes then set as kSetAttributes: u16 its code. Protocol
  //    version 3 on.
  kFinishFile = 61,
};

// --- encoding ----------------------------------------------------------------

// The fields of a payload, over the one byte codec (dos/bytes.h): integers
// little-endian, a string as u16 length + bytes, bytes as u32 length + bytes.
class Writer {
 public:
  void U8(uint8_t v) { out_.U8(v); }
  void U16(uint16_t v) { out_.U16LE(v); }
  void U32(uint32_t v) { out_.U32LE(v); }
  // Strings longer than 0xFFFF bytes are cut (no text of the system is).
  void Str(std::string_view s) {
    size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
    U16(static_cast<uint16_t>(n));
    out_.Bytes(s.data(), n);
  }
  void Bytes(const void* p, uint32_t n) {
    U32(n);
    Raw(p, n);
  }
  void Raw(const void* p, size_t n) { out_.Bytes(p, n); }
  const std::string& data() const { return out_.data(); }
  std::string& data() { return out_.data(); }

 private:
  bytes::Builder out_;
};

// Reads the fields of a payload. A field that does not fit consumes nothing,
// sets failed() and yields zeros / empty values; once failed, every later
// read fails too, so a decoder checks once at the end.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in.data(), in.size()) {}
  uint8_t U8() {
    uint8_t v = 0;
    if (!failed_ && !in_.ReadU8(&v)) failed_ = true;
    return v;
  }
  uint16_t U16() {
    uint16_t v = 0;
    if (!failed_ && !in_.ReadU16LE(&v)) failed_ = true;
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    if (!failed_ && !in_.ReadU32LE(&v)) failed_ = true;
    return v;
  }
  std::string Str() { return Counted(2); }
  std::string Bytes() { return Counted(4); }
  // The field Bytes() reads, as a view into the payload (valid while the
  // payload is): for the bytes of a write, which are used once.
  std::string_view BytesView() {
    if (failed_) return {};
    bytes::Reader at = in_;
    uint32_t n = 0;
    if (!at.ReadU32LE(&n) || at.remaining() < n) {
      failed_ = true;
      return {};
    }
    const std::string_view v(reinterpret_cast<const char*>(at.current()), n);
    at.Skip(n);
    in_ = at;
    return v;
  }
  // n raw bytes into p (zeros when short).
  void Raw(void* p, size_t n) {
    if (failed_ || !in_.ReadBytes(p, n)) {
      if (n) std::memset(p, 0, n);
      failed_ = true;
    }
  }
  bool failed() const { return failed_; }
  size_t remaining() const { return in_.remaining(); }
  // True when every byte was read and nothing failed.
  bool Done() const { return !failed_ && in_.remaining() == 0; }

 private:
  // A field of a `width`-byte length and that many bytes: all or nothing.
  std::string Counted(int width) {
    std::string s;
    if (failed_) return s;
    bytes::Reader at = in_;
    uint32_t n = 0;
    uint16_t n16 = 0;
    bool ok = width == 2 ? at.ReadU16LE(&n16) : at.ReadU32LE(&n);
    if (width == 2) n = n16;
    if (!ok || !at.ReadString(n, &s)) {
      failed_ = true;
      return {};
    }
    in_ = at;
    return s;
  }

  bytes::Reader in_;
  bool failed_ = false;
};

// EntryInfo: u32 scan sequence, u32 attributes, str name (<= 12), u32
// creation date-time, u16 inherited rights mask, u32 maximum space, u32
// owner id, u32 modify date-time, u32 modifier id, u32 archive date-time,
// u32 archiver id, u16 last access date, u32 data size, u16 trustee rights.
void EncodeEntry(const fsproto::EntryInfo& e, Writer* w);
bool DecodeEntry(Reader* r, fsproto::EntryInfo* e);  // false when the name is too long

// FileInfo: str name (<= 14), u8 attributes, u8 extended attributes, u32
// size, u16 creation date, u16 last access date, u32 last update date-time,
// u32 owner id, u32 last archive date-time.
void EncodeFileInfo(const fsproto::FileInfo& f, Writer* w);
bool DecodeFileInfo(Reader* r, fsproto::FileInfo* f);

// A DOS directory entry of a network drive: str name, u8 attributes, u32
// size, u16 date, u16 time (packed DOS, last write). The record is the DOS
// layer's own; a link is not told apart on the wire (is_link stays false).
using WireDirEntry = dos::DirEntry;
void EncodeDirEntry(const WireDirEntry& e, Writer* w);
bool DecodeDirEntry(Reader* r, WireDirEntry* e);

// --- frames on a socket --------------------------------------------------------

// Sends all n bytes on a socket (or a pipe, for tests), retrying short writes
// and EINTR; never raises SIGPIPE. False when the descriptor failed.
bool SendAll(int fd, const void* data, size_t n);
// Receives exactly n bytes. False on end of stream, an error or a time-out.
bool ReceiveAll(int fd, void* data, size_t n);

// Sends one frame (kind + payload) on a connected socket, all of it, retrying
// short writes and EINTR. False when the socket failed.
bool SendFrame(int fd, uint16_t kind, const std::string& payload);
// Receives one frame. False on end of stream, a socket error or a length
// outside 2..kMaxFrame.
bool ReceiveFrame(int fd, uint16_t* kind, std::string* payload);

// The same on a stream (plain or TLS). ReceiveFrame refuses a length above
// `max_frame`; the payload's room grows with the bytes that come, so an
// announced length costs no memory before its bytes are there.
bool SendFrame(tls::Stream& stream, uint16_t kind, const std::string& payload);
bool ReceiveFrame(tls::Stream& stream, uint16_t* kind, std::string* payload,
                  uint32_t max_frame = kMaxFrame);

// A frame whose payload is `head` then `tail`, sent without joining them
// (a write request's fields, then its bytes from the caller's buffer).
bool SendFrame(tls::Stream& stream, uint16_t kind, std::string_view head, std::string_view tail);

// Where the payload of a successful reply (kind 0) goes past its first
// `head` bytes: straight into `data`, when the rest fits its `room`, with no
// copy through the payload string (a read reply's bytes into the buffer they
// are for). The payload then holds only the first `head` bytes, `used` is
// set and `taken` is the count put into `data`; a reply that does not fit
// (or a refusal) comes whole in the payload as ever.
struct Split {
  size_t head = 0;
  char* data = nullptr;  // none: the reply comes whole in the payload
  size_t room = 0;
  bool used = false;
  size_t taken = 0;
};
bool ReceiveFrame(tls::Stream& stream, uint16_t* kind, std::string* payload, Split* split);

}  // namespace fsproto

#endif  // KX_WIRE_FSPROTO_H_
