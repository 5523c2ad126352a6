/*
 * Builds stored data sets through SetDataSetName and AppendChunk, then checks them both as raw
 * host files and as records read back with ReadNextRecord. A store is a pair of files: the .idx
 * holds 12-byte records, each followed by its name if it has one, and the .dat holds the chunk
 * bytes end to end with nothing between them. The tests share the module's global state, so
 * g_store_name has to be filled before OpenStore, and a name that is read turns up in
 * g_data_set_name. Message boxes are recorded, which lets a test tell a reported failure from a
 * silent end.
 */
#include "dataset/store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "runlog/operator_testing.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace dataset {

namespace {


// One record as ReadNextRecord returned it.
struct Read {
  // -1 marks a boundary, 0 a data set stored without chunks; otherwise it is the size of data.
  int32_t length;
  std::string name;  // when the record carried one
  std::string data;
};

// Gives each test its own temporary directory and DOS session. The store is reached by its DOS
// path while Index() and Data() read the same two files from the host, so what was written is
// checked without relying on the store's own reader.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::StartupError error;
    ASSERT_TRUE(dos::Startup(&error));
    base_ = dos::DosPathOfHost(dir_.Sub("DS1"));
  }
  void TearDown() override {
    // Runs before Shutdown because a test may end with its store still open, as
    // InjectedBoundaryConsumesNoRecord does. Other tests have closed it already, so closing twice
    // has to be harmless.
    CloseStore();
    dos::Shutdown();
  }
  int Open(char mode) {
    std::strcpy(g_store_name, base_.c_str());
    return OpenStore(mode);
  }
  std::string Index() const { return testsupport::ReadHostFile(dir_.Sub("DS1.idx")); }
  std::string Data() const { return testsupport::ReadHostFile(dir_.Sub("DS1.dat")); }
  // Stores the name under name space 4. The function is void because ASSERT_EQ needs that; a
  // failure returns from here only, and the calling test goes on.
  void Name(const std::string& name) {
    ASSERT_EQ(SetDataSetName(4, name.data(), static_cast<uint16_t>(name.size())), 0);
  }
  // Passes parent 1 and relative 0 with each chunk, the values a later read hands back.
  int Append(const std::string& bytes) {
    return AppendChunk(reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<int32_t>(bytes.size()), 1, 0);
  }
  int Boundary() { return AppendChunk(nullptr, kBoundaryLength, 0, 0); }
  std::vector<Read> ReadAll() {
    std::vector<Read> out;
    int32_t length = 0;
    uint8_t parent = 0;
    uint8_t relative = 0;
    // A boundary comes back as a non-null pointer too, so null means only that the read has ended,
    // whether at the end of the index or at damage.
    while (uint8_t* data = ReadNextRecord(&length, &parent, &relative)) {
      Read r{length, "", ""};
      if (length > 0) r.data.assign(reinterpret_cast<char*>(data), static_cast<size_t>(length));
      // The name is taken only from a record that carries one. Later chunks of the same data set
      // have name_length 0, and copying the global for them would hide that.
      if (length >= 0 && CurrentIndexRecord().name_length != 0) r.name = g_data_set_name;
      out.push_back(r);
    }
    return out;
  }

  runlog::ScopedRecordingOperator recorder_;
  testsupport::TempDir dir_;
  std::string base_;
};

// Two zero bytes, then -1 as a little-endian 32-bit length. The size is given because the literal
// starts with a NUL, which would otherwise make an empty string.
const std::string kBoundary("\x00\x00\xFF\xFF\xFF\xFF", 6);

TEST_F(StoreTest, StoreClosedAtOnceHoldsOneBoundary) {
  ASSERT_EQ(Open('W'), 0);
  EXPECT_EQ(std::string(g_store_name), base_);  // the base name stays as it was
  CloseStore();
  const std::string idx = Index();
  // One record in all: opening for writing and closing again leaves a single boundary, with name
  // length 0 in bytes 10 and 11. A capital 'W' opens just as 'w' does.
  ASSERT_EQ(idx.size(), kIndexRecordSize);
  EXPECT_EQ(idx.substr(0, 6), kBoundary);
  EXPECT_EQ(idx.substr(10, 2), std::string("\0\0", 2));
  EXPECT_EQ(Data(), "");
  EXPECT_TRUE(recorder_.boxes.empty());
}

