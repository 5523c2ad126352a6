/*
 * Checks the run log, the file slots it shares with definition files, and the run record with its
 * summary block, by running them on emulated DOS drives and reading the resulting files back from
 * the host. Most tests open a log, print to it, close it and then compare the bytes on disk,
 * because the header is written on opening and the trailer on closing. Settings, header text,
 * callbacks and the run record are process-wide, so fixtures and tests set them before use.
 * Expected wording is fetched by message number, which leaves layout, order and counts as the
 * things under test.
 */
#include "runlog/runlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <regex>
#include <string>

#include "dos/dos.h"
#include "dos/fault_drive.h"
#include "dos/stream.h"
#include "msgfile/msgfile.h"
#include "runlog/operator_testing.h"
#include "runlog/differences.h"
#include "runlog/settings.h"
#include "shell/shell_testing.h"
#include "tests/support/tempdir.h"

namespace shell {

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// Adds known header settings to the workstation fixture, so that a test can match the log's first
// lines word for word. The run record tests build on it as well.
class RunLogTest : public shelltest::WorkstationTest {
 protected:
  void SetUp() override {
    shelltest::WorkstationTest::SetUp();
    // The header test expects exactly this product name and the system description below. A change
    // here has to be made in its pattern too.
    std::snprintf(runlog::g_settings.product_name, sizeof runlog::g_settings.product_name,
                  "Backup Pro 7");
    std::snprintf(runlog::g_settings.os_description, sizeof runlog::g_settings.os_description,
                  "DOS v6.22");
    runlog::SetRunLogHeader("");  // none left by a run of another test
  }
  // Reads the file as the host sees it, so text still waiting in a buffer would not show up. The
  // line endings arrive as the CR LF pairs that the expectations spell out.
  std::string Log() const { return ReadHostFile(OnC("RUN.LOG")); }
  // Mounts drive D: on host directory `dir`, its faults in the test's hands.
  static dos::FaultDrive* MountFaultyD(const std::string& dir) {
    // The raw pointer is taken before the drive is moved into the mount. The caller owns nothing
    // and may use the pointer only while that drive stays mounted.
    auto drive = std::make_unique<dos::FaultDrive>(dos::MakeLocalBackend(dir));
    dos::FaultDrive* faults = drive.get();
    // Drives count from A: as 0, so 3 is D:.
    dos::MountDrive(3, std::move(drive));
    return faults;
  }
};

// A copy of a message text (a fetched text lasts only until the next fetch).
std::string Msg(int16_t number) { return msgfile::GetMessage(number); }

// Each month text brings its own trailing blanks and the pattern adds none before the day: January
// has two, as in "January  2, 1995  8:00", and March one, as in "March 5, 1995  9:07". Day and
// hour may have one digit, the minute has two.
const char kDateTime[] =
    "(January  |February |March |April |May |June |July |August |September |October "
    "|Novemeber |December )[0-9]{1,2}, [0-9]{4}  [0-9]{1,2}:[0-9]{2}";

TEST_F(RunLogTest, HeaderEmptyLineLinesAndTrailerWithoutLineBreakInCrLf) {
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  runlog::LogPrint(0, "Creating %s\n", "tree");
  runlog::ReportPrint("entry %d differs\n", 3);
  runlog::CloseRunLog();
  // The pattern covers the log from its first header line to its last character: nothing may
  // follow the time in the trailer. Message texts enter the pattern unescaped, so a regex
  // character in one of them would act as pattern; the dot of the version is escaped for that
  // reason.
  const std::string expected = "^" + Msg(108) + "  Backup Pro 7\r\n" + Msg(109) +
                               "  DOS v6\\.22\r\n" + Msg(110) + "  " + kDateTime +
                               "\r\n\r\nCreating tree\r\nentry 3 differs\r\n\r\n" + Msg(111) +
                               "  " + kDateTime + "$";
  EXPECT_TRUE(std::regex_search(Log(), std::regex(expected))) << Log();
}

// Each line is in the file when the call returns. The first write, short
// write or commit that fails is told once, with the reason; the run log then
// takes nothing more, even once the drive takes writes again (no log with a
// gap), while the operator's sink still gets every line.
TEST_F(RunLogTest, AFailedWriteIsToldOnceAndEndsTheRunLogWhereItFailed) {
  struct Case {
    const char* name;
    std::function<void(dos::FaultDrive*)> fail;  // makes the next write or commit fail
    bool commit;                                 // a commit meets it, not a line
    int16_t reason;
    uint16_t error;
    size_t kept;  // bytes of "line two\r\n" that reach the file
  };
  // In the short write case the drive takes 3 bytes, so "lin" of "line two" stays in the file. In
  // the commit case the failure comes before line two is printed, so none of that line is kept.
  const Case cases[] = {
      {"refused write",
       [](dos::FaultDrive* d) { d->FailNth(dos::FaultDrive::Op::kWrite, 1, dos::kHandleDiskFull); },
       false, 473, dos::kHandleDiskFull, 0},
      {"short write", [](dos::FaultDrive* d) { d->LimitWrites(3, true); }, false, 473,
       dos::kHandleDiskFull, 3},
      {"failed commit",
       [](dos::FaultDrive* d) { d->FailNth(dos::FaultDrive::Op::kFlush, 1, dos::kAccessDenied); },
       true, 472, dos::kAccessDenied, 0},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::FaultDrive* faults = MountFaultyD(dir.path());
    // Declared inside the loop so that each case starts with no boxes and an empty sink; the check
    // for exactly one box depends on it.
    runlog::ScopedRecordingOperator op;
    ASSERT_GE(runlog::OpenRunLog("D:\\RUN.LOG"), 0);
    runlog::LogPrint(1, "line one\n");
    // Read while the log is still open, which shows that line one reached the file without a
    // close. It also serves as the exact prefix for the comparison after the failure.
    const std::string so_far = ReadHostFile(dir.Sub("RUN.LOG"));
    EXPECT_THAT(so_far, ::testing::EndsWith("\r\n\r\nline one\r\n"));
    // The fault is armed only now, so opening, header and line one have succeeded and the next
    // write or commit is the one that meets it.
    c.fail(faults);
    if (c.commit) runlog::CommitRunLog();
    runlog::LogPrint(1, "line two\n");
    // Both kinds of fault are lifted, the write limit by raising it to 2^30 bytes. If line three
    // is still absent from the file, the run log itself refused it and not the drive.
    faults->Clear();
    faults->LimitWrites(uint64_t{1} << 30, false);
    runlog::LogPrint(1, "line three\n");
    runlog::CommitRunLog();
    runlog::CloseRunLog();
    // An exact comparison, so it also proves that closing a failed log adds no trailer.
    EXPECT_EQ(ReadHostFile(dir.Sub("RUN.LOG")),
              so_far + std::string("line two\r\n").substr(0, c.kept));
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].message, 710);
    EXPECT_EQ(op.boxes[0].severity, 2);
    EXPECT_THAT(op.boxes[0].texts, ::testing::ElementsAre("D:\\RUN.LOG", Msg(c.reason)));
    // The error code is still there after the log was closed, so a caller may ask for it at the
    // end of a run.
    EXPECT_EQ(runlog::RunLogWriteError(), c.error);
    EXPECT_THAT(op.log, HasSubstr("line three\n"));
  }
}

