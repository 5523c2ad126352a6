/*
 * Checks OpenTestFiles and the handle table pair through three things they leave behind: the
 * handle list, the run log and the table fields of the program segment prefix. Tests that open
 * files go through Open, which empties the list, loads the given lines as section S and hands the
 * list to OpenTestFiles. Expected log text is built with Message from message numbers and
 * arguments, and is mostly compared whole, so an extra line fails too.
 */
#include "testtree/openfiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "testtree/tree_testing.h"

namespace testtree {

namespace {

using testsupport::WriteHostFile;
using treetest::TreeTest;

class OpenFilesTest : public TreeTest {
 protected:
  // A test stopped by a failed ASSERT may leave files open and the table widened. The files are
  // closed first, because handles past the 20th entry exist in the wide table only.
  void TearDown() override {
    CloseAll();
    RestoreHandleTable();
    TreeTest::TearDown();
  }

  // Opens the entries of section S for `pass` into the handle list.
  int Open(const std::string& section, uint16_t pass) {
    // OpenTestFiles expects a zero-filled list, and closing the former files lets a loop call this
    // again.
    CloseAll();
    if (OpenDefinition("[S]\n" + section) < 0) return -1;
    return OpenTestFiles(slot_, "S", handles_, pass);
  }
  // Counts up to the first 0, which ends the list; the bound covers a full list, which has no 0.
  int Held() const {
    int n = 0;
    while (n < kOpenHandleListSize && handles_[n] != 0) ++n;
    return n;
  }
  void CloseAll() {
    // Held() is evaluated on each pass, so the list may be zeroed only after the loop.
    for (int i = 0; i < Held(); ++i) dos::Close(handles_[i]);
    std::memset(handles_, 0, sizeof handles_);
  }
  // The handle table fields of the program segment prefix.
  static void PspFields(uint16_t* size, uint32_t* address) {
    // The segment goes into the high half of the far address, with offset 0. The count and table
    // address take bytes 0x32 to 0x37 of the prefix, so 0x38 bytes reach just past them.
    const uint8_t* psp = dos::FarPointer(uint32_t{dos::PspSegment()} << 16, 0x38);
    // ASSERT needs a void function, hence the out parameters. A failure leaves only this helper,
    // with the caller's values unchanged.
    ASSERT_NE(psp, nullptr);
    bytes::Reader r(psp + dos::kPspHandleCountOffset, 6);
    r.ReadU16LE(size);
    r.ReadU32LE(address);
  }

  uint16_t handles_[kOpenHandleListSize] = {};
};

TEST_F(OpenFilesTest, WidenAndRestoreTheHandleTable) {
  uint16_t size = 0;
  uint32_t address = 0;
  PspFields(&size, &address);
  ASSERT_EQ(size, 20);
  // A copy of the 20 entries, taken before widening, so the comparison does not depend on what
  // later happens to the old table.
  const std::vector<uint8_t> before(dos::FarPointer(address, size),
                                    dos::FarPointer(address, size) + size);

  WidenHandleTable();
  uint16_t wide_size = 0;
  uint32_t wide_address = 0;
  PspFields(&wide_size, &wide_address);
  EXPECT_EQ(wide_size, 91);
  EXPECT_NE(wide_address, address);
  const uint8_t* wide = dos::FarPointer(wide_address, 91);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(wide, wide + 20), before);
  // Entries 20 to 90, the 71 added ones, must be free.
  for (int i = 20; i < 91; ++i) EXPECT_EQ(wide[i], 0xFF) << i;

