// The file-server operations on a real volume directory through a real
// loopback connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "server/entry_record.h"
#include "server/session_testing.h"
#include "tests/support/hostile_names.h"
#include "tests/support/tempdir.h"

namespace server {
namespace {

using FileServerOpsTest = SessionTest;

// The record stored on the host for `path`, decoded.
bool HostRecord(const std::string& path, EntryRecord* r) {
  // A record longer than these 64 bytes makes lgetxattr fail with ERANGE, so it reads as no record
  // at all. A file without the attribute gives -1 as well, and both end in false. The l-variant
  // reads a link itself, not its target.
  char buf[64];
  ssize_t n = lgetxattr(path.c_str(), kEntryXattr, buf, sizeof buf);
  // The test for n > 0 has to come first: it keeps a -1 from being cast to a huge size_t length.
  return n > 0 && DecodeEntryRecord(std::string_view(buf, static_cast<size_t>(n)), r);
}

// Builds one directory with three files and a subdirectory, hides one file through the protocol,
// then runs a table of scans that differ in search kind and pattern. The volume is asked for as
// "sys:\\dir" although the host has "DIR", so the lookup has to ignore case.
TEST_F(FileServerOpsTest, ScanFindsEntriesByPatternKindAndHiddenAttributes) {
  testsupport::WriteHostFile(Host("DIR/A.TXT"), "a");
  testsupport::WriteHostFile(Host("DIR/b.dat"), "bb");
  testsupport::WriteHostFile(Host("DIR/NOEXT"), "");
  std::filesystem::create_directory(Host("DIR/Sub"));
  uint16_t h;
  ASSERT_EQ(Alloc("sys:\\dir", &h), 0);
  // Hide b.dat through the operations.
  uint32_t seq = 0xFFFFFFFF;
  fsproto::EntryInfo e;
  // The scan leaves in seq the position of the entry it found, and SetEntryInfo below uses that
  // value to name the entry to change. The pattern is upper case, while the name comes back as the
  // host spells it.
  ASSERT_EQ(ScanEntry(h, fsproto::kSearchFile, &seq, "B.DAT", &e), 0);
  EXPECT_EQ(std::string(e.name), "b.dat");
  EXPECT_EQ(e.data_size, 2u);
  e.attributes = fsproto::kEntryArchive | fsproto::kEntryHidden;
  ASSERT_EQ(SetEntryInfo(h, 0x06, seq, fsproto::kChangeAttributes, e), 0);

  // One scan and the exact list it must give. The vectors are compared element by element, so the
  // order counts too: upper case names stand before "b.dat".
  struct Case {
    uint16_t search;
    const char* pattern;
    std::vector<std::string> names;
  };
  // The plain-files search leaves out the hidden b.dat, and the other two file searches report it.
  // "*.*" also matches NOEXT, which has no dot, but "?.*" does not, because its base name is
  // longer than one character. A pattern that matches nothing gives an empty list, not an error.
  const Case cases[] = {
      {fsproto::kSearchPlainFiles, "*", {"A.TXT", "NOEXT"}},
      {fsproto::kSearchFilesHiddenSystem, "*", {"A.TXT", "NOEXT", "b.dat"}},
      {fsproto::kSearchFile, "*.*", {"A.TXT", "NOEXT", "b.dat"}},
      {fsproto::kSearchFile, "?.*", {"A.TXT", "b.dat"}},
      {fsproto::kSearchFile, "*.TXT", {"A.TXT"}},
      {fsproto::kSearchFile, "a.txt", {"A.TXT"}},
      {fsproto::kSearchDirectory, "*", {"Sub"}},
      {fsproto::kSearchAnySubdirectory, "S*", {"Sub"}},
      {fsproto::kSearchDirectory, "X*", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanAll(h, c.search, c.pattern), c.names) << c.pattern << " " << c.search;
  }
}

// Host names are the UTF-8 of DOS names: scans report them in code page 437,
// leave out every host name that is no DOS name, and tell those apart.
TEST_F(FileServerOpsTest, ScansReportDosNamesOnlyAndTellTheOthersApart) {
  testsupport::PlantHostileNames(Host("DIR"));
  testsupport::WriteHostFile(Host("DIR/GOOD"), "");
  // The bytes C3 A4 are the UTF-8 of U+00E4, which is the single byte 84 in code page 437. That is
  // why the scan below expects "\x84.TXT".
  testsupport::WriteHostFile(Host("DIR/\xC3\xA4.TXT"), "a");  // a-umlaut
  uint16_t h;
  ASSERT_EQ(Alloc("SYS:\\DIR", &h), 0);
  EXPECT_EQ(ScanAll(h, fsproto::kSearchFile, "*"), (std::vector<std::string>{"GOOD", "\x84.TXT"}));
  EXPECT_EQ(ScanAll(h, fsproto::kSearchAnySubdirectory, "*"), std::vector<std::string>{});
  fsproto::WireDirEntry e;
  // 8E is the capital form of 84 in code page 437, so this lookup succeeds only if case is folded
  // beyond ASCII. The reply carries the stored lower case name, not the one asked for.
  ASSERT_EQ(GetEntry("SYS:\\DIR\\\x8E.TXT", &e), 0);  // upper case A-umlaut
  EXPECT_EQ(e.name, "\x84.TXT");
  // Only failure is required here, not a particular code: a path may neither pass through nor end
  // in a name that DOS does not allow.
  EXPECT_NE(GetEntry("SYS:\\DIR\\WHAT?\\IN.DAT", &e), 0);
  EXPECT_NE(GetEntry("SYS:\\DIR\\A:B", &e), 0);

  fsproto::Writer w;
  w.U16(h);
  w.Str("");
  std::string reply;
  ASSERT_EQ(client_.Call(fsproto::kScanUnnamed, w, &reply), 0);
  fsproto::Reader r(reply);
  // The reply starts with a 16-bit count followed by that many strings. The count sizes the vector
  // and the loop fills it; Done() then checks that nothing is left over.
  std::vector<std::string> unnamed(r.U16());
  for (std::string& n : unnamed) n = r.Str();
  EXPECT_TRUE(r.Done());
  std::vector<std::string> expected;
  for (const auto& hostile : testsupport::HostileNames()) expected.push_back(hostile.escaped);
  // Both lists are sorted because the order in which the server reports these names is not part of
  // what is tested.
  std::sort(unnamed.begin(), unnamed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(unnamed, expected);
}

// A sequence marks a place in the directory, not an index into a fixed list, so a scan survives a
// file that vanishes halfway.
TEST_F(FileServerOpsTest, SequencesContinueAfterTheLastEntryFound) {
  for (const char* n : {"F1", "F2", "F3"}) testsupport::WriteHostFile(Host(n), "");
  uint16_t h;
  ASSERT_EQ(Alloc("SYS:", &h), 0);
  // 0xFFFFFFFF starts a scan from the beginning; each successful call replaces it with the place
  // to go on from.
  uint32_t seq = 0xFFFFFFFF;
  fsproto::EntryInfo e;
  ASSERT_EQ(ScanEntry(h, fsproto::kSearchFile, &seq, "*", &e), 0);
  EXPECT_EQ(std::string(e.name), "F1");
  // F2 goes away between calls: the scan goes on with F3.
  unlink(Host("F2").c_str());
  ASSERT_EQ(ScanEntry(h, fsproto::kSearchFile, &seq, "*", &e), 0);
  EXPECT_EQ(std::string(e.name), "F3");
  // After F3 nothing is left, and the end of a scan is reported as an error code, not as an empty
  // entry.
  EXPECT_EQ(ScanEntry(h, fsproto::kSearchFile, &seq, "*", &e), fsproto::kFsNoMoreEntries);
}

// Sends the same filled-in EntryInfo five times with a different mask bit each time. After each
// step every field is read back, so a step that touched an unselected field would show.
TEST_F(FileServerOpsTest, SetEntryInfoChangesOnlyWhatTheMaskSelects) {
  std::filesystem::create_directory(Host("D"));
  uint16_t h;
  ASSERT_EQ(Alloc("SYS:", &h), 0);
  uint32_t seq = 0xFFFFFFFF;
  fsproto::EntryInfo before;
  ASSERT_EQ(ScanEntry(h, fsproto::kSearchDirectory, &seq, "D", &before), 0);
  EXPECT_EQ(before.attributes, fsproto::kEntryDirectory);
  EXPECT_EQ(before.inherited_rights_mask, kDefaultRightsMask);

  fsproto::EntryInfo want = before;
  want.attributes = 0x00000002;  // hidden; the directory bit stays anyway
  want.creation_date_time = 0x2A3C5A1F;
  want.inherited_rights_mask = 0x001F;
  want.maximum_space = 4096;
  want.owner_id = 0x77;  // never changed

  // The state expected after a step, not just the field it changes: the values add up from one row
  // to the next.
  struct Step {
    uint32_t mask;
    uint32_t attributes, creation;
    uint16_t rights;
    uint32_t space;
  };
  const uint32_t c0 = before.creation_date_time;
  // The creation word holds the date in its upper 16 bits and the time in its lower 16. The date
  // step gives 0x2A3C above the old low half of c0, and the time step then completes 0x2A3C5A1F.
  // In the last row the requested 0x02 joins the directory bit 0x10, which makes 0x12.
  const Step steps[] = {
      {fsproto::kChangeMaximumSpace, 0x10, c0, kDefaultRightsMask, 4096},
      {fsproto::kChangeCreationDate, 0x10, (0x2A3Cu << 16) | (c0 & 0xFFFF), kDefaultRightsMask,
       4096},
      {fsproto::kChangeCreationTime, 0x10, 0x2A3C5A1F, kDefaultRightsMask, 4096},
      {fsproto::kChangeInheritedRights, 0x10, 0x2A3C5A1F, 0x001F, 4096},
      {fsproto::kChangeAttributes, 0x12, 0x2A3C5A1F, 0x001F, 4096},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(SetEntryInfo(h, 0x16, seq, s.mask, want), 0);
    // Reads the entry back with a fresh scan, so the values come from the server and not from the
    // struct that was sent.
    uint32_t again = 0xFFFFFFFF;
    fsproto::EntryInfo now;
    ASSERT_EQ(ScanEntry(h, fsproto::kSearchDirectory, &again, "D", &now), 0);
    EXPECT_EQ(now.attributes, s.attributes) << s.mask;
    EXPECT_EQ(now.creation_date_time, s.creation) << s.mask;
    EXPECT_EQ(now.inherited_rights_mask, s.rights) << s.mask;
    EXPECT_EQ(now.maximum_space, s.space) << s.mask;
    EXPECT_EQ(now.owner_id, before.owner_id);
    seq = again;
  }
  // All of it is in the record on the host, and a DOS view agrees.
  EntryRecord r;
  // Reads the attribute straight from the host, past the server, to show that the changes were
  // stored and not just held in memory.
  ASSERT_TRUE(HostRecord(Host("D"), &r));
  EXPECT_EQ(r.maximum_space, 4096u);
  EXPECT_EQ(r.rights_mask, 0x001F);
  fsproto::WireDirEntry d;
  ASSERT_EQ(GetEntry("SYS:\\D", &d), 0);
  EXPECT_EQ(d.attributes, 0x12);
}

TEST_F(FileServerOpsTest, FileAttributeWordKeepsItsHighBitsAndReadOnlyRefusesWrites) {
  testsupport::WriteHostFile(Host("F.TXT"), "x");
  uint16_t h;
  ASSERT_EQ(Alloc("SYS:", &h), 0);
  uint32_t seq = 0xFFFFFFFF;
  fsproto::EntryInfo e;
  ASSERT_EQ(ScanEntry(h, fsproto::kSearchFile, &seq, "F.TXT", &e), 0);
  e.attributes = 0x40A21021;  // read-only, archive and server bits
  e.maximum_space = 99;       // not for a file
  // Both bits are in the mask and the call still succeeds: for a file the space limit is ignored,
  // not refused, and the scan below reads it as 0.
  ASSERT_EQ(
      SetEntryInfo(h, 0x06, seq, fsproto::kChangeAttributes | fsproto::kChangeMaximumSpace, e), 0);
  uint32_t again = 0xFFFFFFFF;
  ASSERT_EQ(ScanEntry(h, fsproto::kSearchFile, &again, "F.TXT", &e), 0);
  EXPECT_EQ(e.attributes, 0x40A21021u);
  EXPECT_EQ(e.maximum_space, 0u);
  uint32_t id;
  // The same file is refused for mode 0x02 and opens for mode 0x00, so the read-only bit set above
  // blocks writing but not reading.
  EXPECT_EQ(Open("SYS:F.TXT", 0x02, 0, &id), 5);
  EXPECT_EQ(Open("SYS:F.TXT", 0x00, 0, &id), 0);
}

// Takes one directory through a scan, a partly refused erase, the clearing of read-only and the
// final erase, then tries directory deletion. The steps depend on each other: each finds what the
// one before left behind.
TEST_F(FileServerOpsTest, FileInfoScanSetEraseAndDeleteDirectory) {
  testsupport::WriteHostFile(Host("T/ONE"), "1");
  testsupport::WriteHostFile(Host("T/TWO"), "22");
  std::filesystem::create_directory(Host("T/SUB"));
  uint16_t h;
  ASSERT_EQ(Alloc("SYS:T", &h), 0);
  SetAttributes("SYS:T\\TWO", 0x21);  // read-only

  fsproto::Writer w;
  // The request is a handle, a pattern, the search attributes and a sequence. The sequence is 16
  // bits wide here, so a scan starts with 0xFFFF and not with the 32-bit value ScanEntry takes.
  w.U16(h);
  w.Str("*");
  w.U8(0x06);
  w.U16(0xFFFF);
  std::string reply;
  ASSERT_EQ(client_.Call(fsproto::kScanFileInfo, w, &reply), 0);
  fsproto::Reader r(reply);
  // The new sequence comes before the file record in the reply, so it has to be read first.
  uint16_t seq = r.U16();
  fsproto::FileInfo f;
  ASSERT_TRUE(fsproto::DecodeFileInfo(&r, &f));
  EXPECT_EQ(std::string(f.name), "ONE");
  EXPECT_EQ(seq, 1);

  // A read-only file stays when the others are erased.
  fsproto::Writer erase;
  erase.U16(h);
  erase.Str("*");
  erase.U8(0x06);
  // The call reports the refusal for TWO although ONE is gone afterwards: an error code here does
  // not mean that nothing was erased.
  EXPECT_EQ(client_.Call(fsproto::kEraseFiles, erase), fsproto::kFsAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(Host("T/ONE")));
  ASSERT_TRUE(std::filesystem::exists(Host("T/TWO")));

  // SetFileInfo clears read-only (handle 0, full path); then it goes too.
  fsproto::FileInfo clear;
  clear.attributes = 0x20;
  fsproto::Writer set;
  set.U16(0);
  set.Str("SYS:T\\two");
  set.U8(0x06);
  fsproto::EncodeFileInfo(clear, &set);
  ASSERT_EQ(client_.Call(fsproto::kSetFileInfo, set), 0);
  EXPECT_EQ(client_.Call(fsproto::kEraseFiles, erase), 0);
  // The same request a third time finds no file left. SUB is still there, but a directory does not
  // count as a match.
  EXPECT_EQ(client_.Call(fsproto::kEraseFiles, erase), fsproto::kFsNoMoreEntries);

  auto delete_dir = [&](const std::string& path) {
    fsproto::Writer d;
    d.U16(0);
    d.Str(path);
    return client_.Call(fsproto::kDeleteDirectory, d);
  };
  testsupport::WriteHostFile(Host("T/SUB/X"), "");
  // T still holds SUB, so it is not empty. The next two calls name a file and the volume root, and
  // both are refused as invalid paths.
  EXPECT_EQ(delete_dir("SYS:T"), fsproto::kFsDirectoryNotEmpty);
  EXPECT_EQ(delete_dir("SYS:T\\SUB\\X"), fsproto::kFsInvalidPath);
  EXPECT_EQ(delete_dir("SYS:"), fsproto::kFsInvalidPath);
  unlink(Host("T/SUB/X").c_str());
  EXPECT_EQ(delete_dir("SYS:T\\SUB"), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("T/SUB")));
}

// EraseFileName removes a read-only file's name and nothing else: a file
// hard-linked into the volume from outside keeps its record and its mode.
// Only names of files that are not open go.
TEST_F(FileServerOpsTest, EraseFileNameRemovesTheNameAndLeavesTheFileAsItWas) {
  // The file lives outside the volume, and a hard link works only within one file system, so both
  // directories must be on the same one or the link call below fails.
  testsupport::TempDir outside;
  const std::string mine = outside.Sub("MINE.DAT");
  testsupport::WriteHostFile(mine, "mine");
  std::filesystem::create_directory(Host("T"));
  ASSERT_EQ(link(mine.c_str(), Host("T/LINKED.DAT").c_str()), 0);
  // Attributes are set through the volume's name but are stored with the inode, so HostRecord can
  // read them through the outside name.
  ASSERT_EQ(SetAttributes("SYS:T\\LINKED.DAT", 0x27), 0);  // read-only, hidden, system
  // The mode is set after the attributes, so that 0444 is the exact value to compare with at the
  // end.
  ASSERT_EQ(chmod(mine.c_str(), 0444), 0);
  EntryRecord before;
  ASSERT_TRUE(HostRecord(mine, &before));
  testsupport::WriteHostFile(Host("T/OPEN.DAT"), "open");
  std::filesystem::create_directory(Host("T/SUB"));
  uint32_t id = 0;
  // This handle keeps OPEN.DAT in use during the whole table; it is closed only near the end of
  // the test.
  ASSERT_EQ(Open("SYS:T\\OPEN.DAT", 0x40, 0, &id), 0);

  uint16_t h;
  ASSERT_EQ(Alloc("SYS:T", &h), 0);
  const auto erase = [&](const std::string& name) {
    fsproto::Writer w;
    w.U16(h);
    w.Str(name);
    return client_.Call(fsproto::kEraseFileName, w);
  };
  // `stays` tells whether the name exists after the call. It is false for NONE.DAT because that
  // file never existed.
  const struct {
    const char* name;
    uint16_t code;
    bool stays;
  } cases[] = {
      {"linked.dat", 0, false},
      {"OPEN.DAT", fsproto::kFsAccessDenied, true},
      {"SUB", fsproto::kFsInvalidPath, true},
      {"NONE.DAT", fsproto::kFsInvalidPath, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(erase(c.name), c.code) << c.name;
    EXPECT_EQ(std::filesystem::exists(Host(std::string("T/") + c.name)), c.stays) << c.name;
  }
  // The loop looked for "linked.dat" in lower case, which a case-sensitive host does not take for
  // LINKED.DAT, so the name as stored is checked here.
  EXPECT_FALSE(std::filesystem::exists(Host("T/LINKED.DAT")));
  struct stat st;
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  // Two names led to the file before; one link left means that just the volume's name was removed.
  EXPECT_EQ(st.st_nlink, 1u);
  EntryRecord after;
  ASSERT_TRUE(HostRecord(mine, &after));
  EXPECT_EQ(after.attributes, before.attributes);
  EXPECT_EQ(FileOp(fsproto::kClose, id), 0);
  // The same name that was refused in the table goes once the file is closed.
  EXPECT_EQ(erase("OPEN.DAT"), 0);
}

TEST_F(FileServerOpsTest, HandlesNameDirectoriesAndResolveRelativePaths) {
  std::filesystem::create_directories(Host("A/B"));
  uint16_t a, b, c;
  ASSERT_EQ(Alloc("SYS:\\a", &a), 0);
  ASSERT_EQ(Alloc("b", &b, a), 0);
  // From A/B the first two ".." reach the root and the third has nowhere to go. Scanning the new
  // handle finds A, which shows that it names the root.
  ASSERT_EQ(Alloc("..\\..\\..", &c, b), 0);  // ".." stops at the root
  EXPECT_EQ(ScanAll(c, fsproto::kSearchDirectory, "*"), std::vector<std::string>{"A"});
  uint16_t x;
  // A missing directory and a missing volume give the same code. A handle that was not allocated
  // has its own code, while handle 0 with a relative path is an invalid path, since it offers no
  // directory to start from.
  EXPECT_EQ(Alloc("SYS:NOPE", &x), fsproto::kFsInvalidPath);
  EXPECT_EQ(Alloc("NOVOL:", &x), fsproto::kFsInvalidPath);
  EXPECT_EQ(Alloc("b", &x, 200), fsproto::kFsInvalidDirHandle);
  EXPECT_EQ(Alloc("relative", &x, 0), fsproto::kFsInvalidPath);
  fsproto::Writer rel;
  rel.U16(b);
  EXPECT_EQ(client_.Call(fsproto::kReleaseDirHandle, rel), 0);
  // Releasing twice is an error, so the first release really removed the handle.
  EXPECT_EQ(client_.Call(fsproto::kReleaseDirHandle, rel), fsproto::kFsInvalidDirHandle);
}

TEST_F(FileServerOpsTest, BinderyHoldsTheServerTheUserAndTheKvrqAddress) {
  // Asks for the next object after `last` and returns the reply code. On failure `id` and `found`
  // keep their old values, as the reply is decoded only for code 0.
  auto scan = [&](const std::string& name, uint16_t type, uint32_t last, uint32_t* id,
                  std::string* found) {
    fsproto::Writer w;
    w.Str(name);
    w.U16(type);
    w.U32(last);
    std::string reply;
    uint16_t code = client_.Call(fsproto::kScanBinderyObject, w, &reply);
    if (code == 0) {
      fsproto::Reader r(reply);
      *id = r.U32();
      r.U16();
      *found = r.Str();
    }
    return code;
  };
  uint32_t id;
  std::string name;
  ASSERT_EQ(scan("*", 1, 0, &id, &name), 0);
  EXPECT_EQ(name, "TESTUSER");
  EXPECT_NE(id, 0u);
  // `last` is taken by value, so id can be both the place to go on from and the output. The user
  // is the only object of type 1, so the scan ends here.
  EXPECT_EQ(scan("*", 1, id, &id, &name), fsproto::kFsNoSuchObject);
  ASSERT_EQ(scan("*", 4, 0xFFFFFFFF, &id, &name), 0);
  EXPECT_EQ(name, "TESTSRV");
  ASSERT_EQ(scan("TESTSRV", fsproto::kKvrqObjectType, 0, &id, &name), 0);
  EXPECT_EQ(scan("OTHER", fsproto::kKvrqObjectType, 0, &id, &name), fsproto::kFsNoSuchObject);

  fsproto::Writer w;
  w.Str("TESTSRV");
  w.U16(fsproto::kKvrqObjectType);
  w.Str("NET_ADDRESS");
  w.U8(1);
  std::string reply;
  ASSERT_EQ(client_.Call(fsproto::kReadPropertyValue, w, &reply), 0);
  // The value has a fixed size and two more bytes follow it; the test checks that they are there
  // but not what they hold.
  ASSERT_EQ(reply.size(), fsproto::kPropertyValueSize + 2);
  const std::string want = {0x7F,
                            0,
                            0,
                            1,
                            0,
                            0,
                            0,
                            0,
                            static_cast<char>(srv_.port() >> 8),
                            static_cast<char>(srv_.port() & 0xFF)};
  EXPECT_EQ(reply.substr(0, 10), want);
  EXPECT_EQ(reply.substr(10, fsproto::kPropertyValueSize - 10),
            std::string(fsproto::kPropertyValueSize - 10, '\0'));

  // The same request with 2 as its last byte: the address fits in the first part, so asking for a
  // second one is an error.
  fsproto::Writer other;
  other.Str("TESTSRV");
  other.U16(fsproto::kKvrqObjectType);
  other.Str("NET_ADDRESS");
  other.U8(2);
  EXPECT_EQ(client_.Call(fsproto::kReadPropertyValue, other), fsproto::kFsNoSuchProperty);
}

}  // namespace
}  // namespace server