// A failure whose cause the caller tells itself (the hold test says so) shows
// no box when it happens: it is shown later, once, or folded into the
// caller's own box, which also covers failures still to come. The next run
// log is told at once again.
TEST_F(RunLogTest, AHeldFailureIsShownLaterOnceOrFoldedIntoTheCallersBox) {
  struct Case {
    const char* name;
    bool hold;
    bool fold_first;  // folded before the failure
    bool fold_after;  // folded after it, before it is shown
    size_t boxes_at_failure;
    size_t boxes_in_the_end;
  };
  const Case cases[] = {
      {"not held", false, false, false, 1, 1},
      {"held, then shown", true, false, false, 0, 1},
      {"held, then folded", true, false, true, 0, 0},
      {"folded before it came", false, true, false, 0, 0},
  };
  // Static so that the callback below can reach them without a capture. They keep their values
  // between passes, which is why each pass sets both again.
  static bool hold = false;
  static uint16_t asked_with = 0;
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::FaultDrive* faults = MountFaultyD(dir.path());
    runlog::ScopedRecordingOperator op;
    hold = c.hold;
    asked_with = 0;
    // Returning true holds the failure back; returning false lets the box appear at once. The
    // error passed in is kept to check that the callback learns the real cause.
    runlog::SetRunLogFailureHold([](uint16_t error) {
      asked_with = error;
      return hold;
    });
    ASSERT_GE(runlog::OpenRunLog("D:\\RUN.LOG"), 0);
    if (c.fold_first) runlog::FoldRunLogFailure();
    faults->FailNth(dos::FaultDrive::Op::kWrite, 1, dos::kGeneralFailure);
    runlog::LogPrint(1, "lost\n");
    EXPECT_EQ(op.boxes.size(), c.boxes_at_failure);
    EXPECT_EQ(runlog::RunLogWriteError(), dos::kGeneralFailure);
    // With the failure folded beforehand, whether the callback is asked at all is left open, so
    // its argument is checked only in the other cases.
    if (!c.fold_first) {
      EXPECT_EQ(asked_with, dos::kGeneralFailure);
    }
    if (c.fold_after) runlog::FoldRunLogFailure();
    // Called here and again after closing to show that a held failure is used up by being shown.
    // For "held, then shown" the count goes from 0 to 1 here and has to stay 1 after the second
    // call.
    runlog::ShowHeldRunLogFailure();
    runlog::CloseRunLog();
    runlog::ShowHeldRunLogFailure();
    ASSERT_EQ(op.boxes.size(), c.boxes_in_the_end);
    if (!op.boxes.empty()) {
      EXPECT_EQ(op.boxes[0].message, 710);
    }

    // The next run log's failure is told at once.
    runlog::SetRunLogFailureHold(nullptr);
    // The next log needs a working drive to open and write its header; the new fault is armed
    // after that.
    faults->Clear();
    ASSERT_GE(runlog::OpenRunLog("D:\\RUN.LOG"), 0);
    faults->FailNth(dos::FaultDrive::Op::kWrite, 1, dos::kHandleDiskFull);
    runlog::LogPrint(1, "full\n");
    // The recorder is the same as before, so one box is added to the earlier count. For "folded
    // before it came" this means 0 becomes 1: folding covers one run log and does not carry over
    // to the next.
    EXPECT_EQ(op.boxes.size(), c.boxes_in_the_end + 1);
    runlog::CloseRunLog();
  }
}

