/*
 * Runs whole data set jobs through CaptureOrRestoreDataSets against an in-memory TSA and compares
 * what ends up in the store, the run log and the error boxes. A test fills the fake's volume,
 * captures it by path prefix, then reads the store back as a list of records, so lengths, names,
 * parent flags and boundaries are checked together. Faults keyed by request function and call
 * number steer a job into a chosen failure. The storage connection stays in the shell settings
 * between captures of one test, so call counts and log-ins add up across them unless the test
 * resets both.
 */
#include "dataset/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataset/capture_testing.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "tests/support/tempdir.h"

namespace dataset {

namespace {

using dstest::FakeTsa;

using dstest::Boxes;
using dstest::DataSetJobTest;
using dstest::Log;
using dstest::Record;

// Records gives a boundary an empty name and parent flag 0 whatever the reader returned, so this
// one value matches them all.
const Record kBoundary{-1, "", 0};

TEST_F(DataSetJobTest, CaptureOfTwoDataSetsLandsInTheStoreInChunksWithBoundaries) {
  // 65000 bytes need two full chunks of 30000 and a rest of 5000, while the 40 bytes fit in one
  // short chunk.
  const std::string dir_bytes = Pattern(40, 1), file_bytes = Pattern(65000, 2);
  tsa_->Add("SYS:SRC\\", dir_bytes, /*parent=*/true);
  tsa_->Add("SYS:SRC\\BIG.DAT", file_bytes);
  tsa_->Add("SYS:OTHER\\X.DAT", "not scanned");

  ASSERT_EQ(Capture("M1", "SYS:SRC\\"), runlog::kStepDone) << Log();
  std::string data;
  // The store starts with a boundary and gets another after each data set, so two data sets give
  // three. The name travels with the first chunk of a data set; the later chunks have none.
  EXPECT_EQ(Records("M1", &data), (std::vector<Record>{kBoundary,
                                                       {40, "SYS:SRC\\", 1},
                                                       kBoundary,
                                                       {30000, "SYS:SRC\\BIG.DAT", 0},
                                                       {30000, "", 0},
                                                       {5000, "", 0},
                                                       kBoundary}));
  EXPECT_EQ(data, dir_bytes + file_bytes);
  // The scan control: capacity 64, 61 bytes after it, scan type 0x4000.
  EXPECT_EQ(tsa_->scan_control,
            reqtest::U16(64) + reqtest::U16(61) + reqtest::U32(0x4000) + std::string(55, '\0'));
  EXPECT_EQ(tsa_->log_ins, std::vector<std::string>{"SERVER/ADMIN"});
  EXPECT_TRUE(Boxes().empty());

  // A second capture reuses the connection: no new attach, no new log-in.
  const uint32_t connection = runlog::g_settings.storage_connection;
  // The path works as a name prefix in the fake, so this matches BIG.DAT alone: three chunks
  // between two boundaries make the five records expected below.
  ASSERT_EQ(Capture("M2", "SYS:SRC\\BIG"), runlog::kStepDone);
  EXPECT_EQ(runlog::g_settings.storage_connection, connection);
  EXPECT_EQ(tsa_->calls[FakeTsa::kAttach], 1);
  EXPECT_EQ(tsa_->log_ins.size(), 1u);
  EXPECT_EQ(Records("M2").size(), 5u);
}

TEST_F(DataSetJobTest, AKvrqWithoutVersionTwoIsAskedForItOnceAndGetsTheSingleRequests) {
  tsa_->Add("SYS:SRC\\", Pattern(40, 1), /*parent=*/true);
  tsa_->Add("SYS:SRC\\A.DAT", Pattern(70000, 2));
  tsa_->Add("SYS:SRC\\B.DAT", Pattern(100, 3));
  for (const char* store : {"M1", "M2"}) {
    ASSERT_EQ(Capture(store, "SYS:SRC\\"), runlog::kStepDone) << Log();
    // Four boundaries plus 1, 3 and 1 chunks for the 40, 70000 and 100 byte data sets.
    EXPECT_EQ(Records(store).size(), 9u);
  }
  // The fake answers the version request as a KVRQ without it does.
  EXPECT_EQ(tsa_->calls[0xF00A], 1);
  // Once the version request has been turned down, neither of these two functions may be sent, in
  // the second capture either.
  EXPECT_EQ(tsa_->calls[0xF00B] + tsa_->calls[0xF00C], 0);
  EXPECT_EQ(tsa_->calls[FakeTsa::kOpenBackup], 6);
  // A read shorter than 30000 bytes ends the data set without asking again: 70000 bytes take
  // 30000, 30000 and 10000, hence three reads, and the two small data sets take one each. The
  // factor 2 is for the two captures.
  EXPECT_EQ(tsa_->calls[FakeTsa::kReadStep], 2 * (1 + 3 + 1));
  EXPECT_EQ(tsa_->calls[FakeTsa::kClose], 6);
}

TEST_F(DataSetJobTest, ADataSetEndsAtAShortReadOrAtTheEndOfDataCode) {
  struct Case {
    size_t size;
    std::vector<int32_t> chunks;
    bool parent = false;
  } cases[] = {
      {0, {0}},  // the end-of-data answer at once: a zero-length chunk carries the name
      {0, {0}, true},  // and the flags of a parent (a directory) without data
      {1, {1}},
      {30000, {30000}},  // the read after it is answered with the end of data
      {30001, {30000, 1}},
      {60000, {30000, 30000}},
      {30001, {30000, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.parent);
    // The fake lives through all cases and the name is the same each time, so a data set left from
    // the case before would be scanned as well and add records.
    tsa_->volume.clear();
    tsa_->Add("SYS:F\\A.DAT", Pattern(c.size, 3), c.parent);
    ASSERT_EQ(Capture("C", "SYS:F\\"), runlog::kStepDone) << Log();
    std::vector<Record> expected = {kBoundary};
    // The name is expected on the first chunk only, the parent flag on each. For 30000 bytes there
    // is no trailing empty chunk: the end-of-data answer adds a zero-length record only when
    // nothing was read before it.
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      expected.push_back(
          {c.chunks[i], i == 0 ? "SYS:F\\A.DAT" : "", static_cast<uint8_t>(c.parent ? 1 : 0)});
    }
    expected.push_back(kBoundary);
    EXPECT_EQ(Records("C"), expected);
  }
}

// A data set whose name the store refuses is left out of the store, and the
// capture fails: a master and a verification that both lack it must not pass.
TEST_F(DataSetJobTest, ADataSetWhoseNameIsRefusedFailsTheCapture) {
  tsa_->Add("SYS:F\\A.DAT", "a");
  tsa_->Add("SYS:F\\" + std::string(260, 'L'), "long");
  tsa_->Add("SYS:F\\Z.DAT", "z");
  // The capture goes on past the refused name and stores Z.DAT, yet its result is still a failure.
  // The refused data set leaves no chunk and no boundary of its own.
  EXPECT_EQ(Capture("C", "SYS:F\\"), runlog::kStepFailed) << Log();
  std::string data;
  EXPECT_EQ(Records("C", &data), (std::vector<Record>{kBoundary,
                                                      {1, "SYS:F\\A.DAT", 0},
                                                      kBoundary,
                                                      {1, "SYS:F\\Z.DAT", 0},
                                                      kBoundary}));
  EXPECT_EQ(data, "az");
}

TEST_F(DataSetJobTest, RequesterFailuresAreReportedWithTheirLineNumberAndText) {
  const int32_t kCode = -131090;
  struct Case {
    const char* name;
    FakeTsa::Fault fault;
    std::string report;           // operation and report number
    // An open that fails leaves no trace of A, whereas a failed second read keeps its first chunk
    // and still writes the boundary. After a failed close no boundary follows A, so B's named
    // chunk comes directly behind A's last one. A failed scan step ends the capture before B is
    // reached.
    std::vector<Record> records;  // what the store holds afterwards
  } cases[] = {
      {"scan cannot start",
       {FakeTsa::kScanBegin, 1, kCode},
       "TXSMTSScanDataSetBegin:  (line = 0)",
       {kBoundary}},
      {"first open refused",
       {FakeTsa::kOpenBackup, 1, kCode},
       "TXSMTSOpenDataSetForBackup:  (line = 263)",
       {kBoundary, {7, "SYS:S\\B", 0}, kBoundary}},
      {"second read refused",
       {FakeTsa::kReadStep, 2, kCode},
       "TXSMTSReadDataSet:  (line = 0)",
       {kBoundary, {30000, "SYS:S\\A", 0}, kBoundary, {7, "SYS:S\\B", 0}, kBoundary}},
      {"close refused",
       {FakeTsa::kClose, 1, kCode},
       "TXSMTSCloseDataSet:  (line = 0)",
       {kBoundary, {30000, "SYS:S\\A", 0}, {5, "", 0}, {7, "SYS:S\\B", 0}, kBoundary}},
      {"scan next refused",
       {FakeTsa::kScanNext, 1, kCode},
       "TXSMTSScanNextDataSet:  (line = 0)",
       {kBoundary, {30000, "SYS:S\\A", 0}, {5, "", 0}, kBoundary}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Forces a new attach and log-in for this case. The new fake starts its call counts at zero,
    // which the fault numbers rely on, and has to be served again because the peer's handler holds
    // the old one.
    runlog::g_settings.storage_connection = 0;
    tsa_ = std::make_shared<FakeTsa>();
    FakeTsa::Serve(peer_, tsa_);
    // 30005 bytes make two reads, so the second read of the job still belongs to A and the fault
    // hits it midway.
    tsa_->Add("SYS:S\\A", Pattern(30005, 4));
    tsa_->Add("SYS:S\\B", Pattern(7, 5));
    tsa_->code_texts[kCode] = "The data set is busy.";
    tsa_->faults.push_back(c.fault);
    Log().clear();

    EXPECT_EQ(Capture("F", "SYS:S\\"), runlog::kStepFailed);
    EXPECT_NE(Log().find("\n\n" + c.report + "\n   \"The data set is busy.\"\n\n"),
              std::string::npos)
        << Log();
    // The first and last match coincide only if there is one report; the check above has already
    // ruled out that both are missing.
    EXPECT_EQ(Log().find("(line = "), Log().rfind("(line = ")) << "reported once: " << Log();
    EXPECT_EQ(Records("F"), c.records);
  }
}

TEST_F(DataSetJobTest, AFailureWhoseCodeHasNoTextIsReportedWithAnEmptyText) {
  tsa_->Add("SYS:S\\A", "a");
  tsa_->faults.push_back({FakeTsa::kScanBegin, 1, FakeTsa::kNoSuchPath});
  // The request for the code's text fails too. The report must keep its layout with an empty pair
  // of quotes, and the second failure must not be reported in place of the first.
  tsa_->faults.push_back({FakeTsa::kCodeText, 1, -65547});
  EXPECT_EQ(Capture("F", "SYS:NOWHERE\\"), runlog::kStepFailed);
  EXPECT_NE(Log().find("TXSMTSScanDataSetBegin:  (line = 0)\n   \"\"\n\n"), std::string::npos)
      << Log();
}

TEST_F(DataSetJobTest, EscapeEndsTheCaptureAtTheNextDataSetWithTheCompletedOnesStored) {
  tsa_->Add("SYS:S\\A", Pattern(10, 6));
  tsa_->Add("SYS:S\\B", Pattern(10, 7));
  tsa_->Add("SYS:S\\C", Pattern(10, 8));
  // The operator is polled once per data set, so the first poll lets A through and the second
  // stops the job before B is opened. That is why one open is counted and A still has its closing
  // boundary.
  dstest::Recorder().abort_at_poll = 2;
  EXPECT_EQ(Capture("E", "SYS:S\\"), runlog::kStepAborted);
  EXPECT_EQ(Records("E"), (std::vector<Record>{kBoundary, {10, "SYS:S\\A", 0}, kBoundary}));
  EXPECT_EQ(tsa_->calls[FakeTsa::kOpenBackup], 1);
}

TEST_F(DataSetJobTest, SettingsAreCheckedInOrderBeforeAnyConnection) {
  struct Case {
    const char* mode;
    const char* path;
    const char* service;
    const char* store;
    const char* user;
    int16_t message;
  } cases[] = {
      {"b", "SYS:S", ".TARGET", "S", "U", kMessageJobNoService},
      {"b", "SYS:S", "SERVER.TSA.", "S", "U", kMessageJobNoTarget},
      {"b", "SYS:S", "NODOT", "S", "U", kMessageJobNoService},
      {"b", "", "SERVER.TSA.SERVER", "S", "U", kMessageJobNoPath},
      {"b", "SYS:S", "SERVER.TSA.SERVER", "", "U", kMessageJobNoStore},
      {"b", "SYS:S", "SERVER.TSA.SERVER", "S", "", kMessageJobNoUser},
      {"", "SYS:S", "SERVER.TSA.SERVER", "S", "U", kMessageJobNoMode},
      {"b", "", "", "", "", kMessageJobNoService},  // the first check wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Boxes().clear();
    // Store, user and service are set by hand because Capture would fill in a valid store path and
    // service name.
    std::strcpy(g_store_name, c.store);
    std::strcpy(runlog::g_settings.user_name, c.user);
    EXPECT_EQ(CaptureOrRestoreDataSets(c.mode, c.path, c.service), runlog::kStepFailed);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].message, c.message);
  }
  EXPECT_EQ(peer_.ConnectionsAccepted(), 0);
  EXPECT_EQ(runlog::g_settings.storage_connection, 0u);
}

TEST_F(DataSetJobTest, ARefusedLogInClosesTheConnectionAndTheNextJobTriesAgain) {
  tsa_->Add("SYS:S\\A", "a");
  // The fault applies to the first log-in only, so the second capture in this test gets through
  // with the fault still in the list.
  tsa_->faults.push_back({FakeTsa::kLogIn, 1, -131077});
  EXPECT_EQ(Capture("L", "SYS:S\\"), runlog::kStepFailed);
  EXPECT_EQ(runlog::g_settings.storage_connection, 0u);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].message, kMessageJobNoConnection);
  EXPECT_EQ(Boxes()[0].numbers, std::vector<int64_t>{-131077});
  EXPECT_EQ(Boxes()[1].message, kMessageJobCannotStart);
  EXPECT_EQ(Boxes()[1].numbers, std::vector<int64_t>{-131077});
  EXPECT_EQ(tsa_->calls[FakeTsa::kScanBegin], 0);

  // The password never travels in the clear.
  for (const auto& r : peer_.Requests()) EXPECT_EQ(r.bytes.find("secret"), std::string::npos);

  EXPECT_EQ(Capture("L", "SYS:S\\"), runlog::kStepDone);
  EXPECT_NE(runlog::g_settings.storage_connection, 0u);
  // Two attaches show that the refused connection was not reused.
  EXPECT_EQ(tsa_->calls[FakeTsa::kAttach], 2);
}

TEST_F(DataSetJobTest, AServiceThatCannotBeFoundShowsBothBoxesAndStartsNothing) {
  // The store name must be valid here, or the settings check would end the job before it looks for
  // the service.
  std::strcpy(g_store_name, Store("N").c_str());
  EXPECT_EQ(CaptureOrRestoreDataSets("b", "SYS:S\\", "ELSEWHERE.TSA.ELSEWHERE"),
            runlog::kStepFailed);
  EXPECT_EQ(runlog::g_settings.storage_connection, 0u);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].message, kMessageJobNoConnection);
  // This box has no code when the connection itself could not be opened; after a refused log-in it
  // carries one. The second box has the code in both cases.
  EXPECT_TRUE(Boxes()[0].numbers.empty());
  EXPECT_EQ(Boxes()[1].message, kMessageJobCannotStart);
  EXPECT_EQ(Boxes()[1].numbers, std::vector<int64_t>{requester::kTxRequesterUnknown});
  EXPECT_EQ(peer_.ConnectionsAccepted(), 0);
}

}  // namespace

}  // namespace dataset
