/*
 * Checks the record codec byte by byte, and then the same records through real files in a
 * temporary directory. The codec tests compare fixed offsets, round trips and damaged inputs,
 * which must be refused without touching the output. The file tests work through descriptors
 * opened read-only and cover the defaults, kept trustees, a read-only mode and an unknown version.
 * The last test covers the packed date form alone.
 */
#include "server/entry_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tests/support/tempdir.h"

namespace server {
namespace {

// Every field differs from its default, so one lost in a round trip shows up. The directory bit
// 0x10 is clear, as for a file.
EntryRecord Sample() {
  EntryRecord r;
  r.attributes = 0x40A01021;
  r.creation = 0x2A3C5A1F;
  r.rights_mask = 0x00FB;
  r.maximum_space = 0x12345678;
  r.owner_id = 0x00010001;
  r.archive = 0x2A3D0000;
  r.archiver_id = 7;
  return r;
}

bool Same(const EntryRecord& a, const EntryRecord& b) {
  return a.attributes == b.attributes && a.creation == b.creation &&
         a.rights_mask == b.rights_mask && a.maximum_space == b.maximum_space &&
         a.owner_id == b.owner_id && a.archive == b.archive && a.archiver_id == b.archiver_id;
}

TEST(EntryRecordTest, EncodedRecordHasItsDocumentedLayout) {
  std::string b = EncodeEntryRecord(Sample());
  ASSERT_EQ(b.size(), kEntryRecordSize);
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  EXPECT_EQ(u8(0), 1);     // version
  EXPECT_EQ(u8(2), 30);    // length
  EXPECT_EQ(u8(4), 0x21);  // attributes, low byte first
  EXPECT_EQ(u8(7), 0x40);
  EXPECT_EQ(u8(8), 0x1F);  // creation time low byte
  EXPECT_EQ(u8(11), 0x2A);
  EXPECT_EQ(u8(12), 0xFB);  // rights mask
  EXPECT_EQ(u8(14), 0x78);  // maximum space
  EXPECT_EQ(u8(18), 0x01);  // owner
  EXPECT_EQ(u8(26), 7);     // archiver
  EntryRecord back;
  ASSERT_TRUE(DecodeEntryRecord(b, &back));
  EXPECT_TRUE(Same(back, Sample()));
}

// Trustee assignments make a version 2 record; one without them stays
// version 1, so records written before assignments existed read as before.
TEST(EntryRecordTest, TrusteesMakeAVersionTwoRecordAndBothVersionsAreRead) {
  const EntryRecord r = Sample();
  const Trustees assigned = {{0x00010001, 0x01FB}, {0x00010002, 0x0041}};
  const std::string b = EncodeEntryRecord(r, assigned);
  ASSERT_EQ(b.size(), kEntryRecordSize + 2 + 12);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 2);
  EXPECT_EQ(static_cast<uint8_t>(b[2]), 44);
  EXPECT_EQ(static_cast<uint8_t>(b[30]), 2);     // count
  // Assignments start at 32 and take 6 bytes, so the second id is at 38 and its rights at 42.
  EXPECT_EQ(static_cast<uint8_t>(b[38]), 0x02);  // second user's id, low byte
  EXPECT_EQ(static_cast<uint8_t>(b[42]), 0x41);  // its rights
  EntryRecord back;
  Trustees back_assigned;
  ASSERT_TRUE(DecodeEntryRecord(b, &back, &back_assigned));
  EXPECT_TRUE(Same(back, r));
  EXPECT_EQ(back_assigned, assigned);
  // The same entry without assignments: version 1, as before.
  EXPECT_EQ(EncodeEntryRecord(Sample()).substr(4), b.substr(4, kEntryRecordSize - 4));
  // A count that does not fit the length, and a count of 0, are not read.
  std::string miscounted = b;
  // Three assignments would need 50 bytes, but the record has 44.
  miscounted[30] = 3;
  std::string empty = b.substr(0, kEntryRecordSize + 2);
  // The length is made to agree with the shortened record, so that the zero count alone is what
  // gets it refused.
  empty[2] = 32;
  empty[30] = 0;
  for (const std::string& c : {miscounted, empty, b.substr(0, b.size() - 1)}) {
    EntryRecord untouched;
    Trustees none;
    EXPECT_FALSE(DecodeEntryRecord(c, &untouched, &none));
    EXPECT_TRUE(none.empty());
  }
  // Storing a record keeps the assignments the entry has.
  testsupport::TempDir dir;
  testsupport::WriteHostFile(dir.Sub("F"), "f");
  // A read-only descriptor is enough: permission for the attribute comes from the file, not from
  // the open mode.
  const int fd = open(dir.Sub("F").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteRecordAndTrustees(fd, r, assigned), 0);
  EntryRecord changed = r;
  changed.attributes = 0x21;
  ASSERT_EQ(WriteEntryRecord(fd, changed), 0);
  EXPECT_EQ(ReadTrustees(fd), assigned);
  close(fd);
}

TEST(EntryRecordTest, OtherVersionsAndLengthsAreNotRead) {
  std::string good = EncodeEntryRecord(Sample());
  std::string version2 = good;
  // Version 2 needs at least 32 bytes, and this record has 30.
  version2[0] = 2;
  std::string length = good;
  length[2] = 31;
  // The second case states 31 for its 30 bytes; the cut and the extended records state 30 for 29
  // and 31 bytes.
  const std::string cases[] = {version2, length, good.substr(0, 29), good + "x", ""};
  for (const std::string& c : cases) {
    EntryRecord r;
    r.owner_id = 99;
    EXPECT_FALSE(DecodeEntryRecord(c, &r));
    EXPECT_EQ(r.owner_id, 99u);  // untouched
  }
}

TEST(EntryRecordTest, StoredRecordRoundTripsAndABadOneFallsBackToDefaults) {
  testsupport::TempDir dir;
  testsupport::WriteHostFile(dir.Sub("f"), "data");
  int fd = open(dir.Sub("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EntryRecord none = ReadEntryRecord(fd, st);
  EXPECT_EQ(none.attributes, 0x20u);  // a file without a record: archive
  EXPECT_EQ(none.rights_mask, kDefaultRightsMask);
  EXPECT_EQ(none.creation, PackDateTime(st.st_mtime));

  EntryRecord r = Sample();
  r.attributes |= 0x10;  // a file never has the directory bit
  ASSERT_EQ(WriteEntryRecord(fd, r), 0);
  EntryRecord back = ReadEntryRecord(fd, st);
  EXPECT_EQ(back.attributes, Sample().attributes & ~0x10u);
  EXPECT_EQ(back.maximum_space, Sample().maximum_space);

  std::string bad = EncodeEntryRecord(Sample());
  bad[0] = 9;
  // Stored directly, since the encoder cannot produce version 9.
  ASSERT_EQ(fsetxattr(fd, kEntryXattr, bad.data(), bad.size(), 0), 0);
  // The same st is passed as for none, so the default creation time must match too.
  EXPECT_TRUE(Same(ReadEntryRecord(fd, st), none));
  close(fd);
}

TEST(EntryRecordTest, ReadOnlyFileOfOursStillTakesARecord) {
  testsupport::TempDir dir;
  testsupport::WriteHostFile(dir.Sub("f"), "data");
  // With no write bit, the first store fails with EACCES for an ordinary user, which sends
  // WriteRecordAndTrustees through its chmod and retry. Root passes the permission check and
  // stores at once.
  chmod(dir.Sub("f").c_str(), 0444);
  int fd = open(dir.Sub("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  fstat(fd, &st);
  EXPECT_EQ(ReadEntryRecord(fd, st).attributes, 0x21u);  // no record: read-only from the mode
  EntryRecord r = Sample();
  EXPECT_EQ(WriteEntryRecord(fd, r), 0);
  EXPECT_EQ(ReadEntryRecord(fd, st).owner_id, r.owner_id);
  fstat(fd, &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // the mode is back
  close(fd);
}

TEST(EntryRecordTest, DirectoryDefaultsHaveOnlyTheDirectoryBit) {
  testsupport::TempDir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  struct stat st;
  fstat(fd, &st);
  EntryRecord r = ReadEntryRecord(fd, st);
  EXPECT_EQ(r.attributes, 0x10u);
  EXPECT_EQ(r.maximum_space, 0u);
  close(fd);
}

TEST(EntryRecordTest, DateTimesPackAndUnpack) {
  // 15 June 2025, 13:07:42: the year counts from 1980 and the seconds are halved, 21 for 42.
  uint32_t dt = (uint32_t{(45u << 9) | (6u << 5) | 15u} << 16) | ((13u << 11) | (7u << 5) | 21u);
  EXPECT_EQ(PackDateTime(UnpackDateTime(dt)), dt);
  // Second 0 lies in 1970, which the packed form cannot hold; it becomes 1 January 1980 at
  // midnight.
  EXPECT_EQ(PackDateTime(0), uint32_t{(1u << 5) | 1u} << 16);  // before 1980
}

}  // namespace
}  // namespace server
