#include <unistd.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "gtest/gtest.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace {

// The DOS sharing table, rows the first open and columns the second, both in
// the order compatibility, deny all, deny write, deny read, deny none, each
// with read, write, read and write access. Y succeeds, N fails with 5, C with
// 32; 1 and 2 succeed on a read-only file and otherwise are N and C.
const char* const kMatrix[15] = {
    "YYY NNN 1NN NNN 1NN",  // Compat R
    "YYY NNN NNN NNN NNN",  // Compat W
    "YYY NNN NNN NNN NNN",  // Compat RW
    "CCC NNN NNN NNN NNN",  // DenyAll R
    "CCC NNN NNN NNN NNN",  // DenyAll W
    "CCC NNN NNN NNN NNN",  // DenyAll RW
    "2CC NNN YNN NNN YNN",  // DenyWrite R
    "CCC NNN NNN YNN YNN",  // DenyWrite W
    "CCC NNN NNN NNN YNN",  // DenyWrite RW
    "CCC NNN NYN NNN NYN",  // DenyRead R
    "CCC NNN NNN NYN NYN",  // DenyRead W
    "CCC NNN NNN NNN NYN",  // DenyRead RW
    "2CC NNN YYY NNN YYY",  // DenyNone R
    "CCC NNN NNN YYY YYY",  // DenyNone W
    "CCC NNN NNN NNN YYY",  // DenyNone RW
};

const char* const kNames[5] = {"Compat", "DenyAll", "DenyWrite", "DenyRead", "DenyNone"};
const char* const kAccess[3] = {"R", "W", "RW"};

uint8_t ModeOf(int index) { return static_cast<uint8_t>((index / 3) << 4 | (index % 3)); }
std::string NameOf(int index) { return std::string(kNames[index / 3]) + " " + kAccess[index % 3]; }

char Cell(int first, int second) {
  std::string row;
  for (char c : std::string(kMatrix[first])) {
    if (c != ' ') row += c;
  }
  return row[second];
}

// Every one of the 225 cells, on a plain file and on a read-only file. On a
// read-only file any open for writing fails with 5 before sharing is looked at.
TEST(SharingTest, EverySecondOpenFollowsTheTable) {
  testsupport::DosWorkstation ws;
  testsupport::WriteHostFile(ws.Host("PLAIN"), "p");
  testsupport::WriteHostFile(ws.Host("RDONLY"), "r");
  ASSERT_EQ(dos::SetAttributes("RDONLY", dos::kAttrReadOnly), 0);
  for (int first = 0; first < 15; ++first) {
    for (int second = 0; second < 15; ++second) {
      for (bool read_only : {false, true}) {
        const char* file = read_only ? "RDONLY" : "PLAIN";
        SCOPED_TRACE(NameOf(first) + " then " + NameOf(second) + (read_only ? " (read-only file)" : ""));
        bool first_writes = first % 3 != 0, second_writes = second % 3 != 0;
        int h1 = -1, h2 = -1;
        uint16_t e1 = dos::Open(file, ModeOf(first), &h1);
        if (read_only && first_writes) {
          EXPECT_EQ(e1, dos::kAccessDenied);
          continue;
        }
        ASSERT_EQ(e1, 0);
        uint16_t expected;
        switch (Cell(first, second)) {
          case 'Y': expected = 0; break;
          case 'N': expected = dos::kAccessDenied; break;
          case 'C': expected = dos::kSharingViolation; break;
          case '1': expected = read_only ? 0 : dos::kAccessDenied; break;
          default: expected = read_only ? 0 : dos::kSharingViolation; break;
        }
        if (read_only && second_writes && expected == 0) expected = dos::kAccessDenied;
        uint16_t e2 = dos::Open(file, ModeOf(second), &h2);
        EXPECT_EQ(e2, expected);
        if (e2 == 0) {
          EXPECT_EQ(dos::Close(h2), 0);
        }
        EXPECT_EQ(dos::Close(h1), 0);
      }
    }
  }
}

