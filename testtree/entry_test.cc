#include "testtree/entry.h"

#include <gtest/gtest.h>

#include <string>

#include "testtree/tree_testing.h"

namespace testtree {

namespace {

using treetest::TreeTest;

class EntryTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // An existing directory and an existing file let the tests tell what the keyword decides from
    // what the search finds.
    ASSERT_EQ(dos::MakeDirectory("C:\\KX\\D"), dos::kOk);
    testsupport::WriteHostFile(Host("F.DAT"), "x");
  }

  // Parses the head of the one entry of section S holding `line`.
  int Head(const std::string& line, TreeEntry* entry) {
    // No head code is negative, so a definition that could not be set up fails the comparison in
    // the test instead of passing for a result.
    if (OpenDefinition("[S]\n" + line + "\n") < 0) return -1;
    // The parser reads from the stream's current place, so the section and then its entry must be
    // reached first.
    if (FindSection(slot_, "S") != 1 || NextEntry(slot_) != 1) return -1;
    return ParseEntryHead(*entry, slot_);
  }
};

TEST_F(EntryTest, HeadCodesKindsAndPaths) {
  struct Case {
    const char* line;
    int code;
    uint16_t kind;
    const char* path;
  };
  // FILE without a path still gets kind 1, since the keyword alone says it creates a file. In "DIR
  // ." the dot is the placeholder, which leaves the root itself.
  const Case cases[] = {
      {"FILE .\\NEW.DAT 10", 0, 1, "\\KX\\NEW.DAT"},
      {"file x\\new.dat", 0, 1, "\\KX\\NEW.DAT"},  // the first character is dropped
      {"SPARSE .\\D\\S.DAT 1M", 0, 1, "\\KX\\D\\S.DAT"},
      {"OPENFILE .\\O.DAT 1K", 0, 1, "\\KX\\O.DAT"},
      {"DIR .\\NEWD", 0, 2, "\\KX\\NEWD"},
      {"DIR .", 0, 2, "\\KX"},
      {"FILE .\\D", 0, 2, "\\KX\\D"},  // an existing directory wins
      {"SPACE .\\D 400", 0, 2, "\\KX\\D"},
      {"CDATE .\\F.DAT Jan 1 2000", 0, 1, "\\KX\\F.DAT"},
      {"BOGUS .\\D", 0, 2, "\\KX\\D"},  // unknown keyword, existing item
      {"SPACE .\\NOPE 400", 1, 0, "\\KX\\NOPE"},
      {"BOGUS .\\NOPE", 1, 0, "\\KX\\NOPE"},
      {"FILE", 2, 1, ""},
      {"SPACE", 1, 0, ""},  // no path and a metadata keyword
      {"\t\t", 1, 0, ""},   // a line of tabs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new entry for each case, because the parser leaves kind and path alone when it finds
    // nothing to put there.
    TreeEntry entry;
    EXPECT_EQ(Head(c.line, &entry), c.code);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_STREQ(entry.path, c.path);
    // Kind 0 has no search attributes to expect, so only the two real kinds are compared.
    if (c.kind == 1) { EXPECT_EQ(entry.search_attributes, 0x8006); }
    if (c.kind == 2) { EXPECT_EQ(entry.search_attributes, 0x0016); }
    // Codes 1 to 3 are left to the steps to report, so none of these lines may raise a fault.
    EXPECT_FALSE(DefinitionFault());
  }
}

TEST_F(EntryTest, PathsLeavingTheRootAreRefusedWithTheirLine) {
  // The first character is dropped before the check: "..\..\OUT" is refused for its second
  // component, and ".C:\OUT" for the colon left in "C:\OUT".
  const char* tokens[] = {
      ".\\..\\OUT.DAT", ".\\D\\..\\..\\OUT", ".\\D/../../OUT", "..\\..\\OUT",
      ".\\...\\OUT",    ".C:\\OUT",          ".\\*.DAT",       ".\\A?",
  };
  for (const char* token : tokens) {
    SCOPED_TRACE(token);
    ClearLog();
    TreeEntry entry;
    EXPECT_EQ(Head(std::string("FILE ") + token + " 10", &entry), kHeadBadPath);
    EXPECT_TRUE(DefinitionFault());
    // The message holds the whole token with its placeholder, in upper case.
    EXPECT_EQ(Log(), Message(363, 2u, dos::UpperCaseString(token)));
    // The path is refused before anything is written, so the entry's buffer is still empty.
    EXPECT_STREQ(entry.path, "");
  }
}