  RestoreHandleTable();
  uint16_t after_size = 0;
  uint32_t after_address = 0;
  PspFields(&after_size, &after_address);
  EXPECT_EQ(after_size, size);
  EXPECT_EQ(after_address, address);
}

// Pass 256 takes B.DAT and E.DAT, pass 512 takes R.DAT and E.DAT. N.DAT has no phase keyword and
// the FILE line is another kind of entry, so neither may appear in the list or the log.
TEST_F(OpenFilesTest, PhaseKeywordChoosesThePass) {
  for (const char* f : {"B.DAT", "R.DAT", "E.DAT", "N.DAT"}) WriteHostFile(Host(f), "x");
  const std::string section =
      "OPENFILE .\\B.DAT 1 Jan 1 2000 BACKUP READ DENYNONE\n"
      "OPENFILE .\\R.DAT 1 Jan 1 2000 RESTORE READ DENYNONE\n"
      "OPENFILE .\\E.DAT 1 Jan 1 2000 EITHER READ DENYNONE\n"
      "OPENFILE .\\N.DAT 1 Jan 1 2000\n"
      "FILE     .\\B.DAT 1\n";
  const struct {
    uint16_t pass;
    std::vector<std::string> held;
  } cases[] = {{256, {"\\KX\\B.DAT", "\\KX\\E.DAT"}}, {512, {"\\KX\\R.DAT", "\\KX\\E.DAT"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    ClearLog();
    ASSERT_EQ(Open(section, c.pass), 1);
    EXPECT_EQ(Held(), static_cast<int>(c.held.size()));
    std::string expected;
    for (const std::string& p : c.held) expected += Message(326, p, "READ", "DENYNONE");
    EXPECT_EQ(Log(), expected);
  }
}

TEST_F(OpenFilesTest, AccessAndSharingModes) {
  WriteHostFile(Host("A.DAT"), "x");
  struct Case {
    const char* tokens;
    const char* access;
    const char* sharing;
    std::string warning;
    bool writable;          // a write through the held handle works
    bool others_may_write;  // another open for writing is allowed
  };
  // The first token after the phase is the access mode, the second the sharing mode. FOO therefore
  // gives message 361 and BAR, after a valid WRITE, gives 362; each falls back to its own default
  // only.
  const Case cases[] = {
      {"", "READ", "DENYNONE", "", false, true},
      {"WRITE DENYWRITE", "WRITE", "DENYWRITE", "", true, false},
      {"readwrite denyall", "READWRITE", "DENYALL", "", true, false},
      {"READ DENYREAD", "READ", "DENYREAD", "", false, true},
      {"FOO", "READ", "DENYNONE", Message(361, 2u, "FOO"), false, true},
      {"WRITE BAR", "WRITE", "DENYNONE", Message(362, 2u, "BAR"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens);
    ClearLog();
    ASSERT_EQ(Open(std::string("OPENFILE .\\A.DAT 1 Jan 1 2000 BOTH ") + c.tokens + "\n", 256), 1);
    ASSERT_EQ(Held(), 1);
    EXPECT_EQ(Log(), c.warning + Message(326, "\\KX\\A.DAT", c.access, c.sharing));
    uint32_t put = 0;
    EXPECT_EQ(dos::Write(handles_[0], "y", 1, &put) == dos::kOk && put == 1, c.writable);
    int other = 0;
    // This open denies nothing itself, so the sharing mode of the held handle decides the result.
    // DENYREAD still lets it write.
    const uint16_t e = dos::Open("C:\\KX\\A.DAT", dos::kAccessWrite | dos::kShareDenyNone, &other);
    EXPECT_EQ(e == dos::kOk, c.others_may_write) << e;
    if (e == dos::kOk) dos::Close(other);
  }
}

TEST_F(OpenFilesTest, FilesThatCannotBeOpenedAreReportedAndSkipped) {
  WriteHostFile(Host("LOCKED.DAT"), "x");
  WriteHostFile(Host("FREE.DAT"), "x");
  int locker = 0;
  ASSERT_EQ(dos::Open("C:\\KX\\LOCKED.DAT", dos::kAccessRead | dos::kShareDenyAll, &locker),
            dos::kOk);
  // With the directory present, only the file itself is missing.
  ASSERT_EQ(dos::MakeDirectory("C:\\KX\\GONE"), dos::kOk);
  ClearLog();
  ASSERT_EQ(Open("OPENFILE .\\LOCKED.DAT 1 Jan 1 2000 BOTH\n"
                 "OPENFILE .\\GONE\\MISSING.DAT 1 Jan 1 2000 BOTH\n"
                 "OPENFILE .\\FREE.DAT 1 Jan 1 2000 BOTH\n",
                 256),
            0 + 1);
  dos::Close(locker);
  // Held stops at the first 0, so a count of 1 also shows that skipped files leave no gap before
  // FREE.DAT.
  EXPECT_EQ(Held(), 1);
  EXPECT_EQ(Log(), Message(322, "\\KX\\LOCKED.DAT") + Message(320, "\\KX\\GONE\\MISSING.DAT") +
                       Message(326, "\\KX\\FREE.DAT", "READ", "DENYNONE"));
}

TEST_F(OpenFilesTest, SurplusEntriesFindNoHandle) {
  std::string section;
  // More than the 91 table entries but fewer than the 100 list entries, so the table runs out
  // first.
  const int entries = 95;
  for (int i = 0; i < entries; ++i) {
    const std::string name = "F" + std::to_string(i) + ".DAT";
    WriteHostFile(Host(name), "x");
    section += "OPENFILE .\\" + name + " 1 Jan 1 2000 BOTH\n";
  }
  WidenHandleTable();
  ClearLog();
  ASSERT_EQ(Open(section, 512), 1);
  const int held = Held();
  // Handles already in use take some of the 91 entries, so the count is a range. Passing 80 also
  // shows that the limit of 20 is gone.
  EXPECT_GT(held, 80);
  EXPECT_LT(held, 91);
  const std::string last = "\\KX\\F" + std::to_string(entries - 1) + ".DAT";
  EXPECT_TRUE(LogHas(Message(321, last))) << Log();
  size_t refused = 0;
  for (size_t at = Log().find("too many"); at != std::string::npos;
       at = Log().find("too many", at + 1)) {
    ++refused;
  }
  // Each file is either held or refused: with 86 held, 9 refusals must be logged.
  EXPECT_EQ(static_cast<int>(refused), entries - held);
  CloseAll();
  RestoreHandleTable();
}

TEST_F(OpenFilesTest, UnusableHeadEndsTheStep) {
  WriteHostFile(Host("A.DAT"), "x");
  ClearLog();
  EXPECT_EQ(Open("OPENFILE .\\A.DAT 1 Jan 1 2000 BOTH\nCDATE .\\NONE Jan 1 2000\n"
                 "OPENFILE .\\A.DAT 1 Jan 1 2000 BOTH\n",
                 256),
            0);
  EXPECT_EQ(Held(), 1);  // opened before the bad entry, still in the list
  EXPECT_TRUE(LogHas(Message(325, 1, 3u))) << Log();
}

}  // namespace

}  // namespace testtree
