/*
 * Checks how DOS file attributes are kept on host files: as text in the user.DOSATTRIB extended
 * attribute, with read-only also shown in the host's write bits. One test feeds stored values
 * straight to the parser. The others change a file through the dos calls and look at the host, or
 * prepare the host file and ask dos::GetAttributes. Each of those has its own DosWorkstation,
 * whose Host() gives the host path of a DOS name.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "dos/dos.h"
#include "dos/dosattrib.h"
#include "gtest/gtest.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::DosWorkstation;
using testsupport::WriteHostFile;

std::string StoredValue(const std::string& host) {
  char buf[64];
  ssize_t n = lgetxattr(host.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
}

TEST(DosAttribTest, ReadsTextAndBinaryForms) {
  struct Case {
    std::string value;
    bool ok;
    uint8_t attributes;
  } cases[] = {
      {"0x21", true, 0x21},
      {std::string("0x22\0", 5), true, 0x22},
      {"0X7", true, 0x07},
      {"0x", false, 0},
      {"21", false, 0},
      {"0x2g", false, 0},
      {"0x123456789", false, 0},
      // Text followed by a binary record: the text decides.
      {std::string("0x26\0\0\3\0\3\0\0\0\x21\0\0\0", 16), true, 0x26},
      // Empty text, version 5: valid flags then attributes.
      {std::string("\0\0\5\0\5\0\0\0\x11\0\0\0\x23\0\0\0", 16), true, 0x23},
      // Empty text, version 3: attributes first.
      {std::string("\0\0\3\0\3\0\0\0\x24\0\0\0", 12), true, 0x24},
      {std::string("\0\0\5\0\5\0\0\0\x11\0", 10), false, 0},  // cut short
      {std::string("\0\0\x09\0\x09\0\0\0\x11\0\0\0", 12), false, 0},  // unknown version
      {"", false, 0},
  };
  // The binary rows differ in where the attributes lie: at byte 8 in version 3, but at byte 12 in
  // version 5, after four bytes of valid flags.
  for (const Case& c : cases) {
    // A value no row expects, which shows that a failed parse leaves the output alone.
    uint8_t a = 0xEE;
    EXPECT_EQ(dos::ParseDosAttrib(c.value.data(), c.value.size(), &a), c.ok) << c.value;
    EXPECT_EQ(a, c.ok ? c.attributes : 0xEE);
  }
  EXPECT_EQ(dos::FormatDosAttrib(0x21), "0x21");
  EXPECT_EQ(dos::FormatDosAttrib(0), "0x0");
}

TEST(AttributesTest, CreateStoresTheAttributesWithArchive) {
  DosWorkstation ws;
  int h;
  ASSERT_EQ(dos::Create("H.DAT", dos::kAttrHidden | dos::kAttrSystem, &h), 0);
  ASSERT_EQ(dos::Close(h), 0);
  // Hidden 0x02 and system 0x04 were asked for; creating adds archive 0x20, giving 0x26.
  EXPECT_EQ(StoredValue(ws.Host("H.DAT")), "0x26");
  uint8_t a;
  ASSERT_EQ(dos::GetAttributes("h.dat", &a), 0);
  EXPECT_EQ(a, dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive);
}

TEST(AttributesTest, ReadOnlyIsMirroredInTheWriteBits) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("F"), "x");
  ASSERT_EQ(chmod(ws.Host("F").c_str(), 0664), 0);
  ASSERT_EQ(dos::SetAttributes("F", dos::kAttrReadOnly | dos::kAttrArchive), 0);
  struct stat st;
  ASSERT_EQ(stat(ws.Host("F").c_str(), &st), 0);
  // All three write bits go, for owner, group and others: 0664 becomes 0444.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(StoredValue(ws.Host("F")), "0x21");
  int h;
  // Opening for writing, creating over the file and deleting it are each refused until
  // MakeWritable has cleared the read-only bit. It keeps the archive bit.
  EXPECT_EQ(dos::Open("F", dos::kAccessWrite, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Create("F", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Delete("F"), dos::kAccessDenied);
  ASSERT_EQ(dos::MakeWritable("F"), 0);
  ASSERT_EQ(stat(ws.Host("F").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  uint8_t a;
  ASSERT_EQ(dos::GetAttributes("F", &a), 0);
  EXPECT_EQ(a, dos::kAttrArchive);
  EXPECT_EQ(dos::Delete("F"), 0);
  // Cleared write bits alone (a restore that kept modes) read as read-only.
  WriteHostFile(ws.Host("G"), "x");
  // G has no stored attribute, so read-only comes from the mode and archive is the default for a
  // file.
  ASSERT_EQ(chmod(ws.Host("G").c_str(), 0444), 0);
  ASSERT_EQ(dos::GetAttributes("G", &a), 0);
  EXPECT_EQ(a, dos::kAttrReadOnly | dos::kAttrArchive);
}

TEST(AttributesTest, CreatingAReadOnlyFileStillGivesAWritableHandle) {
  DosWorkstation ws;
  int h;
  // Read-only applies to later opens; the handle that created the file can still write to it.
  ASSERT_EQ(dos::Create("RO", dos::kAttrReadOnly, &h), 0);
  uint32_t put;
  ASSERT_EQ(dos::Write(h, "data", 4, &put), 0);
  ASSERT_EQ(dos::Close(h), 0);
  EXPECT_EQ(testsupport::ReadHostFile(ws.Host("RO")), "data");
  uint8_t a;
  ASSERT_EQ(dos::GetAttributes("RO", &a), 0);
  EXPECT_EQ(a, dos::kAttrReadOnly | dos::kAttrArchive);
}

TEST(AttributesTest, WritingSetsTheArchiveBit) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("F"), "x");
  // Setting hidden alone clears the archive bit, so its return after the write can be seen.
  ASSERT_EQ(dos::SetAttributes("F", dos::kAttrHidden), 0);
  int h;
  ASSERT_EQ(dos::Open("F", dos::kAccessRead, &h), 0);
  ASSERT_EQ(dos::Close(h), 0);
  uint8_t a;
  ASSERT_EQ(dos::GetAttributes("F", &a), 0);
  EXPECT_EQ(a, dos::kAttrHidden);  // reading changes nothing
  ASSERT_EQ(dos::Open("F", dos::kAccessWrite, &h), 0);
  uint32_t put;
  ASSERT_EQ(dos::Write(h, "y", 1, &put), 0);
  ASSERT_EQ(dos::Close(h), 0);
  ASSERT_EQ(dos::GetAttributes("F", &a), 0);
  EXPECT_EQ(a, dos::kAttrHidden | dos::kAttrArchive);
}

TEST(AttributesTest, DirectoriesKeepAttributesWithoutChmod) {
  DosWorkstation ws;
  ASSERT_EQ(dos::MakeDirectory("D"), 0);
  struct stat before, after;
  ASSERT_EQ(stat(ws.Host("D").c_str(), &before), 0);
  ASSERT_EQ(dos::SetAttributes("D", dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrDirectory), 0);
  ASSERT_EQ(stat(ws.Host("D").c_str(), &after), 0);
  // For a directory read-only is only stored, as 0x13 with hidden and directory. On the host, a
  // directory without write bits would take no new entries.
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_EQ(StoredValue(ws.Host("D")), "0x13");
  uint8_t a;
  ASSERT_EQ(dos::GetAttributes("D", &a), 0);
  EXPECT_EQ(a, dos::kAttrDirectory | dos::kAttrReadOnly | dos::kAttrHidden);
}

TEST(AttributesTest, HostFilesWithoutTheAttributeReadAsArchive) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("plain"), "");
  ASSERT_EQ(mkdir(ws.Host("dir").c_str(), 0777), 0);
  // An unrelated extended attribute must not be taken for stored DOS attributes.
  ASSERT_EQ(lsetxattr(ws.Host("plain").c_str(), "user.other", "v", 1, 0), 0);
  uint8_t a;
  ASSERT_EQ(dos::GetAttributes("PLAIN", &a), 0);
  EXPECT_EQ(a, dos::kAttrArchive);
  ASSERT_EQ(dos::GetAttributes("DIR", &a), 0);
  EXPECT_EQ(a, dos::kAttrDirectory);
  std::string why;
  EXPECT_TRUE(dos::AttributesSupported("C:\\", &why)) << why;
}

TEST(AttributesTest, AFileSystemWithoutUserAttributesIsReportedClearly) {
  DosWorkstation ws;
  // Drives count from A: as 0, so 4 is E:, the drive the reason has to name.
  dos::MountDrive(4, dos::MakeLocalBackend("/proc"));  // refuses user.* attributes
  std::string why;
  EXPECT_FALSE(dos::AttributesSupported("E:\\", &why));
  EXPECT_NE(why.find("E:"), std::string::npos) << why;
  EXPECT_NE(why.find("extended attributes"), std::string::npos) << why;
  // A drive that was never mounted gives false as well.
  EXPECT_FALSE(dos::AttributesSupported("Q:\\X", &why));
}

}  // namespace
