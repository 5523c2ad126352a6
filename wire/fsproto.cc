/*
 * Turns file-service records into payload bytes and back, and moves framed messages over a
 * descriptor or a tls::Stream. An Encode function and its Decode partner must handle the same
 * fields in the same order, since nothing on the wire names a field. The descriptor overloads wrap
 * the fd in a Stream and pass on to the stream overloads, where the length rules are kept.
 * Receiving takes a six-byte head first and then the payload, so after a false return the stream
 * may stand in the middle of a frame.
 */
#include "wire/fsproto.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fsproto {

// The name is cut at kEntryNameMax, so a name_length of 200 does not make the view run past that
// limit. A 12-character name gives 60 bytes: 48 for the other fields and the name's length, then
// the name.
void EncodeEntry(const fsproto::EntryInfo& e, Writer* w) {
  w->U32(e.scan_sequence);
  w->U32(e.attributes);
  w->Str(std::string_view(e.name, std::min<size_t>(e.name_length, fsproto::kEntryNameMax)));
  w->U32(e.creation_date_time);
  w->U16(e.inherited_rights_mask);
  w->U32(e.maximum_space);
  w->U32(e.owner_id);
  w->U32(e.modify_date_time);
  w->U32(e.modifier_id);
  w->U32(e.archive_date_time);
  w->U32(e.archiver_id);
  w->U16(e.last_access_date);
  w->U32(e.data_size);
  w->U16(e.trustee_rights);
}

// Decodes into a local record and copies it out last, so a refusal leaves *e as it was. Bytes
// after the record stay in the Reader for the caller.
bool DecodeEntry(Reader* r, fsproto::EntryInfo* e) {
  fsproto::EntryInfo d;
  d.scan_sequence = r->U32();
  d.attributes = r->U32();
  std::string name = r->Str();
  // Has to precede the memcpy, which relies on this bound. A Str that did not fit yields an empty
  // name and passes here; failed() catches it below.
  if (name.size() > fsproto::kEntryNameMax) return false;
  d.name_length = static_cast<uint8_t>(name.size());
  std::memcpy(d.name, name.data(), name.size());
  d.creation_date_time = r->U32();
  d.inherited_rights_mask = r->U16();
  d.maximum_space = r->U32();
  d.owner_id = r->U32();
  d.modify_date_time = r->U32();
  d.modifier_id = r->U32();
  d.archive_date_time = r->U32();
  d.archiver_id = r->U32();
  d.last_access_date = r->U16();
  d.data_size = r->U32();
  d.trustee_rights = r->U16();
  if (r->failed()) return false;
  *e = d;
  return true;
}

void EncodeFileInfo(const fsproto::FileInfo& f, Writer* w) {
  // A name with no NUL among its first kFileNameMax bytes is sent as exactly that many bytes.
  w->Str(std::string_view(f.name, strnlen(f.name, fsproto::kFileNameMax)));
  w->U8(f.attributes);
  w->U8(f.extended_attributes);
  w->U32(f.size);
  w->U16(f.creation_date);
  w->U16(f.last_access_date);
  w->U32(f.last_update_date_time);
  w->U32(f.owner_id);
  w->U32(f.last_archive_date_time);
}

bool DecodeFileInfo(Reader* r, fsproto::FileInfo* f) {
  fsproto::FileInfo d;
  std::string name = r->Str();
  if (name.size() > fsproto::kFileNameMax) return false;
  std::memcpy(d.name, name.data(), name.size());
  d.attributes = r->U8();
  d.extended_attributes = r->U8();
  d.size = r->U32();
  d.creation_date = r->U16();
  d.last_access_date = r->U16();
  d.last_update_date_time = r->U32();
  d.owner_id = r->U32();
  d.last_archive_date_time = r->U32();
  if (r->failed()) return false;
  *f = d;
  return true;
}

void EncodeDirEntry(const WireDirEntry& e, Writer* w) {
  w->Str(e.name);
  w->U8(e.attributes);
  w->U32(e.size);
  w->U16(e.date);
  w->U16(e.time);
}

bool DecodeDirEntry(Reader* r, WireDirEntry* e) {
  WireDirEntry d;
  d.name = r->Str();
  d.attributes = r->U8();
  d.size = r->U32();
  d.date = r->U16();
  d.time = r->U16();
  if (r->failed()) return false;
  *e = std::move(d);
  return true;
}

