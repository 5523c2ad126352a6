/*
 * Checks how DOS paths become host paths and back, using real files below a temporary
 * workstation's drive C: and the host root on Z:. Most tests build names directly on the host,
 * reach them through the DOS calls and compare the error code, the stored spelling or the file's
 * content. They cover relative and drive-qualified names, case and code page mapping, symbolic
 * links, and the split between "file not found" and "path not found". Each test makes its own
 * DosWorkstation before its first DOS call, and the drives and current directories it uses belong
 * to that set-up.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos/dos.h"
#include "gtest/gtest.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::DosWorkstation;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

TEST(PathsTest, NormalizeResolvesDrivesDotsAndTheCurrentDirectory) {
  DosWorkstation ws;
  ASSERT_EQ(dos::MakeDirectory("C:\\WORK"), 0);
  ASSERT_EQ(dos::ChangeDirectory("WORK"), 0);
  struct Case {
    const char* path;
    uint16_t err;
    int drive;
    const char* full;
  } cases[] = {
      {"A.TXT", 0, 2, "\\WORK\\A.TXT"},
      {"C:A.TXT", 0, 2, "\\WORK\\A.TXT"},
      {"\\A.TXT", 0, 2, "\\A.TXT"},
      {"c:/x/./y/../z", 0, 2, "\\x\\z"},
      {"..\\B", 0, 2, "\\B"},
      {"..", 0, 2, "\\"},
      {"..\\..", dos::kPathNotFound, 0, ""},
      {"\\..", dos::kPathNotFound, 0, ""},
      {"z:\\etc", 0, 25, "\\etc"},
      {"Q:\\X", dos::kInvalidDrive, 0, ""},
      {"1:\\X", dos::kInvalidDrive, 0, ""},
      {"", 0, 2, "\\WORK"},
  };
  // The rows start from C:\WORK. "..\B" climbs one level to the root and gives \B, while "..\.."
  // would climb above the root and fails instead of stopping there. Drives count from 0 for A:, so
  // C: is 2 and Z: is 25.
  for (const Case& c : cases) {
    int drive = -1;
    std::string full;
    EXPECT_EQ(dos::NormalizePath(c.path, &drive, &full), c.err) << c.path;
    // The drive and path in the failing rows are only fillers, so they are compared on success
    // alone.
    if (c.err == 0) {
      EXPECT_EQ(drive, c.drive) << c.path;
      EXPECT_EQ(full, c.full) << c.path;
    }
  }
}

TEST(PathsTest, LookUpIgnoresCaseUnderTheCodePageMap) {
  DosWorkstation ws;
  // "\x84" is a-umlaut in code page 437 ("\xC3\xA4" in UTF-8 on the host);
  // its upper case is "\x8e".
  WriteHostFile(ws.Host("Mixed/Sub\xC3\xA4/file.Txt"), "found");
  int h;
  ASSERT_EQ(dos::Open("MIXED\\SUB\x8e\\FILE.TXT", 0, &h), 0);
  char buf[8];
  uint32_t got;
  ASSERT_EQ(dos::Read(h, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "found");
  dos::Close(h);
  std::string host;
  ASSERT_EQ(dos::HostPath("mixed\\SUB\x84\\FILE.TXT", &host), 0);
  // The result has the spelling stored on the host, not the one that was asked for.
  EXPECT_EQ(host, ws.Host("Mixed/Sub\xC3\xA4/file.Txt"));
  // Names are created as given.
  ASSERT_EQ(dos::Create("mixed\\New.Dat", 0, &h), 0);
  dos::Close(h);
  // The existing directory keeps its stored name "Mixed" although the call said "mixed", and the
  // new last name keeps its mixed case.
  EXPECT_EQ(access(ws.Host("Mixed/New.Dat").c_str(), F_OK), 0);
}

// A DOS name with code page 437 characters is the UTF-8 of those characters
// on the host, and a search reports the host name by its DOS form again.
TEST(PathsTest, CodePageNamesAreUtf8OnTheHost) {
  DosWorkstation ws;
  // The literal is split because a hex escape takes every hex digit that follows: "\x821" would be
  // one escape, not the byte 0x82 and a "1".
  ASSERT_EQ(dos::MakeDirectory("\x82" "1"), 0);  // e-acute, 1
  struct stat st;
  EXPECT_EQ(stat(ws.Host("\xC3\xA9" "1").c_str(), &st), 0);
  // The raw code page byte must not have reached the host as a file name.
  EXPECT_NE(stat(ws.Host("\x82" "1").c_str(), &st), 0);
  int h;
  ASSERT_EQ(dos::Create("\x82" "1\\\xE1\xFE.TXT", 0, &h), 0);  // sharp s, square
  dos::Close(h);
  EXPECT_EQ(stat(ws.Host("\xC3\xA9" "1/\xC3\x9F\xE2\x96\xA0.TXT").c_str(), &st), 0);
  dos::FindData data;
  ASSERT_EQ(dos::FindFirst("\x82" "1\\*.*", 0, &data), 0);
  // The search result is in code page bytes again, so it can be passed straight back to a DOS
  // call, as the rename below does.
  EXPECT_EQ(data.long_name, "\xE1\xFE.TXT");
  EXPECT_EQ(dos::DosPathOfHost(ws.Host("\xC3\xA9" "1")), "C:\\\x82" "1");
  // Renaming gives the new name its UTF-8 form too.
  ASSERT_EQ(dos::Rename("\x82" "1\\\xE1\xFE.TXT", "\x82" "1\\\x9C.TXT"), 0);  // pound
  EXPECT_EQ(stat(ws.Host("\xC3\xA9" "1/\xC2\xA3.TXT").c_str(), &st), 0);
}

TEST(PathsTest, ExactNameWinsOverACaseInsensitiveMatch) {
  DosWorkstation ws;
  // Both files can exist only on a host file system that tells case apart.
  WriteHostFile(ws.Host("abc"), "lower");
  WriteHostFile(ws.Host("ABC"), "upper");
  std::string host;
  ASSERT_EQ(dos::HostPath("abc", &host), 0);
  EXPECT_EQ(host, ws.Host("abc"));
  ASSERT_EQ(dos::HostPath("ABC", &host), 0);
  EXPECT_EQ(host, ws.Host("ABC"));
}

TEST(PathsTest, MissingMiddleComponentIsThreeMissingLastNameIsTwo) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("D/F"), "");
  struct Case {
    const char* path;
    uint16_t err;
  } cases[] = {
      {"D\\NONE", dos::kFileNotFound},
      {"NONE\\F", dos::kPathNotFound},
      {"D\\F\\X", dos::kPathNotFound},  // a file in the middle
      {"D\\NONE\\X", dos::kPathNotFound},
  };
  // Only a missing last name gives "file not found". In D\F\X the middle name exists but is a
  // file, which counts as a missing path.
  for (const Case& c : cases) {
    int h;
    EXPECT_EQ(dos::Open(c.path, 0, &h), c.err) << c.path;
    uint8_t a;
    // GetAttributes has to agree with Open, so the error depends on the path and not on the call.
    EXPECT_EQ(dos::GetAttributes(c.path, &a), c.err) << c.path;
  }
}

TEST(PathsTest, ChangeDirectoryKeepsAStoredSpellingPerDrive) {
  DosWorkstation ws;
  // The directories are made on the host to fix their mixed-case spelling, which
  // GetCurrentDirectory must return even after a change typed in capitals.
  ASSERT_EQ(mkdir(ws.Host("Alpha").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(ws.Host("Alpha/beta").c_str(), 0777), 0);
  WriteHostFile(ws.Host("file"), "");
  ASSERT_EQ(dos::ChangeDirectory("ALPHA\\BETA"), 0);
  std::string dir;
  // GetCurrentDirectory counts drives from 1, with 0 for the current one: 3 is C:, 4 is D: and 26
  // is Z:. SetCurrentDrive and GetCurrentDrive below count from 0, so there 4 is E: and 2 is C:.
  // The directory comes without a leading backslash, so a root is "".
  ASSERT_EQ(dos::GetCurrentDirectory(0, &dir), 0);
  EXPECT_EQ(dir, "Alpha\\beta");
  ASSERT_EQ(dos::GetCurrentDirectory(3, &dir), 0);
  EXPECT_EQ(dir, "Alpha\\beta");
  ASSERT_EQ(dos::GetCurrentDirectory(26, &dir), 0);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(dos::GetCurrentDirectory(4, &dir), dos::kInvalidDrive);
  EXPECT_EQ(dos::ChangeDirectory("\\NOWHERE"), dos::kPathNotFound);
  EXPECT_EQ(dos::ChangeDirectory("\\FILE"), dos::kPathNotFound);
  // This error also shows that the two failed changes above left the current directory where it
  // was.
  EXPECT_EQ(dos::RemoveDirectory("\\ALPHA\\BETA"), dos::kRemoveCurrentDirectory);
  EXPECT_EQ(dos::SetCurrentDrive(4), dos::kInvalidDrive);
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
}

// No DOS path reaches outside the host directory of its drive: not by "..",
// and not through a link that points out of it.
TEST(PathsTest, LinksOutOfTheDriveAreNotFollowed) {
  DosWorkstation ws;
  testsupport::TempDir outside;
  WriteHostFile(outside.Sub("secret"), "outside");
  ASSERT_EQ(mkdir(ws.Host("in").c_str(), 0777), 0);
  WriteHostFile(ws.Host("in/inner"), "inside");
  ASSERT_EQ(symlink(outside.path().c_str(), ws.Host("outdir").c_str()), 0);
  ASSERT_EQ(symlink(outside.Sub("secret").c_str(), ws.Host("outfile").c_str()), 0);
  // A relative link target counts from the directory that holds the link, so these two stay on the
  // drive, while in/up climbs out of it.
  ASSERT_EQ(symlink("in", ws.Host("indir").c_str()), 0);
  ASSERT_EQ(symlink("in/inner", ws.Host("infile").c_str()), 0);
  ASSERT_EQ(symlink("../../..", ws.Host("in/up").c_str()), 0);
  int h;
  // A link out of the drive gives "path not found" as a middle component, but "access denied" as
  // the last name, as OUTFILE shows.
  EXPECT_EQ(dos::Open("OUTDIR\\SECRET", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::Open("IN\\UP\\ETC\\PASSWD", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::Open("OUTFILE", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Create("OUTFILE", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Create("OUTDIR\\NEW", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::ChangeDirectory("OUTDIR"), dos::kPathNotFound);
  dos::FindData fd;
  EXPECT_EQ(dos::FindFirst("OUTDIR\\*.*", 0x16, &fd), dos::kPathNotFound);
  // Creating an existing file would have emptied it, so unchanged content proves that the refused
  // Create never reached the target.
  EXPECT_EQ(ReadHostFile(outside.Sub("secret")), "outside");
  // Links that stay inside work.
  ASSERT_EQ(dos::Open("INDIR\\INNER", 0, &h), 0);
  dos::Close(h);
  ASSERT_EQ(dos::Open("INFILE", 0, &h), 0);
  dos::Close(h);
}

TEST(PathsTest, DosPathOfHostPicksTheLongestRoot) {
  DosWorkstation ws;
  std::string real = dos::GetDrive(2)->HostRoot();
  EXPECT_EQ(dos::DosPathOfHost(real), "C:\\");
  EXPECT_EQ(dos::DosPathOfHost(real + "/a/b.txt"), "C:\\a\\b.txt");
  // The path shares its leading characters with C:'s root but is a sibling of it: a root /t/ws
  // must not claim /t/wsx/y. A match has to end at a component boundary, so Z: takes the path.
  EXPECT_EQ(dos::DosPathOfHost(real + "x/y"), "Z:" + [&] {
    std::string s = real + "x/y";
    for (char& c : s) c = c == '/' ? '\\' : c;
    return s;
  }());
  EXPECT_EQ(dos::DosPathOfHost("/usr/bin"), "Z:\\usr\\bin");
  // Relative host paths count from the host's current directory, and links
  // in the host path are resolved.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(ws.root().c_str()), 0);
  // The relative name is mapped while the host directory is the drive's root; the directory is
  // then restored before the result is compared.
  std::string relative = dos::DosPathOfHost("sub/new.txt");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(relative, "C:\\sub\\new.txt");
  testsupport::TempDir other;
  ASSERT_EQ(symlink(real.c_str(), other.Sub("link").c_str()), 0);
  EXPECT_EQ(dos::DosPathOfHost(other.Sub("link") + "/x"), "C:\\x");
  // With Z: gone no drive covers /usr/bin, and the answer is an empty string.
  dos::MountDrive(25, nullptr);
  EXPECT_EQ(dos::DosPathOfHost("/usr/bin"), "");
}

TEST(PathsTest, HostPathRefusesMissingNamesAndUnknownDrives) {
  DosWorkstation ws;
  // The marker shows that a failed call leaves the output string alone.
  std::string host = "untouched";
  EXPECT_EQ(dos::HostPath("NONE", &host), dos::kFileNotFound);
  EXPECT_EQ(dos::HostPath("Q:\\", &host), dos::kInvalidDrive);
  EXPECT_EQ(host, "untouched");
  ASSERT_EQ(dos::HostPath("C:\\", &host), 0);
  EXPECT_EQ(host, dos::GetDrive(2)->HostRoot());
}

}  // namespace
