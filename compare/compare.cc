/*
 * Compares two data set files field by field in two passes over the same pair of readers. In each
 * pass one file leads: its data sets and fields are taken in order and looked for in the other
 * file, and matched items are then walked on both sides together. Pass 1 compares contents as well
 * as presence; pass 2 swaps the roles and reports only what the new leader has and the other
 * lacks. Differences go to a shared counter, the log and the run record. The shared resume
 * position marks the end of the last match in the other file, where a failed search returns; it
 * and the counter are reset before the first pass.
 */
#include "compare/compare.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "compare/fields.h"
#include "compare/sidf.h"
#include "runlog/operator.h"
#include "runlog/differences.h"
#include "runlog/runlog.h"

namespace compare {

namespace {

// Format error numbers of the comparison.
enum : unsigned {
  kFormatForeignOffsetSize = 695,  // OFFSET TO END after a foreign section's opening
  kFormatOtherEndedInSearch = 720, // the other file ends while a field is looked for
  kFormatLeadEndedInField = 811,
  kFormatOtherEndedInField = 820,
  // "Rest" is the surplus of the longer of two matched fields; the "InField" numbers cover the
  // length both have.
  kFormatLeadEndedInRest = 938,
  kFormatOtherEndedInRest = 968,
  // A header field matched a second time within one data set.
  kFormatSecondHeader = 1001,
  kFormatLeadEndedInStream = 1045,
  kFormatOtherEndedInStream = 1054,
};

// Printed in parentheses after "##". 116 serves both a stream mismatch and a format error, so only
// the text tells those two apart.
constexpr int kNumberMissingDataSet = 115;
constexpr int kNumberFormatOrStream = 116;

template <typename... A>
void ErrorBox(int16_t message, const A&... a) {
  runlog::OperatorErrorBox(message, 2, a...);
}

// One pass: which reader leads, and the labels in report order.
struct Pass {
  // 1 or 2. Contents are compared in pass 1 only; missing fields and data sets are reported in
  // both.
  int number = 1;
  DataSetReader* lead = nullptr;
  DataSetReader* other = nullptr;
  // Swapped together with the readers, so that a message names first the file that has the item.
  const char* lead_label = "Original";
  const char* other_label = "Restored";
  DataSetName name;
  bool heading_written = false;  // "Differences in Data Set" of `name`
};

// Up to the first 16 bytes as hex pairs ("01 A2 ..."), "..." when longer.
std::string HexText(const uint8_t* b, uint32_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (uint32_t i = 0; i < n && i < 16; ++i) {
    if (i != 0) text += ' ';
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 0x0F];
  }
  if (n > 16) text += " ...";
  return text;
}

// Keeps a difference of the data set of the pass in the run record (the
// comparison writes its own evidence).
void RecordFieldDifference(const Pass& p, std::string field, std::string expected,
                           std::string found) {
  // This neither counts nor prints: each caller also calls AddDifference and writes the log, and
  // the three have to be kept in step.
  runlog::Difference d;
  d.kind = runlog::DifferenceKind::kDataSetField;
  d.path.assign(p.name.text, p.name.length);
  d.field = std::move(field);
  d.expected = std::move(expected);
  d.found = std::move(found);
  runlog::RecordDifference(std::move(d));
}

// The heading of the data set's differences, once per data set and pass.
void WriteDataSetHeading(Pass& p) {
  if (p.heading_written) return;
  // RunPass clears the flag each time it has looked for the next leading data set.
  p.heading_written = true;
  runlog::LogPrint(2, "\n");
  runlog::LogPrint(2, "Differences in Data Set %s =>\n", p.name.text);
}

// n must not exceed bytes_left, which is unsigned and would wrap. Callers take n as a minimum that
// includes bytes_left.
void Consume(DataSetReader* r, uint32_t n) {
  r->cursor += n;
  r->bytes_left -= n;
}

// Fields that the walk of the leading file skips without looking for them in the other, so that
// neither a different value nor their absence is reported.
bool IsNeverCompared(uint32_t fid) {
  switch (fid) {
    case kFidNamePositions:
    case kFidSeparatorPositions:
    case kFidPathName:
    case kFidNameSpaceType:
    case kFidPathIsFullyQualified:
    case kFidNeedsArchiveFlag:
    case kFidNeedsArchiveFlagChar:
      return true;
    default:
      return false;
  }
}

// The Macintosh section belongs to name space 1 and the NFS section to name space 2; in a data set
// of another name space the section is passed over.
bool IsForeignSection(uint32_t fid, uint8_t name_space) {
  return (fid == kFidMacCharacteristics && name_space != 1) ||
         (fid == kFidNfsCharacteristics && name_space != 2);
}

// Applies the field's mask to `chunk` (n bytes at `offset` from the field's
// first byte, filler included). Only positions inside the chunk are touched.
void ApplyMask(uint32_t fid, uint8_t* chunk, uint32_t n, uint32_t offset) {
  // Gives the byte at a position of the field, or null when it lies in another chunk. With offset
  // 10 and n 5, position 13 is chunk[3], while position 16 gives 6, which is not below 5, hence
  // null.
  auto at = [&](uint32_t position) -> uint8_t* {
    return position >= offset && position - offset < n ? chunk + (position - offset) : nullptr;
  };
  if (fid == kFidInheritedRightsMask) {
    // Only the lowest bit of this byte takes part in the comparison; it is masked on both sides.
    if (uint8_t* b = at(3)) *b &= 0x01;
  } else if (fid == kFidAccessDateTimeEcma || fid == kFidArchiveDateTimeEcma ||
             fid == kFidCreationDateTimeEcma || fid == kFidModifyDateTimeEcma) {
    // Zeroed on both sides, so two times that differ only in these four bytes count as equal.
    for (uint32_t position = 13; position <= 16; ++position) {
      if (uint8_t* b = at(position)) *b = 0;
    }
  }
}

// The labels are fixed, so `a` must come from the original file. That holds because the callers
// print only in pass 1, where the original leads.
void PrintDumpPair(const uint8_t* a, const uint8_t* b, uint32_t n) {
  runlog::LogPrint(2, "\nOriginal: ");
  HexDump(a, n);
  runlog::LogPrint(2, "------------------\n");
  runlog::LogPrint(2, "Restored: ");
  HexDump(b, n);
  runlog::LogPrint(2, "\n");
}

void PrintStreamDiffers(const Pass& p) {
  runlog::LogPrint(2, "## (%d) Data stream does not match original for => \n%s\n\n",
           kNumberFormatOrStream, p.name.text);
}

// Bytes of the file after the reader's cursor.
uint32_t FileBytesAfterCursor(const DataSetReader& r) {
  // A cursor at or past the end gives 0 instead of a wrapped difference.
  const uint32_t at = ReaderOffset(r);
  return r.file_size > at ? r.file_size - at : 0;
}

// Steps 7 and 8: compares two matched fields whole (r1 and r2 bytes from the
// cursors) and consumes them.
int CompareFieldBytes(Pass& p, const FieldDescriptor& d1, uint32_t r1,
                      const FieldDescriptor& d2, uint32_t r2) {
  DataSetReader* lead = p.lead;
  DataSetReader* other = p.other;
  // r1 and r2 count down, so the full lengths are kept: total1 - r1 is the chunk's offset within
  // the field for the mask, and both totals go into the record of a length difference.
  const uint32_t total1 = r1;
  const uint32_t total2 = r2;
  bool differs = false;
  while (r1 != 0 && r2 != 0) {
    if (!FillBlock(lead)) return ReportFormatError(kFormatLeadEndedInField);
    if (!FillBlock(other)) return ReportFormatError(kFormatOtherEndedInField);
    // The readers may stand at different places in their blocks, so each round takes what both
    // hold. With 100 bytes left in the lead's block, 300 in the other's and 250 in each field, the
    // first round takes 100 and the lead is refilled for the next.
    const uint32_t chunk = std::min({lead->bytes_left, r1, other->bytes_left, r2});
    uint8_t* c1 = lead->block + lead->cursor;
    uint8_t* c2 = other->block + other->cursor;
    if (p.number == 1) {
      // After the first differing chunk the later ones are counted and dumped without being
      // compared: a field walked in three chunks that differs in the first adds 3 differences but
      // one record.
      if (differs) {
        AddDifference();
        PrintDumpPair(c1, c2, chunk);
      } else {
        // The mask is written into the readers' own blocks, so the record and the dump below show
        // the masked bytes.
        ApplyMask(d1.fid, c1, chunk, total1 - r1);
        ApplyMask(d2.fid, c2, chunk, total2 - r2);
        if (std::memcmp(c1, c2, chunk) != 0) {
          AddDifference();
          WriteDataSetHeading(p);
          PrintFieldName(d1);
          RecordFieldDifference(p, FieldName(d1.fid), HexText(c1, chunk), HexText(c2, chunk));
          differs = true;
          PrintDumpPair(c1, c2, chunk);
        }
      }
    }
    Consume(lead, chunk);
    Consume(other, chunk);
    r1 -= chunk;
    r2 -= chunk;
  }
  // What is left of the longer field. The dump of the side whose field ended
  // shows no more than that side's block holds.
  while (r1 != 0) {
    if (!FillBlock(lead)) return ReportFormatError(kFormatLeadEndedInRest);
    const uint32_t chunk = std::min(lead->bytes_left, r1);
    if (p.number == 1) {
      AddDifference();
      // A field already recorded for its contents is not recorded again for its length. Lengths of
      // 20 and 12 whose first 12 bytes agree are recorded as "20 bytes" and "12 bytes".
      if (!differs) {
        differs = true;
        RecordFieldDifference(p, FieldName(d1.fid), kxfmt::Format("%u bytes", total1),
                              kxfmt::Format("%u bytes", total2));
      }
      runlog::LogPrint(2, "\nOriginal: ");
      HexDump(lead->block + lead->cursor, chunk);
      runlog::LogPrint(2, "------------------\n");
      runlog::LogPrint(2, "\nRestored: ");
      HexDump(other->block + other->cursor, std::min(chunk, other->bytes_left));
      runlog::LogPrint(2, "\n");
    }
    Consume(lead, chunk);
    r1 -= chunk;
  }
  // At most one of the two surplus loops runs, since the common loop ends only when r1 or r2 is 0.
  while (r2 != 0) {
    if (!FillBlock(other)) return ReportFormatError(kFormatOtherEndedInRest);
    const uint32_t chunk = std::min(other->bytes_left, r2);
    if (p.number == 1) {
      AddDifference();
      if (!differs) {
        differs = true;
        RecordFieldDifference(p, FieldName(d1.fid), kxfmt::Format("%u bytes", total1),
                              kxfmt::Format("%u bytes", total2));
      }
      runlog::LogPrint(2, "\nOriginal: ");
      HexDump(lead->block + lead->cursor, std::min(chunk, lead->bytes_left));
      runlog::LogPrint(2, "------------------\n");
      runlog::LogPrint(2, "\nRestored: ");
      HexDump(other->block + other->cursor, chunk);
      runlog::LogPrint(2, "\n");
    }
    Consume(other, chunk);
    r2 -= chunk;
  }
  // Differences do not show in the return value; they are only counted and reported.
  return kSidfOk;
}

// Step 10: compares (pass 1) or passes over (pass 2) the raw bytes of two data
// streams of s1 and s2 bytes that follow the cursors.
int CompareStreams(Pass& p, uint32_t s1, uint32_t s2) {
  // Called after every matched field, with both sizes 0 unless a DATA STREAM HEADER with a pending
  // size was matched, so zero sizes must stay harmless.
  DataSetReader* lead = p.lead;
  DataSetReader* other = p.other;
  if (p.number == 1) {
    bool differs = false;
    while (s1 != 0 && s2 != 0) {
      if (!FillBlock(lead)) return ReportFormatError(kFormatLeadEndedInStream);
      if (!FillBlock(other)) return ReportFormatError(kFormatOtherEndedInStream);
      const uint32_t chunk = std::min({lead->bytes_left, s1, other->bytes_left, s2});
      if (std::memcmp(lead->block + lead->cursor, other->block + other->cursor, chunk) != 0) {
        AddDifference();
        PrintStreamDiffers(p);
        // Each differing chunk is counted and printed, but only the first goes into the run
        // record.
        if (!differs) {
          RecordFieldDifference(p, "data stream",
                                HexText(lead->block + lead->cursor, chunk),
                                HexText(other->block + other->cursor, chunk));
        }
        differs = true;
      }
      Consume(lead, chunk);
      Consume(other, chunk);
      s1 -= chunk;
      s2 -= chunk;
    }
    // A size difference is reported only when the common part agreed: streams of 500 and 400 bytes
    // with the same first 400 give one difference, "data stream size".
    if (!differs && (s1 != 0 || s2 != 0)) {
      AddDifference();
      PrintStreamDiffers(p);
      RecordFieldDifference(p, "data stream size", "", "");
    }
  } else {
    // Contents are compared in pass 1 only: pass over the common length, with
    // the error the chunked walk would have met first.
    const uint32_t n = std::min(s1, s2);
    const uint32_t lead_avail = FileBytesAfterCursor(*lead);
    const uint32_t other_avail = FileBytesAfterCursor(*other);
    // The file with fewer bytes left would have ended first, and on a tie the lead, because the
    // walk fills the lead's block first. With n 1000, 600 bytes left in the lead and 400 in the
    // other, the other is named.
    if (std::min(lead_avail, other_avail) < n) {
      return ReportFormatError(lead_avail <= other_avail ? kFormatLeadEndedInStream
                                                         : kFormatOtherEndedInStream);
    }
    int rc = AdvanceOrFail(lead, n, kFormatLeadEndedInStream);
    if (rc == kSidfOk) rc = AdvanceOrFail(other, n, kFormatOtherEndedInStream);
    if (rc != kSidfOk) return rc;
    s1 -= n;
    s2 -= n;
  }
  // Here at most one size is still above 0. Passing that surplus puts both cursors on the field
  // after the stream.
  int rc = SkipBytes(lead, s1);
  if (rc == kSidfOk) rc = SkipBytes(other, s2);
  return rc;
}

// Compares the data set on whose PATH NAME fields both cursors stand.
// kSidfOk at the leading data set's trailer (left unread), kSidfEnd when the
// leading file ended inside the data set, kSidfFormatError.
int CompareDataSet(Pass& p) {
  DataSetReader* lead = p.lead;
  DataSetReader* other = p.other;
  // Stream sizes read from DATA STREAM SIZE but not yet used. The stream's bytes come only after
  // the DATA STREAM HEADER, so a size waits here until that field is reached.
  uint32_t lead_pending = 0;
  uint32_t other_pending = 0;
  // The last size read from the other file; unlike other_pending it is not cleared when a stream
  // is passed.
  uint32_t other_last = 0;
  bool foreign = false;
  bool jump = false;
  bool header_seen = false;
  for (;;) {
    FieldDescriptor d1;
    uint32_t r1 = 0;
    int rc = NextField(lead, &d1, &r1);
    if (rc != kSidfOk) return rc;
    if (IsTrailerFid(d1.fid)) return kSidfOk;
    // Points into the lead's block and holds only until the lead moves. The search below moves the
    // other reader alone, so the dump of a missing field can still use it.
    const uint8_t* f1 = lead->block + lead->cursor;
    if (d1.fid == kFidDataStreamSize) {
      rc = FieldInteger(f1 + r1, d1, &lead_pending);
      if (rc != kSidfOk) return rc;
    }
    if (IsForeignSection(d1.fid, p.name.name_space)) {
      // The same field id opens and closes a section, so this flag tells which of the two was met.
      if (!foreign) {
        foreign = true;  // this field opens the section
        jump = true;
      } else {
        foreign = false;  // this field closes it
      }
      rc = SkipBytes(lead, r1);
      if (rc != kSidfOk) return rc;
      continue;
    }
    if (d1.fid == kFidOffsetToEnd) {
      // The field itself is never compared. Only the first one after a foreign section's opening
      // carries a count to skip; otherwise count stays 0 and just the field is passed.
      uint32_t count = 0;
      if (jump) {
        jump = false;
        if (d1.data_size < 1 || d1.data_size > 4) return ReportFormatError(kFormatForeignOffsetSize);
        if (d1.bytes_missing == 0) {
          // Least significant byte first: the data bytes 34 12 (hex) give 0x1234, or 4660. The
          // size check above keeps the shift within 32 bits.
          for (uint32_t i = 0; i < d1.data_size; ++i)
            count |= uint32_t{f1[d1.header_length + i]} << (8 * i);
        }
      }
      rc = SkipBytes(lead, r1);
      if (rc == kSidfOk) rc = SkipBytes(lead, count);
      if (rc != kSidfOk) return rc;
      continue;
    }
    if (IsNeverCompared(d1.fid)) {
      rc = SkipBytes(lead, r1);
      if (rc != kSidfOk) return rc;
      continue;
    }

    // Find F1 in the other data set, which ends at its first trailer.
    FieldDescriptor d2;
    uint32_t r2 = 0;
    bool missing = false;
    // The search only goes forward from the last match, so the order of fields matters. If the
    // lead has A, B and the other B, A, then A is found by passing B, and B is afterwards reported
    // as missing.
    for (;;) {
      rc = NextField(other, &d2, &r2);
      // Returned as it is, kSidfEnd would make RunPass take the pass for finished, so it is turned
      // into a format error.
      if (rc == kSidfEnd) return ReportFormatError(kFormatOtherEndedInSearch);
      if (rc != kSidfOk) return rc;
      // An earlier search that ran to the trailer may have used up other_pending before the reader
      // went back to a point between the size and its header. The last size read is put back so
      // that the stream's bytes are still passed.
      if (d2.fid == kFidDataStreamHeader && r2 == 2) other_pending = other_last;
      if (d2.fid == d1.fid) break;
      if (IsTrailerFid(d2.fid)) {
        missing = true;
        break;
      }
      uint32_t value = 0;
      if (d2.fid == kFidDataStreamSize) {
        rc = FieldInteger(other->block + other->cursor + r2, d2, &value);
        if (rc != kSidfOk) return rc;
      }
      rc = SkipBytes(other, r2);
      if (rc != kSidfOk) return rc;
      if (d2.fid == kFidDataStreamSize) {
        other_pending = value;
        other_last = value;
      }
      // Stream bytes have no field structure; left unskipped, they would be read as fields by the
      // next NextField.
      if (other_pending != 0 && d2.fid == kFidDataStreamHeader) {
        rc = SkipBytes(other, other_pending);
        if (rc != kSidfOk) return rc;
        other_pending = 0;
      }
    }
    if (missing) {
      AddDifference();
      runlog::LogPrint(2,
               "\nThe following information was included with the %s file but not \n"
               "the %s file for Data Set %s =>\n",
               p.lead_label, p.other_label, p.name.text);
      PrintFieldName(d1);
      // Expected and found are told from the original's side: in pass 2 the restored file leads,
      // so the field is expected "missing" and found "present".
      RecordFieldDifference(p, FieldName(d1.fid), p.number == 1 ? "present" : "missing",
                            p.number == 1 ? "missing" : "present");
      HexDump(f1, std::min(lead->bytes_left, r1));
      runlog::LogPrint(2, "\n");
      rc = SkipBytes(lead, r1);
      // A missing DATA STREAM HEADER leaves its stream in the lead too, and that has to be passed
      // with it.
      if (rc == kSidfOk && d1.fid == kFidDataStreamHeader && lead_pending != 0) {
        rc = SkipBytes(lead, lead_pending);
        lead_pending = 0;
      }
      if (rc != kSidfOk) return rc;
      // The search stopped on the trailer. Without going back, every later field would meet that
      // trailer at once and be reported as missing.
      SeekReader(other, ResumePosition());
      continue;
    }

    // F1 and F2 match. The value of a DATA STREAM SIZE is taken while the
    // field is whole in the block.
    if (d2.fid == kFidDataStreamSize) {
      uint32_t value = 0;
      rc = FieldInteger(other->block + other->cursor + r2, d2, &value);
      if (rc != kSidfOk) return rc;
      other_pending = value;
      other_last = value;
    }
    rc = CompareFieldBytes(p, d1, r1, d2, r2);
    if (rc != kSidfOk) return rc;
    if (IsHeaderFid(d1.fid)) {
      if (header_seen) return ReportFormatError(kFormatSecondHeader);
      header_seen = true;
    }
    // A side without a pending size keeps 0, so a stream present on one side only shows up as a
    // size difference in pass 1.
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    if (lead_pending != 0 && d1.fid == kFidDataStreamHeader) {
      s1 = lead_pending;
      lead_pending = 0;
    }
    if (other_pending != 0 && d2.fid == kFidDataStreamHeader) {
      s2 = other_pending;
      other_pending = 0;
    }
    rc = CompareStreams(p, s1, s2);
    if (rc != kSidfOk) return rc;
    // Set only after the streams are passed, so that a return never lands inside raw stream bytes.
    SetResumePosition(ReaderOffset(*other));
  }
}

// Outcome of one pass.
enum class PassEnd { kDone, kStopped, kAborted };

PassEnd RunPass(Pass& p, int* stop_code) {
  DataSetReader* lead = p.lead;
  DataSetReader* other = p.other;
  p.name = DataSetName{};
  // True once the other file has been restarted from 0 for the current leading data set. Reaching
  // its end again then means that the data set is not there. The restart lets the two files hold
  // their data sets in different orders.
  bool wrapped = false;
  for (;;) {
    int rc = FindNextDataSet(lead, &p.name);
    p.heading_written = false;
    if (rc == kSidfEnd) return PassEnd::kDone;
    if (rc != kSidfOk) {
      *stop_code = rc;
      return PassEnd::kStopped;
    }
    // Polled for each leading data set and again before a comparison, so an abort waits at most
    // for the search or comparison under way.
    if (runlog::CurrentOperator().AbortPoll() == 1) return PassEnd::kAborted;
    runlog::LogPrint(9, ".");
    bool matched = false;
    for (;;) {
      if (other->bytes_left == 0 && !FillBlock(other)) {
        if (wrapped) break;  // missing from the other file
        wrapped = true;
        SeekReader(other, 0);
        continue;
      }
      DataSetName found;
      rc = FindNextDataSet(other, &found);
      // An empty name never matches, and names must agree byte for byte in length and text.
      if (rc == kSidfOk && found.length != 0 && found.length == p.name.length &&
          std::memcmp(found.text, p.name.text, found.length) == 0) {
        if (runlog::CurrentOperator().AbortPoll() == 1) return PassEnd::kAborted;
        runlog::LogPrint(9, ".");
        rc = CompareDataSet(p);
        if (rc == kSidfEnd) return PassEnd::kDone;
        if (rc != kSidfOk) {
          *stop_code = rc;
          return PassEnd::kStopped;
        }
        // The next leading data set gets a restart of its own.
        wrapped = false;
        matched = true;
        break;
      }
      if (rc == kSidfOk) {
        rc = SkipDataSet(other);
        // The end of the file is no error here: the top of the loop decides whether to start again
        // from 0 or to give up.
        if (rc == kSidfOk || rc == kSidfEnd) continue;
      } else if (rc == kSidfEnd) {
        continue;
      }
      *stop_code = rc;
      return PassEnd::kStopped;
    }
    if (matched) continue;
    AddDifference();
    RecordFieldDifference(p, "data set", p.number == 1 ? "present" : "missing",
                          p.number == 1 ? "missing" : "present");
    runlog::LogPrint(2,
             "## (%d) Data set =>\n%s {Created in %s Name Space}\n"
             "<= is in %s file, but not in %s file\n\n",
             kNumberMissingDataSet, p.name.text, NameSpaceName(p.name.name_space),
             p.lead_label, p.other_label);
    // The lead still stands in the missing data set, so its body is passed before the next one is
    // looked for.
    rc = SkipDataSet(lead);
    if (rc != kSidfOk && rc != kSidfEnd) {
      *stop_code = rc;
      return PassEnd::kStopped;
    }
    wrapped = false;
    // The failed search has moved the other reader; going back to the last match lets the
    // following data sets be found in file order.
    SeekReader(other, ResumePosition());
  }
}

}  // namespace

