// Whole runs of the data set category on a file server target: a real
// tessarad, kelvadex under the script driver on a workstation whose current
// drive F: is the server's volume SYS, the stored data sets that the build
// makes (bin/DATASETS) copied into that current directory as the operator
// does, and a real product (tar) run over the volume's host directory at the
// backup and restore prompts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/message_texts.h"
#include "tests/support/products.h"
#include "tests/support/script_session.h"
#include "tests/support/server_target.h"
#include "tests/support/tempdir.h"
#include "tests/support/tessarad_process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LogCount;
using testsupport::LogFind;
using testsupport::LogMatches;
using testsupport::MessageTexts;
using testsupport::ReadHostFile;
using testsupport::ScriptSession;
using testsupport::TempDir;
using testsupport::TessaradProcess;
using testsupport::WriteHostFile;

const MessageTexts& T() { return testsupport::Texts(); }

using testsupport::kTarXattrs;
const char* const kStores[] = {"DS1", "DS2"};

// The category list's keys: Space marks the item under the bar.
const std::vector<std::string> kDataSetsOnly = {"<Down>", "<Down>", "<Down>", "<Space>"};
const std::vector<std::string> kTestFilesAndDataSets = {"<Space>", "<Down>", "<Down>", "<Down>",
                                                        "<Space>"};

class DataSetRun : public testsupport::ServerTargetTest {
 protected:
  explicit DataSetRun(const char* revision = "Tessara File Server v3.12")
      : ServerTargetTest(revision) {}

  void SetUp() override {
    ServerTargetTest::SetUp();
    if (HasFatalFailure()) return;
    // The stored data sets are opened in the current directory, the
    // volume's root: copied there from the build, as the operator does.
    for (const char* store : kStores) {
      for (const char* ext : {".dat", ".idx"}) {
        const std::string file =
            ScriptSession::BuildPath(std::string("bin/DATASETS/") + store + ext);
        ASSERT_TRUE(fs::exists(file)) << file << " is not built";
        ASSERT_EQ(s_->RunCommand("cp '" + file + "' '" + server_.VolumeDir() + "/'"), 0);
      }
    }
  }

  // From the start to the backup box: the server category list with `marks`,
  // test directory K1, the target service's password.
  void StartRun(const std::vector<std::string>& marks) {
    StartProgram();
    ASSERT_TRUE(s_->Send("<Enter>"));  // the bar starts on the server list
    ASSERT_TRUE(s_->WaitFor(T()(174))) << s_->Describe();
    for (const std::string& key : marks) ASSERT_TRUE(s_->Send(key));
    ASSERT_TRUE(s_->Send("<Enter>"));
    ASSERT_TRUE(s_->WaitFor(T().Lead(214))) << s_->Describe();
    ASSERT_TRUE(s_->Send({"K1", "<Enter>"}));
    ASSERT_TRUE(s_->WaitFor(T().Lead(215))) << s_->Describe();
    ASSERT_TRUE(s_->Send({password_, "<Enter>"}));
    ASSERT_TRUE(s_->WaitFor(T().Lead(142), 120000)) << s_->Describe() << RunLog();
    // The password never shows.
    EXPECT_FALSE(s_->frame().Contains(password_));
  }
  // Backup, restore and the verdict, answering every difference box with a
  // key and every question whether to stop with No. Returns the verdict.
  int BackUpAndRestore(const std::string& backup, const std::string& restore) {
    Product(backup);
    EXPECT_TRUE(s_->Send("<Enter>"));
    if (!s_->WaitFor(T().Lead(143), 120000)) {
      ADD_FAILURE() << "no restore box: " << s_->Describe() << RunLog();
      return 0;
    }
    Product(restore);
    EXPECT_TRUE(s_->Send("<Enter>"));
    for (;;) {
      if (!s_->NextFrame(120000)) {
        ADD_FAILURE() << "no verdict: " << s_->Describe();
        return 0;
      }
      if (s_->frame().Contains(T().Lead(147)) || s_->frame().Contains(T().Lead(176))) break;
      // Box 254, then questions 145 and 146: Enter (No for the questions).
      boxes_ += s_->frame().Text() + "\n";
      EXPECT_TRUE(s_->Send("<Enter>"));
    }
    const int verdict = s_->frame().Contains(T().Lead(147)) ? 147 : 176;
    EXPECT_TRUE(s_->Send("<Enter>"));
    return verdict;
  }
  // The log's headlines for the store `n` of the three checks.
  static void ExpectEveryStepOf(const std::string& log, const std::string& n) {
    const std::string master(n.rbegin(), n.rend());
    const std::string quoted_n = MessageTexts::Quote(n);
    EXPECT_TRUE(LogMatches(log, MessageTexts::Quote("Restoring [" + n + "] data set to sys:k1\\") +
                                    MessageTexts::Quote(ToLower(n) + "\\")))
        << n << "\n"
        << log;
    EXPECT_TRUE(LogMatches(log, MessageTexts::Quote("Creating master data set [" + master +
                                                    "] from SYS:K1\\" + n + "\\")))
        << n << "\n"
        << log;
    // Once right after the master, after the backup and after the restore.
    EXPECT_EQ(LogCount(log, MessageTexts::Quote("Comparing [" + n +
                                                "res.dat] data set to master "
                                                "data set [" +
                                                master + ".dat]")),
              3u)
        << n << "\n"
        << log;
  }
  static std::string ToLower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  std::string boxes_;  // the frames answered between the restore and the verdict
};