TEST_F(StoreTest, ChunksRoundTripWithTheNameOnTheFirstOnly) {
  const std::string a(30000, 'a'), b(30000, 'b'), c(100, 'c');
  ASSERT_EQ(Open('w'), 0);
  Name("SYS:DIR/FILE");
  EXPECT_EQ(Append(a), 0);
  EXPECT_EQ(Append(b), 0);
  EXPECT_EQ(Append(c), 0);
  EXPECT_EQ(Boundary(), 0);
  Name("SYS:OTHER");
  EXPECT_EQ(Append("xyz"), 0);
  EXPECT_EQ(Boundary(), 0);
  CloseStore();
  EXPECT_EQ(Data(), a + b + c + "xyz");
  // Seven records: the opening boundary, three chunks, a boundary, one chunk, a boundary. To their
  // 84 bytes come the names, 12 for SYS:DIR/FILE and 9 for SYS:OTHER, each stored once, which
  // makes 105.
  EXPECT_EQ(Index().size(), 12u * 7 + 12 + 9);

  ASSERT_EQ(Open('r'), 0);
  const std::vector<Read> got = ReadAll();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].length, -1);
  EXPECT_EQ(got[1].name, "SYS:DIR/FILE");
  EXPECT_EQ(got[1].data, a);
  EXPECT_EQ(got[2].name, "");
  EXPECT_EQ(got[2].data, b);
  EXPECT_EQ(got[3].data, c);
  EXPECT_EQ(got[4].length, -1);
  EXPECT_EQ(got[5].name, "SYS:OTHER");
  EXPECT_EQ(got[5].data, "xyz");
  // The name space given to Name() is still there after the last boundary and the end of the read.
  EXPECT_EQ(CurrentIndexRecord().name_space, 4u);
  EXPECT_EQ(got[6].length, -1);
  EXPECT_TRUE(recorder_.boxes.empty());
}

TEST_F(StoreTest, InjectedBoundaryConsumesNoRecord) {
  ASSERT_EQ(Open('w'), 0);
  Name("A");
  Append("one");
  Boundary();
  CloseStore();
  ASSERT_EQ(Open('r'), 0);
  int32_t length = 0;
  // Set to 7 so that the parent of 1 checked below must come from the record.
  uint8_t parent = 7, relative = 7;
  ASSERT_NE(ReadNextRecord(&length, &parent, &relative), nullptr);  // opening boundary
  // The next read gives this boundary, and the one after it still gives the chunk "one": the
  // injected boundary is put in front of the stored records and replaces none.
  InjectBoundary();
  ASSERT_NE(ReadNextRecord(&length, &parent, &relative), nullptr);
  EXPECT_EQ(length, -1);
  ASSERT_NE(ReadNextRecord(&length, &parent, &relative), nullptr);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(parent, 1);
  EXPECT_STREQ(g_data_set_name, "A");
}

TEST_F(StoreTest, DataSetWithoutChunksKeepsItsName) {
  ASSERT_EQ(Open('w'), 0);
  Name("EMPTY");
  EXPECT_EQ(Boundary(), 0);
  Name("NEXT");
  Append("n");
  Boundary();
  CloseStore();
  ASSERT_EQ(Open('r'), 0);
  const std::vector<Read> got = ReadAll();
  ASSERT_EQ(got.size(), 5u);
  // The name is not lost when no chunk follows it: the boundary that ends the data set first
  // brings out a record of length 0 carrying the name.
  EXPECT_EQ(got[1].length, 0);
  EXPECT_EQ(got[1].name, "EMPTY");
  EXPECT_EQ(got[2].length, -1);
  EXPECT_EQ(got[3].name, "NEXT");
}

TEST_F(StoreTest, OverlongNameIsRefusedAndItsDataSetLeftOut) {
  ASSERT_EQ(Open('w'), 0);
  const std::string long_name(256, 'L');
  EXPECT_EQ(SetDataSetName(0, long_name.data(), 256), 1);
  ASSERT_EQ(recorder_.boxes.size(), 1u);
  EXPECT_EQ(recorder_.boxes[0].message, kMessageNameTooLong);
  EXPECT_EQ(recorder_.boxes[0].texts, std::vector<std::string>{"256"});
  // After a refused name, chunks and the closing boundary report success but write nothing, so a
  // caller can carry on with the next data set.
  EXPECT_EQ(Append("dropped"), 0);
  EXPECT_EQ(Boundary(), 0);
  Name(std::string(255, 'K'));
  Append("kept");
  Boundary();
  CloseStore();
  EXPECT_EQ(Data(), "kept");
  ASSERT_EQ(Open('r'), 0);
  const std::vector<Read> got = ReadAll();
  // Opening boundary, "kept" and its boundary; the refused set leaves not even a boundary. A name
  // of 255 bytes is the longest that passes, as the buffer also needs its NUL.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].name, std::string(255, 'K'));
}