bool SendAll(int fd, const void* data, size_t n) {
  tls::Stream s(fd);
  return s.WriteAll(data, n);
}

bool ReceiveAll(int fd, void* data, size_t n) {
  tls::Stream s(fd);
  return s.ReadAll(data, n);
}

bool SendFrame(int fd, uint16_t kind, const std::string& payload) {
  tls::Stream s(fd);
  return SendFrame(s, kind, payload);
}

bool ReceiveFrame(int fd, uint16_t* kind, std::string* payload) {
  tls::Stream s(fd);
  return ReceiveFrame(s, kind, payload);
}

bool SendFrame(tls::Stream& stream, uint16_t kind, const std::string& payload) {
  return SendFrame(stream, kind, payload, std::string_view());
}

bool SendFrame(tls::Stream& stream, uint16_t kind, std::string_view head, std::string_view tail) {
  const size_t size = head.size() + tail.size();
  // The length field also counts the two bytes of kind: a 10-byte payload announces 12 and takes
  // 16 bytes on the wire.
  if (size + 2 > kMaxFrame) return false;
  Writer w;
  w.U32(static_cast<uint32_t>(size + 2));
  w.U16(kind);
  std::string& frame = w.data();
  frame.append(head);
  // One write for small frames: header and payload together.
  if (size <= 64 * 1024) {
    frame.append(tail);
    return stream.WriteAll(frame.data(), frame.size());
  }
  // A larger tail goes out straight from the caller's buffer, which saves copying it into the
  // frame.
  return stream.WriteAll(frame.data(), frame.size()) &&
         stream.WriteAll(tail.data(), tail.size());
}

namespace {

// The head of a frame: its payload's length and its kind. False when the
// stream ended or failed or the length lies outside 2..max_frame.
bool ReceiveHead(tls::Stream& stream, uint32_t max_frame, size_t* size, uint16_t* kind) {
  char head[6];
  if (!stream.ReadAll(head, sizeof head)) return false;
  Reader r(std::string_view(head, sizeof head));
  const uint32_t length = r.U32();
  *kind = r.U16();
  // Tested before the subtraction below, since a length of 0 or 1 would wrap to a huge size.
  if (length < 2 || length > kMaxFrame || length > max_frame) return false;
  *size = length - 2;
  return true;
}

// `want` bytes of payload; the room beyond what the buffer has is taken in
// steps as the bytes come.
bool ReceivePayload(tls::Stream& stream, size_t want, std::string* payload) {
  constexpr size_t kStep = 256 * 1024;
  size_t got = 0;
  while (got < want) {
    // With little capacity at first, 600000 wanted bytes are read up to 262144, then 524288, then
    // 600000. A reused string with enough capacity takes them in one read.
    size_t room = std::max(payload->capacity(), got + kStep);
    payload->resize(std::min(want, room));
    if (!stream.ReadAll(payload->data() + got, payload->size() - got)) return false;
    got = payload->size();
  }
  // Matters when want is 0: the loop is skipped, and this drops what the string held before.
  payload->resize(want);
  return true;
}

}  // namespace

bool ReceiveFrame(tls::Stream& stream, uint16_t* kind, std::string* payload, uint32_t max_frame) {
  size_t want = 0;
  uint16_t k = 0;
  if (!ReceiveHead(stream, max_frame, &want, &k) || !ReceivePayload(stream, want, payload)) {
    return false;
  }
  *kind = k;
  return true;
}

bool ReceiveFrame(tls::Stream& stream, uint16_t* kind, std::string* payload, Split* split) {
  size_t want = 0;
  uint16_t k = 0;
  if (!ReceiveHead(stream, kMaxFrame, &want, &k)) return false;
  // want >= head keeps the subtraction from wrapping. With head 4 and room 4096, a payload of 4100
  // bytes is split, while one of 4101 comes whole in the string.
  if (k == 0 && split->data != nullptr && want >= split->head &&
      want - split->head <= split->room) {
    payload->resize(split->head);
    if (!stream.ReadAll(payload->data(), split->head) ||
        !stream.ReadAll(split->data, want - split->head)) {
      return false;
    }
    // Set only after both reads succeed and not cleared on the other path, so the caller passes a
    // Split whose used is false.
    split->used = true;
    split->taken = want - split->head;
  } else if (!ReceivePayload(stream, want, payload)) {
    return false;
  }
  *kind = k;
  return true;
}

}  // namespace fsproto
