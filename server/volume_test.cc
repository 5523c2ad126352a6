#include "server/volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "dos/dos.h"
#include "server/server.h"
#include "tests/support/tempdir.h"

namespace server {
namespace {

TEST(VolumeTest, PathsSplitWithDotDotStoppingAtTheRoot) {
  struct Case {
    std::string path;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {}},
      {"\\", {}},
      {"A\\B/C", {"A", "B", "C"}},
      {"\\A\\\\.\\B\\", {"A", "B"}},
      {"A\\..\\..\\..\\B", {"B"}},
      {"..", {}},
      {"A\\...", {"A", "..."}},  // a name, not a way up
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts{"junk"};
    ASSERT_TRUE(SplitPath(c.path, &parts)) << c.path;
    EXPECT_EQ(parts, c.parts) << c.path;
  }
  std::vector<std::string> parts;
  EXPECT_FALSE(SplitPath(std::string("A\\B\0C", 5), &parts));
  EXPECT_FALSE(SplitPath(std::string(256, 'x'), &parts));
}

TEST(VolumeTest, PatternsFollowDosWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "ANY.TXT", true},
      {"*.*", "NOEXT", true},
      {"*.TXT", "a.txt", true},
      {"?.TXT", "AB.TXT", false},
      {"A?C", "abc", true},
      {"*.", "X.Y", false},
      {"F*.D?T", "file.dat", true},
      {"F*.D?T", "file.data", false},
      {"", "X", false},
      {"\x84*",
       "\x8E"
       "X",
       true},  // CP437: a-umlaut matches A-umlaut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

// A name that differs in case is found through the directory's index, which
// follows the changes reported by the server and those made on the host.
TEST(VolumeTest, WalksMatchCaseThroughReportedAndHostChanges) {
  testsupport::TempDir dir;
  Volume v;
  std::string error;
  ASSERT_TRUE(OpenVolume("SYS", dir.path(), &v, &error)) << error;
  auto stored = [&](const std::string& name) {
    Place p;
    if (Walk(v, {"D", name}, &p) != 0) return std::string("error");
    return p.exists ? p.stored : std::string("-");
  };
  testsupport::WriteHostFile(dir.Sub("d/first.txt"), "");
  EXPECT_EQ(stored("FIRST.TXT"), "\\d\\first.txt");
  Place d;
  ASSERT_EQ(Walk(v, {"D"}, &d), 0);
  Fd dfd(OpenDirectory(d));
  ASSERT_TRUE(dfd.valid());
  // Reported: a file made by the server.
  dos::DirStamp before = DirectoryStamp(dfd.get());
  testsupport::WriteHostFile(dir.Sub("d/Made.Txt"), "");
  NoteDirectoryChange(dfd.get(), before, "", "Made.Txt");
  EXPECT_EQ(stored("MADE.TXT"), "\\d\\Made.Txt");
  // Not reported: made and removed on the host.
  testsupport::WriteHostFile(dir.Sub("d/host.txt"), "");
  EXPECT_EQ(stored("HOST.TXT"), "\\d\\host.txt");
  ASSERT_EQ(unlink(dir.Sub("d/first.txt").c_str()), 0);
  EXPECT_EQ(stored("FIRST.TXT"), "-");
  EXPECT_EQ(Walk(v, {"NONE", "X"}, &d), dos::kPathNotFound);
}

TEST(VolumeTest, FileSystemWithoutUserAttributesIsRefusedAtStartUp) {
  Volume v;
  std::string error;
  // proc keeps no user extended attributes.
  ASSERT_FALSE(OpenVolume("SYS", "/proc", &v, &error));
  EXPECT_EQ(error, "volume SYS: /proc: the file system does not keep user extended attributes");

  testsupport::TempDir dir;
  Config config;
  config.users_file = dir.Sub("users");
  config.volumes = {{"SYS", dir.path()}, {"DATA", "/proc"}};
  Server srv(config, UserDatabase{});
  EXPECT_FALSE(srv.Start(&error));
  EXPECT_NE(error.find("volume DATA: /proc"), std::string::npos) << error;
  config.volumes = {{"SYS", dir.Sub("missing")}};
  Server missing(config, UserDatabase{});
  EXPECT_FALSE(missing.Start(&error));
  EXPECT_NE(error.find("volume SYS: " + dir.Sub("missing")), std::string::npos) << error;
}

}  // namespace
}  // namespace server
