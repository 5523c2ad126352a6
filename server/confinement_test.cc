// No path leads out of its volume: ".." stops at the root and symbolic
// links are never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "dos/dos.h"
#include "server/session_testing.h"

namespace server {
namespace {

// Puts two links into the volume's directory IN that lead out of it: OUTDIR to a directory and
// OUTFILE to the file "secret" inside that directory.
class ConfinementTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    testsupport::WriteHostFile(outside_.Sub("secret"), "outside");
    std::filesystem::create_directory(Host("IN"));
    ASSERT_EQ(symlink(outside_.path().c_str(), Host("IN/OUTDIR").c_str()), 0);
    ASSERT_EQ(symlink(outside_.Sub("secret").c_str(), Host("IN/OUTFILE").c_str()), 0);
  }
  testsupport::TempDir outside_;
};

TEST_F(ConfinementTest, DotDotStopsAtTheVolumeRoot) {
  // The volume directory's parent holds the configuration and user database.
  uint32_t id;
  EXPECT_EQ(Open("SYS:..\\tessarad.users", 0, 0, &id), dos::kFileNotFound);
  // The path climbs more levels than it has gone down. The surplus ".." stay at the root, so the
  // name is looked up there and not found.
  EXPECT_EQ(Open("SYS:\\IN\\..\\..\\..\\tessarad.ini", 0, 0, &id), dos::kFileNotFound);
  std::string reply;
  ASSERT_EQ(PathOp(fsproto::kResolve, "SYS:IN\\..\\..", &reply), 0);
  EXPECT_EQ(fsproto::Reader(reply).Str(), "SYS:\\");
}

TEST_F(ConfinementTest, LinksOutOfTheVolumeAreNotFollowed) {
  uint32_t id;
  EXPECT_EQ(Open("SYS:IN\\OUTFILE", 0, 0, &id), dos::kAccessDenied);
  // Mode 2 asks for reading and writing, and disposition 1 would cut an existing file to nothing.
  // The content check at the end of the test would notice that.
  EXPECT_EQ(Open("SYS:IN\\OUTFILE", 2, 1, &id), dos::kAccessDenied);  // no truncation
  // A link as the last name gives access denied, while a link on the way to another name makes the
  // path itself not found.
  EXPECT_EQ(Open("SYS:IN\\OUTDIR\\secret", 0, 0, &id), dos::kPathNotFound);
  EXPECT_EQ(Open("SYS:IN\\OUTDIR\\new", 2, 2, &id), dos::kPathNotFound);
  EXPECT_EQ(PathOp(fsproto::kMakeDirectory, "SYS:IN\\OUTDIR\\D"), dos::kPathNotFound);
  EXPECT_EQ(SetAttributes("SYS:IN\\OUTFILE", dos::kAttrReadOnly), dos::kAccessDenied);
  fsproto::Writer list;
  list.Str("SYS:IN\\OUTDIR");
  list.U32(0);
  EXPECT_EQ(client_.Call(fsproto::kList, list), dos::kPathNotFound);
  uint16_t h;
  EXPECT_EQ(Alloc("SYS:IN\\OUTDIR", &h), fsproto::kFsInvalidPath);
  // Deleting a link removes the link only.
  EXPECT_EQ(PathOp(fsproto::kDelete, "SYS:IN\\OUTFILE"), 0);
  EXPECT_EQ(testsupport::ReadHostFile(outside_.Sub("secret")), "outside");
  EXPECT_EQ(std::filesystem::directory_iterator(outside_.path())->path().filename(), "secret");
}

}  // namespace
}  // namespace server
