// Effective rights from trustee assignments and inherited rights masks, on
// real records of a volume directory.
#include "server/rights.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "server/entry_record.h"
#include "server/volume.h"
#include "tests/support/tempdir.h"

namespace server {
namespace {

// Checks how rights are worked out along a path, using records and trustee lists written to real
// host files and read back by EffectiveRights. Each test builds its own small tree, sets
// assignments and masks through the fixture's helpers, then asks for a user's rights at several
// depths. RightsBelow is held to the same answers, and the letter form of rights is tested by
// itself. The helpers write to the host entries, so their changes take effect without reopening
// the volume.
constexpr uint32_t kAnn = 0x00010001, kBen = 0x00010002;

class RightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Sub("A/B/C"));
    testsupport::WriteHostFile(dir_.Sub("A/B/F.DAT"), "f");
    std::string error;
    ASSERT_TRUE(OpenVolume("SYS", dir_.path(), &volume_, &error)) << error;
  }
  // Changes the record of an entry ("" the root).
  void Change(const std::string& relative, const std::function<void(EntryRecord*)>& change) {
    // Read-only, because the entry may be a directory, which open refuses for writing; the record
    // is still written through this descriptor.
    Fd fd(open(relative.empty() ? dir_.path().c_str() : dir_.Sub(relative).c_str(), O_RDONLY));
    // A fatal assertion leaves this helper but not the calling test, which goes on with the
    // failure recorded.
    ASSERT_TRUE(fd.valid()) << relative;
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    EntryRecord r = ReadEntryRecord(fd.get(), st);
    change(&r);
    ASSERT_EQ(WriteEntryRecord(fd.get(), r), 0);
  }
  void Assign(const std::string& relative, uint32_t user, uint16_t rights) {
    Fd fd(open(relative.empty() ? dir_.path().c_str() : dir_.Sub(relative).c_str(), O_RDONLY));
    ASSERT_TRUE(fd.valid()) << relative;
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    // Starts from the list already stored, so assigning one user does not drop the others on the
    // same entry.
    Trustees assigned = ReadTrustees(fd.get());
    SetTrustee(&assigned, user, rights);
    // The record is read afresh and written back with the list, which keeps a mask set by an
    // earlier Mask call.
    ASSERT_EQ(WriteRecordAndTrustees(fd.get(), ReadEntryRecord(fd.get(), st), assigned), 0);
  }
  void Mask(const std::string& relative, uint16_t mask) {
    Change(relative, [&](EntryRecord* r) { r->rights_mask = mask; });
  }
  uint16_t Rights(const std::vector<std::string>& path, uint32_t user) {
    return EffectiveRights(volume_, path, user);
  }

  // Declared before volume_, so it is destroyed after the volume that was opened on its path.
  testsupport::TempDir dir_;
  Volume volume_;
};

TEST_F(RightsTest, AssignmentsFlowDownThroughTheMasks) {
  const uint16_t rwcef = kRightRead | kRightWrite | kRightCreate | kRightErase | kRightFileScan;
  Assign("", kAnn, rwcef);
  // Create and erase stop here: of the five rights assigned at the root, read, write and file scan
  // reach A and B.
  Mask("A", kRightRead | kRightWrite | kRightFileScan);
  Mask("A/B/F.DAT", kRightRead);
  // C would inherit read, write and file scan; the expected result is read alone, so an assignment
  // replaces what comes from above and does not add to it.
  Assign("A/B/C", kAnn, kRightRead);
  struct Case {
    std::vector<std::string> path;
    uint16_t ann;
  } cases[] = {
      {{}, rwcef},                                                         // the root's own
      {{"A"}, kRightRead | kRightWrite | kRightFileScan},                  // through A's mask
      {{"a", "b"}, kRightRead | kRightWrite | kRightFileScan},             // B lets all through
      {{"A", "B", "F.DAT"}, kRightRead},                                   // the file's own mask
      {{"A", "B", "C"}, kRightRead},                                       // a nearer assignment
      {{"A", "B", "NEW.DAT"}, kRightRead | kRightWrite | kRightFileScan},  // its directory's
  };
  for (const Case& c : cases) {
    std::string where;
    for (const std::string& s : c.path) where += "\\" + s;
    // Compared as letters, so a failure prints readable rights and not two numbers.
    EXPECT_EQ(RightsLetters(Rights(c.path, kAnn)), RightsLetters(c.ann)) << where;
    EXPECT_EQ(Rights(c.path, kBen), 0) << where;  // nothing assigned to BEN
  }
  // A lost mask gives the rights back.
  Mask("A", kDefaultRightsMask);
  // Masks filter when rights are asked for and leave the root's assignment as it was, so all five
  // rights return.
  EXPECT_EQ(Rights({"A"}, kAnn), rwcef);
}

