// The TSA's SIDF: what the writer puts into a data set the parser takes back,
// however the bytes are cut, and malformed data sets are refused.
#include "server/sidf_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/sidf_writer.h"

namespace tsa {
namespace {

// Keeps what the parser delivers and counts Begin and End, so a test can tell a call that came
// twice from one that never came. With refuse_data set, Data still stores its bytes and then
// reports failure.
struct Recorder : DataSetSink {
  std::string name, data;
  DataSetMetadata begun, ended;
  int begins = 0, ends = 0;
  bool refuse_data = false;
  bool Begin(const std::string& n, const DataSetMetadata& m) override {
    name = n;
    begun = m;
    ++begins;
    return true;
  }
  bool Data(const uint8_t* p, size_t n) override {
    data.append(reinterpret_cast<const char*>(p), n);
    return !refuse_data;
  }
  bool End(const DataSetMetadata& m) override {
    ended = m;
    ++ends;
    return true;
  }
};

DataSetMetadata FileMetadata(uint32_t stream) {
  DataSetMetadata m;
  // These mix bits that have a flag field with 0x00012000, which has none, so both ways of
  // carrying attributes are tested.
  m.record.attributes = kAttrHidden | kAttrArchive | kAttrReadOnly | 0x00012000;
  m.record.creation = 0x5A6B1234;
  m.modify = 0x5A6C4321;
  m.record.archive = 0x5A6D0001;
  m.record.archiver_id = 7;
  m.record.rights_mask = 0x01FB;
  m.record.owner_id = 0x00010001;
  m.stream_size = stream;
  return m;
}

// The parser counts stream bytes by m.stream_size, so raw has to be exactly that long or the tail
// is read at the wrong place.
std::string FileDataSet(const std::string& name, const DataSetMetadata& m, const std::string& raw) {
  return DataSetHead(name, m) + raw + DataSetTail(m);
}

// Stops at the first error and returns it. An empty string makes no call to Feed and gives
// kParseOk. The last piece may be shorter: 10 bytes in pieces of 4 go as 4, 4 and 2.
int FeedInPieces(const std::string& bytes, size_t piece, Recorder* sink, SidfParser* parser) {
  int r = kParseOk;
  for (size_t at = 0; at < bytes.size() && r == kParseOk; at += piece) {
    size_t n = std::min(piece, bytes.size() - at);
    r = parser->Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n, sink);
  }
  return r;
}

void ExpectSame(const DataSetMetadata& a, const DataSetMetadata& b) {
  EXPECT_EQ(a.directory, b.directory);
  EXPECT_EQ(a.record.attributes, b.record.attributes);
  EXPECT_EQ(a.record.creation, b.record.creation);
  EXPECT_EQ(a.modify, b.modify);
  EXPECT_EQ(a.record.archive, b.record.archive);
  EXPECT_EQ(a.record.archiver_id, b.record.archiver_id);
  EXPECT_EQ(a.record.rights_mask, b.record.rights_mask);
  EXPECT_EQ(a.record.maximum_space, b.record.maximum_space);
  EXPECT_EQ(a.record.owner_id, b.record.owner_id);
  EXPECT_EQ(a.stream_size, b.stream_size);
  EXPECT_EQ(a.trustees, b.trustees);
}

TEST(SidfParserTest, FileDataSetComesBackWhateverThePieces) {
  std::string raw;
  // Zeros and high bytes would pass for filler and FIDs if the parser read the stream as fields.
  // The period of 253 doesn't divide 4096, so a lost or repeated piece of that size shows in the
  // comparison.
  for (int i = 0; i < 5000; ++i) raw.push_back(static_cast<char>(i % 253));
  const DataSetMetadata m = FileMetadata(static_cast<uint32_t>(raw.size()));
  const std::string bytes = FileDataSet("SYS:DIR\\FILE.DAT", m, raw);
  // Pieces of 1 split the fields at every byte; the last size delivers fields and stream in a
  // single call.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, bytes.size()}) {
    SCOPED_TRACE(piece);
    Recorder sink;
    SidfParser parser;
    ASSERT_EQ(FeedInPieces(bytes, piece, &sink, &parser), kParseOk);
    EXPECT_TRUE(parser.done());
    EXPECT_EQ(sink.name, "SYS:DIR\\FILE.DAT");
    EXPECT_EQ(sink.data, raw);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    ExpectSame(sink.ended, m);
  }
}

TEST(SidfParserTest, DirectoryDataSetAndLongName) {
  DataSetMetadata m;
  m.directory = true;
  // The parser sets kAttrDirectory from the directory header, so it has to be in the expected
  // value as well.
  m.record.attributes = kAttrDirectory | kAttrSystem;
  m.record.maximum_space = 123456;
  m.record.rights_mask = 0x0003;
  m.trustees = {{0x00010001, 0x0041}, {0x00010002, 0x01FB}};
  const std::string name = "SYS:" + std::string(200, 'N') + "\\";  // a two-byte size
  Recorder sink;
  SidfParser parser;
  const std::string bytes = DataSetHead(name, m) + DataSetTail(m);
  ASSERT_EQ(FeedInPieces(bytes, 3, &sink, &parser), kParseOk);
  EXPECT_TRUE(parser.done());
  EXPECT_EQ(sink.name, name);
  EXPECT_TRUE(sink.data.empty());
  ExpectSame(sink.ended, m);
}

// A directory data set whose trustee section `fill` writes.
template <typename F>
std::string WithTrustees(F fill) {
  // No OFFSET TO END is written: the parser passes over the section's opening and closing fields
  // and needs just the ids and rights between them.
  SidfWriter w;
  w.Field(kFidPathName, "SYS:D\\");
  w.Field(kFidDirectoryHeader, "");
  w.Field(kFidTrusteeHeader, "");
  fill(w);
  w.Field(kFidTrusteeHeader, "");
  w.Field(kFidDirectoryTrailer, "");
  return w.bytes();
}

