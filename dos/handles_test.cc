/*
 * Exercises the DOS file handle services from open to close, checking both what the calls return
 * and what ends up in the host's files. Each test builds a DosWorkstation before its first dos::
 * call, then seeds or inspects files through its Host() paths, so data written on one side can be
 * compared on the other. The first group covers positions, access modes, errors and agreement
 * between handles that share a file. The second reads and replaces the handle table fields in the
 * PSP, which decide how many handles a program can hold.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "gtest/gtest.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::DosWorkstation;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// Folds two kinds of failure into one number: a DOS error is returned as it is, and a write that
// succeeds but stores fewer bytes than asked gives 999. Comparing the result with 0 therefore
// checks both.
uint16_t WriteAll(int h, const std::string& s) {
  uint32_t put = 0;
  uint16_t err = dos::Write(h, s.data(), static_cast<uint32_t>(s.size()), &put);
  return err ? err : put == s.size() ? 0 : 999;
}

// n is an upper limit, since the string is cut to the count actually read. End of file gives an
// empty string, while a failed call gives "<error>", so a test can tell the two apart.
std::string ReadAll(int h, uint32_t n) {
  std::string out(n, '\0');
  uint32_t got = 0;
  if (dos::Read(h, out.data(), n, &got) != 0) return "<error>";
  out.resize(got);
  return out;
}

TEST(HandlesTest, CreateWriteSeekReadRoundTrip) {
  DosWorkstation ws;
  int h;
  ASSERT_EQ(dos::Create("DATA.BIN", 0, &h), 0);
  EXPECT_GE(h, 5);  // 0-4 are the standard devices
  ASSERT_EQ(WriteAll(h, "hello world"), 0);
  uint32_t pos;
  ASSERT_EQ(dos::Seek(h, 6, dos::kSeekSet, &pos), 0);
  EXPECT_EQ(ReadAll(h, 100), "world");
  // The file has 11 bytes, so 5 back from the end is position 6.
  ASSERT_EQ(dos::Seek(h, -5, dos::kSeekEnd, &pos), 0);
  EXPECT_EQ(pos, 6u);
  // Six bytes over the last five: the write replaces "world" and grows the file from 11 to 12
  // bytes.
  ASSERT_EQ(WriteAll(h, "WORLD!"), 0);
  ASSERT_EQ(dos::Close(h), 0);
  EXPECT_EQ(ReadHostFile(ws.Host("DATA.BIN")), "hello WORLD!");
  EXPECT_EQ(dos::Close(h), dos::kInvalidHandle);
}

TEST(HandlesTest, ZeroLengthWriteTruncatesOrExtends) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("f"), "0123456789");
  int h;
  ASSERT_EQ(dos::Open("F", dos::kAccessReadWrite, &h), 0);
  uint32_t pos, put;
  ASSERT_EQ(dos::Seek(h, 4, dos::kSeekSet, &pos), 0);
  // Writing zero bytes sets the file's size to the current position, here cutting 10 bytes down to
  // 4.
  ASSERT_EQ(dos::Write(h, "", 0, &put), 0);
  ASSERT_EQ(dos::Seek(h, 0, dos::kSeekEnd, &pos), 0);
  EXPECT_EQ(pos, 4u);
  // Position 8 lies past the new end at 4. The seek alone succeeds, and the empty write after it
  // extends the file with zeros.
  ASSERT_EQ(dos::Seek(h, 8, dos::kSeekSet, &pos), 0);
  ASSERT_EQ(dos::Write(h, "", 0, &put), 0);
  ASSERT_EQ(dos::Close(h), 0);
  // The explicit length keeps the embedded zeros; without it the string would stop after "0123".
  EXPECT_EQ(ReadHostFile(ws.Host("f")), std::string("0123\0\0\0\0", 8));
}

TEST(HandlesTest, SeekPastEndThenWriteLeavesAGap) {
  DosWorkstation ws;
  int h;
  ASSERT_EQ(dos::Create("SPARSE", 0, &h), 0);
  ASSERT_EQ(WriteAll(h, "ab"), 0);
  uint32_t pos;
  ASSERT_EQ(dos::Seek(h, 100000, dos::kSeekSet, &pos), 0);
  ASSERT_EQ(WriteAll(h, " "), 0);
  ASSERT_EQ(dos::Close(h), 0);
  std::string got = ReadHostFile(ws.Host("SPARSE"));
  // One byte written at position 100000 makes 100001 bytes, and positions 2 to 99999 must read as
  // zeros.
  ASSERT_EQ(got.size(), 100001u);
  EXPECT_EQ(got.substr(0, 2), "ab");
  EXPECT_EQ(got[100000], ' ');
  EXPECT_EQ(got[50000], '\0');
}

TEST(HandlesTest, AccessModesAreEnforcedPerHandle) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("F"), "abc");
  int r, w;
  // Both opens deny nothing to others, so the read-only and the write-only handle can exist
  // together on one file.
  ASSERT_EQ(dos::Open("F", dos::kAccessRead | dos::kShareDenyNone, &r), 0);
  ASSERT_EQ(dos::Open("F", dos::kAccessWrite | dos::kShareDenyNone, &w), 0);
  char c;
  uint32_t n;
  EXPECT_EQ(dos::Write(r, "x", 1, &n), dos::kAccessDenied);
  EXPECT_EQ(dos::Read(w, &c, 1, &n), dos::kAccessDenied);
  EXPECT_EQ(dos::Open("F", 0x03, &r), dos::kInvalidAccessCode);
  EXPECT_EQ(dos::Open("F", 0x50, &r), dos::kInvalidAccessCode);
}

TEST(HandlesTest, OpenErrors) {
  DosWorkstation ws;
  // Seeding D/F also provides D as a directory, which the cases below use as an open and create
  // target.
  WriteHostFile(ws.Host("D/F"), "");
  int h;
  EXPECT_EQ(dos::Open("NOFILE", 0, &h), dos::kFileNotFound);
  // A missing directory on the way is reported differently from a missing file at the end of a
  // valid path.
  EXPECT_EQ(dos::Open("NODIR\\F", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::Open("D", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Open("Q:\\F", 0, &h), dos::kInvalidDrive);
  EXPECT_EQ(dos::CreateNew("D\\F", 0, &h), dos::kFileExists);
  EXPECT_EQ(dos::Create("D", 0, &h), dos::kAccessDenied);
}

// Writes through one handle are seen at once by reads through another, even
// though both buffer.
TEST(HandlesTest, TwoHandlesOnOneFileStayCoherent) {
  DosWorkstation ws;
  int w, r;
  ASSERT_EQ(dos::Create("F", 0, &w), 0);
  ASSERT_EQ(dos::Open("F", dos::kAccessRead, &r), 0);
  ASSERT_EQ(WriteAll(w, "first"), 0);
  EXPECT_EQ(ReadAll(r, 3), "fir");
  uint32_t pos;
  ASSERT_EQ(dos::Seek(w, 0, dos::kSeekSet, &pos), 0);
  ASSERT_EQ(WriteAll(w, "FIRST"), 0);
  // The reader stands at 3 after "fir". A buffer still holding the old bytes would give "st" here.
  EXPECT_EQ(ReadAll(r, 10), "ST");
  ASSERT_EQ(dos::Close(w), 0);
  ASSERT_EQ(dos::Close(r), 0);
}

TEST(HandlesTest, ATruncatingCreateIsSeenByAnOpenReader) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("F"), "old contents");
  int r, c;
  ASSERT_EQ(dos::Open("F", dos::kAccessRead, &r), 0);
  EXPECT_EQ(ReadAll(r, 3), "old");
  ASSERT_EQ(dos::Create("F", 0, &c), 0);
  // The reader's position, 3, is now beyond the end of an empty file. That counts as end of file,
  // not an error, and the old " contents" must not come out of a buffer.
  EXPECT_EQ(ReadAll(r, 10), "");
  ASSERT_EQ(dos::Close(c), 0);
  ASSERT_EQ(dos::Close(r), 0);
}

TEST(HandlesTest, BufferedWritesAreVisibleToPathServices) {
  DosWorkstation ws;
  int h;
  ASSERT_EQ(dos::Create("F", 0, &h), 0);
  ASSERT_EQ(WriteAll(h, std::string(1000, 'x')), 0);
  dos::FindData fd;
  // The lookup goes by name while the handle is still open, so the size must include bytes the
  // handle has not yet flushed.
  ASSERT_EQ(dos::FindFirst("F", 0, &fd), 0);
  EXPECT_EQ(fd.size, 1000u);
  ASSERT_EQ(dos::Close(h), 0);
}

TEST(HandlesTest, DuplicateSharesThePosition) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("F"), "abcdef");
  int h, d;
  ASSERT_EQ(dos::Open("F", 0, &h), 0);
  ASSERT_EQ(dos::Duplicate(h, &d), 0);
  EXPECT_EQ(ReadAll(h, 2), "ab");
  EXPECT_EQ(ReadAll(d, 2), "cd");
  ASSERT_EQ(dos::Close(h), 0);
  // Closing the first handle leaves the file open for its duplicate, at position 4 where the two
  // reads left it.
  EXPECT_EQ(ReadAll(d, 2), "ef");
  ASSERT_EQ(dos::Close(d), 0);
}

// A date and time set by a handle is the file's after the close, whatever
// was written after it: by the handle itself (buffered until the close), by
// another handle of the file, or nothing at all.
TEST(HandlesTest, SetFileDateTimeSurvivesLaterWrites) {
  const struct {
    const char* name;
    bool own_write;
    bool other_write;
  } kCases[] = {
      {"the handle writes later", true, false},
      {"another handle writes later", false, true},
      {"nothing is written later", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DosWorkstation ws;
    int h;
    ASSERT_EQ(dos::Create("F", 0, &h), 0);
    ASSERT_EQ(dos::Close(h), 0);
    ASSERT_EQ(dos::Open("F", dos::kAccessReadWrite | dos::kShareDenyNone, &h), 0);
    ASSERT_EQ(WriteAll(h, "first"), 0);
    // DOS packs a date as years since 1980, month and day: 15 June 1995 is 15, 6 and 15. The time
    // below is 13:45:20, because seconds are stored in units of two.
    const uint16_t date = ((1995 - 1980) << 9) | (6 << 5) | 15;
    const uint16_t time = (13 << 11) | (45 << 5) | 10;
    ASSERT_EQ(dos::SetFileDateTime(h, date, time), 0);
    if (c.own_write) {
      ASSERT_EQ(WriteAll(h, "later"), 0);
    }
    if (c.other_write) {
      int other;
      ASSERT_EQ(dos::Open("F", dos::kAccessReadWrite | dos::kShareDenyNone, &other), 0);
      ASSERT_EQ(WriteAll(other, "other"), 0);
      ASSERT_EQ(dos::Close(other), 0);
      // The host's clock has moved on from the date set, so a write now
      // gives the file another one unless the close sets it again.
      struct stat st {};
      // Asking the host directly proves that the other handle's write really changed the file's
      // time; otherwise this case could pass without testing the close.
      ASSERT_EQ(stat(ws.Host("F").c_str(), &st), 0);
      ASSERT_GT(st.st_mtime, 820454400);  // after 1996
    }
    ASSERT_EQ(dos::Close(h), 0);
    dos::FindData fd;
    ASSERT_EQ(dos::FindFirst("F", 0, &fd), 0);
    EXPECT_EQ(fd.date, date);
    EXPECT_EQ(fd.time, time);
  }
}

// --- The job file table ---------------------------------------------------

// Handles that stream grow their buffer part-way through a file. Many files
// written and read side by side in small pieces, with a seek back and an
// overwrite after the growth, still hold exactly the bytes written.
TEST(HandlesTest, StreamingHandlesKeepEveryByteAcrossBufferGrowth) {
  DosWorkstation ws;
  constexpr int kFiles = 15;  // every free entry of the job file table
  // The extra 100 bytes make the size a multiple of neither piece size, so each file ends with a
  // short piece: 100 bytes for 512 and 828 for 1000.
  constexpr uint32_t kSize = 3 * 1024 * 1024 + 100;
  // At the same position any two of the files hold different bytes, so data that strays into
  // another file's buffer shows up.
  auto byte_at = [](int file, uint32_t pos) {
    return static_cast<char>((pos * 7 + file * 13) >> 3);
  };
  std::vector<std::string> want(kFiles, std::string(kSize, '\0'));
  for (int i = 0; i < kFiles; ++i) {
    for (uint32_t p = 0; p < kSize; ++p) want[i][p] = byte_at(i, p);
  }
  for (uint32_t piece : {512u, 1000u}) {
    SCOPED_TRACE(piece);
    std::vector<int> h(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_EQ(dos::Create(("F" + std::to_string(i)).c_str(), 0, &h[i]), 0);
    }
    for (uint32_t at = 0; at < kSize; at += piece) {
      for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(WriteAll(h[i], want[i].substr(at, piece)), 0);
      }
    }
    // Back into the first MiB, over it, and on to the end again.
    uint32_t pos;
    ASSERT_EQ(dos::Seek(h[3], 4000, dos::kSeekSet, &pos), 0);
    ASSERT_EQ(WriteAll(h[3], std::string(300, 'Z')), 0);
    want[3].replace(4000, 300, std::string(300, 'Z'));
    ASSERT_EQ(dos::Seek(h[3], 0, dos::kSeekEnd, &pos), 0);
    ASSERT_EQ(WriteAll(h[3], "tail"), 0);
    // The tail is kept out of want[3], which stays kSize long.
    std::string expect3 = want[3] + "tail";
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(dos::Close(h[i]), 0);

    for (int i = 0; i < kFiles; ++i) {
      ASSERT_EQ(dos::Open(("F" + std::to_string(i)).c_str(), dos::kAccessReadWrite, &h[i]), 0);
    }
    std::vector<std::string> got(kFiles);
    // Stops after a full round in which no file returned anything, so each has been read to its
    // end.
    for (bool more = true; more;) {
      more = false;
      for (int i = 0; i < kFiles; ++i) {
        std::string s = ReadAll(h[i], piece);
        got[i] += s;
        more = more || !s.empty();
      }
    }
    for (int i = 0; i < kFiles; ++i) {
      // Comparing inside EXPECT_TRUE makes a failure print the file number rather than two strings
      // of 3 MiB.
      EXPECT_TRUE(got[i] == (i == 3 ? expect3 : want[i])) << "file " << i;
    }
    // A write after streaming reads lands where the position is.
    ASSERT_EQ(dos::Seek(h[0], 2 * 1024 * 1024, dos::kSeekSet, &pos), 0);
    ASSERT_EQ(ReadAll(h[0], 10), want[0].substr(2 * 1024 * 1024, 10));
    ASSERT_EQ(WriteAll(h[0], "mark"), 0);
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(dos::Close(h[i]), 0);
    std::string host0 = ReadHostFile(ws.Host("F0"));
    // The 10 bytes read moved the position, so the write belongs right after them, however far
    // ahead the buffer was filled.
    EXPECT_EQ(host0.substr(2 * 1024 * 1024 + 10, 4), "mark");
    EXPECT_EQ(host0.size(), kSize);
    // Undoes the 'Z' patch; otherwise the next round would write those bytes from the start and
    // its overwrite would change nothing.
    want[3] = std::string(kSize, '\0');
    for (uint32_t p = 0; p < kSize; ++p) want[3][p] = byte_at(3, p);
  }
}

// The entry count and the far pointer to the table, with the segment in the upper 16 bits. They
// belong together: the count must not exceed the entries the table really has.
struct PspFields {
  uint16_t size;
  uint32_t table;
};

// The two fields lie next to each other in the PSP, 2 bytes of count and 4 of pointer, hence the
// 6-byte reader.
PspFields ReadPsp() {
  PspFields f{};
  uint8_t* psp = dos::FarPointer(uint32_t{dos::PspSegment()} << 16, 0x38);
  bytes::Reader r(psp + dos::kPspHandleCountOffset, 6);
  r.ReadU16LE(&f.size);
  r.ReadU32LE(&f.table);
  return f;
}

// Takes effect for the next handle call, so the new table must be completely filled in beforehand.
void WritePsp(PspFields f) {
  uint8_t* psp = dos::FarPointer(uint32_t{dos::PspSegment()} << 16, 0x38);
  bytes::Writer w(psp + dos::kPspHandleCountOffset, 6);
  w.WriteU16LE(f.size);
  w.WriteU32LE(f.table);
}

TEST(JobFileTableTest, StartsWithTwentyEntriesAndTheStandardDevices) {
  DosWorkstation ws;
  PspFields f = ReadPsp();
  EXPECT_EQ(f.size, 20);
  uint8_t* table = dos::FarPointer(f.table, f.size);
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 20; ++i) {
    if (i < 5) {
      EXPECT_NE(table[i], 0xFF) << i;
    } else {
      // 0xFF marks a free entry.
      EXPECT_EQ(table[i], 0xFF) << i;
    }
  }
}

TEST(JobFileTableTest, FifteenFilesFillTheTableThenErrorFour) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("F"), "x");
  std::vector<int> handles;
  int h;
  for (int i = 0; i < 15; ++i) {
    // Each open takes an entry of its own, even for the same file: 20 entries less 5 devices
    // leaves 15.
    ASSERT_EQ(dos::Open("F", dos::kShareDenyNone, &h), 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(dos::Open("F", dos::kShareDenyNone, &h), dos::kTooManyOpenFiles);
  EXPECT_EQ(dos::Create("G", 0, &h), dos::kTooManyOpenFiles);
  ASSERT_EQ(dos::Close(handles[3]), 0);
  ASSERT_EQ(dos::Open("F", dos::kShareDenyNone, &h), 0);
  EXPECT_EQ(h, handles[3]);  // the lowest free entry
  for (int x : handles) dos::Close(x);
}

// A caller may install its own table through the PSP fields; every handle
// service honours it, and putting the old fields back restores the old table.
TEST(JobFileTableTest, AWidenedTableIsUsedAndTheOldOneRestored) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("F"), "data");
  int before;
  ASSERT_EQ(dos::Open("F", dos::kShareDenyNone, &before), 0);
  PspFields old = ReadPsp();
  uint32_t wide = dos::AllocateFar(91);
  ASSERT_NE(wide, 0u);
  uint8_t* table = dos::FarPointer(wide, 91);
  std::memcpy(table, dos::FarPointer(old.table, old.size), old.size);
  // The added entries must be marked free before the table is installed, or opens would find them
  // taken.
  std::memset(table + old.size, 0xFF, 91 - old.size);
  WritePsp({91, wide});

  EXPECT_EQ(ReadAll(before, 2), "da");  // copied entries keep working
  std::vector<int> handles;
  int h;
  while (dos::Open("F", dos::kShareDenyNone, &h) == 0) handles.push_back(h);
  // Five devices and the handle opened earlier hold 6 entries, leaving 85, the last of which is
  // number 90.
  EXPECT_EQ(handles.size(), 91u - 6u);
  EXPECT_EQ(handles.back(), 90);
  EXPECT_EQ(dos::Open("F", dos::kShareDenyNone, &h), dos::kTooManyOpenFiles);
  // These must be closed while the wide table is in place, since the old one has no entries for
  // handles from 20 up.
  for (int x : handles) ASSERT_EQ(dos::Close(x), 0);

  WritePsp(old);
  PspFields now = ReadPsp();
  EXPECT_EQ(now.size, old.size);
  EXPECT_EQ(now.table, old.table);
  // The position survived both table switches: "da" was read through the wide table, and the rest
  // comes through the old one.
  EXPECT_EQ(ReadAll(before, 2), "ta");
  EXPECT_EQ(dos::Close(before), 0);
  // Freed only now that the PSP no longer points to it.
  dos::FreeFar(wide);
}

TEST(JobFileTableTest, HandlesOutsideTheTableAreInvalid) {
  DosWorkstation ws;
  uint32_t n;
  char c;
  // Three ways to miss: 20 is one past the last entry, -1 is below the first, and 7 is inside the
  // table but free.
  EXPECT_EQ(dos::Read(20, &c, 1, &n), dos::kInvalidHandle);
  EXPECT_EQ(dos::Read(-1, &c, 1, &n), dos::kInvalidHandle);
  EXPECT_EQ(dos::Read(7, &c, 1, &n), dos::kInvalidHandle);
  // Segment A000h starts at 640 KiB, where conventional memory ends, so no pointer is given for
  // it.
  EXPECT_EQ(dos::FarPointer(0xA000u << 16, 1), nullptr);
}

}  // namespace
