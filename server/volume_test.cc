#include "server/volume.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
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
    ASSERT_TRUE(SplitVolumePath(c.path, &parts)) << c.path;
    EXPECT_EQ(parts, c.parts) << c.path;
  }
  std::vector<std::string> parts;
  EXPECT_FALSE(SplitVolumePath(std::string("A\\B\0C", 5), &parts));
  EXPECT_FALSE(SplitVolumePath(std::string(256, 'x'), &parts));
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

// The one walk of a path inside a volume, against the ways out of it: "..",
// links to outside (relative, absolute, in chains), a file on the way, and
// long chains of directories.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteHostFile(outside_.Sub("secret"), "outside");
    testsupport::WriteHostFile(volume_.Sub("Dir/File.txt"), "in");
    ASSERT_EQ(symlink(outside_.path().c_str(), volume_.Sub("Dir/abs").c_str()), 0);
    ASSERT_EQ(symlink("../..", volume_.Sub("Dir/up").c_str()), 0);
    ASSERT_EQ(symlink(outside_.Sub("secret").c_str(), volume_.Sub("Dir/filelink").c_str()), 0);
    // A chain of links that ends outside.
    ASSERT_EQ(symlink("l2", volume_.Sub("Dir/l1").c_str()), 0);
    ASSERT_EQ(symlink("l3", volume_.Sub("Dir/l2").c_str()), 0);
    ASSERT_EQ(symlink(outside_.path().c_str(), volume_.Sub("Dir/l3").c_str()), 0);
    root_ = Fd(open(volume_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_.valid());
  }
  bool Outside(const std::string& name) {
    struct stat st;
    return lstat(outside_.Sub(name).c_str(), &st) == 0;
  }
  testsupport::TempDir volume_, outside_;
  Fd root_;
};

TEST_F(WalkTest, NoComponentLeadsOutOfTheVolume) {
  struct Case {
    std::vector<std::string> path;
    int error;
    bool exists;
    std::string stored;
  };
  const Case cases[] = {
      {{}, 0, true, "\\"},
      {{"DIR", "FILE.TXT"}, 0, true, "\\Dir\\File.txt"},
      {{"dir", "new.txt"}, 0, false, "\\Dir\\new.txt"},
      {{"Dir", "abs"}, 0, true, "\\Dir\\abs"},  // the link itself, not what it names
      {{"Dir", "abs", "secret"}, ENOTDIR, false, ""},
      {{"Dir", "up", "secret"}, ENOTDIR, false, ""},
      {{"Dir", "l1", "secret"}, ENOTDIR, false, ""},
      {{"Dir", "filelink", "x"}, ENOTDIR, false, ""},
      {{"Dir", "File.txt", "x"}, ENOTDIR, false, ""},
      {{"Missing", "x"}, ENOENT, false, ""},
      {{".."}, EINVAL, false, ""},
      {{"Dir", "..", ".."}, EINVAL, false, ""},
      {{"."}, EINVAL, false, ""},
      {{""}, EINVAL, false, ""},
      {{"a/b"}, EINVAL, false, ""},
      {{std::string("a\0b", 3)}, EINVAL, false, ""},
      {{std::string(256, 'x')}, EINVAL, false, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& part : c.path) shown += "\\" + part;
    SCOPED_TRACE(shown);
    Place p;
    ASSERT_EQ(WalkFrom(root_.get(), c.path, false, &p), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(p.exists, c.exists);
    EXPECT_EQ(p.stored, c.stored);
    std::string joined;
    for (const std::string& n : p.stored_names) joined += "\\" + n;
    EXPECT_EQ(joined.empty() ? "\\" : joined, c.stored);
  }
}

TEST_F(WalkTest, MadeDirectoriesStayInsideAndLongChainsWalk) {
  Place p;
  // Through a link nothing is made, here or outside.
  EXPECT_EQ(WalkFrom(root_.get(), {"Dir", "abs", "made", "f"}, true, &p), ENOTDIR);
  EXPECT_FALSE(Outside("made"));
  EXPECT_EQ(WalkFrom(root_.get(), {"Dir", "l1", "made", "f"}, true, &p), ENOTDIR);
  EXPECT_FALSE(Outside("made"));
  // A long chain of directories is made and walked again, case aside.
  std::vector<std::string> deep;
  for (int i = 0; i < 64; ++i) deep.push_back("d" + std::to_string(i));
  deep.push_back("leaf");
  ASSERT_EQ(WalkFrom(root_.get(), deep, true, &p), 0);
  EXPECT_FALSE(p.exists);
  EXPECT_EQ(p.stored_names.size(), deep.size());
  for (std::string& d : deep) d = UpperCase(d);
  ASSERT_EQ(WalkFrom(root_.get(), deep, false, &p), 0);
  EXPECT_EQ(p.stored_names.front(), "d0");
  EXPECT_EQ(p.name, "LEAF");  // missing: named as given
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
