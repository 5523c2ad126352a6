/*
 * Cuts incoming bytes into fields and turns them into calls on a sink. Feed gathers one field at a
 * time in pending_, asks DecodeFieldHeader how long it is, and hands the whole field to TakeField,
 * which checks the order of fields and fills meta_. At the stream header TakeField switches
 * state_, so that Feed passes the next stream_left_ bytes straight to the sink before it returns
 * to fields. A file needs its name, header, stream size, stream header and trailer in that order.
 */
#include "server/sidf_parser.h"

namespace tsa {

namespace {

uint32_t LeValue(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

bool IsFlag(uint32_t fid, uint32_t* bit) {
  switch (fid) {
    case kFidReadOnlyFlag:
      *bit = kAttrReadOnly;
      return true;
    case kFidHiddenFlag:
      *bit = kAttrHidden;
      return true;
    case kFidSystemFlag:
      *bit = kAttrSystem;
      return true;
    case kFidSharableFlag:
      *bit = kAttrSharable;
      return true;
    case kFidNeedsArchiveFlag:
      *bit = kAttrArchive;
      return true;
    default:
      return false;
  }
}

}  // namespace

// False means too few bytes and nothing else: no input is judged malformed here. *f is written
// only on success, so a caller may retry with more bytes.
bool DecodeFieldHeader(const uint8_t* p, size_t n, SidfField* f) {
  size_t i = 0;
  while (i < n && p[i] == 0) ++i;  // filler
  if (i >= n) return false;
  const size_t start = i;
  const uint8_t b0 = p[i];
  size_t fid_len = 1;
  bool long_form = false;
  // The lead byte and the high bit of a later one give the FID's length: 81 3F is two bytes, 81 F0
  // FF is three, and a lead byte from C0 up takes three or four.
  if (b0 >= 0x80 && b0 <= 0xBF) {
    if (start + 1 >= n) return false;
    long_form = p[start + 1] >= 0x80;
    fid_len = long_form ? 3 : 2;
  } else if (b0 >= 0xC0) {
    if (start + 2 >= n) return false;
    long_form = p[start + 2] >= 0x80;
    fid_len = long_form ? 4 : 3;
  }
  if (start + fid_len > n) return false;
  uint32_t fid = 0;
  for (size_t k = 0; k < fid_len; ++k) fid = fid << 8 | p[start + k];
  i = start + fid_len;
  SidfField out;
  out.fid = fid;
  const uint8_t last = p[i - 1];
  bool fixed = false;
  int e = 0;
  if (long_form) {
    // A long FID implies its size when its low 16 bits are at least 0xF000. In 80 F3 00 they are
    // 0xF300, and the low nibble of F3 gives 1 << 3 = 8 bytes.
    fixed = (fid & 0xFFFF) > 0xEFFF;
    e = p[i - 2] & 0x0F;
  } else {
    // A short FID marks a fixed size with bit 0x40 of its last byte: 0x52 has it, and its low
    // nibble 2 gives 1 << 2 = 4 bytes.
    fixed = (last & 0x40) != 0;
    e = last & 0x0F;
  }
  if (fixed) {
    out.data_size = uint64_t{1} << e;
  } else {
    if (i >= n) return false;
    const uint8_t s = p[i++];
    if (s < 0x80) {
      out.data_size = s;
    } else if (s < 0xC0) {
      // The low two bits choose 1, 2, 4 or 8 size bytes: 81 00 02 has two and means 512.
      const size_t k = size_t{1} << (s & 3);
      if (i + k > n) return false;
      uint64_t size = 0;
      for (size_t b = 0; b < k; ++b) size |= static_cast<uint64_t>(p[i + b]) << (8 * b);
      i += k;
      out.data_size = size;
    } else {
      // The size byte is the data: the field ends after it.
      out.data_size = 1;
      out.data_in_size_byte = true;
      // Stepping back leaves that byte out of header_length, so the data still starts at
      // header_length: 13 C5 has a header of 1 and C5 as its data.
      --i;
    }
  }
  out.header_length = static_cast<uint32_t>(i);
  *f = out;
  return true;
}

int SidfParser::Feed(const uint8_t* p, size_t n, DataSetSink* sink) {
  while (true) {
    if (state_ == State::kFailed) return error_;
    if (state_ == State::kDone) {
      // Nothing may follow the trailer of the data set.
      return n == 0 ? kParseOk : Fail(kParseMalformed);
    }
    if (state_ == State::kStream) {
      // Tested before n, so a stream that is empty or just used up ends without needing another
      // byte.
      if (stream_left_ == 0) {
        state_ = State::kFields;
        continue;
      }
      if (n == 0) return kParseOk;
      size_t step = n < stream_left_ ? n : static_cast<size_t>(stream_left_);
      if (!sink->Data(p, step)) return Fail(kParseRefused);
      p += step;
      n -= step;
      stream_left_ -= step;
      continue;
    }
    // Fields.
    if (skip_ > 0) {
      if (n == 0) return kParseOk;
      size_t step = n < skip_ ? n : static_cast<size_t>(skip_);
      p += step;
      n -= step;
      skip_ -= step;
      continue;
    }
    // Take bytes one field at a time into pending_.
    SidfField f;
    const size_t had = pending_.size();
    // Until the header decodes, bytes are taken singly. A larger step could swallow raw stream
    // bytes, which start right after the stream header field.
    size_t want_more = 1;
    if (had > 0 && DecodeFieldHeader(reinterpret_cast<const uint8_t*>(pending_.data()), had, &f)) {
      const uint64_t total = f.header_length + (f.data_in_size_byte ? 1 : f.data_size);
      if (f.data_size > kMaxField) {
        // Only unknown fields may be that large; pass their data over.
        if (f.fid != kFidDataStreamHeader && f.fid != kFidPathName) {
          skip_ = total - had;
          pending_.clear();
          continue;
        }
        return Fail(kParseMalformed);
      }
      if (had >= total) {
        // The bytes move to a local string that outlives the call, leaving pending_ empty for the
        // next field.
        std::string field = std::move(pending_);
        pending_.clear();
        int r = TakeField(f, reinterpret_cast<const uint8_t*>(field.data()) + f.header_length,
                          f.data_in_size_byte ? 1 : static_cast<size_t>(f.data_size), sink);
        if (r != kParseOk) return Fail(r);
        continue;
      }
      want_more = static_cast<size_t>(total - had);
    }
    // A run of filler never completes a header; this bound keeps pending_ from growing with it.
    if (had > kMaxField + 16) return Fail(kParseMalformed);
    if (n == 0) return kParseOk;
    size_t step = n < want_more ? n : want_more;
    pending_.append(reinterpret_cast<const char*>(p), step);
    p += step;
    n -= step;
  }
}

// The first switch takes the fields that fix the data set's order, the second the metadata, which
// counts only after the header. An error returned here goes to Feed, which makes it permanent.
int SidfParser::TakeField(const SidfField& f, const uint8_t* data, size_t size, DataSetSink* sink) {
  uint32_t bit = 0;
  switch (f.fid) {
    case kFidNameSpaceType:
      if (size < 1 || data[size - 1] != kNameSpaceDos) return kParseMalformed;
      return kParseOk;
    case kFidPathName:
      if (have_header_ || size == 0 || size > kMaxDataSetName) return kParseMalformed;
      name_.assign(reinterpret_cast<const char*>(data), size);
      return kParseOk;
    case kFidDirectoryHeader:
    case kFidFileHeader:
      if (have_header_ || name_.empty()) return kParseMalformed;
      have_header_ = true;
      meta_.directory = f.fid == kFidDirectoryHeader;
      if (meta_.directory) meta_.record.attributes |= kAttrDirectory;
      return kParseOk;
    case kFidDirectoryTrailer:
    case kFidFileTrailer:
      if (!have_header_ || meta_.directory != (f.fid == kFidDirectoryTrailer))
        return kParseMalformed;
      if (!meta_.directory && !begun_) return kParseMalformed;  // a file needs its stream
      for (const server::Trustee& t : meta_.trustees)
        if (t.rights == 0) return kParseMalformed;  // an id without its rights
      // Only a directory gets here without Begin, so its sink sees the full metadata at once; a
      // file's Begin came at the stream header.
      if (!begun_) {
        begun_ = true;
        if (!sink->Begin(name_, meta_)) return kParseRefused;
      }
      state_ = State::kDone;
      return sink->End(meta_) ? kParseOk : kParseRefused;
    case kFidDataStreamSize:
      if (!have_header_ || meta_.directory || size < 1 || size > 4 || have_size_)
        return kParseMalformed;
      meta_.stream_size = LeValue(data, size);
      have_size_ = true;
      return kParseOk;
    case kFidDataStreamHeader:
      // have_size_ also proves that a file header came first, since the size field is refused
      // without one.
      if (!have_size_ || begun_) return kParseMalformed;
      begun_ = true;
      if (!sink->Begin(name_, meta_)) return kParseRefused;
      stream_left_ = meta_.stream_size;
      state_ = State::kStream;
      return kParseOk;
    default:
      break;
  }
  if (!have_header_) return kParseOk;  // fields before the header say nothing here
  if (IsFlag(f.fid, &bit)) {
    if (size != 1) return kParseMalformed;
    if (data[0])
      meta_.record.attributes |= bit;
    else
      meta_.record.attributes &= ~bit;
    return kParseOk;
  }
  auto value = [&](uint32_t* out) {
    if (size < 1 || size > 4) return false;
    *out = LeValue(data, size);
    return true;
  };
  uint32_t v = 0;
  switch (f.fid) {
    case kFidOtherCharacteristics:
      if (!value(&v)) return kParseMalformed;
      // Flag bits keep what their own fields and the header set. With 0x23 already there, a value
      // of 0x00012000 gives 0x00012023.
      meta_.record.attributes = (meta_.record.attributes & kAttrFlagBits) | (v & ~kAttrFlagBits);
      return kParseOk;
    case kFidCreationDateTime:
      return value(&meta_.record.creation) ? kParseOk : kParseMalformed;
    case kFidModifyDateTime:
      return value(&meta_.modify) ? kParseOk : kParseMalformed;
    case kFidArchiveDateTime:
      return value(&meta_.record.archive) ? kParseOk : kParseMalformed;
    case kFidArchiverId:
      return value(&meta_.record.archiver_id) ? kParseOk : kParseMalformed;
    case kFidOwnerId:
      return value(&meta_.record.owner_id) ? kParseOk : kParseMalformed;
    case kFidDirSpaceRestrictions:
      return value(&meta_.record.maximum_space) ? kParseOk : kParseMalformed;
    case kFidInheritedRightsMask:
      if (size < 2) return kParseMalformed;
      meta_.record.rights_mask = static_cast<uint16_t>(data[0] | data[1] << 8);
      return kParseOk;
    case kFidTrusteeId:
      if (!value(&v) || v == 0 || meta_.trustees.size() >= server::kMaxTrustees)
        return kParseMalformed;
      for (const server::Trustee& t : meta_.trustees)
        if (t.object_id == v) return kParseMalformed;  // one assignment per user
      // Rights of 0 mark an id still waiting for its kFidTrustee. A new id after such a one is
      // accepted here, and the gap is caught at the trailer.
      meta_.trustees.push_back(server::Trustee{v, 0});
      return kParseOk;
    case kFidTrustee:
      if (meta_.trustees.empty() || meta_.trustees.back().rights != 0 || size != 2)
        return kParseMalformed;
      meta_.trustees.back().rights = static_cast<uint16_t>(data[0] | data[1] << 8);
      // An assignment of no rights is none.
      return meta_.trustees.back().rights != 0 ? kParseOk : kParseMalformed;
    default:
      return kParseOk;  // structural or unknown: passed over
  }
}

}  // namespace tsa