TEST_F(EntryTest, ComposedPathTooLongIsRefusedNotCut) {
  // 127 characters fit the token, not the path below "\KX".
  const std::string token = ".\\" + std::string(125, 'A');
  // Composed, the refused path would have 129 characters: "\KX\" and 125 letters. The one kept
  // below has 126.
  TreeEntry entry;
  EXPECT_EQ(Head("DIR " + token, &entry), kHeadBadPath);
  EXPECT_EQ(Log(), Message(364, 2u, token));
  // The longest path that fits is kept whole.
  const std::string fits = ".\\" + std::string(122, 'B');
  TreeEntry kept;
  EXPECT_EQ(Head("DIR " + fits, &kept), 0);
  EXPECT_EQ(std::string(kept.path), "\\KX\\" + std::string(122, 'B'));
}

TEST_F(EntryTest, ServerTargetTakesTheRootAfterTheVolume) {
  runlog::g_settings.local_dos_version = 0;
  runlog::g_settings.server_version = 312;
  std::strcpy(runlog::g_settings.test_root_path, "SYS:KX");
  char path[kPathTokenSize];
  ASSERT_EQ(ComposeEntryPath(".\\DIR1\\F1.DAT", path, sizeof path), 0);
  // Taken as a local path the root would keep its volume and give "\SYS:KX\DIR1\F1.DAT", so this
  // result shows that the server rule was used.
  EXPECT_STREQ(path, "\\KX\\DIR1\\F1.DAT");
}

TEST(SplitEntryPathTest, DirectoryAndName) {
  // A "\" at the very start gives an empty directory, and one at the very end an empty name.
  const struct {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"\\KX\\A\\B.DAT", "\\KX\\A", "B.DAT"},
      {"\\KX", "", "KX"},
      {"NAME", "", "NAME"},
      {"\\KX\\", "\\KX", ""},
  };
  for (const auto& c : cases) {
    char directory[32];
    char name[32];
    SplitEntryPath(c.path, directory, name);
    EXPECT_STREQ(directory, c.directory) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
  }
}

TEST_F(EntryTest, PathKindOfFilesDirectoriesAndNothing) {
  // With these attributes the items are found only if the search asks for hidden and system ones.
  ASSERT_EQ(dos::SetAttributes("C:\\KX\\F.DAT", dos::kAttrHidden | dos::kAttrSystem), dos::kOk);
  ASSERT_EQ(dos::SetAttributes("C:\\KX\\D", dos::kAttrHidden), dos::kOk);
  EXPECT_EQ(PathKind("\\KX\\F.DAT"), 0);  // hidden and system files count
  EXPECT_EQ(PathKind("\\KX\\D"), 1);
  EXPECT_EQ(PathKind("\\KX\\NONE"), 2);
  // A missing parent directory is answered like a missing file, not as an error of its own.
  EXPECT_EQ(PathKind("\\NONE\\NONE"), 2);
  EXPECT_EQ(PathKind(""), 2);
}

// Reads the tokens after "X .\D" with one keyword reader.
class KeywordReaderTest : public EntryTest {
 protected:
  // The start entry comes by value, so a test can read twice from the same one. "X" is no keyword,
  // but the head is still usable because .\D exists, and parsing it leaves the stream at the first
  // token for the reader.
  TreeEntry Read(const std::string& tokens, int (*reader)(TreeEntry&, int), TreeEntry start) {
    ClearLog();
    // A function that returns a value cannot use the fatal ASSERT macros, so the failure is added
    // and the read goes on.
    if (Head("X .\\D " + tokens, &start) != 0) ADD_FAILURE() << "head of " << tokens;
    reader(start, slot_);
    return start;
  }
};

