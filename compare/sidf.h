// Reading SIDF streams: the decoding of one field from memory, a sequential
// reader that keeps one block of a data file in memory, small integer values,
// and the two walks over whole data sets (find the next one, skip the rest of
// the current one). The reader only reads.
//
// A data file (the .dat of a store) is the data sets of one capture back to
// back, so one long SIDF stream. The layout the reader understands is written
// down in docs/sidf.md.
//
// Format errors: a walk that meets one writes "Format Error line N\n" through
// LogPrint at level 2 (N = the number of the check, kFormat* below), adds one to
// the comparison's difference count and returns kFormatError. Single-threaded.
#ifndef KX_COMPARE_SIDF_H_
#define KX_COMPARE_SIDF_H_

#include <cstddef>
#include <cstdint>

namespace compare {

// Field identifiers the walks know by name (docs/sidf.md has the whole table).
enum SidfFid : uint32_t {
  kFidOffsetToEnd = 0x01,
  kFidDirectoryHeader = 0x0C,
  kFidDirectoryTrailer = 0x0D,
  kFidFileHeader = 0x0E,
  kFidFileTrailer = 0x0F,
  kFidNameSpaceType = 0x11,
  kFidPathName = 0x12,
  kFidNeedsArchiveFlag = 0x16,
  kFidDataStreamHeader = 0x1D,
  kFidDataStreamSize = 0x20,
  kFidMacCharacteristics = 0x26,
  kFidNamePositions = 0x27,
  kFidSeparatorPositions = 0x28,
  kFidNeedsArchiveFlagChar = 0x2D,
  kFidAccessDateTimeEcma = 0x44,
  kFidPathIsFullyQualified = 0x50,
  kFidArchiveDateTimeEcma = 0x54,
  kFidCreationDateTimeEcma = 0x64,
  kFidModifyDateTimeEcma = 0x74,
  kFidDirectoryObjectTrailer = 0x811A,
  kFidInheritedRightsMask = 0x8152,
  kFidNfsCharacteristics = 0x80800A,
  kFidVolumeTrailer = 0x81EFFB,
  kFidVolumeHeader = 0x81EFFC,
};

// Size of a reader's block, and so the most that one read asks for.
constexpr uint32_t kSidfBlockSize = 15000;

// Result of DecodeField when the memory ends inside a field's filler, FID or
// size bytes (the requester's "data corrupted on underflow" code).
constexpr uint32_t kSidfUnderflow = 0xFFFBFFF0;

// Results of the reader and the walks.
enum SidfResult : int {
  kSidfOk = 0,
  kSidfEnd = 1,          // end of file before a field
  kSidfFormatError = 5,  // reported as a format error line
};

// Format error numbers: one per check, printed in the format error line.
enum SidfFormatNumber : unsigned {
  kFormatRefillEnded = 1150,       // NextField: file ends when refilled
  kFormatUndecodable = 1159,       // NextField: undecodable from a fresh block
  kFormatFieldTooLong = 1165,      // NextField: field length beyond 32 bits
  kFormatSkipEnded = 1188,         // SkipBytes: file ends before the count
  kFormatOffsetToEndSize = 1241,   // SkipDataSet: OFFSET TO END not 1-4 bytes
  kFormatIntegerSize = 1308,       // FieldInteger: data not 1-4 bytes
};

// One decoded field. All counts are of bytes.
struct FieldDescriptor {
  uint32_t fid = 0;            // the identifier's bytes, big-endian
  uint64_t data_size = 0;
  uint32_t header_length = 0;  // filler + FID + size bytes
  uint32_t bytes_present = 0;  // of the field, within the decoded memory
  uint64_t bytes_missing = 0;  // data bytes beyond the decoded memory
};

// Total length of a field (its bytes present and missing).
inline uint64_t FieldTotalLength(const FieldDescriptor& d) {
  return d.bytes_present + d.bytes_missing;
}

// Decodes the field that starts at `p`, of which `n` bytes are valid. Returns 0
// with *d filled, or kSidfUnderflow when the memory ends inside the field's
// filler, FID or size bytes. Never reads p[n] or beyond. Pure.
uint32_t DecodeField(const uint8_t* p, uint32_t n, FieldDescriptor* d);

// True for the fields that end a data set, and for the header fields.
bool IsTrailerFid(uint32_t fid);
bool IsHeaderFid(uint32_t fid);

// A sequential reader of one data file through one block. The block belongs to
// the caller (kSidfBlockSize bytes). Invariant: block[cursor .. cursor +
// bytes_left) are the valid bytes still unread; file offset of block[0] is
// file_pos - cursor - bytes_left.
struct DataSetReader {
  int handle = -1;            // DOS handle, opened for reading
  uint8_t* block = nullptr;   // kSidfBlockSize bytes, owned by the caller
  uint32_t cursor = 0;        // index of the next unread byte in block
  uint32_t bytes_left = 0;    // valid bytes from cursor on
  uint32_t file_pos = 0;      // the handle's position (after the last read)
  uint32_t file_size = 0;     // size of the file when it was opened
};

// Opens `path` (a DOS path) for binary reading into *r with the caller's
// block. Returns 0 or the DOS error. CloseReader closes an open handle.
uint16_t OpenReader(const char* path, uint8_t* block, DataSetReader* r);
void CloseReader(DataSetReader* r);

// Moves the reader to file offset `offset` and empties its block.
void SeekReader(DataSetReader* r, uint32_t offset);

// File offset of the reader's cursor.
inline uint32_t ReaderOffset(const DataSetReader& r) { return r.file_pos - r.bytes_left; }

// When the block is empty, reads the next block (one read of up to
// kSidfBlockSize bytes) and puts the cursor at its start. Returns false when
// the block is empty and nothing more could be read.
bool FillBlock(DataSetReader* r);

// Gets the field at the cursor without consuming it. Fields whose data the
// walks read (NAME SPACE TYPE, PATH NAME, DATA STREAM SIZE, OFFSET TO END) are
// made whole in the block when they fit in one. Returns kSidfOk with *d filled
// (*total = the field's total length), kSidfEnd at end of file before a field,
// or kSidfFormatError.
int NextField(DataSetReader* r, FieldDescriptor* d, uint32_t* total);

// Consumes `count` bytes; kSidfOk, or kSidfFormatError when the file ends
// first (the format error line has its second form).
int SkipBytes(DataSetReader* r, uint32_t count);

// Consumes `count` bytes; when the file ends first, consumes what is there
// and reports format error `number` (first form). Skips whole blocks by seeking.
int AdvanceOrFail(DataSetReader* r, uint32_t count, unsigned number);

// The value of a field of 1 to 4 data bytes, little-endian. `end` points just
// past the field's last byte; REQUIRES: the field is whole in memory
// (d.bytes_missing == 0) and ends at `end`. Returns kSidfOk with *value, or
// kSidfFormatError (number 1308) for another size.
int FieldInteger(const uint8_t* end, const FieldDescriptor& d, uint32_t* value);

// Longest data set name kept, and the name space number of a data set without
// a NAME SPACE TYPE field.
constexpr size_t kMaxDataSetName = 255;
constexpr uint8_t kNoNameSpace = 100;

// A data set's name (not NUL-terminated in the stream; terminated here) and its
// name space number.
struct DataSetName {
  char text[kMaxDataSetName + 1] = {};
  uint32_t length = 0;
  uint8_t name_space = kNoNameSpace;
};

// Walks to the next PATH NAME field. kSidfOk with *name filled and the cursor on
// the PATH NAME field (whose file offset becomes the resume position);
// kSidfEnd at end of file; kSidfFormatError.
int FindNextDataSet(DataSetReader* r, DataSetName* name);

// Walks past the trailer field that ends the current data set: kSidfOk with the
// cursor just past it; kSidfEnd at end of file; kSidfFormatError.
int SkipDataSet(DataSetReader* r);

// Program-wide walk state shared with the comparison: the resume position and
// the comparison's difference count (every format error adds one).
uint32_t ResumePosition();
void SetResumePosition(uint32_t offset);
uint32_t DifferenceCount();
void SetDifferenceCount(uint32_t count);
void AddDifference();

// Writes a format error line with `number` (second_form: the variant with a
// trailing blank that SkipBytes writes), adds one difference and returns
// kSidfFormatError.
int ReportFormatError(unsigned number, bool second_form = false);

}  // namespace compare

#endif  // KX_COMPARE_SIDF_H_