TEST_F(RightsTest, SupervisoryRightHoldsEverythingBelowWhateverTheMasks) {
  Assign("A", kBen, kRightSupervisor);
  // An empty mask would stop any ordinary right, here at two levels in a row.
  Mask("A/B", 0);
  Mask("A/B/F.DAT", 0);
  EXPECT_EQ(Rights({"A", "B", "F.DAT"}, kBen), kAllRights);
  // Rights flow downward only: the assignment on A gives nothing at the root.
  EXPECT_EQ(Rights({}, kBen), 0);
}

TEST_F(RightsTest, RightsBelowADirectoryAreTheEntrysEffectiveRights) {
  constexpr uint32_t kCid = 0x00010003;
  Assign("", kAnn, kRightRead | kRightWrite | kRightFileScan);
  Mask("A", kRightRead | kRightFileScan);
  Mask("A/B/F.DAT", kRightRead);
  Assign("A/B/C", kAnn, kRightCreate);
  Assign("A/B", kBen, kRightSupervisor);
  Mask("A/B/C", 0);
  // This user has nothing above F.DAT, so the step into the file starts from zero rights and
  // depends on the file's own assignment.
  Assign("A/B/F.DAT", kCid, kRightSupervisor);
  const std::vector<std::string> paths[] = {{"A"}, {"A", "B"}, {"A", "B", "C"}, {"A", "B", "F.DAT"}};
  for (const auto& path : paths) {
    std::string relative;
    for (const std::string& c : path) relative += (relative.empty() ? "" : "/") + c;
    Fd fd(open(dir_.Sub(relative).c_str(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    const EntryRecord record = ReadEntryRecord(fd.get(), st);
    const Trustees assigned = ReadTrustees(fd.get());
    // The path without its last name; for {"A"} it is empty, which stands for the root.
    const std::vector<std::string> dir(path.begin(), path.end() - 1);
    for (uint32_t user : {kAnn, kBen, kCid}) {
      SCOPED_TRACE(path.back() + " for " + std::to_string(user));
      // One step from the directory's rights, using the entry's record and trustees, must equal
      // the walk from the root.
      EXPECT_EQ(RightsLetters(RightsBelow(Rights(dir, user), record, assigned, user)),
                RightsLetters(Rights(path, user)));
    }
  }
}

TEST(RightsLettersTest, ReadAndWritten) {
  uint16_t r = 0;
  // Letters are taken in either case and any order, while RightsLetters writes them in a fixed
  // order: "fr" comes back as "RF".
  ASSERT_TRUE(ParseRights("fr", &r));
  EXPECT_EQ(r, kRightRead | kRightFileScan);
  EXPECT_EQ(RightsLetters(r), "RF");
  ASSERT_TRUE(ParseRights("All", &r));
  EXPECT_EQ(RightsLetters(r), "RWCEAFMS");
  // Refused are empty text, an unknown letter, a space between letters, and a letter after the
  // word for all rights.
  for (const char* bad : {"", "RX", "R W", "ALLR"}) EXPECT_FALSE(ParseRights(bad, &r)) << bad;
}

}  // namespace
}  // namespace server