// A line is written when its level is not above the detail level: at 2, levels 0, 1 and 2 pass and
// 3 does not. Level 9 stays out even at 5, and ReportPrint has no level and gets through each
// time.
TEST_F(RunLogTest, LinesReachTheRunLogUpToTheDetailLevel) {
  struct Case {
    int16_t detail_level;
    const char* present;  // one letter per log level 0, 1, 2, 3, 9 that must appear
  };
  const Case cases[] = {{1, "AB"}, {2, "ABC"}, {3, "ABCD"}, {5, "ABCD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail_level);
    runlog::g_settings.log_detail_level = c.detail_level;
    ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
    runlog::LogPrint(0, "[A]");
    runlog::LogPrint(1, "[B]");
    runlog::LogPrint(2, "[C]");
    runlog::LogPrint(3, "[D]");
    runlog::LogPrint(9, "[E]");
    runlog::ReportPrint("[R]");
    runlog::CloseRunLog();
    const std::string log = Log();
    for (const char letter : std::string("ABCDE")) {
      const std::string mark = std::string("[") + letter + "]";
      // Presence and absence are both checked, so a line that slips in above the detail level
      // fails the test just like one that is lost.
      const bool wanted = std::string(c.present).find(letter) != std::string::npos;
      EXPECT_EQ(log.find(mark) != std::string::npos, wanted) << mark << " in\n" << log;
    }
    EXPECT_THAT(log, HasSubstr("[R]"));
  }
}

TEST_F(RunLogTest, LogTextIsDataNotAFormat) {
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  // The argument itself contains "%s". If the finished text were used as a format a second time,
  // that part would be taken as a conversion with no argument behind it.
  runlog::LogPrint(0, "%s\n", "100%s done");
  runlog::CloseRunLog();
  EXPECT_THAT(Log(), HasSubstr("100%s done\r\n"));
}

TEST_F(RunLogTest, RunLogThatCannotBeCreatedLeavesNoFileAndLogsNowhere) {
  // The directory does not exist, and opening reports -1 instead of creating it. Printing and
  // closing afterwards have to be harmless, since callers may go on without a log.
  EXPECT_EQ(runlog::OpenRunLog("NODIR\\RUN.LOG"), -1);
  runlog::LogPrint(0, "lost\n");
  runlog::ReportPrint("lost\n");
  runlog::CloseRunLog();  // nothing open: nothing happens
  EXPECT_FALSE(std::filesystem::exists(OnC("NODIR")));
  // A later run log works as usual and holds nothing of the lost lines.
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  runlog::CloseRunLog();
  EXPECT_THAT(Log(), Not(HasSubstr("lost")));
}

TEST_F(RunLogTest, OpenRunLogTruncatesAnEarlierLog) {
  // The old content is longer than a fresh, empty log, so overwriting without truncating would
  // leave a tail of x. The check relies on no header or trailer text containing that letter.
  WriteHostFile(OnC("RUN.LOG"), std::string(5000, 'x'));
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  runlog::CloseRunLog();
  EXPECT_THAT(Log(), Not(HasSubstr("x")));
}

// No run log is opened here, so the sink works without one. At detail level 1 it gets "one;" and
// the report, but not levels 2 and 9. The echo gets the three LogPrint lines whatever their level,
// and not the report.
TEST_F(RunLogTest, OperatorSinkGetsWhatTheRunLogGetsAndEchoGetsEveryLogLine) {
  runlog::g_settings.log_detail_level = 1;
  std::string sunk, echoed;
  {
    runlog::ScopedRecordingOperator recorder;
    runlog::LogPrint(1, "one;");
    runlog::LogPrint(2, "two;");
    runlog::LogPrint(9, "dot;");
    runlog::ReportPrint("report;");
    // Copied out because the recorder ends with this block, before the expectations are checked.
    sunk = recorder.log;
    echoed = recorder.echoed;
  }
  runlog::LogPrint(1, "after;");  // the fixture's operator again
  EXPECT_EQ(sunk, "one;report;");
  EXPECT_EQ(echoed, "one;two;dot;");
}

// Day and hour are not padded and the minute is, on a 24-hour clock: 9 and 7 give "9:07", 16 and 5
// give "16:05", midnight gives "0:00". The blanks between month and day come from the month text.
TEST(FormatDateTimeTest, MonthTextDayYearHourAndTwoDigitMinute) {
  struct Case {
    int year, month, day, hour, minute;
    const char* text;
  };
  const Case cases[] = {
      {1995, 3, 5, 9, 7, "March 5, 1995  9:07"},
      {1994, 11, 14, 16, 5, "Novemeber 14, 1994  16:05"},
      {1995, 1, 2, 8, 0, "January  2, 1995  8:00"},
      {2026, 12, 31, 23, 59, "December 31, 2026  23:59"},
      {2000, 9, 1, 0, 0, "September 1, 2000  0:00"},
  };
  for (const Case& c : cases) {
    char text[48];
    runlog::FormatDateTimeInto(text, sizeof text, c.year, c.month, c.day, c.hour, c.minute);
    EXPECT_STREQ(text, c.text);
  }
}

// The run log and definition files draw on one table of slots. Tests that expect slot 0 from their
// first open depend on the fixture starting with that slot free.
class FileSlotTest : public shelltest::WorkstationTest {};

TEST_F(FileSlotTest, DefinitionFileFoundAlongPathKeepsTheNameAskedFor) {
  // This directory stays empty, so the search has to go on past an entry that exists but lacks the
  // file.
  std::filesystem::create_directories(OnC("ONE"));
  std::filesystem::create_directories(OnC("TWO"));
  WriteHostFile(OnC("TWO/DEF.TXT"), "[Files]\r\nfile a\r\n");
  // The second directory ends with a backslash: no second one is added. An
  // empty entry is skipped.
  dos::SetEnv("PATH", "C:\\ONE;;C:\\TWO\\");
  const int slot = runlog::OpenDefinitionFile("DEF.TXT");
  ASSERT_EQ(slot, 0);
  const runlog::FileSlot* f = runlog::GetFileSlot(slot);
  ASSERT_NE(f, nullptr);
  // The slot keeps "DEF.TXT" as it was asked for, not the full path under C:\TWO where it was
  // found.
  EXPECT_STREQ(f->name, "DEF.TXT");
  // The line number is already 1 before anything has been read.
  EXPECT_EQ(f->line, 1u);
  char line[64];
  ASSERT_NE(dos::StreamGets(line, sizeof line, f->stream), nullptr);
  // The file holds CR LF, but a read line ends in a bare "\n".
  EXPECT_STREQ(line, "[Files]\n");
  runlog::CloseFileSlot(slot);
  // A closed slot can still be looked up. Its null stream is what marks it as closed, so test the
  // stream and not just the slot pointer.
  EXPECT_EQ(runlog::GetFileSlot(slot)->stream, nullptr);
}

TEST_F(FileSlotTest, DefinitionFileInTheCurrentDirectoryComesFirst) {
  std::filesystem::create_directories(OnC("TWO"));
  // Both places hold the file, with different contents, so the line read tells which one was
  // opened.
  WriteHostFile(OnC("DEF.TXT"), "here\n");
  WriteHostFile(OnC("TWO/DEF.TXT"), "along path\n");
  dos::SetEnv("PATH", "C:\\TWO");
  const int slot = runlog::OpenDefinitionFile("DEF.TXT");
  ASSERT_GE(slot, 0);
  char line[64];
  ASSERT_NE(dos::StreamGets(line, sizeof line, runlog::GetFileSlot(slot)->stream), nullptr);
  EXPECT_STREQ(line, "here\n");
}

TEST_F(FileSlotTest, SlotsAreTakenLowestFirstAndClosedTogether) {
  WriteHostFile(OnC("A.TXT"), "a\n");
  WriteHostFile(OnC("B.TXT"), "b\n");
  EXPECT_EQ(runlog::OpenDefinitionFile("A.TXT"), 0);
  EXPECT_EQ(runlog::OpenRunLog("RUN.LOG"), 1);
  EXPECT_EQ(runlog::OpenDefinitionFile("B.TXT"), 2);
  // Slots 1 and 2 stay in use, so the next open has to fill the gap at 0 rather than take 3.
  runlog::CloseFileSlot(0);
  EXPECT_EQ(runlog::OpenDefinitionFile("B.TXT"), 0);
  // Numbers just outside the table on either side give null, unlike a valid number whose slot is
  // closed.
  EXPECT_EQ(runlog::GetFileSlot(-1), nullptr);
  EXPECT_EQ(runlog::GetFileSlot(runlog::kFileSlotCount), nullptr);

  runlog::CloseAllFileSlots();
  for (int i = 0; i < runlog::kFileSlotCount; ++i)
    EXPECT_EQ(runlog::GetFileSlot(i)->stream, nullptr) << i;
  // The run log was closed with its trailer.
  const std::string log = ReadHostFile(OnC("RUN.LOG"));
  EXPECT_TRUE(std::regex_search(log, std::regex("\r\n\r\n" + Msg(111) + "  " + kDateTime + "$")))
      << log;
}

TEST_F(FileSlotTest, ClosingTheRunLogSlotWithoutTrailerEndsTheRunLog) {
  const int slot = runlog::OpenRunLog("RUN.LOG");
  ASSERT_GE(slot, 0);
  // Closing the slot directly has to end the run log as well. Otherwise the print and close below
  // would go on using a stream that is gone, or one that later belongs to another file in that
  // slot.
  runlog::CloseFileSlot(slot);
  runlog::LogPrint(0, "after\n");
  runlog::CloseRunLog();
  EXPECT_THAT(ReadHostFile(OnC("RUN.LOG")), Not(HasSubstr("after")));
  EXPECT_THAT(ReadHostFile(OnC("RUN.LOG")), Not(HasSubstr(msgfile::GetMessage(111))));
}

}  // namespace

