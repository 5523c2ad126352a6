// The SIDF data sets the TSA hands out for backup: one data set per file or
// directory, a sequence of fields (FID, size, data) that compare/sidf.h reads.
// docs/tsa.md gives the layout byte for byte.
//
// A file data set is written in three parts so that its data never has to be
// held in memory: the head (every field up to and including the DATA STREAM
// HEADER), the raw data stream bytes (DataSetMetadata::stream_size of them,
// unframed), and the tail (DATA STREAM TRAILER, FILE TRAILER). A directory
// data set has no data stream: its head is the whole data set and its tail is
// empty.
#ifndef KX_SERVER_SIDF_WRITER_H_
#define KX_SERVER_SIDF_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "server/entry_record.h"

namespace tsa {

// Field identifiers the TSA writes and reads.
enum Fid : uint32_t {
  kFidOffsetToEnd = 0x01,
  kFidDirectoryHeader = 0x0C,
  kFidDirectoryTrailer = 0x0D,
  kFidFileHeader = 0x0E,
  kFidFileTrailer = 0x0F,
  kFidNameSpaceType = 0x11,
  kFidPathName = 0x12,
  kFidCharacteristics = 0x13,
  kFidDirectory = 0x14,
  kFidHiddenFlag = 0x15,
  kFidNeedsArchiveFlag = 0x16,
  kFidReadOnlyFlag = 0x17,
  kFidSharableFlag = 0x18,
  kFidSystemFlag = 0x19,
  kFidDataStreamHeader = 0x1D,
  kFidDataStreamTrailer = 0x1E,
  kFidDataStreamSize = 0x20,
  kFidArchiveDateTime = 0x52,   // fixed, 4 bytes
  kFidCreationDateTime = 0x62,  // fixed, 4 bytes
  kFidModifyDateTime = 0x72,    // fixed, 4 bytes
  kFidDirSpaceRestrictions = 0x8133,
  kFidOtherCharacteristics = 0x8134,
  kFidOwnerId = 0x8137,
  kFidArchiverId = 0x813D,
  kFidInheritedRightsMask = 0x8152,  // fixed, 4 bytes
  kFidTrusteeHeader = 0x8131,        // opens and closes the trustee section
  kFidTrusteeId = 0x8130,            // u32 user object id
  kFidTrustee = 0x812F,              // u16 rights of the id before it
};

// Bits of the attribute word that have a flag field of their own; the rest
// travel in OTHER CHARACTERISTICS.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrSharable = 0x80;
constexpr uint32_t kAttrFlagBits =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive | kAttrSharable;

// Name space of every data set this TSA writes (DOS).
constexpr uint8_t kNameSpaceDos = 0;
// Longest data set name a PATH NAME field carries.
constexpr size_t kMaxDataSetName = 255;

// What one data set says about its file or directory.
struct DataSetMetadata {
  bool directory = false;
  // The entry's record (its maximum space is a directory's only).
  server::EntryRecord record;
  // Its trustee assignments (a section only when there are any).
  server::Trustees trustees;
  uint32_t modify = 0;       // files only: packed DOS date << 16 | time
  uint32_t stream_size = 0;  // files only: bytes of the data stream
};

// Appends single fields.
class SidfWriter {
 public:
  std::string& bytes() { return out_; }
  // The FID's bytes, most significant first, in as few bytes as it needs.
  void Fid(uint32_t fid);
  // A variable-size field: size in one byte below 0x80, otherwise 0x80 + one
  // size byte (up to 255) or 0x81 + two (up to 65535).
  void Field(uint32_t fid, std::string_view data);
  // A fixed-size field whose FID implies the data's size.
  void Fixed(uint32_t fid, std::string_view data);
  void U8(uint32_t fid, uint8_t v);
  void U32(uint32_t fid, uint32_t v);
  void FixedU32(uint32_t fid, uint32_t v);

 private:
  std::string out_;
};

// The head of a data set named `name` (at most kMaxDataSetName bytes).
std::string DataSetHead(std::string_view name, const DataSetMetadata& m);
// The tail that follows the data stream ("" for a directory).
std::string DataSetTail(const DataSetMetadata& m);

// Little-endian bytes of v.
std::string LeBytes(uint64_t v, int width);

}  // namespace tsa

#endif  // KX_SERVER_SIDF_WRITER_H_
