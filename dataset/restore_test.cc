/*
 * Runs whole restores against a fake TSA. A test writes a store with the store's own functions,
 * runs the restore job over it, then compares what the fake recorded (opened names, parent
 * handles, bytes, call counts) with the stored sets, and checks the log or the error boxes. The
 * table-driven tests write their store once and restore it once per case, so each case first
 * clears the recorded state it is about to check.
 */
#include "dataset/restore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataset/capture.h"
#include "dataset/capture_testing.h"
#include "dataset/store.h"

namespace dataset {

namespace {

using dstest::Boxes;
using dstest::DataSetJobTest;
using dstest::FakeTsa;
using dstest::Log;

// A data set to put into a store: name, flags and the chunks of its stream.
struct Stored {
  std::string name;
  uint8_t parent;
  uint8_t relative;
  // Each entry becomes one AppendChunk call and one index record, so it may hold at most
  // kDataBufferSize (30000) bytes.
  std::vector<std::string> chunks;
  std::string Bytes() const {
    std::string all;
    for (const std::string& c : chunks) all += c;
    return all;
  }
};

class RestoreTest : public DataSetJobTest {
 protected:
  // Writes the store `base` as a capture would.
  void WriteStore(const std::string& base, const std::vector<Stored>& sets) {
    std::strcpy(g_store_name, Store(base).c_str());
    ASSERT_EQ(OpenStore('w'), 0);
    for (const Stored& s : sets) {
      SetDataSetName(0, s.name.c_str(), static_cast<uint16_t>(s.name.size()));
      for (const std::string& c : s.chunks) {
        ASSERT_EQ(AppendChunk(reinterpret_cast<const uint8_t*>(c.data()),
                              static_cast<int32_t>(c.size()), s.parent, s.relative),
                  0);
      }
      // Zero flags are enough here because the first chunk already carried the name and the real
      // flags. For a set without chunks, AppendChunk would store its name with these zeros instead
      // of s.parent and s.relative.
      ASSERT_EQ(AppendChunk(nullptr, kBoundaryLength, 0, 0), 0);
    }
    CloseStore();
  }
  // Goes through CaptureOrRestoreDataSets rather than RestoreDataSets, which needs a storage
  // connection that is already logged in.
  int Restore(const std::string& base, const char* target) {
    std::strcpy(g_store_name, Store(base).c_str());
    return CaptureOrRestoreDataSets("r", target, "SERVER.TSA.SERVER");
  }
  std::vector<std::string> RestoredNames() const {
    std::vector<std::string> names;
    for (const auto& r : tsa_->restored) names.push_back(r.name);
    return names;
  }
};

// The first data set fixes the strip depth for the rest. With "SYS:NEW\" the suffix starts at
// offset 9 of "SYS:ORIG\DS1\", which gives "SYS:NEW\DS1\"; with a target as deep as the first name
// nothing is appended to it, and later names add only what lies beyond "DS1\". The 30000-byte
// chunk fills the data buffer exactly, so the 5 bytes after it need a second, nameless record.
TEST_F(RestoreTest, EachStoredDataSetIsWrittenUnderTheTargetWithItsOwnComponents) {
  const std::vector<Stored> sets = {
      {"SYS:ORIG\\DS1\\", 1, 0, {Pattern(12, 1)}},
      {"SYS:ORIG\\DS1\\A.DAT", 0, 0, {Pattern(30000, 2), Pattern(5, 3)}},
      {"SYS:ORIG\\DS1\\SUB\\B.DAT", 0, 0, {Pattern(3, 4)}},
  };
  WriteStore("DS1", sets);
  struct Case {
    const char* target;
    std::vector<std::string> names;
  } cases[] = {
      // As deep as the stored names: the target replaces all of the first.
      {"sys:k1\\ds1\\", {"sys:k1\\ds1\\", "sys:k1\\ds1\\A.DAT", "sys:k1\\ds1\\SUB\\B.DAT"}},
      // Shallower: the first (a parent) keeps its components below the target's.
      {"SYS:NEW\\", {"SYS:NEW\\DS1\\", "SYS:NEW\\DS1\\A.DAT", "SYS:NEW\\DS1\\SUB\\B.DAT"}},
      // No target: opened without a name list.
      {"NoNe", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    tsa_->restored.clear();
    tsa_->calls.clear();
    ASSERT_EQ(Restore("DS1", c.target), runlog::kStepDone) << Log();
    EXPECT_EQ(RestoredNames(), c.names);
    ASSERT_EQ(tsa_->restored.size(), sets.size());
    for (size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(tsa_->restored[i].bytes, sets[i].Bytes()) << i;
      // Without the relative flag a set is opened with parent 0, even when its own parent flag is
      // set.
      EXPECT_EQ(tsa_->restored[i].parent, 0u);
    }
    EXPECT_EQ(tsa_->calls[FakeTsa::kClose], 3);  // every data set closed
    const bool named = std::strcmp(c.target, "NoNe") != 0;
    // The target's component count is kept after the first parse, so three sets cost 1 + 3 calls.
    // "NoNe" leaves the target empty and skips the naming step altogether.
    EXPECT_EQ(tsa_->calls[FakeTsa::kParseName], named ? 4 : 0);  // the target once, each name
    EXPECT_EQ(tsa_->calls[FakeTsa::kNameSpaceInfo], named ? 3 : 0);
  }
  // Reading past the last index record ends the restore without an error box.
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(RestoreTest, ChildrenWithRelativeNamesAreOpenedBelowTheLastTopParent) {
  WriteStore("TP", {{"SYS:O\\P1\\", 1, 1, {"p1"}},
                    {"A", 0, 1, {"a"}},
                    {"SYS:O\\P2\\", 1, 1, {"p2"}},
                    {"B", 0, 1, {"b1", "b2"}}});
  ASSERT_EQ(Restore("TP", "NoNe"), runlog::kStepDone) << Log();
  const auto& r = tsa_->restored;
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].parent, 0u);
  EXPECT_EQ(r[1].parent, r[0].handle);
  EXPECT_EQ(r[2].parent, 0u);
  EXPECT_EQ(r[3].parent, r[2].handle);
  EXPECT_EQ(r[0].bytes + r[1].bytes + r[2].bytes + r[3].bytes, "p1ap2b1b2");
  // A and B are closed at the boundary after each, P1 just before P2 is opened, and P2 after the
  // loop.
  EXPECT_EQ(tsa_->calls[FakeTsa::kClose], 4);
}

// A skip answer drops the remaining chunks of that set, here "a2", and the restore goes on. The
// skip-parent answer also passes over the following sets until one with the parent flag arrives: A
// is never opened, but P is, although its name lies below the skipped root.
TEST_F(RestoreTest, WriteAnswersThatSkipDataSetsAndThoseThatEndTheRestore) {
  const std::vector<Stored> sets = {
      {"SYS:O\\", 1, 0, {"root"}},
      {"SYS:O\\A", 0, 0, {Pattern(30000, 5), "a2"}},
      {"SYS:O\\P\\", 1, 0, {"p"}},
      {"SYS:O\\P\\B", 0, 0, {"b"}},
  };
  WriteStore("W", sets);
  struct Case {
    const char* name;
    std::string refused;  // the data set whose write is answered
    int32_t answer;
    int result;
    std::vector<std::string> opened;
    std::string report;
  } cases[] = {
      {"skip the data set",
       "SYS:T\\A",
       requester::kTsaWriteSkip,
       runlog::kStepDone,
       {"SYS:T\\", "SYS:T\\A", "SYS:T\\P\\", "SYS:T\\P\\B"},
       ""},
      {"skip it too",
       "SYS:T\\A",
       requester::kTsaWriteSkipAlso,
       runlog::kStepDone,
       {"SYS:T\\", "SYS:T\\A", "SYS:T\\P\\", "SYS:T\\P\\B"},
       ""},
      {"skip a parent and what follows it",
       "SYS:T\\",
       requester::kTsaWriteSkipParent,
       runlog::kStepDone,
       {"SYS:T\\", "SYS:T\\P\\", "SYS:T\\P\\B"},
       ""},
      {"refused",
       "SYS:T\\A",
       -131077,
       runlog::kStepFailed,
       {"SYS:T\\", "SYS:T\\A"},
       "\n\nTXSMTSWriteDataSet:  (line = 0)\n   \"Refused.\"\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tsa_->restored.clear();
    tsa_->write_answers = {{c.refused, c.answer}};
    tsa_->code_texts[-131077] = "Refused.";
    Log().clear();
    EXPECT_EQ(Restore("W", "SYS:T\\"), c.result) << Log();
    // A refused set is still listed, since it is opened before its first write.
    EXPECT_EQ(RestoredNames(), c.opened);
    for (const auto& r : tsa_->restored) {
      if (r.name == c.refused) {
        EXPECT_EQ(r.bytes, "");  // nothing of it was taken
      } else {
        for (const Stored& s : sets) {
          // Dropping the 6 characters of "SYS:O\" and prefixing the target gives the restored
          // name; the root leaves an empty rest and matches "SYS:T\" itself.
          if ("SYS:T\\" + s.name.substr(6) == r.name) {
            EXPECT_EQ(r.bytes, s.Bytes()) << r.name;
          }
        }
      }
    }
    if (c.report.empty()) {
      EXPECT_EQ(Log().find("(line = "), std::string::npos) << Log();
    } else {
      EXPECT_NE(Log().find(c.report), std::string::npos) << Log();
    }
  }
}

// The first set strips as many components as "SYS:T\" has. "SYS:Q" has none beyond them, so naming
// fails before anything is opened for it, and the third set is not reached. The single close is
// the first set's, made at the boundary before "SYS:Q" is named.
TEST_F(RestoreTest, ALaterNameWithNoComponentBelowTheStripDepthEndsTheRestore) {
  WriteStore("S",
             {{"SYS:O\\X\\", 1, 0, {"x"}}, {"SYS:Q", 0, 0, {"q"}}, {"SYS:O\\X\\Y", 0, 0, {"y"}}});
  EXPECT_EQ(Restore("S", "SYS:T\\"), runlog::kStepFailed);
  EXPECT_EQ(RestoredNames(), std::vector<std::string>{"SYS:T\\X\\"});
  EXPECT_EQ(tsa_->calls[FakeTsa::kClose], 1);
}

// The flags of the three sets lead to the three different open calls in turn: top parent, child,
// other. For the name parser, call 1 is the target and call 2 the first stored name.
TEST_F(RestoreTest, RequesterFailuresWhileNamingOrOpeningEndTheRestoreWithTheirReport) {
  WriteStore("N", {{"SYS:O\\", 1, 1, {"o"}}, {"SYS:O\\A", 0, 1, {"a"}}, {"SYS:O\\B", 0, 0, {"b"}}});
  struct Case {
    FakeTsa::Fault fault;
    const char* report;
  } cases[] = {
      {{FakeTsa::kNameSpaceInfo, 1, -131077}, "TXSMTSGetNameSpaceTypeInfo:  (line = 442)"},
      {{FakeTsa::kParseName, 1, -131077}, "TXSMTSParseDataSetName:  (line = 455)"},
      {{FakeTsa::kParseName, 2, -131077}, "TXSMTSParseDataSetName:  (line = 478)"},
      {{FakeTsa::kOpenRestore, 1, -131077}, "TXSMTSOpenDataSetForRestore:  (line = 544)"},
      {{FakeTsa::kOpenRestore, 2, -131077}, "TXSMTSOpenDataSetForRestore:  (line = 553)"},
      {{FakeTsa::kOpenRestore, 3, -131077}, "TXSMTSOpenDataSetForRestore:  (line = 564)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    tsa_->faults = {c.fault};
    // The faults are given by call number, so the counts have to start again for each case.
    tsa_->calls.clear();
    tsa_->code_texts[-131077] = "No.";
    Log().clear();
    EXPECT_EQ(Restore("N", "SYS:T\\"), runlog::kStepFailed);
    EXPECT_NE(Log().find(std::string("\n\n") + c.report + "\n   \"No.\"\n\n"), std::string::npos)
        << Log();
  }
}

TEST_F(RestoreTest, EscapeEndsTheRestoreWithEveryHandleClosed) {
  WriteStore("E", {{"SYS:O\\", 1, 1, {"o"}}, {"SYS:O\\A", 0, 1, {"a1", "a2"}}});
  // The loop polls once per pass: the first pass writes "o", the second "a1", the third "a2". A
  // fourth poll comes before the closing boundary is read, so both handles are still open and are
  // closed after the loop.
  dstest::Recorder().abort_at_poll = 4;
  EXPECT_EQ(Restore("E", "NoNe"), runlog::kStepAborted);
  EXPECT_EQ(tsa_->restored.size(), 2u);
  EXPECT_EQ(tsa_->calls[FakeTsa::kClose], 2);  // the top parent and the child
}

TEST_F(RestoreTest, AStoreThatCannotBeOpenedIsAFailedRestore) {
  EXPECT_EQ(Restore("MISSING", "NoNe"), runlog::kStepFailed);
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes()[0].message, kMessageStoreOpen);
  EXPECT_EQ(tsa_->calls[FakeTsa::kOpenRestore], 0);
}

}  // namespace

}  // namespace dataset