// Every open already held counts: a third open must agree with both.
TEST(SharingTest, AThirdOpenIsCheckedAgainstEveryHeldOpen) {
  testsupport::DosWorkstation ws;
  testsupport::WriteHostFile(ws.Host("F"), "x");
  int a, b, c;
  ASSERT_EQ(dos::Open("F", dos::kAccessRead | dos::kShareDenyNone, &a), 0);
  ASSERT_EQ(dos::Open("F", dos::kAccessRead | dos::kShareDenyWrite, &b), 0);
  // Deny none + write passes the first open, but the deny-write open refuses it.
  EXPECT_EQ(dos::Open("F", dos::kAccessWrite | dos::kShareDenyNone, &c), dos::kAccessDenied);
  ASSERT_EQ(dos::Close(b), 0);
  ASSERT_EQ(dos::Open("F", dos::kAccessWrite | dos::kShareDenyNone, &c), 0);
  dos::Close(c);
  dos::Close(a);
}

TEST(SharingTest, CreateAndDeleteRespectHeldOpens) {
  testsupport::DosWorkstation ws;
  testsupport::WriteHostFile(ws.Host("F"), "keep");
  int a, c;
  ASSERT_EQ(dos::Open("F", dos::kAccessRead | dos::kShareDenyWrite, &a), 0);
  EXPECT_EQ(dos::Create("f", 0, &c), dos::kSharingViolation);
  EXPECT_EQ(dos::Delete("F"), dos::kSharingViolation);
  EXPECT_EQ(testsupport::ReadHostFile(ws.Host("F")), "keep");
  ASSERT_EQ(dos::Close(a), 0);
  EXPECT_EQ(dos::Delete("F"), 0);
}

// A file is the same file whatever name reaches it: a link to it or another
// hard link of it meets the sharing of the open held by its own name, and
// the other way round.
TEST(SharingTest, EveryNameOfAHeldFileMeetsItsSharing) {
  testsupport::DosWorkstation ws;
  testsupport::WriteHostFile(ws.Host("T"), "keep");
  ASSERT_EQ(symlink("T", ws.Host("LINK").c_str()), 0);
  ASSERT_EQ(link(ws.Host("T").c_str(), ws.Host("HARD").c_str()), 0);
  struct Case {
    const char* held;
    const char* other;
    char op;  // 'o' open for writing, 'd' delete, 'r' rename
    uint16_t expected;
  } cases[] = {
      {"LINK", "T", 'o', dos::kSharingViolation},
      {"T", "LINK", 'o', dos::kSharingViolation},
      {"T", "HARD", 'o', dos::kSharingViolation},
      {"T", "HARD", 'd', dos::kSharingViolation},
      {"LINK", "T", 'r', dos::kSharingViolation},
      {"HARD", "T", 'd', dos::kSharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held, then " + c.op + " " + c.other);
    int held = -1, other = -1;
    ASSERT_EQ(dos::Open(c.held, dos::kAccessRead | dos::kShareDenyAll, &held), 0);
    uint16_t e = 0;
    if (c.op == 'o') {
      e = dos::Open(c.other, dos::kAccessWrite | dos::kShareCompat, &other);
      if (e == 0) dos::Close(other);
    } else if (c.op == 'd') {
      e = dos::Delete(c.other);
    } else {
      e = dos::Rename(c.other, "MOVED");
    }
    EXPECT_EQ(e, c.expected);
    ASSERT_EQ(dos::Close(held), 0);
  }
  EXPECT_EQ(testsupport::ReadHostFile(ws.Host("T")), "keep");
  EXPECT_EQ(testsupport::ReadHostFile(ws.Host("HARD")), "keep");
}

// An open that both the sharing of a held open and the file's read-only
// state refuse answers with the sharing error, as the check comes first.
TEST(SharingTest, TheSharingErrorComesBeforeTheReadOnlyRefusal) {
  testsupport::DosWorkstation ws;
  testsupport::WriteHostFile(ws.Host("RO"), "r");
  ASSERT_EQ(dos::SetAttributes("RO", dos::kAttrReadOnly), 0);
  int held = -1, other = -1;
  ASSERT_EQ(dos::Open("RO", dos::kAccessRead | dos::kShareDenyAll, &held), 0);
  EXPECT_EQ(dos::Open("RO", dos::kAccessWrite | dos::kShareCompat, &other),
            dos::kSharingViolation);
  ASSERT_EQ(dos::Close(held), 0);
  EXPECT_EQ(dos::Open("RO", dos::kAccessWrite | dos::kShareCompat, &other), dos::kAccessDenied);
}

}  // namespace