TEST_F(KeywordReaderTest, AttributeKeywords) {
  struct Case {
    const char* tokens;
    bool server;
    uint32_t start, attributes;
  };
  // Expected values follow from applying the tokens in order: FLAG1000 sets 0x1000, FLAG8 and
  // NOFLAG8 cancel out, HIDDEN and SYSTEM add 0x2 and 0x4, which makes 0x1006.
  const Case cases[] = {
      {"READONLY HIDDEN SYSTEM ARCHIVE", false, 0, 0x27},
      {"readonly readwrite hidden nohidden", false, 0x20, 0x20},
      {"NOARCHIVE SYSTEM", false, 0x20, 0x04},
      {"NOSYSTEM", false, 0x25, 0x21},
      {"", false, 0x20, 0x20},
      {"READONLY", true, 0, 0x60001},
      {"RO RW", true, 0x20, 0x20},
      {"LEVEL1 LEVEL2", true, 0, 0x300},  // the value field is ORed, not set
      {"LEVEL0 NORMAL", true, 0x20, 0x20},
      {"FLAG1000 FLAG8 NOFLAG8 HIDDEN SYSTEM", true, 0, 0x1006},
      {"FLAG2000 FLAG800 FLAG8000000 NOARCHIVE", true, 0x20, 0x8002800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens);
    TreeEntry start;
    start.info.attributes = c.start;
    // A value that neither attribute reader writes, so an untouched mask can be told from one that
    // was set.
    start.change_mask = 0x1000;
    const TreeEntry got =
        Read(c.tokens, c.server ? ReadServerAttributes : ReadDosAttributes, start);
    EXPECT_EQ(got.info.attributes, c.attributes);
    EXPECT_EQ(got.change_mask, c.server ? 0x2u : 0x1000u);  // only the server reader sets it
    EXPECT_FALSE(DefinitionFault()) << Log();
  }
}

