/*
 * Checks the SIDF field decoder and the data set walks against small streams built byte by byte.
 * Decoder cases run on plain memory, while reader cases go through a fixture that writes the
 * stream to a file, opens it and lets the walks move one reader along it. Many streams are padded
 * so that a chosen field falls at the end of the block, where the reader has to refill. The
 * difference count, the resume position and the captured log are program-wide, so cases reset what
 * they later compare.
 */
#include "compare/sidf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/files_testing.h"
#include "compare/sidf_testing.h"

namespace compare {

namespace {

using sidftest::Stream;

// Taking ints lets values such as 0x81 stand in the list without a narrowing error, and push_back
// keeps the zero bytes that a C string would end at.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// In rows where rc is not 0 the members after it are placeholders: the loop moves on before
// comparing them.
struct DecodeCase {
  const char* what;
  std::string bytes;
  uint32_t n;  // valid bytes (0: all of `bytes`)
  uint32_t rc;
  uint32_t fid;
  uint64_t size;
  uint32_t header;
  uint32_t present;
  uint64_t missing;
};

TEST(DecodeField, DecodesEveryIdentifierAndSizeForm) {
  // Size byte 0x81 announces two size bytes, 00 02, so 512 data bytes. With a 5-byte header and 95
  // data bytes in memory, 100 bytes are present and 512 - 95 = 417 are missing.
  std::string long_field = Bytes({0x81, 0x3F, 0x81, 0x00, 0x02}) + std::string(95, 'x');
  const DecodeCase cases[] = {
      {"filler before a fixed field", Bytes({0, 0, 0x41, 0x21, 0x1A}), 0, 0, 0x41, 2, 3, 5, 0},
      {"path name", Bytes({0x12, 0x05}) + "ABCDE", 0, 0, 0x12, 5, 2, 7, 0},
      {"field beyond the memory", long_field, 100, 0, 0x813F, 512, 5, 100, 417},
      {"size byte is the data", Bytes({0x11, 0xC5}), 0, 0, 0x11, 1, 1, 2, 0},
      {"fixed 16", Bytes({0x44}) + std::string(16, 'd'), 0, 0, 0x44, 16, 1, 17, 0},
      {"fixed 32", Bytes({0x45}) + std::string(32, 'd'), 0, 0, 0x45, 32, 1, 33, 0},
      {"short two-byte fixed", Bytes({0x81, 0x52, 1, 2, 3, 4}), 0, 0, 0x8152, 4, 2, 6, 0},
      {"long three-byte fixed", Bytes({0x80, 0xF3, 0x00}) + std::string(8, 'r'), 0, 0,
       0x80F300, 8, 3, 11, 0},
      {"long fixed of one byte", Bytes({0x81, 0xF0, 0xFF, 7}), 0, 0, 0x81F0FF, 1, 3, 4, 0},
      {"long variable", Bytes({0x81, 0xEF, 0xFF, 0x01, 'a'}), 0, 0, 0x81EFFF, 1, 4, 5, 0},
      {"short two-byte variable", Bytes({0x81, 0x3F, 0x00}), 0, 0, 0x813F, 0, 3, 3, 0},
      {"four-byte long fixed", Bytes({0xC1, 0x02, 0xF3, 0x05}) + std::string(8, 'q'), 0, 0,
       0xC102F305, 8, 4, 12, 0},
      {"three-byte short variable", Bytes({0xC1, 0x02, 0x13, 0x01, 'z'}), 0, 0, 0xC10213, 1, 4,
       5, 0},
      {"size in one byte", Bytes({0x13, 0x80, 0x03, 'a', 'b', 'c'}), 0, 0, 0x13, 3, 3, 6, 0},
      {"size wider than 32 bits", Bytes({0x13, 0x83, 0, 0, 0, 0, 1, 0, 0, 0}), 0, 0, 0x13,
       uint64_t{1} << 32, 10, 10, uint64_t{1} << 32},
      {"empty memory", "", 0, kSidfUnderflow, 0, 0, 0, 0, 0},
      {"only filler", Bytes({0, 0}), 0, kSidfUnderflow, 0, 0, 0, 0, 0},
      {"memory ends inside a three-byte FID", Bytes({0x80, 0xF3}), 0, kSidfUnderflow, 0, 0, 0, 0,
       0},
      {"memory ends before the size byte", Bytes({0x13}), 0, kSidfUnderflow, 0, 0, 0, 0, 0},
      {"memory ends inside the size bytes", Bytes({0x13, 0x82, 0x01, 0x00}), 0, kSidfUnderflow,
       0, 0, 0, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of exactly the valid bytes, so that a read past them is caught by
    // the sanitizers.
    const uint32_t n = c.n != 0 ? c.n : static_cast<uint32_t>(c.bytes.size());
    std::vector<uint8_t> mem(c.bytes.begin(), c.bytes.begin() + n);
    FieldDescriptor d;
    ASSERT_EQ(DecodeField(mem.data(), n, &d), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(d.fid, c.fid);
    EXPECT_EQ(d.data_size, c.size);
    EXPECT_EQ(d.header_length, c.header);
    EXPECT_EQ(d.bytes_present, c.present);
    EXPECT_EQ(d.bytes_missing, c.missing);
  }
}

// TearDown runs before the members are destroyed, so the file is closed while files_ still keeps
// the DOS layer started. r_ points into block_, which must therefore not be resized while the
// reader is in use.
class ReaderTest : public ::testing::Test {
 protected:
  // Does not close an earlier file, so a test that opens a second one calls CloseReader first or
  // the old handle is lost. A failed ASSERT here leaves only this helper, not the calling test.
  void Open(const std::string& bytes) {
    path_ = files_.Write("t.dat", bytes);
    ASSERT_EQ(OpenReader(path_.c_str(), block_.data(), &r_), 0);
    SetDifferenceCount(0);
  }
  void TearDown() override { CloseReader(&r_); }

  sidftest::Files files_;
  std::vector<uint8_t> block_ = std::vector<uint8_t>(kSidfBlockSize);
  DataSetReader r_;
  std::string path_;
};

// A CHARACTERISTICS field that fills the stream up to `offset`.
Stream PadTo(uint32_t offset) {
  // The header takes 4 bytes, so `offset` must be at least 4 or the unsigned subtraction wraps.
  // For 14900 the field has 14896 data bytes, and the next field starts exactly at 14900.
  Stream s;
  s.Field(0x13, std::string(offset - 4, 'p'), 2);  // 0x13 0x81 lo hi + data
  return s;
}

// NAME SPACE TYPE takes 3 bytes, so PATH NAME starts at 14900 + 3 = 14903. Its 6 bytes are already
// whole in the first block; cursor 0 therefore shows that the refill came from the short rest of
// the block, not from a cut field.
TEST_F(ReaderTest, PathNameNearTheBlockEndIsReadFromAFreshBlock) {
  Stream s = PadTo(kSidfBlockSize - 100);
  s.NameSpace(2).PathName("HOME").FileTrailer();
  Open(s.bytes());
  DataSetName name;
  ASSERT_EQ(FindNextDataSet(&r_, &name), kSidfOk);
  EXPECT_STREQ(name.text, "HOME");
  EXPECT_EQ(name.name_space, 2);
  EXPECT_EQ(r_.cursor, 0u);  // the block starts at the PATH NAME field now
  EXPECT_EQ(ReaderOffset(r_), kSidfBlockSize - 100 + 3);
  EXPECT_EQ(ResumePosition(), kSidfBlockSize - 100 + 3);
}

TEST_F(ReaderTest, LongNamesAreReadWholeAcrossTheBlockEnd) {
  // PATH NAME fields of 257 and 258 bytes starting 256 and 257 bytes before the
  // block's end: outside the "fewer than 256 bytes left" rule.
  for (uint32_t back : {256u, 257u}) {
    SCOPED_TRACE(back);
    // Either field is one byte longer than the space left, so only its last byte lies beyond the
    // first block. A name of 255 bytes is also the longest that DataSetName can hold with its
    // terminator.
    Stream s = PadTo(kSidfBlockSize - back);
    if (back == 256) {
      s.Field(0x12, std::string(254, 'N'), 1);  // 12 80 FE + 254 = 257 bytes
    } else {
      s.Field(0x12, std::string(255, 'N'), 1);  // 12 80 FF + 255 = 258 bytes
    }
    s.FileTrailer();
    CloseReader(&r_);
    Open(s.bytes());
    DataSetName name;
    ASSERT_EQ(FindNextDataSet(&r_, &name), kSidfOk);
    EXPECT_EQ(name.length, back == 256 ? 254u : 255u);
    EXPECT_EQ(std::string(name.text), std::string(name.length, 'N'));
  }
}

TEST_F(ReaderTest, FindsNameAndNameSpace) {
  Stream with;
  with.NameSpace(1).Field(0x13, "chars").PathName("A").FileTrailer();
  Open(with.bytes());
  DataSetName name;
  ASSERT_EQ(FindNextDataSet(&r_, &name), kSidfOk);
  EXPECT_STREQ(name.text, "A");
  EXPECT_EQ(name.name_space, 1);
  CloseReader(&r_);

  Stream without;
  without.Field(0x13, "chars").PathName("B").FileTrailer();
  Open(without.bytes());
  ASSERT_EQ(FindNextDataSet(&r_, &name), kSidfOk);
  EXPECT_STREQ(name.text, "B");
  // `name` still held 1 from the first stream, so this also shows that the walk resets the name
  // space.
  EXPECT_EQ(name.name_space, kNoNameSpace);
  EXPECT_EQ(FindNextDataSet(&r_, &name), kSidfOk);  // the cursor stays on the PATH NAME
  EXPECT_STREQ(name.text, "B");
  EXPECT_EQ(SkipDataSet(&r_), kSidfOk);
  EXPECT_EQ(FindNextDataSet(&r_, &name), kSidfEnd);
  EXPECT_EQ(DifferenceCount(), 0u);
}

TEST_F(ReaderTest, RawStreamBytesAreNeverTakenForFields) {
  // The raw bytes hold what would look like a PATH NAME and a FILE TRAILER.
  const std::string raw = Bytes({0x12, 0x01, 'X', 0x0F, 0x00, 0x12, 0x01, 'Y', 0x0F, 0x00});
  Stream s;
  s.NameSpace(0).PathName("F1").Empty(0x0E).DataStream(raw).FileTrailer();
  // A marker behind the trailer. Had the walk read the raw bytes as fields, it would have stopped
  // at their first 0F 00 and the next field would be 0x12 instead of 0x08.
  s.Integer(0x08, 7);
  s.NameSpace(0).PathName("F2").FileTrailer();
  Open(s.bytes());
  DataSetName name;
  ASSERT_EQ(FindNextDataSet(&r_, &name), kSidfOk);
  ASSERT_EQ(SkipDataSet(&r_), kSidfOk);
  FieldDescriptor d;
  uint32_t total = 0;
  ASSERT_EQ(NextField(&r_, &d, &total), kSidfOk);
  EXPECT_EQ(d.fid, 0x08u);  // just past the trailer
  ASSERT_EQ(FindNextDataSet(&r_, &name), kSidfOk);
  EXPECT_STREQ(name.text, "F2");
}

TEST_F(ReaderTest, SkipDataSetJumpsByOffsetToEnd) {
  // The OFFSET TO END crosses the block end and jumps over bytes that would
  // end the data set if they were read as fields.
  const std::string hidden = Bytes({0x0F, 0x00, 0x0D, 0x00});
  Stream s = PadTo(kSidfBlockSize - 3);
  // The field is 6 bytes long and starts 3 bytes before the block end, so its value is split. The
  // value 4 counts from the end of the field and covers just `hidden`; the walk must then go on
  // past 0x26 and 0x08 to the real trailer, leaving 0x09 next.
  s.Field(0x01, sidftest::Le(hidden.size(), 4)).Raw(hidden).Empty(0x26);
  s.Integer(0x08, 1).FileTrailer().Integer(0x09, 2);
  Open(s.bytes());
  ASSERT_EQ(SkipDataSet(&r_), kSidfOk);
  FieldDescriptor d;
  uint32_t total = 0;
  ASSERT_EQ(NextField(&r_, &d, &total), kSidfOk);
  EXPECT_EQ(d.fid, 0x09u);
  EXPECT_EQ(DifferenceCount(), 0u);
}

struct FormatErrorCase {
  const char* what;
  std::string bytes;
  bool skip_data_set;  // else FindNextDataSet
  const char* line;
};

TEST_F(ReaderTest, FormatErrorsAreReportedWithTheirNumbers) {
  // The cut field has 18 of its 40 data bytes, and the cut stream 42 of its 100 raw bytes after 8
  // bytes of fields. In the identifier case 13 00 is a complete empty field, and the lone 0x81
  // that follows needs more FID bytes. The lines ending in a blank are the second form, from
  // SkipBytes.
  const FormatErrorCase cases[] = {
      {"offset to end of five bytes", Stream().Field(0x01, "12345").FileTrailer().bytes(), true,
       "Format Error line 1241\n"},
      {"data stream size of five bytes",
       Stream().Field(0x20, "12345").FileTrailer().bytes(), true, "Format Error line 1308\n"},
      {"file ends inside a field", Stream().Field(0x13, std::string(40, 'x')).bytes().substr(0, 20),
       true, "Format Error line 1188\n "},
      {"file ends inside a data stream",
       Stream().DataStream(std::string(100, 'r')).bytes().substr(0, 50), false,
       "Format Error line 1188\n "},
      {"file ends inside an identifier", Bytes({0x13, 0x00, 0x81}), true,
       "Format Error line 1159\n"},
      {"field longer than 32 bits", Bytes({0x13, 0x83, 0, 0, 0, 0, 1, 0, 0, 0}), true,
       "Format Error line 1165\n"},
  };
  for (const FormatErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    CloseReader(&r_);
    Open(c.bytes);
    files_.ClearLog();
    DataSetName name;
    const int rc = c.skip_data_set ? SkipDataSet(&r_) : FindNextDataSet(&r_, &name);
    EXPECT_EQ(rc, kSidfFormatError);
    EXPECT_EQ(files_.log(), c.line);
    EXPECT_EQ(DifferenceCount(), 1u);
  }
}

// The only field is complete, so the walk returns kSidfEnd although no trailer was met.
TEST_F(ReaderTest, EndOfFileBetweenFieldsIsNotAnError) {
  Open(Stream().Integer(0x08, 1).bytes());
  EXPECT_EQ(SkipDataSet(&r_), kSidfEnd);
  EXPECT_EQ(DifferenceCount(), 0u);
  EXPECT_EQ(files_.log(), "");
}

TEST_F(ReaderTest, SkipsLongStreamsAcrossManyBlocks) {
  // The raw bytes start at offset 13 and end at 75030, so the trailer is found only if the skip
  // keeps its count exact over several blocks and a partial one.
  std::string raw(5 * kSidfBlockSize + 17, 'r');
  Stream s;
  s.PathName("BIG").DataStream(raw).FileTrailer().PathName("NEXT").FileTrailer();
  Open(s.bytes());
  DataSetName name;
  ASSERT_EQ(FindNextDataSet(&r_, &name), kSidfOk);
  ASSERT_EQ(SkipDataSet(&r_), kSidfOk);
  ASSERT_EQ(FindNextDataSet(&r_, &name), kSidfOk);
  EXPECT_STREQ(name.text, "NEXT");
}

TEST(FieldInteger, ReadsOneToFourBytesLittleEndian) {
  const std::string f = Bytes({0x20, 0x03, 0x01, 0x02, 0x03});
  FieldDescriptor d;
  ASSERT_EQ(DecodeField(reinterpret_cast<const uint8_t*>(f.data()), 5, &d), 0u);
  uint32_t v = 0;
  // The pointer is just past the field, so the value is found by going back data_size bytes, here
  // 3.
  ASSERT_EQ(FieldInteger(reinterpret_cast<const uint8_t*>(f.data()) + 5, d, &v), kSidfOk);
  EXPECT_EQ(v, 0x030201u);
}

}  // namespace

}  // namespace compare
