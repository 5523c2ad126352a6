/*
 * Walks a SIDF data file field by field through a buffer of one block. NextField decodes the field
 * at the cursor but does not consume it; the caller uses its bytes and then moves on with
 * SkipBytes or AdvanceOrFail. FindNextDataSet stops in front of a path name, and SkipDataSet goes
 * from there past the trailer. Format errors are logged and counted in ReportFormatError. The
 * resume position and difference count are globals shared by all readers, not kept per file.
 */
#include "compare/sidf.h"

#include <algorithm>

#include "dos/dos.h"
#include "runlog/runlog.h"

namespace compare {

namespace {

// Each data set found through any reader overwrites this, so a caller that needs an earlier value
// must save it first.
uint32_t g_resume_position = 0;
uint32_t g_difference_count = 0;

// Fields whose data the walks read directly: they must be whole in the block.
bool IsReadField(uint32_t fid) {
  return fid == kFidNameSpaceType || fid == kFidPathName || fid == kFidDataStreamSize ||
         fid == kFidOffsetToEnd;
}

// Consumes up to `count` bytes; false when the file ends first (what was there
// is consumed). Whole blocks are passed over by seeking, not read.
bool Advance(DataSetReader* r, uint32_t count) {
  while (count != 0) {
    if (r->bytes_left == 0) {
      if (count >= kSidfBlockSize) {
        // With the block used up, file_pos is also the cursor's offset. A count beyond the file's
        // end seeks to the end only, and the FillBlock below then fails.
        const uint32_t avail = r->file_size > r->file_pos ? r->file_size - r->file_pos : 0;
        const uint32_t step = std::min(count, avail);
        if (step != 0) {
          uint32_t pos = 0;
          if (dos::Seek(r->handle, int64_t{r->file_pos} + step, dos::kSeekSet, &pos) != 0)
            return false;
          r->file_pos = pos;
          r->cursor = 0;
          count -= step;
          if (count == 0) return true;
        }
      }
      if (!FillBlock(r)) return false;
    }
    const uint32_t take = std::min(r->bytes_left, count);
    r->cursor += take;
    r->bytes_left -= take;
    count -= take;
  }
  return true;
}

// Reads a fresh block that starts at the cursor's file offset. False when
// nothing could be read.
bool RefillAtCursor(DataSetReader* r) {
  // SeekReader also drops the unread bytes; without that FillBlock would return at once and keep
  // the old block.
  SeekReader(r, ReaderOffset(*r));
  return FillBlock(r);
}

}  // namespace

// Returns 0 or kSidfUnderflow, after which *d is not fully set. Leading zero bytes are padding and
// count towards header_length. The bytes 41 21 1A give FID 0x41, header_length 1, data_size 2 and
// bytes_present 3. With only 41 21 the call still succeeds, with bytes_present 2 and bytes_missing
// 1.
uint32_t DecodeField(const uint8_t* p, uint32_t n, FieldDescriptor* d) {
  d->bytes_missing = 0;
  uint32_t rem = n;
  if (rem == 0) return kSidfUnderflow;
  --rem;
  uint32_t pos = 0;
  while (p[pos] == 0x00) {
    ++pos;
    if (rem == 0) return kSidfUnderflow;
    --rem;
  }
  const uint8_t b0 = p[pos];
  uint32_t len = 1;
  bool long_form = false;
  // The first byte sets the FID's length, and a last byte of 0x80 or more adds one byte: 81 17 is
  // the two-byte FID 0x8117.
  if (b0 >= 0x80 && b0 < 0xC0) {
    if (rem < 1) return kSidfUnderflow;
    long_form = p[pos + 1] >= 0x80;
    len = long_form ? 3 : 2;
  } else if (b0 >= 0xC0) {
    if (rem < 2) return kSidfUnderflow;
    long_form = p[pos + 2] >= 0x80;
    len = long_form ? 4 : 3;
  }
  if (rem < len - 1) return kSidfUnderflow;
  rem -= len - 1;
  uint32_t fid = 0;
  for (uint32_t i = 0; i < len; ++i) fid = (fid << 8) | p[pos + i];
  d->fid = fid;

  uint32_t header = pos + len;
  uint64_t size = 0;
  bool fixed = false;
  if (long_form) {
    if ((fid & 0xFFFF) > 0xEFFF) {
      fixed = true;
      size = uint64_t{1} << ((fid >> 8) & 0x0F);
    }
  } else if (fid & 0x40) {
    // The low four bits are an exponent: 0x8152 has 1 << 2 = 4 data bytes.
    fixed = true;
    size = uint64_t{1} << (fid & 0x0F);
  }
  if (!fixed) {
    if (rem == 0) return kSidfUnderflow;
    const uint8_t s = p[header];
    // A byte below 0x80 is the size itself. From 0x80 to 0xBF its low two bits select 1, 2, 4 or 8
    // size bytes, lowest first: 81 2C 01 means 300. From 0xC0 up the byte is not consumed, so it
    // stays the first data byte.
    if (s < 0x80) {
      --rem;
      ++header;
      size = s;
    } else if (s < 0xC0) {
      --rem;
      ++header;
      const uint32_t k = 1u << (s & 3);
      if (k > rem) return kSidfUnderflow;
      for (uint32_t i = 0; i < k; ++i) size |= uint64_t{p[header + i]} << (8 * i);
      rem -= k;
      header += k;
    } else {
      size = 1;  // the size byte is the data itself
    }
  }
  d->data_size = size;
  d->header_length = header;
  if (size > rem || size > 0xFFFFFFFFu) {
    d->bytes_present = header + rem;
    d->bytes_missing = size - rem;
  } else {
    d->bytes_present = header + static_cast<uint32_t>(size);
  }
  return 0;
}

bool IsTrailerFid(uint32_t fid) {
  return fid == kFidDirectoryTrailer || fid == kFidVolumeTrailer ||
         fid == kFidDirectoryObjectTrailer || fid == kFidFileTrailer;
}

bool IsHeaderFid(uint32_t fid) {
  return fid == kFidDirectoryHeader || fid == kFidVolumeHeader || fid == kFidFileHeader;
}

uint16_t OpenReader(const char* path, uint8_t* block, DataSetReader* r) {
  *r = DataSetReader{};
  r->block = block;
  int handle = -1;
  uint16_t err = dos::Open(path, dos::kAccessRead | dos::kShareDenyNone, &handle);
  if (err != 0) return err;
  uint32_t size = 0;
  err = dos::Seek(handle, 0, dos::kSeekEnd, &size);
  uint32_t pos = 0;
  if (err == 0) err = dos::Seek(handle, 0, dos::kSeekSet, &pos);
  // r->handle is set only on success, so a failed open must close the handle here.
  if (err != 0) {
    dos::Close(handle);
    return err;
  }
  r->handle = handle;
  r->file_size = size;
  return 0;
}

void CloseReader(DataSetReader* r) {
  if (r->handle >= 0) dos::Close(r->handle);
  r->handle = -1;
  r->cursor = 0;
  r->bytes_left = 0;
}

void SeekReader(DataSetReader* r, uint32_t offset) {
  uint32_t pos = offset;
  if (dos::Seek(r->handle, offset, dos::kSeekSet, &pos) != 0) pos = offset;
  r->file_pos = pos;
  r->cursor = 0;
  r->bytes_left = 0;
}

bool FillBlock(DataSetReader* r) {
  if (r->bytes_left != 0) return true;
  r->cursor = 0;
  uint32_t got = 0;
  if (dos::Read(r->handle, r->block, kSidfBlockSize, &got) != 0 || got == 0) return false;
  got = std::min(got, kSidfBlockSize);
  r->bytes_left = got;
  // file_pos is the offset just after the block, so the cursor stands at file_pos - bytes_left.
  r->file_pos += got;
  return true;
}

int NextField(DataSetReader* r, FieldDescriptor* d, uint32_t* total) {
  if (r->bytes_left == 0 && !FillBlock(r)) return kSidfEnd;
  uint32_t rc = DecodeField(r->block + r->cursor, r->bytes_left, d);
  // A failed decode may only mean that the header is cut by the block's end, so it is tried once
  // more from a fresh block. rc is tested first because d->fid may be unset after a failure.
  const bool refill = rc != 0 || (IsReadField(d->fid) && (r->bytes_left < 256 || d->bytes_missing != 0));
  if (refill) {
    if (!RefillAtCursor(r)) return ReportFormatError(kFormatRefillEnded);
    rc = DecodeField(r->block + r->cursor, r->bytes_left, d);
    if (rc != 0) return ReportFormatError(kFormatUndecodable);
  }
  const uint64_t length = FieldTotalLength(*d);
  if (length > 0xFFFFFFFFu) return ReportFormatError(kFormatFieldTooLong);
  *total = static_cast<uint32_t>(length);
  return kSidfOk;
}

int SkipBytes(DataSetReader* r, uint32_t count) {
  if (Advance(r, count)) return kSidfOk;
  return ReportFormatError(kFormatSkipEnded, true);
}

int AdvanceOrFail(DataSetReader* r, uint32_t count, unsigned number) {
  if (Advance(r, count)) return kSidfOk;
  return ReportFormatError(number);
}

int FieldInteger(const uint8_t* end, const FieldDescriptor& d, uint32_t* value) {
  // The value is read backwards from the field's end, so all of its bytes must be in the block.
  if (d.data_size < 1 || d.data_size > 4 || d.bytes_missing != 0)
    return ReportFormatError(kFormatIntegerSize);
  const uint32_t n = static_cast<uint32_t>(d.data_size);
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t{end[-static_cast<int>(n) + static_cast<int>(i)]} << (8 * i);
  *value = v;
  return kSidfOk;
}

// The path name is left unconsumed: a second call without moving on finds the same data set again.
// The name space is the last one seen before the name, or kNoNameSpace.
int FindNextDataSet(DataSetReader* r, DataSetName* name) {
  uint8_t name_space = kNoNameSpace;
  uint32_t pending = 0;
  for (;;) {
    FieldDescriptor d;
    uint32_t total = 0;
    int rc = NextField(r, &d, &total);
    if (rc != kSidfOk) return rc;
    const uint8_t* field = r->block + r->cursor;
    if (d.fid == kFidPathName) {
      const uint32_t avail = d.bytes_present - d.header_length;
      const uint32_t length = static_cast<uint32_t>(
          std::min<uint64_t>({d.data_size, kMaxDataSetName, avail}));
      std::copy(field + d.header_length, field + d.header_length + length, name->text);
      name->text[length] = '\0';
      name->length = length;
      name->name_space = name_space;
      SetResumePosition(ReaderOffset(*r));
      return kSidfOk;
    }
    if (d.fid == kFidNameSpaceType) {
      name_space = d.bytes_missing == 0 ? field[total - 1] : kNoNameSpace;
    } else if (d.fid == kFidDataStreamSize) {
      rc = FieldInteger(field + total, d, &pending);
      if (rc != kSidfOk) return rc;
    }
    rc = SkipBytes(r, total);
    if (rc != kSidfOk) return rc;
    // Stream data is passed over by its announced size, since its bytes must not be decoded as
    // fields.
    if (d.fid == kFidDataStreamHeader && pending != 0) {
      rc = SkipBytes(r, pending);
      if (rc != kSidfOk) return rc;
      pending = 0;
    }
  }
}

int SkipDataSet(DataSetReader* r) {
  bool in_stream = false;
  uint32_t pending = 0;
  for (;;) {
    FieldDescriptor d;
    uint32_t total = 0;
    int rc = NextField(r, &d, &total);
    if (rc != kSidfOk) return rc;
    const uint8_t* field = r->block + r->cursor;
    // After a stream header without a pending size, in_stream stays set and this field is passed
    // over like any other, without a jump.
    if (d.fid == kFidOffsetToEnd && !in_stream) {
      if (d.data_size < 1 || d.data_size > 4) return ReportFormatError(kFormatOffsetToEndSize);
      uint32_t count = 0;
      if (d.bytes_missing == 0) {
        for (uint32_t i = 0; i < d.data_size; ++i)
          count |= uint32_t{field[d.header_length + i]} << (8 * i);
      }
      rc = SkipBytes(r, total);  // a field cut by the file's end fails here
      if (rc == kSidfOk) rc = SkipBytes(r, count);
      if (rc != kSidfOk) return rc;
      continue;
    }
    uint32_t value = 0;
    if (d.fid == kFidDataStreamSize) {
      // The value has to be taken before SkipBytes, which may replace the block that field points
      // into.
      rc = FieldInteger(field + total, d, &value);
      if (rc != kSidfOk) return rc;
    }
    rc = SkipBytes(r, total);
    if (rc != kSidfOk) return rc;
    if (IsTrailerFid(d.fid)) return kSidfOk;
    if (d.fid == kFidDataStreamSize) {
      pending = value;
    } else if (d.fid == kFidDataStreamHeader) {
      in_stream = true;
      if (pending != 0) {
        rc = SkipBytes(r, pending);
        if (rc != kSidfOk) return rc;
        pending = 0;
        in_stream = false;
      }
    }
  }
}

uint32_t ResumePosition() { return g_resume_position; }
void SetResumePosition(uint32_t offset) { g_resume_position = offset; }
uint32_t DifferenceCount() { return g_difference_count; }
void SetDifferenceCount(uint32_t count) { g_difference_count = count; }
void AddDifference() { ++g_difference_count; }

// The count goes up here too, so a format error alone makes the difference count non-zero.
int ReportFormatError(unsigned number, bool second_form) {
  runlog::LogPrint(2, second_form ? "Format Error line %u\n " : "Format Error line %u\n", number);
  AddDifference();
  return kSidfFormatError;
}

}  // namespace compare
