#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/forwarding_drive.h"
#include "gtest/gtest.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/hostile_names.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::DosWorkstation;
using testsupport::HostileName;
using testsupport::HostileNames;
using testsupport::PlantHostileNames;
using testsupport::WriteHostFile;

TEST(HostNamesTest, NamesThatAreNoDosNamesAreRefused) {
  for (const HostileName& h : HostileNames()) {
    std::string dos_name = "unchanged";
    EXPECT_FALSE(dos::DosNameOfHost(h.host, &dos_name)) << h.escaped;
    EXPECT_EQ(dos_name, "unchanged");
    EXPECT_EQ(dos::EscapeHostName(h.host), h.escaped);
  }
}

TEST(HostNamesTest, Utf8OfCodePageCharactersMapsBothWays) {
  struct Case {
    const char* host;
    const char* dos;
  };
  const Case cases[] = {
      {"PLAIN.TXT", "PLAIN.TXT"},
      {"\xC3\xA9" "1", "\x82" "1"},                // e-acute
      {"\xC3\x9F", "\xE1"},                        // sharp s
      {"\xE2\x96\x88\xE2\x82\xA7", "\xDB\x9E"},    // full block, peseta
      {"\xC2\xA0", "\xFF"},                        // no-break space
      {"\xE2\x8C\x82", "\x7F"},                    // house
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    std::string dos_name;
    ASSERT_TRUE(dos::DosNameOfHost(c.host, &dos_name)) << dos::EscapeHostName(c.host);
    EXPECT_EQ(dos_name, c.dos);
    EXPECT_EQ(dos::HostNameOfDos(c.dos), c.host);
  }
}

// A local drive lists only DOS names; the others are left out of every
// search and told by ListUnnamed, and no path reaches them.
TEST(HostNamesTest, LocalDriveHidesNamesThatAreNoDosNames) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("T/GOOD.TXT"), "kept");
  PlantHostileNames(ws.Host("T"));
  std::vector<std::string> expected;
  for (const HostileName& h : HostileNames()) expected.push_back(h.escaped);
  std::vector<std::string> listed;
  dos::FindData data;
  for (uint16_t e = dos::FindFirst("T\\*.*", dos::kAttrDirectory | dos::kAttrHidden, &data);
       e == dos::kOk; e = dos::FindNext(&data)) {
    listed.push_back(data.long_name);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "GOOD.TXT"}));
  std::vector<std::string> unnamed;
  ASSERT_EQ(dos::ListUnnamed("C:\\T", &unnamed), dos::kOk);
  std::sort(unnamed.begin(), unnamed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(unnamed, expected);
  EXPECT_EQ(dos::ListUnnamed("C:\\NONE", &unnamed), dos::kPathNotFound);
  // The subdirectories a DOS name reaches: not the unnamed ones, not a file,
  // not a link to a directory.
  WriteHostFile(ws.Host("T/SUB/IN.TXT"), "below");
  ASSERT_EQ(symlink("SUB", ws.Host("T/LINK").c_str()), 0);
  std::vector<std::string> subdirectories;
  ASSERT_EQ(dos::ListSubdirectories("C:\\T", &subdirectories), dos::kOk);
  EXPECT_EQ(subdirectories, (std::vector<std::string>{"SUB"}));
  EXPECT_EQ(dos::ListSubdirectories("C:\\NONE", &subdirectories), dos::kPathNotFound);
  // A path never names them, so nothing outside can be reached through them.
  for (const char* path : {"T\\STAR*.TXT", "T\\WHAT?\\IN.DAT", "T\\...\\IN.DAT", "T\\A:B"}) {
    uint8_t attributes;
    EXPECT_NE(dos::GetAttributes(path, &attributes), dos::kOk) << path;
    EXPECT_NE(dos::Delete(path), dos::kOk) << path;
  }
  struct stat st;
  EXPECT_EQ(stat(ws.Host("T/STAR*.TXT").c_str(), &st), 0);
}

// A drive (a network drive, a double) that lists names no DOS path can hold:
// search first/next never hands them on.
class ListsBadNames : public dos::ForwardingDrive {
 public:
  using ForwardingDrive::ForwardingDrive;
  uint16_t List(const std::string& dir, std::vector<dos::DirEntry>* out) override {
    uint16_t e = inner_->List(dir, out);
    for (const char* bad : {"..\\VICTIM.DAT", "..", "A:B", "*", "WHAT?", "TAB\tX", "/ETC", ""}) {
      dos::DirEntry entry;
      entry.name = bad;
      entry.attributes = dos::kAttrArchive;
      out->push_back(entry);
    }
    return e;
  }
};

TEST(HostNamesTest, SearchNeverHandsOnANameThatCannotStandInAPath) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("GOOD.TXT"), "kept");
  dos::MountDrive(3, std::make_unique<ListsBadNames>(dos::MakeLocalBackend(ws.root())));
  std::vector<std::string> listed;
  dos::FindData data;
  for (uint16_t e = dos::FindFirst("D:\\*.*", 0, &data); e == dos::kOk; e = dos::FindNext(&data)) {
    listed.push_back(data.long_name);
  }
  EXPECT_EQ(listed, std::vector<std::string>{"GOOD.TXT"});
}

}  // namespace