// Prints rows of 16 bytes, hex pairs first and then the characters, with "." for a byte outside
// 0x20 to 0x7E.
void HexDump(const uint8_t* p, uint32_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line = "   ";
  char column[17] = {};
  uint32_t in_column = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    line.push_back(kHex[b >> 4]);
    line.push_back(kHex[b & 0x0F]);
    line.push_back(' ');
    column[in_column++] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    if (in_column == 16) {
      column[16] = '\0';
      // The text after the line break is the indent of the next row, which is why `line` is simply
      // cleared. The first row has a shorter indent because the callers print a label in front of
      // it.
      line += kxfmt::Format(" %s\n        ", column);
      runlog::LogPrint(2, "%s", line);
      line.clear();
      in_column = 0;
    }
  }
  if (in_column != 0) {
    column[in_column] = '\0';
    // Three blanks stand for each absent byte: a last row of 5 bytes gets 33, which puts its
    // characters under those of the full rows.
    for (uint32_t i = in_column; i < 16; ++i) line += "   ";
    line += kxfmt::Format(" %s\n        ", column);
  }
  // When n is a multiple of 16 above 0 nothing is left here; when n is 0 only the first indent is
  // printed.
  if (!line.empty()) runlog::LogPrint(2, "%s", line);
}

int CompareDataSetFiles(const char* master, const char* verification, CompareOutcome* outcome) {
  CompareOutcome local;
  // The caller may pass null for outcome; the results then go into a local that is dropped.
  CompareOutcome& out = outcome != nullptr ? *outcome : local;
  out = CompareOutcome{};
  SetDifferenceCount(0);
  SetResumePosition(0);

  uint8_t* block1 = new (std::nothrow) uint8_t[kSidfBlockSize];
  uint8_t* block2 = new (std::nothrow) uint8_t[kSidfBlockSize];
  // One of the two allocations may have succeeded; delete[] on the null one does nothing.
  if (block1 == nullptr || block2 == nullptr) {
    delete[] block1;
    delete[] block2;
    ErrorBox(kMessageNoMemory, kSidfBlockSize);
    out.not_compared = true;
    return kCompareFailed;
  }
  DataSetReader readers[2];
  bool aborted = false;
  const char* paths[2] = {master, verification};
  uint8_t* blocks[2] = {block1, block2};
  bool opened = true;
  for (int i = 0; i < 2 && opened; ++i) {
    if (OpenReader(paths[i], blocks[i], &readers[i]) != 0) {
      ErrorBox(kMessageCannotOpenFile, paths[i]);
      // Counted as a difference so that the test of the count at the end cannot report a pass for
      // files that were never compared.
      AddDifference();
      out.not_compared = true;
      opened = false;
    }
  }
  if (opened) {
    // Pass 1 cannot notice what only the restored file holds, because it looks for the original's
    // items alone; the second pass exists for that.
    for (int pass = 1; pass <= 2; ++pass) {
      Pass p;
      p.number = pass;
      p.lead = pass == 1 ? &readers[0] : &readers[1];
      p.other = pass == 1 ? &readers[1] : &readers[0];
      p.lead_label = pass == 1 ? "Original" : "Restored";
      p.other_label = pass == 1 ? "Restored" : "Original";
      SeekReader(p.lead, 0);
      SeekReader(p.other, 0);
      int stop_code = 0;
      const PassEnd end = RunPass(p, &stop_code);
      if (end == PassEnd::kAborted) {
        aborted = true;
        break;
      }
      if (end == PassEnd::kStopped) {
        // As with a file that cannot be opened, the count must not stay 0. The break also skips
        // pass 2 when pass 1 met the error.
        AddDifference();
        runlog::LogPrint(0, "\n");
        runlog::LogPrint(
            2, "## (%d) FORMAT ERROR ===> Repeat Test or Contact Quenby Labs\nCCODE=%lx\n",
            kNumberFormatOrStream, static_cast<long>(stop_code));
        out.format_error = true;
        break;
      }
    }
  }
  // Both are closed even if opening failed, so CloseReader has to accept a reader that was never
  // opened. The blocks are freed only after that, as the readers were given pointers to them.
  CloseReader(&readers[0]);
  CloseReader(&readers[1]);
  delete[] block1;
  delete[] block2;
  out.differences = DifferenceCount();
  // An abort outranks the differences found so far, though their number is already in the outcome.
  if (aborted) return runlog::kStepAborted;
  runlog::LogPrint(0, "\n");
  if (DifferenceCount() == 0) {
    runlog::LogPrint(2, "**There were no failures during testing**.\n");
    return kComparePassed;
  }
  return kCompareFailed;
}

}  // namespace compare
