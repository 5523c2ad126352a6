#include "server/volume.h"

#include <gtest/gtest.h>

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