// ---------------------------------------------------------------------------
// The run record and the summary block.

class RunRecordTest : public RunLogTest {
 protected:
  void SetUp() override {
    RunLogTest::SetUp();
    // The record is process-wide; without a fresh one, differences from an earlier test would add
    // to the counts.
    runlog::BeginRunRecord();
  }
  static runlog::Difference Made(runlog::DifferenceKind kind, const char* path,
                                 const char* expected, const char* found) {
    runlog::Difference d;
    d.kind = kind;
    d.path = path;
    d.field = "field";
    d.expected = expected;
    d.found = found;
    d.line = 7;
    return d;
  }
};

TEST_F(RunRecordTest, ADifferenceIsLoggedWithExpectedAndFoundAndKeptUnderItsPhase) {
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  runlog::BeginRunPhase(runlog::RunPhase::kBuild);
  runlog::ReportDifference(
      Made(runlog::DifferenceKind::kRights, "\\K1\\D", "RW------ (0003)", "(0000)"), 2,
      "Line %u: the rights of %s differ.\n", 7u, "\\K1\\D");
  // A phase may begin while another is running: the new one takes over, and later differences are
  // filed under it.
  runlog::BeginRunPhase(runlog::RunPhase::kAfterRestore);
  runlog::ReportDifference(Made(runlog::DifferenceKind::kMissing, "\\K1\\A", "", ""), 2,
                           "%s is missing.\n", "\\K1\\A");
  runlog::ReportDifference(Made(runlog::DifferenceKind::kRights, "\\K1\\E", "x", ""), 2,
                           "rights\n");
  runlog::EndRunPhase();
  runlog::CloseRunLog();

  const runlog::RunRecord& r = runlog::CurrentRunRecord();
  ASSERT_EQ(r.differences.size(), 3u);
  EXPECT_EQ(r.differences[0].phase, runlog::RunPhase::kBuild);
  EXPECT_EQ(r.differences[1].phase, runlog::RunPhase::kAfterRestore);
  // Counts run across phases: one rights difference while building and one after the restore make
  // 2.
  EXPECT_EQ(r.counts[static_cast<size_t>(runlog::DifferenceKind::kRights)], 2u);
  EXPECT_EQ(r.counts[static_cast<size_t>(runlog::DifferenceKind::kMissing)], 1u);
  EXPECT_TRUE(r.phase_ran[static_cast<size_t>(runlog::RunPhase::kBuild)]);
  EXPECT_FALSE(r.phase_ran[static_cast<size_t>(runlog::RunPhase::kBackup)]);
  EXPECT_STREQ(runlog::DifferenceKindId(r.differences[0].kind), "rights");
  EXPECT_STREQ(runlog::RunPhaseId(r.differences[1].phase), "check_after_restore");

  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("Line 7: the rights of \\K1\\D differ.\r\n" + Msg(305) +
                             "RW------ (0003)\r\n" + Msg(306) + "(0000)\r\n"));
  // Without values only the headline; an empty value leaves no blank behind.
  EXPECT_THAT(log, HasSubstr("\\K1\\A is missing.\r\nrights\r\n"));
  // One non-empty value is enough for both value lines to appear. With "x" expected and nothing
  // found, the second line ends right after its colon.
  EXPECT_THAT(log, HasSubstr("rights\r\n" + Msg(305) + "x\r\n   Found:\r\n"));
}