// What the log of a failed data set comparison holds for one field of one
// data set of the master: the heading naming the data set, then the field.
// True when the log's differences of `data_set` name `field`: the heading
// comes once per data set, and each field that differs follows it on a line
// of its own ("## (N) FIELD") before its dump.
bool FieldDiffers(const std::string& log, const std::string& data_set, const std::string& field) {
  const std::string heading = "Differences in Data Set " + data_set + " =>\n";
  const size_t at = log.find(heading);
  if (at == std::string::npos) return false;
  if (log.find(heading, at + 1) != std::string::npos) return false;  // once only
  const size_t end = log.find("Differences in Data Set ", at + heading.size());
  const std::string block = log.substr(at, end == std::string::npos ? end : end - at);
  return LogMatches(block, "\n## \\([0-9]+\\) " + MessageTexts::Quote(field) + "\n");
}

// Both server definition files (KXSERVER.DEF below version 4, KXSERV4.DEF
// from 4.00) name the stored data sets.
class DataSetRunByVersion : public DataSetRun, public ::testing::WithParamInterface<const char*> {
 protected:
  DataSetRunByVersion() : DataSetRun(GetParam()) {}
};

TEST_P(DataSetRunByVersion, TarKeepingExtendedAttributesPasses) {
  StartRun(kDataSetsOnly);
  // Phase 1 restored the stored data sets into the test directory.
  EXPECT_EQ(ReadHostFile(Volume("K1/ds1/SUB/NOTE.TXT")), "A file in a directory.\r\n");
  EXPECT_TRUE(fs::is_directory(Volume("K1/ds2/EMPTYDIR")));
  const int verdict = BackUpAndRestore(kTarXattrs + std::string(" -cpf ") + Archive() + " K1",
                                       kTarXattrs + std::string(" -xpf ") + Archive());
  EXPECT_EQ(verdict, 147) << RunLog();
  Leave();

  const std::string log = RunLog();
  for (const char* n : kStores) ExpectEveryStepOf(log, n);
  EXPECT_EQ(LogCount(log, MessageTexts::Quote("**There were no failures during testing**.")), 6u)
      << log;
  EXPECT_FALSE(LogMatches(log, "Differences in Data Set")) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(252))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(253))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(147, {kProduct}))) << log;
  // The master and verification data sets stay in the current directory.
  for (const char* file : {"1SD.dat", "1SD.idx", "DS1res.dat", "DS1res.idx", "2SD.dat"}) {
    EXPECT_TRUE(fs::exists(Volume(file))) << file;
  }
  EXPECT_FALSE(fs::exists(Volume("K1")));
}

INSTANTIATE_TEST_SUITE_P(Server, DataSetRunByVersion,
                         ::testing::Values("Tessara File Server v3.12",
                                           "Tessara File Server v4.10"),
                         [](const auto& c) {
                           return std::string(c.index == 0 ? "Version3" : "Version4");
                         });