TEST(SidfParserTest, MalformedDataSetsAreRefused) {
  const DataSetMetadata m = FileMetadata(4);
  const std::string good = FileDataSet("SYS:F", m, "abcd");
  // Its last 8 bytes are the stream size field (1 + 1 + 4) and the stream header (1 + 1). Cutting
  // them off leaves a file that never announces a stream.
  const std::string head = DataSetHead("SYS:F", m);
  DataSetMetadata dir;
  dir.directory = true;
  // Literals that hold zero bytes are given with their length, as a zero would otherwise end the
  // string. The oversized name fails on its header alone: 81 00 20 means 0x2000 = 8192 bytes,
  // above kMaxField.
  struct Case {
    const char* what;
    std::string bytes;
  } const cases[] = {
      {"bytes after the trailer", good + "x"},
      {"a file without its stream", head.substr(0, head.size() - 8) + std::string("\x0F\x00", 2)},
      {"a directory trailer on a file", head + "abcd" + std::string("\x1E\x00\x0D\x00", 4)},
      {"header before the name", std::string("\x0E\x00\x12\x01X", 5)},
      {"another name space", std::string("\x11\x01\x01", 3) + good.substr(3)},
      {"a flag of two bytes", std::string("\x12\x01"
                                          "F"
                                          "\x0E\x00\x15\x02\x01\x01",
                                          9)},
      {"a stream size of five bytes", std::string("\x12\x01"
                                                  "F"
                                                  "\x0E\x00\x20\x05\x01\x00\x00\x00\x00\x1D\x00",
                                                  15)},
      {"an oversized path name", std::string("\x12\x81\x00\x20", 4) + std::string(0x2000, 'a')},
      {"a trustee id without its rights", WithTrustees([](SidfWriter& w) {
         // The missing rights come to light at the directory trailer, not at the id.
         w.U32(kFidTrusteeId, 5);
       })},
      {"rights without a trustee id", WithTrustees([](SidfWriter& w) {
         w.Field(kFidTrustee, LeBytes(1, 2));
       })},
      {"one user assigned twice", WithTrustees([](SidfWriter& w) {
         for (int i = 0; i < 2; ++i) {
           w.U32(kFidTrusteeId, 5);
           w.Field(kFidTrustee, LeBytes(1, 2));
         }
       })},
      {"an assignment of no rights", WithTrustees([](SidfWriter& w) {
         w.U32(kFidTrusteeId, 5);
         w.Field(kFidTrustee, LeBytes(0, 2));
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder sink;
    SidfParser parser;
    EXPECT_EQ(FeedInPieces(c.bytes, 5, &sink, &parser), kParseMalformed);
    EXPECT_FALSE(parser.done());
    // The error stays.
    EXPECT_EQ(parser.Feed(reinterpret_cast<const uint8_t*>("\x0F\x00"), 2, &sink), kParseMalformed);
  }
}

TEST(SidfParserTest, TruncatedDataSetIsNotDone) {
  const DataSetMetadata m = FileMetadata(4);
  const std::string good = FileDataSet("SYS:F", m, "abcd");
  // Every cut, from nothing to one byte short, gives kParseOk: Feed can't tell a short data set
  // from a pause, so a caller has to ask done() at the end of its input.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Recorder sink;
    SidfParser parser;
    int r = FeedInPieces(good.substr(0, cut), 3, &sink, &parser);
    EXPECT_EQ(r, kParseOk) << cut;
    EXPECT_FALSE(parser.done()) << cut;
  }
}

TEST(SidfParserTest, SinkFailureStopsTheParser) {
  const DataSetMetadata m = FileMetadata(4);
  Recorder sink;
  // Begin still succeeds, so the refusal comes from the stream bytes.
  sink.refuse_data = true;
  SidfParser parser;
  EXPECT_EQ(FeedInPieces(FileDataSet("SYS:F", m, "abcd"), 64, &sink, &parser), kParseRefused);
}

TEST(SidfParserTest, FieldHeaderForms) {
  // The numbers are FID, header length and data size. In the first row two filler bytes and 0x41
  // make a header of 3, and 0x41 implies a size of 1 << 1 = 2. The data need not be present: the
  // third row ends after its size of 512.
  struct Case {
    std::string bytes;
    uint32_t fid;
    uint32_t header;
    uint64_t size;
  } const cases[] = {
      {std::string("\x00\x00\x41\x21\x1A", 5), 0x41, 3, 2},
      {std::string("\x12\x05"
                   "ABCDE",
                   7),
       0x12, 2, 5},
      {std::string("\x81\x3F\x81\x00\x02", 5), 0x813F, 5, 512},
      {std::string("\x13\xC5", 2), 0x13, 1, 1},
      {std::string("\x80\xF3\x00", 3), 0x80F300, 3, 8},
      {std::string("\x81\xF0\xFF", 3), 0x81F0FF, 3, 1},
  };
  for (const Case& c : cases) {
    SidfField f;
    ASSERT_TRUE(
        DecodeFieldHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &f));
    EXPECT_EQ(f.fid, c.fid);
    EXPECT_EQ(f.header_length, c.header);
    EXPECT_EQ(f.data_size, c.size);
  }
  SidfField f;
  // A lead byte of C1 needs at least three bytes before the FID's length is known.
  EXPECT_FALSE(DecodeFieldHeader(reinterpret_cast<const uint8_t*>("\xC1\x81"), 2, &f));
}

}  // namespace
}  // namespace tsa