// A target that can no longer be read: what a check "finds" after that is
// neither logged nor kept (nor asked about again), what it found before stands,
// and the next run starts whole.
TEST_F(RunRecordTest, DifferencesOnceTheTargetCannotBeReadAreNeitherLoggedNorKept) {
  static int asked = 0;
  static bool unreadable = false;
  asked = 0;
  unreadable = false;
  // The comma operator counts the call and then returns the flag, so the test can tell how often
  // it was asked.
  runlog::SetUnreadableTargetTest([] { return ++asked, unreadable; });
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  runlog::BeginRunPhase(runlog::RunPhase::kAfterBackup);
  runlog::ReportDifference(Made(runlog::DifferenceKind::kContent, "\\K1\\REAL", "", ""), 2,
                           "REAL differs\n");
  unreadable = true;
  runlog::ReportDifference(Made(runlog::DifferenceKind::kMissing, "\\K1\\GONE", "x", ""), 2,
                           "GONE is missing\n");
  // RecordDifference has to respect the cut as well, although it takes no log text.
  runlog::RecordDifference(Made(runlog::DifferenceKind::kDataSetField, "SET", "", ""));
  runlog::ReportDifference(Made(runlog::DifferenceKind::kMissing, "\\K1\\ALSO", "", ""), 2,
                           "ALSO is missing\n");
  runlog::EndRunPhase();
  runlog::CloseRunLog();

  const runlog::RunRecord& r = runlog::CurrentRunRecord();
  ASSERT_EQ(r.differences.size(), 1u);
  EXPECT_EQ(r.differences[0].path, "\\K1\\REAL");
  EXPECT_EQ(r.counts[static_cast<size_t>(runlog::DifferenceKind::kMissing)], 0u);
  EXPECT_EQ(r.counts[static_cast<size_t>(runlog::DifferenceKind::kDataSetField)], 0u);
  EXPECT_TRUE(r.cut_short);
  // Asked once for REAL, answered false, and once for GONE, answered true. After that answer the
  // record is cut short and the two later differences are dropped without asking.
  EXPECT_EQ(asked, 2);
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("REAL differs"));
  EXPECT_THAT(log, Not(HasSubstr("missing")));

  // A new record clears the cut; the flag goes back to false so that the next difference is kept.
  runlog::BeginRunRecord();
  unreadable = false;
  runlog::RecordDifference(Made(runlog::DifferenceKind::kMissing, "\\K1\\NEXT", "", ""));
  // The callback is process-wide and would otherwise still be asked in later tests.
  runlog::SetUnreadableTargetTest(nullptr);
  EXPECT_FALSE(runlog::CurrentRunRecord().cut_short);
  EXPECT_EQ(runlog::CurrentRunRecord().differences.size(), 1u);
}

