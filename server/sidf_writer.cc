/*
 * Builds the framed parts of a data set as byte strings. SidfWriter appends fields to its own
 * buffer; DataSetHead fills one writer for the data set and further ones for the inner sections,
 * whose length has to be known before they are copied in. The order of fields matters, since the
 * parser refuses a header without a name or a stream without a size.
 */
#include "server/sidf_writer.h"

namespace tsa {

// Bytes above width are dropped: 0x0102 with width 2 gives 02 01. width may not exceed 8, as a
// 64-bit value can't be shifted by 64.
std::string LeBytes(uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

void SidfWriter::Fid(uint32_t fid) {
  int n = fid > 0xFFFFFF ? 4 : fid > 0xFFFF ? 3 : fid > 0xFF ? 2 : 1;
  for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<char>(fid >> (8 * i)));
}

void SidfWriter::Field(uint32_t fid, std::string_view data) {
  Fid(fid);
  // 200 bytes get the size 80 C8, and 512 get 81 00 02.
  if (data.size() < 0x80) {
    out_.push_back(static_cast<char>(data.size()));
  } else if (data.size() <= 0xFF) {
    out_.push_back(static_cast<char>(0x80));
    out_.append(LeBytes(data.size(), 1));
  } else {
    out_.push_back(static_cast<char>(0x81));
    out_.append(LeBytes(data.size(), 2));
  }
  out_.append(data);
}

void SidfWriter::Fixed(uint32_t fid, std::string_view data) {
  Fid(fid);
  out_.append(data);
}

void SidfWriter::U8(uint32_t fid, uint8_t v) { Field(fid, std::string(1, static_cast<char>(v))); }
void SidfWriter::U32(uint32_t fid, uint32_t v) { Field(fid, LeBytes(v, 4)); }
void SidfWriter::FixedU32(uint32_t fid, uint32_t v) { Fixed(fid, LeBytes(v, 4)); }

std::string DataSetHead(std::string_view name, const DataSetMetadata& m) {
  SidfWriter w;
  w.U8(kFidNameSpaceType, kNameSpaceDos);
  // A longer name is cut without notice; the parser refuses names above this limit.
  w.Field(kFidPathName, name.substr(0, kMaxDataSetName));
  w.Field(m.directory ? kFidDirectoryHeader : kFidFileHeader, "");

  // The CHARACTERISTICS section: opened and closed by the same FID, with an
  // OFFSET TO END that counts the bytes up to the closing field.
  SidfWriter c;
  c.U8(kFidDirectory, m.directory ? 1 : 0);
  c.U8(kFidReadOnlyFlag, (m.record.attributes & kAttrReadOnly) ? 1 : 0);
  c.U8(kFidHiddenFlag, (m.record.attributes & kAttrHidden) ? 1 : 0);
  c.U8(kFidSystemFlag, (m.record.attributes & kAttrSystem) ? 1 : 0);
  c.U8(kFidSharableFlag, (m.record.attributes & kAttrSharable) ? 1 : 0);
  c.U8(kFidNeedsArchiveFlag, (m.record.attributes & kAttrArchive) ? 1 : 0);
  // The directory bit is among the flag bits and so isn't sent here; the parser sets it again from
  // the directory header.
  c.U32(kFidOtherCharacteristics, m.record.attributes & ~kAttrFlagBits);
  c.FixedU32(kFidCreationDateTime, m.record.creation);
  if (!m.directory) c.FixedU32(kFidModifyDateTime, m.modify);
  c.FixedU32(kFidArchiveDateTime, m.record.archive);
  c.U32(kFidArchiverId, m.record.archiver_id);
  c.U32(kFidOwnerId, m.record.owner_id);
  // The FID implies four bytes. Without the two zeros a reader would take the first two bytes of
  // the next field as data.
  c.Fixed(kFidInheritedRightsMask, LeBytes(m.record.rights_mask, 2) + std::string(2, '\0'));
  if (m.directory) c.U32(kFidDirSpaceRestrictions, m.record.maximum_space);

  w.Field(kFidCharacteristics, "");
  w.Field(kFidOffsetToEnd, LeBytes(c.bytes().size(), 4));
  w.bytes().append(c.bytes());
  w.Field(kFidCharacteristics, "");

  if (!m.trustees.empty()) {
    // The TRUSTEE section, built like CHARACTERISTICS: an id, then its rights.
    SidfWriter t;
    for (const server::Trustee& a : m.trustees) {
      t.U32(kFidTrusteeId, a.object_id);
      t.Field(kFidTrustee, LeBytes(a.rights, 2));
    }
    w.Field(kFidTrusteeHeader, "");
    w.Field(kFidOffsetToEnd, LeBytes(t.bytes().size(), 4));
    w.bytes().append(t.bytes());
    w.Field(kFidTrusteeHeader, "");
  }

  if (m.directory) {
    w.Field(kFidDirectoryTrailer, "");
  } else {
    // The parser takes a stream header only once it knows the size, and the raw bytes follow that
    // header directly.
    w.U32(kFidDataStreamSize, m.stream_size);
    w.Field(kFidDataStreamHeader, "");
  }
  return w.bytes();
}

std::string DataSetTail(const DataSetMetadata& m) {
  if (m.directory) return "";
  SidfWriter w;
  w.Field(kFidDataStreamTrailer, "");
  w.Field(kFidFileTrailer, "");
  return w.bytes();
}

}  // namespace tsa
