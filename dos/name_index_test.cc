/*
 * Runs the name index against real temporary directories and judges it by two things: the names it
 * finds and the number of listings it took. The fixture plays the owner, taking a stamp, changing
 * the directory and reporting the change, while direct file writes and unlinks stand for changes
 * by others. A separate test with a small limit checks which directory is evicted.
 */
#include "dos/name_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteHostFile;

class NameIndexTest : public testing::Test {
 protected:
  // Looks `name` up in the temporary directory; "" when not found.
  std::string Find(const std::string& name) {
    std::string found;
    // The stamp is taken anew at each look-up, which is how an unreported change comes to light.
    if (!index_.Find(
            dos::StampOfPath(dir_.path()), name,
            [&](std::vector<std::string>* names) { return dos::ListNamesOf(dir_.path(), names); },
            &found)) {
      return "";
    }
    return found;
  }
  // Creates a host file as the index's owner: the index is told.
  void OwnCreate(const std::string& name) {
    // The stamp has to be read before the file is made, since Changed accepts the report only if
    // the index is current at that stamp.
    const dos::DirStamp before = dos::StampOfPath(dir_.path());
    WriteHostFile(dir_.Sub(name), "");
    index_.Changed(before, dos::StampOfPath(dir_.path()), "", name);
  }
  void OwnRename(const std::string& from, const std::string& to) {
    const dos::DirStamp before = dos::StampOfPath(dir_.path());
    // A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_EQ(std::rename(dir_.Sub(from).c_str(), dir_.Sub(to).c_str()), 0);
    index_.Changed(before, dos::StampOfPath(dir_.path()), from, to);
  }

  TempDir dir_;
  dos::NameIndex index_;
};

TEST_F(NameIndexTest, OwnChangesKeepTheIndexWithoutListingAgain) {
  WriteHostFile(dir_.Sub("first.txt"), "");
  EXPECT_EQ(Find("FIRST.TXT"), "first.txt");
  EXPECT_EQ(index_.listings(), 1u);
  for (int i = 0; i < 50; ++i) OwnCreate("f" + std::to_string(i) + ".dat");
  EXPECT_EQ(Find("F49.DAT"), "f49.dat");
  // A miss is also answered from the index, so the listing count below stays at 1.
  EXPECT_EQ(Find("MISSING"), "");
  OwnRename("f3.dat", "G3.Dat");
  EXPECT_EQ(Find("F3.DAT"), "");
  EXPECT_EQ(Find("g3.dat"), "G3.Dat");
  EXPECT_EQ(index_.listings(), 1u);
}

TEST_F(NameIndexTest, ChangesOfOthersAreSeenAtTheNextLookUp) {
  EXPECT_EQ(Find("A.TXT"), "");
  WriteHostFile(dir_.Sub("a.txt"), "");  // not reported
  EXPECT_EQ(Find("A.TXT"), "a.txt");
  ASSERT_EQ(unlink(dir_.Sub("a.txt").c_str()), 0);
  EXPECT_EQ(Find("A.TXT"), "");
  // An own change reported after someone else's change drops the index
  // rather than fold the other change in.
  const dos::DirStamp before = dos::StampOfPath(dir_.path());
  WriteHostFile(dir_.Sub("Other.TXT"), "");
  // The index is still at the stamp from before Other.TXT, so the report made in here does not
  // match it and drops it.
  OwnCreate("mine.txt");
  // No index is left by now, so this report does nothing and "late.txt" cannot get in.
  index_.Changed(before, dos::StampOfPath(dir_.path()), "", "late.txt");
  EXPECT_EQ(Find("OTHER.TXT"), "Other.TXT");
  EXPECT_EQ(Find("MINE.TXT"), "mine.txt");
  EXPECT_EQ(Find("LATE.TXT"), "");  // never created: the listing knows
}

TEST_F(NameIndexTest, TheFirstNameInHostOrderWinsAndTheNextTakesOver) {
  WriteHostFile(dir_.Sub("x.txt"), "");
  WriteHostFile(dir_.Sub("X.txt"), "");
  std::vector<std::string> order;
  // The host decides the order of the two spellings, so the test reads it instead of assuming one.
  // This direct call does not go through the index and is not counted in listings().
  ASSERT_TRUE(dos::ListNamesOf(dir_.path(), &order));
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(Find("X.TXT"), order[0]);
  const dos::DirStamp before = dos::StampOfPath(dir_.path());
  ASSERT_EQ(unlink(dir_.Sub(order[0]).c_str()), 0);
  index_.Changed(before, dos::StampOfPath(dir_.path()), order[0], "");
  EXPECT_EQ(Find("X.TXT"), order[1]);
  EXPECT_EQ(index_.listings(), 1u);
}

TEST_F(NameIndexTest, CodePageLettersFoldAndUnlistableDirectoriesFindNothing) {
  WriteHostFile(dir_.Sub("\x84rger"), "");  // CP437 a-umlaut
  EXPECT_EQ(Find("\x8ERGER"), "\x84rger");
  std::string found;
  // The path does not exist, so its stamp is invalid and Find returns before calling the lister,
  // which would have reported success.
  EXPECT_FALSE(index_.Find(
      dos::StampOfPath(dir_.Sub("none")), "x", [](std::vector<std::string>*) { return true; },
      &found));
  EXPECT_FALSE(index_.Find(
      dos::StampOfPath(dir_.path()), "x", [](std::vector<std::string>*) { return false; }, &found));
}

TEST(NameIndexBoundTest, TheLeastRecentlyUsedDirectoryIsListedAgain) {
  TempDir a, b, c;
  dos::NameIndex index(2);
  auto find = [&](const TempDir& d) {
    std::string found;
    // The result is ignored, as only the listing count shows whether the index was used.
    index.Find(
        dos::StampOfPath(d.path()), "x",
        [&](std::vector<std::string>* names) { return dos::ListNamesOf(d.path(), names); }, &found);
  };
  find(a);
  find(b);
  // This hit takes no listing but moves `a` to the front, leaving `b` as the oldest when `c` needs
  // room.
  find(a);
  find(c);  // evicts b
  EXPECT_EQ(index.listings(), 3u);
  find(a);
  EXPECT_EQ(index.listings(), 3u);
  // Listing `b` again is the fourth listing, after one each for `a`, `b` and `c`.
  find(b);
  EXPECT_EQ(index.listings(), 4u);
}

}  // namespace