TEST_F(RunRecordTest, TheSummaryCountsEachKindUnderTheCheckThatFoundItAndTimesThePhases) {
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  runlog::BeginRunPhase(runlog::RunPhase::kBuild);
  // The build phase found nothing but did run, so it still gets a column of zeros and a time in
  // the summary.
  runlog::BeginRunPhase(runlog::RunPhase::kAfterBackup);
  runlog::RecordDifference(
      Made(runlog::DifferenceKind::kDates, "\\K1\\A", "1980-01-01 00:00:00", "now"));
  runlog::BeginRunPhase(runlog::RunPhase::kAfterRestore);
  runlog::RecordDifference(Made(runlog::DifferenceKind::kDates, "\\K1\\A", "a", "b"));
  runlog::RecordDifference(Made(runlog::DifferenceKind::kSparse, "\\K1\\S", "a", "b"));
  runlog::NoteSkipped(runlog::kCheckedHoles, "Holes are not checked here.\n");
  // Puts rights on the list of checked items. Dates and holes are not noted, so the list shows one
  // item, yet the rows of kinds with recorded differences still show their counts.
  runlog::NoteChecked(runlog::kCheckedRights);
  runlog::EndRunPhase();
  // Written after the last phase has ended, so that its time is complete, and before closing, so
  // that the block lands in the log.
  runlog::WriteRunSummary();
  runlog::CloseRunLog();
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr(Msg(400) + "\r\n"));
  // Columns: new tree, after backup, after restore.
  EXPECT_TRUE(std::regex_search(log, std::regex(Msg(414) + " +0 +1 +1\r\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(Msg(415) + " +0 +0 +1\r\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(Msg(410) + " +0 +0 +0\r\n"))) << log;
  // A kind no check of the run looks for shows dashes, explained once; a
  // checked kind with nothing found shows zeros.
  EXPECT_TRUE(std::regex_search(log, std::regex(Msg(411) + " +- +- +-\r\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(Msg(416) + " +0 +0 +0\r\n"))) << log;
  EXPECT_THAT(log, HasSubstr("\r\n  " + Msg(408) + "\r\n"));
  // The totals add up each column: one difference after the backup, and dates plus sparse, 2,
  // after the restore.
  EXPECT_TRUE(std::regex_search(log, std::regex(Msg(405) + " +0 +1 +2\r\n"))) << log;
  EXPECT_THAT(log, HasSubstr("Holes are not checked here.\r\n"));
  EXPECT_THAT(log, HasSubstr(Msg(406) + " " + Msg(435) + "\r\n"));
  EXPECT_TRUE(std::regex_search(log, std::regex(Msg(420) + " +[0-9]+\\.[0-9]{3} s\r\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(Msg(424) + " +[0-9]+\\.[0-9]{3} s\r\n"))) << log;
  EXPECT_THAT(log, Not(HasSubstr(Msg(421))));  // the backup phase did not run
  EXPECT_EQ(runlog::CurrentRunRecord().skip_reasons.size(), 1u);
}

TEST_F(RunRecordTest, TheListOfChecksBreaksBeforeAWordThatPassesTheWidth) {
  EXPECT_EQ(runlog::CheckedItemsText(0, 80), Msg(441));
  EXPECT_EQ(runlog::CheckedItemsText(runlog::kCheckedContents | runlog::kCheckedDates, 80),
            Msg(430) + ", " + Msg(433));
  // A mask with many items set and a narrow width force the list onto several lines.
  const std::string wrapped = runlog::CheckedItemsText(0x7FF, 30);
  size_t start = 0;
  for (size_t end = wrapped.find('\n'); start < wrapped.size();
       end = wrapped.find('\n', start)) {
    // The last line has no newline, so its end is the end of the text. The start then moves one
    // past that, which ends the loop.
    const size_t stop = end == std::string::npos ? wrapped.size() : end;
    EXPECT_LE(stop - start, 30u) << wrapped;
    start = stop + 1;
  }
  // Without this, a text that is empty or short enough for one line would pass the loop above with
  // no break ever tested.
  EXPECT_NE(wrapped.find('\n'), std::string::npos);
}

TEST_F(RunLogTest, LinesKeepNoTrailingBlanksAndTwoReportsNeverShareALine) {
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  // Ends in a blank with no line break. The next text starts with a non-blank, so it counts as a
  // new report: the blank is dropped and a line break put in.
  runlog::LogPrint(0, "   Verifying test file:  %s ", "\\K1\\A.DAT");
  runlog::LogPrint(0, "The held-open file %s has been replaced.\n", "\\K1\\A.DAT");
  runlog::LogPrint(0, "Restoring [DS1] data set to %s", "SYS:K1");
  runlog::LogPrint(0, "The stored data set could not be restored.\n");
  // The three blanks before the break are dropped. The eight after it are an indent, so "03 04"
  // continues that line although it starts with a non-blank.
  runlog::LogPrint(0, "Original:    01 02   \n        ");
  runlog::LogPrint(0, "03 04\n");
  // Blanks at the end of a call can't be dropped at once. The next text starts with a blank and so
  // continues the line, and 2 + 1 blanks give the three expected between the words.
  runlog::LogPrint(0, "word  ");
  runlog::LogPrint(0, " next\n");
  runlog::CloseRunLog();
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("   Verifying test file:  \\K1\\A.DAT\r\nThe held-open file"));
  EXPECT_THAT(log, HasSubstr("SYS:K1\r\nThe stored data set"));
  // An indented continuation stays on its line; blanks inside a line stay.
  EXPECT_THAT(log, HasSubstr("Original:    01 02\r\n        03 04\r\n"));
  EXPECT_THAT(log, HasSubstr("word   next\r\n"));
  EXPECT_FALSE(std::regex_search(log, std::regex(" \r\n"))) << log;
}

TEST_F(RunLogTest, ThePreviousRunLogIsKeptAsOneBackupGeneration) {
  EXPECT_EQ(runlog::KeptRunLogName("KELVADEX.LOG"), "KELVADEX.BAK");
  // A dot in a directory name is not an extension, so .BAK is appended to RUN and "A.B" stays as
  // it is.
  EXPECT_EQ(runlog::KeptRunLogName("C:\\A.B\\RUN"), "C:\\A.B\\RUN.BAK");
  // Opening the third log moves the second to RUN.BAK over the first, so only one earlier
  // generation remains.
  for (const char* run : {"first", "second", "third"}) {
    ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
    runlog::ReportPrint("%s run\n", run);
    runlog::CloseRunLog();
  }
  EXPECT_THAT(Log(), HasSubstr("third run"));
  const std::string kept = ReadHostFile(OnC("RUN.BAK"));
  EXPECT_THAT(kept, HasSubstr("second run"));
  EXPECT_THAT(kept, Not(HasSubstr("first run")));
}

TEST_F(RunLogTest, HeaderLinesOfTheRunFollowTheStartLine) {
  runlog::SetRunLogHeader("Target:            local drive C:\n");
  ASSERT_EQ(runlog::OpenRunLog("RUN.LOG"), 0);
  // The header was used on opening, so clearing it now does not touch this log and keeps the line
  // out of later ones.
  runlog::SetRunLogHeader("");
  runlog::ReportPrint("body\n");
  runlog::CloseRunLog();
  EXPECT_TRUE(std::regex_search(
      Log(), std::regex(Msg(110) + "  " + kDateTime +
                        "\r\nTarget:            local drive C:\r\n\r\nbody\r\n")))
      << Log();
}

}  // namespace shell