// A base name with no room left for a suffix is refused whole: no file is
// made or truncated, not even one cut at a dot earlier in the path.
TEST_F(StoreTest, BaseNameTooLongForItsSuffixOpensNothing) {
  testsupport::WriteHostFile(dir_.Sub("A.idx"), "keep");
  testsupport::WriteHostFile(dir_.Sub("A.B/.keep"), "");
  const std::string dir = dos::DosPathOfHost(dir_.Sub("A.B")) + "\\";
  // A four-character suffix on the shortest of these fills the buffer exactly and leaves no place
  // for the NUL. The longest is the most that g_store_name itself can hold.
  for (size_t base : {kStoreNameSize - 4, kStoreNameSize - 2, kStoreNameSize - 1}) {
    SCOPED_TRACE(base);
    ASSERT_LT(dir.size(), base);
    std::strcpy(g_store_name, (dir + std::string(base - dir.size(), 'X')).c_str());
    for (char mode : {'w', 'r'}) {
      recorder_.boxes.clear();
      EXPECT_EQ(OpenStore(mode), 1);
      ASSERT_EQ(recorder_.boxes.size(), 1u);
      EXPECT_EQ(recorder_.boxes[0].texts, std::vector<std::string>{"data"});
    }
  }
  // A.idx is what would be hit if the suffix replaced everything from the dot in the directory
  // name A.B.
  EXPECT_EQ(testsupport::ReadHostFile(dir_.Sub("A.idx")), "keep");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Sub("A.B"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // .keep
  EXPECT_EQ(AppendChunk(nullptr, kBoundaryLength, 0, 0), 1);
}

TEST_F(StoreTest, OpenForReadingWithoutIndexFails) {
  testsupport::WriteHostFile(dir_.Sub("DS1.dat"), "data");
  EXPECT_EQ(Open('r'), 1);
  ASSERT_EQ(recorder_.boxes.size(), 1u);
  EXPECT_EQ(recorder_.boxes[0].message, kMessageStoreOpen);
  EXPECT_EQ(recorder_.boxes[0].texts, std::vector<std::string>{"index"});
  // A failed open leaves no store behind, even though the data file was there: appending returns 1
  // and reading gives null.
  EXPECT_EQ(AppendChunk(nullptr, kBoundaryLength, 0, 0), 1);
  int32_t length = 0;
  uint8_t p = 0, r = 0;
  EXPECT_EQ(ReadNextRecord(&length, &p, &r), nullptr);
  EXPECT_EQ(Data(), "data");  // reading never writes
}

TEST_F(StoreTest, DamagedOrShortStoresEndTheRead) {
  // Builds an index record by hand: length little-endian from byte 2, name length from byte 10,
  // the rest zero. Going round AppendChunk allows sizes it would not be given, such as 300 for a
  // name.
  auto record = [](int32_t length, uint16_t name_length) {
    std::string s(12, '\0');
    for (int i = 0; i < 4; ++i) s[2 + i] = static_cast<char>(static_cast<uint32_t>(length) >> (8 * i));
    s[10] = static_cast<char>(name_length);
    s[11] = static_cast<char>(name_length >> 8);
    return s;
  };
  const struct {
    const char* what;
    std::string idx, dat;
    int16_t message;  // 0: ends silently
    const char* argument;
  } cases[] = {
      {"name longer than the buffer", record(5, 300) + std::string(300, 'n'), "12345",
       kMessageStoreRead, "index path"},
      {"chunk longer than the buffer", record(40000, 0), std::string(40000, 'd'),
       kMessageStoreRead, "index"},
      {"data file shorter than its chunk", record(10, 1) + "N", "12345", 0, ""},
      {"index cut inside a name", record(10, 5) + "AB", std::string(10, 'd'), 0, ""},
      {"index cut inside a record", record(10, 0).substr(0, 7), std::string(10, 'd'), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.boxes.clear();
    testsupport::WriteHostFile(dir_.Sub("DS1.idx"), c.idx);
    testsupport::WriteHostFile(dir_.Sub("DS1.dat"), c.dat);
    ASSERT_EQ(Open('r'), 0);
    // The open succeeds, since damage shows only when a record is read. Sizes too big for a buffer
    // raise a box, while files that stop short, such as 5 data bytes for a chunk of 10, end the
    // read quietly.
    EXPECT_TRUE(ReadAll().empty());
    CloseStore();
    if (c.message == 0) {
      EXPECT_TRUE(recorder_.boxes.empty());
    } else {
      ASSERT_EQ(recorder_.boxes.size(), 1u);
      EXPECT_EQ(recorder_.boxes[0].message, c.message);
      EXPECT_EQ(recorder_.boxes[0].texts, std::vector<std::string>{c.argument});
    }
  }
}

// A stored data set is read from the current directory, or, for a bare name
// the current directory does not hold, from DATASETS beside the program.
TEST(StoreSearch, ABareNameMissingHereIsReadFromBesideTheProgram) {
  testsupport::DosWorkstation workstation;  // C: current
  runlog::ScopedRecordingOperator recorder;
  const std::string saved_load_directory = msgfile::GetLoadDirectory();
  msgfile::SetLoadDirectory("C:\\PROG\\KELVADEX.EXE");
  std::filesystem::create_directories(workstation.Host("PROG/DATASETS"));
  std::filesystem::create_directories(workstation.Host("WORK"));
  ASSERT_EQ(dos::ChangeDirectory("\\WORK"), 0);

  // A one-chunk store whose chunk says where it was written.
  auto write_store = [](const std::string& base, const std::string& chunk) {
    std::strcpy(g_store_name, base.c_str());
    ASSERT_EQ(OpenStore('w'), 0);
    ASSERT_EQ(SetDataSetName(4, "SYS:F", 5), 0);
    ASSERT_EQ(AppendChunk(reinterpret_cast<const uint8_t*>(chunk.data()),
                          static_cast<int32_t>(chunk.size()), 1, 0), 0);
    ASSERT_EQ(AppendChunk(nullptr, kBoundaryLength, 0, 0), 0);
    CloseStore();
  };
  // The first chunk read through the name, "" when the store did not open.
  auto first_chunk = [](const std::string& name) {
    std::strcpy(g_store_name, name.c_str());
    if (OpenStore('r') != 0) return std::string();
    int32_t length = 0;
    uint8_t parent = 0, relative = 0;
    std::string chunk;
    while (uint8_t* data = ReadNextRecord(&length, &parent, &relative)) {
      // Passes over the opening boundary, whose length is -1. The bytes are copied into chunk
      // before the store is closed.
      if (length > 0) {
        chunk.assign(reinterpret_cast<char*>(data), static_cast<size_t>(length));
        break;
      }
    }
    CloseStore();
    return chunk;
  };

  write_store("C:\\PROG\\DATASETS\\SHIPPED", "program");
  write_store("C:\\PROG\\DATASETS\\BOTH", "program");
  write_store("BOTH", "current");
  struct Case {
    const char* name;
    const char* chunk;  // "" when nothing may open
  };
  const Case cases[] = {
      {"SHIPPED", "program"},  // only beside the program
      {"BOTH", "current"},     // the current directory comes first
      {"C:\\WORK\\SHIPPED", ""},  // a name with a directory is taken as given
      {"NOWHERE", ""},
  };
  // These run before SHIPPED is written to the current directory, since C:\WORK\SHIPPED must not
  // exist yet. A name found nowhere raises one box, not one for each place searched, and it names
  // the data file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.boxes.clear();
    EXPECT_EQ(first_chunk(c.name), c.chunk);
    if (*c.chunk == '\0') {
      ASSERT_EQ(recorder.boxes.size(), 1u);
      EXPECT_EQ(recorder.boxes[0].message, kMessageStoreOpen);
      EXPECT_EQ(recorder.boxes[0].texts, std::vector<std::string>{"data"});
    } else {
      EXPECT_TRUE(recorder.boxes.empty());
    }
  }

  // A store written by a bare name goes to the current directory, leaving the
  // program's as it was.
  const std::string shipped_index =
      testsupport::ReadHostFile(workstation.Host("PROG/DATASETS/SHIPPED.idx"));
  // Writing does not search beside the program. From now on the current directory holds SHIPPED,
  // so the read below finds that one first.
  write_store("SHIPPED", "current");
  EXPECT_EQ(first_chunk("SHIPPED"), "current");
  EXPECT_EQ(testsupport::ReadHostFile(workstation.Host("PROG/DATASETS/SHIPPED.idx")),
            shipped_index);
  EXPECT_TRUE(std::filesystem::exists(workstation.Host("WORK/SHIPPED.dat")));

  // SetLoadDirectory takes the path of a program, as above with KELVADEX.EXE, so a file name is
  // added to the saved directory.
  if (!saved_load_directory.empty())
    msgfile::SetLoadDirectory((saved_load_directory + "X.EXE").c_str());
}

}  // namespace

}  // namespace dataset
