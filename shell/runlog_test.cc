#include "runlog/runlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "dos/dos.h"
#include "dos/stream.h"
#include "msgfile/msgfile.h"
#include "runlog/operator_testing.h"
#include "runlog/settings.h"
#include "shell/shell_testing.h"
#include "tests/support/tempdir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

class RunLogTest : public shelltest::Workstation {
 protected:
  void SetUp() override {
    shelltest::Workstation::SetUp();
    std::snprintf(g_settings.product_name, sizeof g_settings.product_name, "Backup Pro 7");
    std::snprintf(g_settings.os_description, sizeof g_settings.os_description, "DOS v6.22");
  }
  std::string Log() const { return ReadHostFile(OnC("RUN.LOG")); }
};

// A copy of a message text (a fetched text lasts only until the next fetch).
std::string Msg(int16_t number) { return GetMessage(number); }

const char kDateTime[] =
    "(January  |February |March |April |May |June |July |August |September |October "
    "|Novemeber |December )[0-9]{1,2}, [0-9]{4}  [0-9]{1,2}:[0-9]{2}";

TEST_F(RunLogTest, HeaderEmptyLineLinesAndTrailerWithoutLineBreakInCrLf) {
  ASSERT_EQ(OpenRunLog("RUN.LOG"), 0);
  LogPrint(0, "Creating %s\n", "tree");
  ReportPrint("entry %d differs\n", 3);
  CloseRunLog();
  const std::string expected = "^" + Msg(108) + "  Backup Pro 7\r\n" + Msg(109) +
                               "  DOS v6\\.22\r\n" + Msg(110) + "  " + kDateTime +
                               "\r\n\r\nCreating tree\r\nentry 3 differs\r\n\r\n" + Msg(111) +
                               "  " + kDateTime + "$";
  EXPECT_TRUE(std::regex_search(Log(), std::regex(expected))) << Log();
}

TEST_F(RunLogTest, LinesReachTheRunLogUpToTheDetailLevel) {
  struct Case {
    int16_t detail_level;
    const char* present;  // one letter per log level 0, 1, 2, 3, 9 that must appear
  };
  const Case cases[] = {{1, "AB"}, {2, "ABC"}, {3, "ABCD"}, {5, "ABCD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail_level);
    g_settings.log_detail_level = c.detail_level;
    ASSERT_EQ(OpenRunLog("RUN.LOG"), 0);
    LogPrint(0, "[A]");
    LogPrint(1, "[B]");
    LogPrint(2, "[C]");
    LogPrint(3, "[D]");
    LogPrint(9, "[E]");
    ReportPrint("[R]");
    CloseRunLog();
    const std::string log = Log();
    for (const char letter : std::string("ABCDE")) {
      const std::string mark = std::string("[") + letter + "]";
      const bool wanted = std::string(c.present).find(letter) != std::string::npos;
      EXPECT_EQ(log.find(mark) != std::string::npos, wanted) << mark << " in\n" << log;
    }
    EXPECT_THAT(log, HasSubstr("[R]"));
  }
}

TEST_F(RunLogTest, LogTextIsDataNotAFormat) {
  ASSERT_EQ(OpenRunLog("RUN.LOG"), 0);
  LogPrint(0, "%s\n", "100%s done");
  CloseRunLog();
  EXPECT_THAT(Log(), HasSubstr("100%s done\r\n"));
}

TEST_F(RunLogTest, RunLogThatCannotBeCreatedLeavesNoFileAndLogsNowhere) {
  EXPECT_EQ(OpenRunLog("NODIR\\RUN.LOG"), -1);
  LogPrint(0, "lost\n");
  ReportPrint("lost\n");
  CloseRunLog();  // nothing open: nothing happens
  EXPECT_FALSE(std::filesystem::exists(OnC("NODIR")));
  // A later run log works as usual and holds nothing of the lost lines.
  ASSERT_EQ(OpenRunLog("RUN.LOG"), 0);
  CloseRunLog();
  EXPECT_THAT(Log(), Not(HasSubstr("lost")));
}

TEST_F(RunLogTest, OpenRunLogTruncatesAnEarlierLog) {
  WriteHostFile(OnC("RUN.LOG"), std::string(5000, 'x'));
  ASSERT_EQ(OpenRunLog("RUN.LOG"), 0);
  CloseRunLog();
  EXPECT_THAT(Log(), Not(HasSubstr("x")));
}

TEST_F(RunLogTest, OperatorSinkGetsWhatTheRunLogGetsAndEchoGetsEveryLogLine) {
  g_settings.log_detail_level = 1;
  std::string sunk, echoed;
  {
    ScopedRecordingOperator recorder;
    LogPrint(1, "one;");
    LogPrint(2, "two;");
    LogPrint(9, "dot;");
    ReportPrint("report;");
    sunk = recorder.log;
    echoed = recorder.echoed;
  }
  LogPrint(1, "after;");  // the fixture's operator again
  EXPECT_EQ(sunk, "one;report;");
  EXPECT_EQ(echoed, "one;two;dot;");
}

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
    FormatDateTimeInto(text, sizeof text, c.year, c.month, c.day, c.hour, c.minute);
    EXPECT_STREQ(text, c.text);
  }
}

