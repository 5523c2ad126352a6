/*
 * Runs CompareDataSetFiles on small files built in memory and checks its return value, the outcome
 * it fills and the text it logs. Helpers turn fields or a raw stream into the bytes of one data
 * set, and sets are joined by string concatenation to make a file. The fixture writes both strings
 * to disk, empties the captured log and compares, so log and outcome describe the latest
 * comparison alone. Checks look at the whole log or count a phrase in it.
 */
#include "compare/compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/sidf.h"
#include "compare/files_testing.h"
#include "compare/sidf_testing.h"

namespace compare {

namespace {

using sidftest::Stream;

const char kPassed[] = "\n**There were no failures during testing**.\n";

// Taking ints lets zero bytes and values above 0x7F into the string; a literal converted to
// std::string would end at its first zero.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// A file data set of name space `ns` with the given fields (and data stream).
std::string DataSet(const std::string& name, const std::string& fields, uint8_t ns = 0) {
  return Stream().File(name, ns, fields).bytes();
}
// The 0x41 field is the same in every set built here, so two sets of one name can differ only in
// their stream.
std::string StreamSet(const std::string& name, const std::string& raw) {
  return Stream().File(name, 0, Stream().Fixed(0x41, "ab").bytes(), raw, true).bytes();
}

class CompareTest : public ::testing::Test {
 protected:

  // The first argument is what the report calls Original, the second Restored. The log is cleared
  // after the writes and just before the comparison, so counts and exact matches pick up nothing
  // from an earlier call in the same test.
  int Compare(const std::string& master, const std::string& other) {
    const std::string m = files_.Write("MASTER.DAT", master);
    const std::string v = files_.Write("OTHER.DAT", other);
    files_.ClearLog();
    return CompareDataSetFiles(m.c_str(), v.c_str(), &outcome_);
  }
  size_t Count(const std::string& what) const {
    size_t n = 0;
    for (size_t at = log().find(what); at != std::string::npos; at = log().find(what, at + 1)) ++n;
    return n;
  }
  const std::string& log() const { return files_.log(); }