TEST_F(KeywordReaderTest, UnknownKeywordsAndLettersAreFatal) {
  // In the first and fourth case a good token stands before the bad one, which shows that the
  // fault names the token at which the reader stopped.
  const struct {
    const char* tokens;
    int (*reader)(TreeEntry&, int);
    const char* bad;
  } cases[] = {
      {"HIDDEN BOGUS", ReadDosAttributes, "BOGUS"},
      {"FLAG1000", ReadDosAttributes, "FLAG1000"},  // a server keyword on a DOS entry
      {"LEVEL9", ReadServerAttributes, "LEVEL9"},
      {"+R +X", ReadRightsMask, "+X"},
      {"R", ReadRightsMask, "R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens);
    Read(c.tokens, c.reader, TreeEntry());
    EXPECT_TRUE(DefinitionFault());
    // Comparing the whole log also shows that the bad token is reported just once.
    EXPECT_EQ(Log(), Message(42, 2u, c.bad));
  }
}

TEST_F(KeywordReaderTest, DateAndTimeTokens) {
  // Date 0 can stand for none because a valid date never packs to it. Time 0 is midnight, so the
  // time column is wider and uses -1.
  const struct {
    const char* tokens;
    uint16_t date;  // 0: not dated
    int time;       // -1: not timed
    const char* bad;
  } cases[] = {
      {"DATE=1980-01-01 TIME=00:00:00", 0x0021, 0, nullptr},
      {"HIDDEN DATE=2107-12-31 TIME=23:59:58", (127 << 9) | (12 << 5) | 31, 0xBF7D, nullptr},
      {"DATE=2024-02-29", (44 << 9) | (2 << 5) | 29, -1, nullptr},  // a leap day
      {"DATE=2000-02-29", (20 << 9) | (2 << 5) | 29, -1, nullptr},
      {"DATE=1979-12-31", 0, -1, "DATE=1979-12-31"},
      {"DATE=2108-01-01", 0, -1, "DATE=2108-01-01"},
      {"DATE=2001-13-01", 0, -1, "DATE=2001-13-01"},
      {"DATE=2001-00-10", 0, -1, "DATE=2001-00-10"},
      {"DATE=2001-04-31", 0, -1, "DATE=2001-04-31"},
      {"DATE=2023-02-29", 0, -1, "DATE=2023-02-29"},  // not a leap year
      {"DATE=2100-02-29", 0, -1, "DATE=2100-02-29"},
      {"DATE=2001-1-01", 0, -1, "DATE=2001-1-01"},
      {"DATE=01-01-2001", 0, -1, "DATE=01-01-2001"},
      {"DATE=", 0, -1, "DATE="},
      {"TIME=12:00:01", 0, -1, "TIME=12:00:01"},  // DOS keeps even seconds only
      {"TIME=24:00:00", 0, -1, "TIME=24:00:00"},
      {"TIME=12:60:00", 0, -1, "TIME=12:60:00"},
      {"TIME=1:00:00", 0, -1, "TIME=1:00:00"},
      // The read stops at the bad token: what follows is not taken.
      {"DATE=2001-02-30 TIME=10:00:00", 0, -1, "DATE=2001-02-30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens);
    const TreeEntry got = Read(c.tokens, ReadDosAttributes, TreeEntry());
    EXPECT_EQ(got.dated, c.date != 0);
    EXPECT_EQ(got.dos_date, c.date);
    EXPECT_EQ(got.timed, c.time >= 0);
    // A refused token leaves dos_time alone, so there is a value to compare only when a time was
    // read.
    if (c.time >= 0) { EXPECT_EQ(got.dos_time, c.time); }
    if (c.bad == nullptr) {
      EXPECT_FALSE(DefinitionFault()) << Log();
    } else {
      EXPECT_TRUE(DefinitionFault());
      EXPECT_EQ(Log(), Message(446, 2u, c.bad));
    }
  }
}

TEST_F(KeywordReaderTest, RightsLetters) {
  // The seven letters of the first case add up to 0x00FB: the low byte without 0x0004, which has
  // no letter. They are written in lower case to show that case does not matter.
  const struct {
    const char* tokens;
    uint16_t start, mask;
  } cases[] = {
      {"+r +w +c +e +a +f +m", 0, 0x00FB},
      {"+S", 0, 0x0100},
      {"-S", 0x01FF, 0x00FF},  // clears like every other letter
      {"-R -W", 0x0003, 0},
      {"", 0x0010, 0x0010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens);
    TreeEntry start;
    start.info.inherited_rights_mask = c.start;
    const TreeEntry got = Read(c.tokens, ReadRightsMask, start);
    EXPECT_EQ(got.info.inherited_rights_mask, c.mask);
    // Holds for the empty list too, since the reader sets the mask before it looks for a token.
    EXPECT_EQ(got.change_mask, 0x1000u);
  }
}

TEST_F(KeywordReaderTest, SpaceLimits) {
  // A space of 16K is 16384, kept as a quarter, 4096. Fault 0 means that no message is expected.
  const struct {
    const char* tokens;
    uint32_t space;
    int16_t fault;
    const char* bad;
  } cases[] = {
      {"400", 100, 0, nullptr}, {"16K", 4096, 0, nullptr}, {"0", 0, 0, nullptr},
      {"402", 0, 131, "402"},   {"", 0, 132, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens);
    const TreeEntry got = Read(c.tokens, ReadSpaceLimit, TreeEntry());
    EXPECT_EQ(got.info.maximum_space, c.space);
    // The change mask is set even when the value is missing or refused.
    EXPECT_EQ(got.change_mask, 0x2000u);
    if (c.fault == 0) {
      EXPECT_FALSE(DefinitionFault());
    } else {
      // The message for a missing value has no token to show, so it is built without one.
      EXPECT_EQ(Log(), c.bad ? Message(c.fault, 2u, c.bad) : Message(c.fault, 2u));
    }
  }
}

TEST_F(KeywordReaderTest, CreationDateAndTimeReplaceTheirHalf) {
  TreeEntry start;
  // The halves differ, so the result shows which one was replaced and which one was kept.
  start.info.creation_date_time = 0x11112222;
  TreeEntry dated = Read("Jan 2 1990", ReadCreationDate, start);
  EXPECT_EQ(dated.info.creation_date_time, (((10u << 9) | (1u << 5) | 2u) << 16) | 0x2222u);
  EXPECT_EQ(dated.change_mask, 0x4u);
  TreeEntry timed = Read("23:59:59", ReadCreationTime, start);
  // The odd second is dropped: 59 is halved to 29, the low five bits of 0xBF7D.
  EXPECT_EQ(timed.info.creation_date_time, 0x1111BF7Du);
  EXPECT_EQ(timed.change_mask, 0x8u);
}

}  // namespace

}  // namespace testtree