class FileSlotTest : public shelltest::Workstation {};

TEST_F(FileSlotTest, DefinitionFileFoundAlongPathKeepsTheNameAskedFor) {
  std::filesystem::create_directories(OnC("ONE"));
  std::filesystem::create_directories(OnC("TWO"));
  WriteHostFile(OnC("TWO/DEF.TXT"), "[Files]\r\nfile a\r\n");
  // The second directory ends with a backslash: no second one is added. An
  // empty entry is skipped.
  dos::SetEnv("PATH", "C:\\ONE;;C:\\TWO\\");
  const int slot = OpenDefinitionFile("DEF.TXT");
  ASSERT_EQ(slot, 0);
  const FileSlot* f = GetFileSlot(slot);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "DEF.TXT");
  EXPECT_EQ(f->line, 1u);
  char line[64];
  ASSERT_NE(dos::StreamGets(line, sizeof line, f->stream), nullptr);
  EXPECT_STREQ(line, "[Files]\n");
  CloseFileSlot(slot);
  EXPECT_EQ(GetFileSlot(slot)->stream, nullptr);
}

TEST_F(FileSlotTest, DefinitionFileInTheCurrentDirectoryComesFirst) {
  std::filesystem::create_directories(OnC("TWO"));
  WriteHostFile(OnC("DEF.TXT"), "here\n");
  WriteHostFile(OnC("TWO/DEF.TXT"), "along path\n");
  dos::SetEnv("PATH", "C:\\TWO");
  const int slot = OpenDefinitionFile("DEF.TXT");
  ASSERT_GE(slot, 0);
  char line[64];
  ASSERT_NE(dos::StreamGets(line, sizeof line, GetFileSlot(slot)->stream), nullptr);
  EXPECT_STREQ(line, "here\n");
}

TEST_F(FileSlotTest, SlotsAreTakenLowestFirstAndClosedTogether) {
  WriteHostFile(OnC("A.TXT"), "a\n");
  WriteHostFile(OnC("B.TXT"), "b\n");
  EXPECT_EQ(OpenDefinitionFile("A.TXT"), 0);
  EXPECT_EQ(OpenRunLog("RUN.LOG"), 1);
  EXPECT_EQ(OpenDefinitionFile("B.TXT"), 2);
  CloseFileSlot(0);
  EXPECT_EQ(OpenDefinitionFile("B.TXT"), 0);
  EXPECT_EQ(GetFileSlot(-1), nullptr);
  EXPECT_EQ(GetFileSlot(kFileSlotCount), nullptr);

  CloseAllFileSlots();
  for (int i = 0; i < kFileSlotCount; ++i) EXPECT_EQ(GetFileSlot(i)->stream, nullptr) << i;
  // The run log was closed with its trailer.
  const std::string log = ReadHostFile(OnC("RUN.LOG"));
  EXPECT_TRUE(std::regex_search(log, std::regex("\r\n\r\n" + Msg(111) + "  " + kDateTime + "$")))
      << log;
}

TEST_F(FileSlotTest, ClosingTheRunLogSlotWithoutTrailerEndsTheRunLog) {
  const int slot = OpenRunLog("RUN.LOG");
  ASSERT_GE(slot, 0);
  CloseFileSlot(slot);
  LogPrint(0, "after\n");
  CloseRunLog();
  EXPECT_THAT(ReadHostFile(OnC("RUN.LOG")), Not(HasSubstr("after")));
  EXPECT_THAT(ReadHostFile(OnC("RUN.LOG")), Not(HasSubstr(GetMessage(111))));
}

}  // namespace
