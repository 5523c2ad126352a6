/*
 * Checks name list blocks byte by byte: a put writes an entry, then the raw bytes or a get are
 * compared with expected values, and failures are matched by their numeric codes. The tests share
 * one fixture pointer, whose block a put may allocate, reuse, grow or, on some failures, release
 * and null. One test swaps the allocation services for failing ones, so the requester is reset
 * around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "requester/internal.h"
#include "requester/requester.h"

namespace {

uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32At(const uint8_t* p) {
  // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class NameListTest : public ::testing::Test {
 protected:
  void SetUp() override { requester::ResetForTesting(); }
  void TearDown() override {
    // The free goes through the currently installed release service, so it comes before the reset.
    // It does nothing when a failed put has already nulled the pointer.
    requester::TXSMFree(&list_);
    requester::ResetForTesting();
  }
  // Starts null so that the first put allocates. A later put may move the block, which leaves
  // older pointers into it stale.
  uint8_t* list_ = nullptr;
};

TEST_F(NameListTest, EntryLayoutsWithPositions) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    uint16_t reverse;
    std::vector<uint16_t> names;  // name positions
    std::vector<uint16_t> seps;   // separator positions
  } cases[] = {
      {"SYS:DIR/SUB", ":", "/", 0, {0, 4, 8}, {3, 7, 0}},
      {"SYS:DIR", ":", "/", 0, {0, 4}, {3, 0}},
      {"SYS:", ":", "/", 0, {0}, {3}},
      {"SYS:DIR/", ":", "/", 0, {0, 4}, {3, 7}},
      {"DIR/SUB", ":", "/", 0, {}, {}},      // no first separator: no components
      {"SYS:A/B", ":", nullptr, 0, {0, 4}, {3, 0}},
      {"SYS:A/B", ":", "", 0, {0, 4}, {3, 0}},
      {"NAME", nullptr, nullptr, 0, {}, {}},
      // Counted from the end: "SUB/DIR:SYS" read as "SYS:RID/BUS".
      {"SUB/DIR:SYS", ":", "/", 1, {8, 4, 0}, {7, 3, 0xFFFF}},
      {"A:B", ":", "/", 1, {2, 0}, {1, 0xFFFF}},
  };
  // Nothing is freed between cases: a put overwrites the entry at offset 6, and these short names
  // never make the block grow.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(requester::TXSMPutOneName(&list_, 0x11, 0x22, c.reverse, c.first, c.second, c.name),
              0);
    size_t n = std::strlen(c.name);
    size_t comps = c.names.size();
    const uint8_t* e = list_ + 6;
    EXPECT_EQ(U16At(list_), 1024);
    EXPECT_EQ(list_[4], 1);
    EXPECT_EQ(list_[5], 0);
    EXPECT_EQ(U32At(e), 0x11u);
    EXPECT_EQ(U32At(e + 4), 0x22u);
    ASSERT_EQ(e[8], comps);
    size_t entry = 12 + 4 * comps + n;
    // The size counts from offset 2, so it is the entry plus 4: SYS:DIR/SUB takes 12 + 12 + 11 =
    // 35 bytes and stores 39.
    EXPECT_EQ(U16At(list_ + 2), 4 + entry);
    for (size_t k = 0; k < comps; ++k) {
      // For the reversed SUB/DIR:SYS the separators end at 4 and 8 of the turned text, giving 11 -
      // 4 + 1 = 8 and 11 - 8 + 1 = 4; the last component starts at 0.
      EXPECT_EQ(U16At(e + 9 + 2 * k), c.names[k]) << "name " << k;
      EXPECT_EQ(U16At(e + 9 + 2 * comps + 2 * k), c.seps[k]) << "separator " << k;
    }
    const uint8_t* tail = e + 9 + 4 * comps;
    EXPECT_EQ(U16At(tail), n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail + 2), n), c.name);
    EXPECT_EQ(tail[2 + n], 0);
  }
}

TEST_F(NameListTest, PutReplacesTheNameAndGetReadsItBack) {
  ASSERT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", "SYS:FIRST/LONGER/NAME"), 0);
  uint8_t* first = list_;
  ASSERT_EQ(requester::TXSMPutOneName(&list_, 4, 5, 0, ":", "/", "VOL:X"), 0);
  EXPECT_EQ(list_, first);  // reused, not reallocated
  EXPECT_EQ(list_[4], 1);
  requester::TXSMName name;
  ASSERT_EQ(requester::TXSMGetOneName(list_, &name), 0);
  EXPECT_EQ(name.name_space_type, 4u);
  EXPECT_EQ(name.selection_type, 5u);
  EXPECT_EQ(name.count, 2);
  EXPECT_EQ(requester::TXSMPosition(name.name_positions, 1), 4);
  EXPECT_EQ(requester::TXSMPosition(name.separator_positions, 0), 3);
  EXPECT_EQ(name.name_length, 5);
  // The name points into the list block rather than to a copy, so it must be read before the next
  // put.
  EXPECT_STREQ(name.name, "VOL:X");

  ASSERT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, nullptr, nullptr, "PLAIN"), 0);
  ASSERT_EQ(requester::TXSMGetOneName(list_, &name), 0);
  // Get fills a fresh record and assigns it whole, so positions from the previous get do not
  // linger.
  EXPECT_EQ(name.count, 0);
  EXPECT_EQ(name.name_positions, nullptr);
  EXPECT_EQ(name.separator_positions, nullptr);
  EXPECT_STREQ(name.name, "PLAIN");
}

// A new block has 1018 bytes after its header and a put wants 64 spare, so an entry of 954 still
// fits: 12 + 8 + 934.
TEST_F(NameListTest, ListsGrowOnlyWhenTheNameDoesNotFit) {
  struct Case {
    size_t length;  // of "SYS:" and filler: two components
    uint16_t capacity;
  } cases[] = {
      {934, 1024},                       // 942 - 4c with c = 2
      {935, 12 + 8 + 935 + 2048},        // one more: entry + 2048
      {5000, 12 + 8 + 5000 + 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Growth adds to the current capacity, so each case must start from a new 1024-byte block to
    // get the expected figure.
    requester::TXSMFree(&list_);
    std::string name = "SYS:" + std::string(c.length - 4, 'n');
    ASSERT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", name.c_str()), 0);
    EXPECT_EQ(U16At(list_), c.capacity);
    requester::TXSMName got;
    ASSERT_EQ(requester::TXSMGetOneName(list_, &got), 0);
    EXPECT_EQ(got.name_length, c.length);
    EXPECT_EQ(std::string(got.name), name);
  }
  // Growing an existing list keeps it usable.
  ASSERT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", "SYS:A"), 0);
  EXPECT_EQ(list_[4], 1);
}

TEST_F(NameListTest, LimitsAndMissingArguments) {
  std::string huge(32800, 'h');
  ASSERT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", "SYS:A"), 0);
  // The entry of 32812 bytes plus the growth exceeds the 32767 limit, so put gives up the existing
  // list too.
  EXPECT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", huge.c_str()), -262147);
  EXPECT_EQ(list_, nullptr);  // released
  EXPECT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", nullptr), -262147);
  EXPECT_EQ(requester::TXSMPutOneName(nullptr, 0, 0, 0, ":", "/", "A"), -262147);
  requester::GetServices().allocate = [](size_t) -> void* { return nullptr; };
  EXPECT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", "SYS:A"), -262149);
  EXPECT_EQ(list_, nullptr);
  requester::ResetForTesting();
  ASSERT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", "SYS:A"), 0);
  requester::GetServices().reallocate = [](void*, size_t) -> void* { return nullptr; };
  std::string big(2000, 'b');
  // The entry needs 2012 bytes, which forces the failing reallocate; put then releases the old
  // block itself.
  EXPECT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", big.c_str()), -262149);
  EXPECT_EQ(list_, nullptr);
}

TEST_F(NameListTest, GetRefusesEmptyAndMalformedLists) {
  requester::TXSMName untouched;
  // A marker value: get assigns its output on success alone, so 77 must survive every refusal.
  untouched.name_length = 77;
  requester::TXSMName name = untouched;
  EXPECT_EQ(requester::TXSMGetOneName(nullptr, &name), -262147);
  ASSERT_EQ(requester::TXSMPutOneName(&list_, 0, 0, 0, ":", "/", "SYS:A"), 0);
  EXPECT_EQ(requester::TXSMGetOneName(list_, nullptr), -262147);

  // Copies the full capacity, because the size word in the copy still claims 1024 bytes.
  std::vector<uint8_t> copy(list_, list_ + 1024);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    int32_t code;
  } cases[] = {
      {"no entries", 4, 0, -262148},
      {"list size beyond the block", 3, 0x80, -262146},
      {"name longer than the list", 6 + 17, 0x40, -262146},
      {"component count beyond the list", 6 + 8, 0xFF, -262146},
      {"entry offset beyond the list", 5, 0xF0, -262146},
      {"name not terminated", 6 + 9 + 8 + 2 + 5, 'x', -262146},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = copy;
    bad[c.offset] = c.value;
    name = untouched;
    // The valid list ends at byte 31. A name length of 64, for example, fails because just 6 bytes
    // follow the length word.
    EXPECT_EQ(requester::TXSMGetOneName(bad.data(), &name), c.code);
    EXPECT_EQ(name.name_length, 77);
  }
}

TEST_F(NameListTest, GetRefusesABlockShorterThanTheHeaderWithoutReadingPastIt) {
  // Only the two bytes of the size word exist: the used-size word that
  // follows it must not be read (ASan catches a read past the block).
  std::vector<uint8_t> block(2);
  requester::SetBlockSize(block.data(), block.size());
  requester::TXSMName name;
  EXPECT_EQ(requester::TXSMGetOneName(block.data(), &name), -262146);
}

}  // namespace
