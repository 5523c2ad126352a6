/*
 * Runs the path services against a real host directory: ws.Host() turns a DOS name into its host
 * path, so a test can plant files past the layer or check what a call left behind. Tests that
 * touch paths build a DosWorkstation before their first dos call; the case map and clock tests
 * need none. Searches go through Found(), which lists everything a pattern finds, or through
 * FindFirst directly where the error code or the fields matter. Where a table of cases changes
 * files, its order counts.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "gtest/gtest.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::DosWorkstation;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// Any FindFirst error gives an empty list, so error codes have to be tested apart. The names are
// sorted by byte because the listing order belongs to the drive; expected lists must be written in
// that order, with "abc.txt" after "X.Y.Z".
std::vector<std::string> Found(const char* pattern, uint8_t mask) {
  std::vector<std::string> names;
  dos::FindData fd;
  for (uint16_t e = dos::FindFirst(pattern, mask, &fd); e == 0; e = dos::FindNext(&fd)) {
    names.push_back(fd.long_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

TEST(FindTest, MasksSelectHiddenSystemAndDirectoryEntries) {
  DosWorkstation ws;
  ASSERT_EQ(dos::MakeDirectory("T"), 0);
  ASSERT_EQ(dos::MakeDirectory("T\\SUB"), 0);
  int h;
  const struct {
    const char* name;
    uint8_t attributes;
  } files[] = {{"T\\PLAIN.TXT", 0},
               {"T\\RO.TXT", dos::kAttrReadOnly},
               {"T\\HID.TXT", dos::kAttrHidden},
               {"T\\SYS.TXT", dos::kAttrSystem}};
  for (const auto& f : files) {
    ASSERT_EQ(dos::Create(f.name, f.attributes, &h), 0);
    dos::Close(h);
  }
  // Masks 0x00 and 0x21 find the same files, since read-only and archive bits select nothing. 0x10
  // adds directories, the two dot entries included, but not hidden or system files.
  struct Case {
    uint8_t mask;
    Names names;
  } cases[] = {
      {0x00, {"PLAIN.TXT", "RO.TXT"}},
      {0x21, {"PLAIN.TXT", "RO.TXT"}},
      {0x02, {"HID.TXT", "PLAIN.TXT", "RO.TXT"}},
      {0x06, {"HID.TXT", "PLAIN.TXT", "RO.TXT", "SYS.TXT"}},
      {0x10, {".", "..", "PLAIN.TXT", "RO.TXT", "SUB"}},
      {0x37, {".", "..", "HID.TXT", "PLAIN.TXT", "RO.TXT", "SUB", "SYS.TXT"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Found("T\\*.*", c.mask), c.names) << int(c.mask);
  // The root has no "." and "..".
  EXPECT_EQ(Found("\\*.*", 0x10), Names{"T"});
}

TEST(FindTest, PatternsMatchLikeDos) {
  DosWorkstation ws;
  for (const char* n : {"A.TXT", "AB.TXT", "abc.txt", "B.DAT", "NOEXT", "X.Y.Z"}) {
    WriteHostFile(ws.Host(n), "");
  }
  struct Case {
    const char* pattern;
    Names names;
  } cases[] = {
      {"*.*", {"A.TXT", "AB.TXT", "B.DAT", "NOEXT", "X.Y.Z", "abc.txt"}},
      {"*", {"A.TXT", "AB.TXT", "B.DAT", "NOEXT", "X.Y.Z", "abc.txt"}},
      {"*.TXT", {"A.TXT", "AB.TXT", "abc.txt"}},
      {"A?.TXT", {"A.TXT", "AB.TXT"}},
      {"??.TXT", {"A.TXT", "AB.TXT"}},
      {"NOEXT.*", {"NOEXT"}},
      {"ABC.TXT", {"abc.txt"}},
      {"b.*", {"B.DAT"}},
      {"*.Z", {"X.Y.Z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Found(c.pattern, 0), c.names) << c.pattern;
  dos::FindData fd;
  EXPECT_EQ(dos::FindFirst("*.NONE", 0, &fd), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("NONE.TXT", 0, &fd), dos::kFileNotFound);
  EXPECT_EQ(dos::FindFirst("NODIR\\*.*", 0, &fd), dos::kPathNotFound);
  EXPECT_EQ(dos::FindFirst("", 0, &fd), dos::kFileNotFound);
}

TEST(FindTest, ReportsSizeDateAndAShortName) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("a_rather_long_name.text"), "12345");
  dos::FindData fd;
  ASSERT_EQ(dos::FindFirst("A_RATHER*", 0, &fd), 0);
  EXPECT_EQ(fd.size, 5u);
  EXPECT_EQ(fd.long_name, "a_rather_long_name.text");
  EXPECT_EQ(std::string(fd.name), "a_rather_lon");  // cut to 12 bytes
  // The top seven bits of a DOS date count years from 1980, so 40 is 2020.
  EXPECT_GE(fd.date >> 9, 40);                      // 2020 or later
  EXPECT_EQ(dos::FindNext(&fd), dos::kNoMoreFiles);
}

// A link is reported as a plain file and deleting or removing acts on the
// link itself: its target is never touched.
TEST(FindTest, LinksAreFilesAndAreRemovedThemselves) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("target/keep"), "keep");
  ASSERT_EQ(symlink("target", ws.Host("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("target/keep", ws.Host("filelink").c_str()), 0);
  dos::FindData fd;
  // A plain name goes through GetEntry and "*.*" through the listing, so both ways of finding a
  // link are covered. The mask lets directories in, so a link taken for one would still be found
  // and then fail on its attributes.
  ASSERT_EQ(dos::FindFirst("DIRLINK", 0x16, &fd), 0);
  EXPECT_EQ(fd.attributes & dos::kAttrDirectory, 0);
  EXPECT_EQ(Found("*.*", 0x16), (Names{"dirlink", "filelink", "target"}));
  // With the target read-only, deleting "FILELINK" also shows that the target's permissions do not
  // stop the removal of the link.
  ASSERT_EQ(chmod(ws.Host("target/keep").c_str(), 0444), 0);
  EXPECT_EQ(dos::RemoveDirectory("DIRLINK"), dos::kPathNotFound);
  EXPECT_EQ(dos::Delete("DIRLINK"), 0);
  EXPECT_EQ(dos::Delete("FILELINK"), 0);
  struct stat st;
  EXPECT_NE(lstat(ws.Host("dirlink").c_str(), &st), 0);
  EXPECT_NE(lstat(ws.Host("filelink").c_str(), &st), 0);
  EXPECT_EQ(ReadHostFile(ws.Host("target/keep")), "keep");
}

// Plain names are looked up without a listing; the case-insensitive match
// follows both the layer's own changes and changes made on the host.
TEST(FindTest, PlainNamesFollowOwnAndHostChanges) {
  DosWorkstation ws;
  ASSERT_EQ(dos::MakeDirectory("D"), 0);
  int h;
  auto create = [&h](const char* name) {
    ASSERT_EQ(dos::Create(name, 0, &h), 0);
    dos::Close(h);
  };
  // Gives the stored spelling, not the one asked for; "-" stands for any error. Mask 0x16 admits
  // hidden, system and directory entries.
  auto find = [](const char* name) {
    dos::FindData fd;
    return dos::FindFirst(name, 0x16, &fd) == 0 ? fd.long_name : std::string("-");
  };
  // The steps run in order on one drive and build on each other: "renamed" changes nothing and
  // looks up the new name left by the step before, and "host delete" removes that same file.
  // Moving or dropping a step can break later ones.
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* name;
    const char* found;
  } steps[] = {
      {"own create",
       [&] {
         create("D\\ONE.TXT");
       },
       "d\\one.txt", "ONE.TXT"},
      {"host create", [&] { WriteHostFile(ws.Host("D/two.txt"), ""); }, "D\\TWO.TXT", "two.txt"},
      {"own rename", [&] { ASSERT_EQ(dos::Rename("D\\TWO.TXT", "D\\Three.Txt"), 0); }, "D\\TWO.TXT",
       "-"},
      {"renamed", [] {}, "D\\THREE.TXT", "Three.Txt"},
      {"host delete", [&] { ASSERT_EQ(unlink(ws.Host("D/Three.Txt").c_str()), 0); }, "D\\THREE.TXT",
       "-"},
      {"own delete", [&] { ASSERT_EQ(dos::Delete("D\\ONE.TXT"), 0); }, "D\\one.txt", "-"},
      {"host rename",
       [&] {
         WriteHostFile(ws.Host("D/x"), "");
         ASSERT_EQ(rename(ws.Host("D/x").c_str(), ws.Host("D/Four").c_str()), 0);
       },
       "D\\FOUR", "Four"},
      {"own directory", [&] { ASSERT_EQ(dos::MakeDirectory("D\\SUB"), 0); }, "d\\sub", "SUB"},
      {"own directory removed", [&] { ASSERT_EQ(dos::RemoveDirectory("D\\SUB"), 0); }, "d\\sub",
       "-"},
      // Two levels down and at the drive's root.
      {"own create below",
       [&] {
         ASSERT_EQ(dos::MakeDirectory("D\\E"), 0);
         create("D\\E\\FIVE.TXT");
       },
       "d\\e\\five.txt", "FIVE.TXT"},
      {"host create below", [&] { WriteHostFile(ws.Host("D/E/six.txt"), ""); }, "D\\E\\SIX.TXT",
       "six.txt"},
      {"host create, then own create",
       [&] {
         // The host's file must be found even though the layer itself changes the same directory
         // before anything has looked for it.
         WriteHostFile(ws.Host("D/E/seven.txt"), "");
         create("D\\E\\EIGHT");
       },
       "D\\E\\SEVEN.TXT", "seven.txt"},
      {"host delete, then own delete",
       [&] {
         // Two steps ago six.txt was found, so that earlier lookup must not answer for it now.
         ASSERT_EQ(unlink(ws.Host("D/E/six.txt").c_str()), 0);
         ASSERT_EQ(dos::Delete("D\\E\\EIGHT"), 0);
       },
       "D\\E\\SIX.TXT", "-"},
      {"host create at the root, then own create there",
       [&] {
         WriteHostFile(ws.Host("nine.txt"), "");
         create("TEN");
       },
       "NINE.TXT", "nine.txt"},
      {"own delete at the root", [&] { ASSERT_EQ(dos::Delete("NINE.TXT"), 0); }, "nine.txt", "-"},
  };
  for (const Step& s : steps) {
    s.change();
    EXPECT_EQ(find(s.name), s.found) << s.what;
  }
  dos::FindData fd;
  EXPECT_EQ(dos::FindFirst("NODIR\\ONE.TXT", 0, &fd), dos::kPathNotFound);
  EXPECT_EQ(dos::FindFirst("D\\FOUR\\X", 0, &fd), dos::kPathNotFound);
}

TEST(FilesTest, DeleteRenameAndDirectories) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("D/F"), "f");
  WriteHostFile(ws.Host("G"), "g");
  EXPECT_EQ(dos::Delete("D"), dos::kAccessDenied);
  EXPECT_EQ(dos::Delete("NONE"), dos::kFileNotFound);
  EXPECT_EQ(dos::RemoveDirectory("D"), dos::kAccessDenied);  // not empty
  EXPECT_EQ(dos::RemoveDirectory("G"), dos::kPathNotFound);
  EXPECT_EQ(dos::RemoveDirectory("\\"), dos::kAccessDenied);
  EXPECT_EQ(dos::MakeDirectory("d"), dos::kAccessDenied);  // exists, other case
  EXPECT_EQ(dos::MakeDirectory("NONE\\X"), dos::kPathNotFound);
  EXPECT_EQ(dos::Rename("G", "D\\F"), dos::kAccessDenied);
  EXPECT_EQ(dos::Rename("G", "Z:\\G"), dos::kNotSameDevice);
  ASSERT_EQ(dos::Rename("G", "D\\H"), 0);
  EXPECT_EQ(ReadHostFile(ws.Host("D/H")), "g");
  ASSERT_EQ(dos::Rename("d\\h", "D\\hh"), 0);
  // Without regard to case the new name already exists, as the source itself; that must not be
  // refused the way the existing "D\F" was above.
  ASSERT_EQ(dos::Rename("D\\HH", "D\\hH"), 0);  // change of case only
  EXPECT_EQ(ReadHostFile(ws.Host("D/hH")), "g");
  ASSERT_EQ(dos::Delete("D\\F"), 0);
  ASSERT_EQ(dos::Delete("D\\HH"), 0);
  ASSERT_EQ(dos::RemoveDirectory("D"), 0);
  struct stat st;
  EXPECT_NE(stat(ws.Host("D").c_str(), &st), 0);
}

TEST(FilesTest, FreeSpaceNeverOverflowsThirtyTwoBits) {
  DosWorkstation ws;
  dos::DiskFree f;
  ASSERT_EQ(dos::GetDiskFree(0, &f), 0);
  EXPECT_EQ(f.bytes_per_sector, 512u);
  EXPECT_GE(f.sectors_per_cluster, 1u);
  // Widened before multiplying; in 32 bits a product that is too large would wrap and pass the
  // checks below.
  uint64_t avail = uint64_t{f.available_clusters} * f.sectors_per_cluster * f.bytes_per_sector;
  uint64_t total = uint64_t{f.total_clusters} * f.sectors_per_cluster * f.bytes_per_sector;
  EXPECT_LE(avail, 0xFFFFFFFFu);
  EXPECT_LE(total, 0xFFFFFFFFu);
  EXPECT_LE(avail, total);
  EXPECT_GT(avail, 0u);
  struct statvfs vfs;
  ASSERT_EQ(statvfs(ws.root().c_str(), &vfs), 0);
  // Clusters are rounded down, so the reported space may fall short of the limit by less than one
  // cluster: 1048575 clusters of 4096 bytes are 4294963200, and 4096 more pass 4294967295.
  if (uint64_t{vfs.f_bavail} * vfs.f_frsize > 0xFFFFFFFFu) {
    // More than 4 GiB free: saturated, within one cluster of the largest value.
    EXPECT_GT(avail + f.sectors_per_cluster * f.bytes_per_sector, 0xFFFFFFFFu);
  }
  // Drive 5 is index 4, where this setup has no drive.
  EXPECT_EQ(dos::GetDiskFree(5, &f), dos::kInvalidDrive);
}

TEST(FilesTest, UpperCaseUsesTheCodePageMap) {
  struct Case {
    // Digits, capitals and 0xE1 map to themselves; 0x82 becomes a plain ASCII "E", so the map is
    // not a fixed offset.
    uint8_t in, out;
  } cases[] = {{'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'1', '1'},   {0x81, 0x9A}, {0x82, 'E'},
               {0x84, 0x8E}, {0x87, 0x80}, {0x91, 0x92}, {0xA4, 0xA5}, {0xE1, 0xE1}};
  for (const Case& c : cases) EXPECT_EQ(dos::UpperCase(c.in), c.out) << int(c.in);
  EXPECT_EQ(dos::UpperCaseString(std::string("abc\x84")), "ABC\x8e");
}

TEST(FilesTest, DateAndTimeAreInRange) {
  dos::Date d = dos::GetDate();
  dos::Time t = dos::GetTime();
  EXPECT_GE(d.year, 2020);
  EXPECT_TRUE(d.month >= 1 && d.month <= 12);
  EXPECT_TRUE(d.day >= 1 && d.day <= 31);
  EXPECT_LE(d.weekday, 6);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  // 60 leaves room for a leap second.
  EXPECT_LE(t.second, 60);
  EXPECT_LE(t.hundredths, 99);
}

}  // namespace