TEST_F(DataSetRun, PlainTarLosesTheServerMetadataOfTheDataSets) {
  StartRun(kDataSetsOnly);
  const int verdict = BackUpAndRestore("tar -cpf " + Archive() + " K1", "tar -xpf " + Archive());
  EXPECT_EQ(verdict, 176) << RunLog();
  Leave();

  const std::string log = RunLog();
  const size_t restore_check = LogFind(log, T().Pattern(261, {T()(31)}));
  ASSERT_NE(restore_check, std::string::npos) << log;
  const std::string before = log.substr(0, restore_check);
  const std::string after = log.substr(restore_check);
  // The backup changed nothing.
  EXPECT_FALSE(LogMatches(before, "Differences in Data Set")) << log;
  EXPECT_EQ(LogCount(before, MessageTexts::Quote("**There were no failures during testing**.")), 4u)
      << log;
  // The restore brought back every byte and modification time, but none of
  // what the server keeps in its entry records.
  struct Lost {
    const char* data_set;
    const char* field;
  };
  const Lost lost[] = {
      {"SYS:K1\\DS1\\", "INHERITED RIGHTS MASK"},
      {"SYS:K1\\DS1\\HIDDEN.SYS", "HIDDEN FLAG"},
      {"SYS:K1\\DS1\\RDONLY.TXT", "OTHER CHARACTERISTICS"},
      {"SYS:K1\\DS1\\SHARED.DAT", "SHARABLE FLAG"},
      {"SYS:K1\\DS1\\README.TXT", "CREATION DATE AND TIME"},
      {"SYS:K1\\DS1\\SUB\\", "HIDDEN FLAG"},
      {"SYS:K1\\DS1\\SUB\\DEEP\\", "SYSTEM FLAG"},
      {"SYS:K1\\DS2\\EMPTYDIR\\", "INHERITED RIGHTS MASK"},
      {"SYS:K1\\DS2\\FLAGS.DAT", "OTHER CHARACTERISTICS"},
  };
  for (const Lost& l : lost) {
    EXPECT_TRUE(FieldDiffers(after, l.data_set, l.field))
        << l.data_set << " " << l.field << "\n"
        << log;
  }
  for (const char* field :
       {"DIR SPACE RESTRICTIONS", "OWNER ID", "ARCHIVE DATE AND TIME", "ARCHIVER ID"}) {
    EXPECT_TRUE(LogMatches(after, MessageTexts::Quote(field))) << field << "\n" << log;
  }
  // Contents, sizes and modification times came back whole.
  for (const char* kept : {"Data stream does not match", "MODIFY DATE AND TIME", "DATA STREAM SIZE",
                           "is in Original file, but not in"}) {
    EXPECT_FALSE(LogMatches(after, MessageTexts::Quote(kept))) << kept << "\n" << log;
  }
  // Each differing data set was named in box 254 on the screen.
  for (const char* data_file : {"DS1res.dat", "DS2res.dat"}) {
    EXPECT_THAT(boxes_, ::testing::HasSubstr(T().Lead(254) + data_file)) << data_file;
  }
  EXPECT_TRUE(LogMatches(
      after, MessageTexts::Quote("Test file verification failed.  File(s) have been changed!!")))
      << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(176, {kProduct}))) << log;
}

// With the test files of category 4 in the same test directory, both
// categories pass their three checks.
TEST_F(DataSetRun, TogetherWithTheTestFilesTarKeepingExtendedAttributesPasses) {
  StartRun(kTestFilesAndDataSets);
  EXPECT_TRUE(fs::exists(Volume("K1/DIR1/DIR2/DIR3/M1.DAT")));
  EXPECT_TRUE(fs::exists(Volume("K1/ds1/BIG.BIN")));
  const int verdict = BackUpAndRestore(TarBackup(), TarRestore());
  EXPECT_EQ(verdict, 147) << RunLog();
  Leave();

  const std::string log = RunLog();
  for (const char* n : kStores) ExpectEveryStepOf(log, n);
  // Both categories, in their order (4 before 32), through all three checks.
  for (int headline : {262, 261}) {
    const size_t files = LogFind(log, T().Pattern(headline, {T()(27)}));
    const size_t sets = LogFind(log, T().Pattern(headline, {T()(31)}));
    EXPECT_NE(files, std::string::npos) << headline << "\n" << log;
    EXPECT_LT(files, sets) << headline << "\n" << log;
  }
  EXPECT_FALSE(LogMatches(log, "Differences in Data Set")) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(147, {kProduct}))) << log;
}

}  // namespace