  sidftest::Files files_;
  CompareOutcome outcome_;
};

TEST_F(CompareTest, IdenticalFilesPass) {
  const std::string body = Stream().Fixed(0x41, "ab").Field(0x8117, "owner").bytes();
  const std::string file = DataSet("SYS:A", body) + StreamSet("SYS:B", std::string(40000, 's'));
  EXPECT_EQ(Compare(file, file), kComparePassed);
  EXPECT_EQ(log(), kPassed);
  EXPECT_EQ(outcome_.differences, 0u);
}

// Against C A B, A is found by passing over C, B follows directly, and C lies behind the reading
// position, so its search must wrap. Against B C A, it is the search for B that wraps.
TEST_F(CompareTest, DataSetsInAnotherOrderArePaired) {
  const std::string a = DataSet("A", Stream().Fixed(0x41, "aa").bytes());
  const std::string b = StreamSet("B", "bytes of b");
  const std::string c = DataSet("C", Stream().Fixed(0x41, "cc").bytes());
  EXPECT_EQ(Compare(a + b + c, c + a + b), kComparePassed) << log();
  EXPECT_EQ(Compare(a + b + c, b + c + a), kComparePassed) << log();
}

// FID 0x41 has a fixed size: its low four bits are 1, which gives 1 << 1 = 2 data bytes and no
// size byte. The dump thus shows three bytes, and the 13 unused columns of three characters make
// the pad. The count stays 1 because pass 2 does not compare contents again.
TEST_F(CompareTest, ReportsTheExactLinesOfADifferingField) {
  const std::string master = DataSet("A", Stream().Fixed(0x41, "\x21\x1A").bytes());
  const std::string other = DataSet("A", Stream().Fixed(0x41, "\x21\x1B").bytes());
  EXPECT_EQ(Compare(master, other), kCompareFailed);
  const std::string pad(13 * 3, ' ');
  EXPECT_EQ(log(),
            "\nDifferences in Data Set A =>\n## (3) ACCESS DATE\n"
            "\nOriginal:    41 21 1A " + pad + " A!.\n        ------------------\n"
            "Restored:    41 21 1B " + pad + " A!.\n        \n"
            "\n");
  EXPECT_EQ(outcome_.differences, 1u);
}

// B is missing from the verification and turns up in pass 1; C is missing from the master and
// turns up in pass 2.
TEST_F(CompareTest, MissingDataSetsAreReportedFromEachSide) {
  const std::string a = DataSet("A", "");
  const std::string b = DataSet("B", "", 2);
  const std::string c = DataSet("C", "", 100);
  EXPECT_EQ(Compare(a + b, a), kCompareFailed);
  EXPECT_EQ(log(),
            "## (115) Data set =>\nB {Created in NFS Name Space}\n"
            "<= is in Original file, but not in Restored file\n\n\n");
  EXPECT_EQ(Compare(a, c + a), kCompareFailed);
  EXPECT_EQ(log(),
            "## (115) Data set =>\nC {Created in UNKNOWN Name Space}\n"
            "<= is in Restored file, but not in Original file\n\n\n");
}

// The 0x51 field behind the missing one differs as well, so the count of 2 shows that the
// comparison went on after the first entry.
TEST_F(CompareTest, MissingFieldIsReportedAndTheRestStillCompared) {
  const std::string master =
      DataSet("A", Stream().Fixed(0x41, "ab").Field(0x8117, "bob").Fixed(0x51, "tt").bytes());
  const std::string other = DataSet("A", Stream().Fixed(0x41, "ab").Fixed(0x51, "TT").bytes());
  EXPECT_EQ(Compare(master, other), kCompareFailed);
  EXPECT_EQ(Count("\nThe following information was included with the Original file but not \n"
                  "the Restored file for Data Set A =>\n## (6) ARCHIVER NAME\n"),
            1u)
      << log();
  EXPECT_EQ(Count("Differences in Data Set A =>\n## (4) ACCESS TIME\n"), 1u) << log();
  EXPECT_EQ(outcome_.differences, 2u);

  // The other way round, the extra field is found in pass 2.
  EXPECT_EQ(Compare(other, master), kCompareFailed);
  EXPECT_EQ(Count("included with the Restored file but not \nthe Original file for Data Set A "
                  "=>\n## (6) ARCHIVER NAME\n"),
            1u)
      << log();
}

// Each case differs in one field only. For 0x8152, second data bytes 0x01 and 0xFF share their
// lowest bit and pass, while 0x01 and 0x00 do not and fail. FIDs 0x44 and 0x74 carry 1 << 4 = 16
// data bytes: 12 that count and 4 that are ignored. FIDs 0x16 and 0x27 may differ freely.
TEST_F(CompareTest, MaskedAndNeverComparedFields) {
  const struct {
    const char* what;
    std::string master, other;
    int result;
  } cases[] = {
      {"rights mask: high bits of the second data byte",
       Stream().Fixed(0x8152, Bytes({0x12, 0x01, 0, 0})).bytes(),
       Stream().Fixed(0x8152, Bytes({0x12, 0xFF, 0, 0})).bytes(), kComparePassed},
      {"rights mask: lowest bit of the second data byte",
       Stream().Fixed(0x8152, Bytes({0x12, 0x01, 0, 0})).bytes(),
       Stream().Fixed(0x8152, Bytes({0x12, 0x00, 0, 0})).bytes(), kCompareFailed},
      {"rights mask: first data byte", Stream().Fixed(0x8152, Bytes({0x12, 0x01, 0, 0})).bytes(),
       Stream().Fixed(0x8152, Bytes({0x13, 0x01, 0, 0})).bytes(), kCompareFailed},
      {"ECMA time: last four data bytes",
       Stream().Fixed(0x44, std::string(12, 'e') + "1234").bytes(),
       Stream().Fixed(0x44, std::string(12, 'e') + "9876").bytes(), kComparePassed},
      {"ECMA time: an earlier byte", Stream().Fixed(0x74, std::string(12, 'e') + "1234").bytes(),
       Stream().Fixed(0x74, "E" + std::string(11, 'e') + "1234").bytes(), kCompareFailed},
      {"needs archive flag", Stream().Field(0x16, "\x01").bytes(),
       Stream().Field(0x16, std::string(1, '\0')).bytes(), kComparePassed},
      {"name positions", Stream().Field(0x27, "12").bytes(), Stream().Field(0x27, "99").bytes(),
       kComparePassed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Compare(DataSet("A", c.master), DataSet("A", c.other)), c.result) << log();
  }
}

// A MAC CHARACTERISTICS section: opening field, OFFSET TO END over the inner
// fields, the inner fields, closing field.
std::string MacSection(const std::string& inner) {
  // The offset counts the inner fields alone, so a jump by it lands on the closing 0x26. A 0x45
  // field of 1 + 32 bytes gives an offset of 33.
  return Stream()
      .Empty(0x26)
      .Field(0x01, sidftest::Le(inner.size(), 2))
      .Raw(inner)
      .Empty(0x26)
      .bytes();
}

TEST_F(CompareTest, ForeignSectionsAreJumpedOver) {
  const std::string m = MacSection(Stream().Fixed(0x45, std::string(32, 'm')).bytes());
  const std::string o = MacSection(Stream().Fixed(0x45, std::string(32, 'o')).bytes());
  const std::string tail = Stream().Fixed(0x41, "zz").bytes();
  EXPECT_EQ(Compare(DataSet("A", m + tail, 0), DataSet("A", o + tail, 0)), kComparePassed)
      << log();
  // In a data set of the MAC name space the section is compared.
  EXPECT_EQ(Compare(DataSet("A", m + tail, 1), DataSet("A", o + tail, 1)), kCompareFailed);
  EXPECT_EQ(Count("## (32) MAC FINDER INFO\n"), 1u) << log();
}

TEST_F(CompareTest, DataStreams) {
  const std::string ten = "0123456789";
  EXPECT_EQ(Compare(StreamSet("A", ten), StreamSet("A", ten + "ab")), kCompareFailed);
  EXPECT_EQ(Count("## (116) Data stream does not match original for => \nA\n\n"), 1u) << log();

  // A differing byte and a differing length in the same stream still make a single entry.
  EXPECT_EQ(Compare(StreamSet("A", ten), StreamSet("A", "X" + ten.substr(1) + "ab")),
            kCompareFailed);
  EXPECT_EQ(Count("## (116) Data stream does not match original for => \nA\n\n"), 1u) << log();

  // One differing byte deep inside a stream of many blocks: one entry.
  std::string big(10 * kSidfBlockSize + 123, 'b');
  std::string changed = big;
  // The changed byte lies in the eighth block's worth of stream data, far past what the first read
  // brings in.
  changed[7 * kSidfBlockSize + 5] = 'c';
  EXPECT_EQ(Compare(StreamSet("A", big), StreamSet("A", changed)), kCompareFailed);
  EXPECT_EQ(outcome_.differences, 1u) << log();
  EXPECT_EQ(Compare(StreamSet("A", big) + DataSet("B", ""), StreamSet("A", big) + DataSet("B", "")),
            kComparePassed)
      << log();
}

TEST_F(CompareTest, FieldThatDiffersAcrossABlockEndMakesTwoEntries) {
  // A CHARACTERISTICS field that starts 10 bytes before the end of the first
  // block and differs on both sides of it.
  const std::string lead_in = Stream().NameSpace(0).PathName("A").Empty(0x0E).bytes();
  // The 5 is the header of the 0x8117 filler: two FID bytes, one byte giving the size form and two
  // size bytes. The filler then ends exactly 10 bytes before the block does.
  const uint32_t pad = kSidfBlockSize - 10 - static_cast<uint32_t>(lead_in.size()) - 5;
  auto make = [&](char c) {
    Stream s;
    s.Raw(lead_in).Field(0x8117, std::string(pad, 'p'), 2);
    s.Field(0x13, std::string(10, c) + std::string(20, c), 1).FileTrailer();
    return s.bytes();
  };
  EXPECT_EQ(Compare(make('x'), make('y')), kCompareFailed);
  EXPECT_EQ(Count("Differences in Data Set A =>\n## CHARACTERISTICS"), 0u);
  // The title appears once although two dumps follow: the second entry, for the part in the next
  // block, does not repeat it.
  EXPECT_EQ(Count("Differences in Data Set A =>\nCHARACTERISTICS\n"), 1u) << log();
  EXPECT_EQ(Count("\nOriginal: "), 2u) << log();
  EXPECT_EQ(outcome_.differences, 2u);
}

TEST_F(CompareTest, TruncatedVerificationIsAFormatError) {
  const std::string full = StreamSet("A", std::string(3 * kSidfBlockSize, 'd')) + DataSet("B", "");
  // Cut inside a data stream, inside a field, at a field boundary (the other
  // file then ends while a field is looked for) and inside the last data set.
  for (size_t cut : {full.size() / 2, size_t{12}, size_t{11}, full.size() - 3}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Compare(full, full.substr(0, cut)), kCompareFailed);
    EXPECT_TRUE(outcome_.format_error) << log();
    EXPECT_EQ(Count("\n## (116) FORMAT ERROR ===> Repeat Test or Contact Quenby Labs\nCCODE=5\n"),
              1u)
        << log();
    // This is the line logged where the error was detected, apart from the capitalised closing
    // report counted above. Exactly one means that the first error ended the comparison and no
    // later step reported another.
    EXPECT_EQ(Count("Format Error line "), 1u) << log();
    EXPECT_EQ(log().substr(log().size() - 1), "\n");
    EXPECT_EQ(Count("There were no failures"), 0u);
  }
}

// Both files are identical, so the failure can only come from the structure of the data set, not
// from a difference.
TEST_F(CompareTest, SecondHeaderInADataSetIsAFormatError) {
  const std::string twice = DataSet("A", Stream().Empty(0x0E).bytes());
  EXPECT_EQ(Compare(twice, twice), kCompareFailed);
  EXPECT_EQ(Count("Format Error line 1001\n"), 1u) << log();
}

TEST_F(CompareTest, FileThatCannotBeOpened) {
  const std::string m = files_.Write("MASTER.DAT", DataSet("A", ""));
  const std::string missing = files_.Path("NONE.DAT");
  files_.ClearLog();
  // A failed open returns the same code as a real difference; not_compared is what tells the two
  // apart.
  EXPECT_EQ(CompareDataSetFiles(m.c_str(), missing.c_str(), &outcome_), kCompareFailed);
  EXPECT_EQ(log(), "\n");
  ASSERT_EQ(files_.recorder().boxes.size(), 1u);
  EXPECT_EQ(files_.recorder().boxes[0].message, kMessageCannotOpenFile);
  EXPECT_EQ(files_.recorder().boxes[0].texts, std::vector<std::string>{missing});
  EXPECT_TRUE(outcome_.not_compared);
}

TEST_F(CompareTest, OperatorAbortInPassTwoGivesNoVerdict) {
  const std::string file = DataSet("A", "") + DataSet("B", "");
  // Pass 1 asks four times (two per data set); the fifth question is pass 2's.
  files_.recorder().abort_at_poll = 5;
  EXPECT_EQ(Compare(file, file), runlog::kStepAborted);
  // The count stops at the poll that aborted: the operator is not asked again on the way out.
  EXPECT_EQ(files_.recorder().polls, 5);
  EXPECT_EQ(log(), "");
}

TEST(HexDump, PrintsRowsOfSixteenWithATextColumn) {
  sidftest::Files files;
  HexDump(nullptr, 0);
  EXPECT_EQ(files.log(), "   ");
  files.ClearLog();
  // The \x01 escape ends before q because q is not a hex digit, so the string has 18 bytes: one
  // full row and a row of two.
  const std::string b = "ABCDEFGHIJKLMNOP\x01q";
  HexDump(reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(files.log(),
            "   41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n        "
            "01 71 " + std::string(14 * 3, ' ') + " .q\n        ");
}

}  // namespace

}  // namespace compare
