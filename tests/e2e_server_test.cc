// Whole test runs on a file server target: a real tessarad with a temporary
// volume and user, kelvadex under the script driver on a workstation whose
// current drive F: is the server's volume SYS, and a real product (tar) run
// over the volume's host directory at the backup and restore prompts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/hostile_names.h"
#include "tests/support/message_texts.h"
#include "tests/support/products.h"
#include "tests/support/script_session.h"
#include "tests/support/server_target.h"
#include "tests/support/tempdir.h"
#include "tests/support/tessarad_process.h"
#include "tests/support/unrecorded_run.h"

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

constexpr char kRevision3[] = "Tessara File Server v3.12";
constexpr char kRevision4[] = "Tessara File Server v4.10";

using testsupport::kTarXattrs;

// The server target of tests/support/server_target.h, on a server of the
// given revision.
class ServerTarget : public testsupport::ServerTargetTest {
 protected:
  explicit ServerTarget(const char* revision = kRevision3) : ServerTargetTest(revision) {}
};

// ---------------------------------------------------------------------------
// Start-up.

TEST_F(ServerTarget, HeaderNamesTheServerAndTheMenusOfferTheServerCategories) {
  StartProgram();
  // Header line 1: server and volume; line 2: the server's revision text.
  EXPECT_TRUE(s_->frame().Contains("FS1\\SYS:")) << s_->Describe();
  EXPECT_TRUE(s_->frame().Contains(kRevision3)) << s_->Describe();
  EXPECT_TRUE(s_->frame().Contains(std::string("Product under test: ") + kProduct));
  // The menu opens on the file server tests.
  EXPECT_EQ(s_->frame().FocusText().find(T()(75).substr(0, 10)), 0u) << s_->Describe();
  // The local category list is refused on a server target.
  ASSERT_TRUE(s_->Send({"<Up>", "<Enter>"}));
  ASSERT_TRUE(s_->WaitFor(T().Lead(106))) << s_->Describe();
  ASSERT_TRUE(s_->Send("<Enter>"));
  ASSERT_TRUE(s_->WaitFor("Main Menu")) << s_->Describe();
  ASSERT_TRUE(s_->Send({"<Down>", "<Enter>"}));
  ASSERT_TRUE(s_->WaitFor(T()(174))) << s_->Describe();
  for (int category : {27, 339, 28, 31}) {
    EXPECT_TRUE(s_->frame().Contains(T()(category))) << category << "\n" << s_->Describe();
  }
  ASSERT_TRUE(s_->Send("<Esc>"));
  Leave();
}

// Every user of the server can write the volume root, the program's current
// directory: a display driver file left there, one that would send the frames
// into a file of the operator's, is passed over with a word on the console.
TEST_F(ServerTarget, ADisplayDriverFileOnTheVolumeIsNotUsed) {
  const std::string victim = DriverDir() + "/notes.txt";
  WriteHostFile(victim, "the operator's notes\n");
  WriteHostFile(Volume("IBM_PC_RUN.OVL"), "driver = script\nscreen-mode = replace\nscreen = " +
                                              victim + "\n");
  StartProgram();
  ASSERT_TRUE(s_->Send("<Esc>"));
  ASSERT_TRUE(s_->WaitFor("Leave Kelvadex?")) << s_->Describe();
  ASSERT_TRUE(s_->Send("<Enter>"));
  EXPECT_EQ(s_->WaitExit(), 0) << s_->Describe();
  EXPECT_EQ(ReadHostFile(victim), "the operator's notes\n");
  EXPECT_NE(s_->Output().find("IBM_PC_RUN.OVL is on a network drive"), std::string::npos)
      << s_->Output();
}

// A requester that cannot start ends the program before any screen, with the
// reason on the console and status 1; the password never shows.
struct StartFailure {
  const char* name;
  bool wrong_password;  // otherwise: the server is not running
};
class RequesterStartFailure : public ServerTarget,
                              public ::testing::WithParamInterface<StartFailure> {};

TEST_P(RequesterStartFailure, EndsTheProgramWithTheReason) {
  if (GetParam().wrong_password) {
    // The password file now holds another password than the server's.
    const std::string other = testsupport::RandomPassword();
    s_->SetEnv("TX_WORKSTATION",
               testsupport::WriteServerWorkstation(config_.path(), server_, kUser, other));
    ASSERT_TRUE(s_->Start(ScriptSession::BuildPath("bin/kelvadex")));
    EXPECT_EQ(s_->WaitExit(), 1) << s_->Output();
    EXPECT_EQ(s_->Output().find(other), std::string::npos) << s_->Output();
  } else {
    server_.Stop();
    ASSERT_TRUE(s_->Start(ScriptSession::BuildPath("bin/kelvadex")));
    EXPECT_EQ(s_->WaitExit(), 1) << s_->Output();
  }
  EXPECT_THAT(s_->Output(), ::testing::HasSubstr("FS1")) << s_->Output();
  EXPECT_EQ(s_->Output().find(password_), std::string::npos) << s_->Output();
  EXPECT_FALSE(s_->frame().Contains("Main Menu"));
  EXPECT_FALSE(fs::exists(Volume(T()(114))));
}

INSTANTIATE_TEST_SUITE_P(Requester, RequesterStartFailure,
                         ::testing::Values(StartFailure{"WrongPassword", true},
                                           StartFailure{"ServerNotRunning", false}),
                         [](const auto& c) { return std::string(c.param.name); });

// A restore that leaves names no DOS name can be on the volume: the scans
// never hand them on, each is a difference, the run fails, and removing the
// tree touches nothing else on the volume (not its root, not SYS:\OTHER).
TEST_F(ServerTarget, NamesThatAreNoDosNamesFailTheRunAndNothingOutsideIsTouched) {
  WriteHostFile(Volume("VICTIM.DAT"), "victim");
  WriteHostFile(Volume("OTHER/KEEP.DAT"), "keep");
  WriteHostFile(Volume("ROOT.DAT"), "root");
  StartRun({"<Space>", "<Down>", "<Space>"});
  const std::vector<std::string> own = {"K1", T()(114), T()(101)};
  std::map<std::string, std::string> outside;
  after_restore_ = [&] {
    testsupport::PlantHostileNames(Volume("K1"));
    testsupport::PlantHostileNames(Volume("K1/DIR1"));
    outside = testsupport::SnapshotTree(server_.VolumeDir(), own);
  };
  EXPECT_EQ(BackUpAndRestore(TarBackup(), TarRestore()), 176) << RunLog();
  Leave();

  EXPECT_EQ(testsupport::SnapshotTree(server_.VolumeDir(), own), outside);
  const std::string log = RunLog();
  for (const testsupport::HostileName& h : testsupport::HostileNames()) {
    EXPECT_TRUE(LogMatches(log, T().Pattern(701, {std::nullopt, std::string(h.escaped)})))
        << h.escaped << "\n" << log;
    EXPECT_TRUE(fs::exists(Volume("K1/") + h.host)) << h.escaped;
  }
  EXPECT_TRUE(fs::exists(Volume("K1/DIR1/") + testsupport::HostileNames()[0].host));
  EXPECT_TRUE(LogMatches(log, T().Pattern(176, {kProduct}))) << log;
}

// A read-only file (a host file without write permission) hard-linked into
// the test directory from elsewhere on the volume: emptying the directory
// at the start of the run removes the name and leaves the file as it was,
// with no entry record stored on it and its mode unchanged.
TEST_F(ServerTarget, EmptyingTheTestDirectoryLeavesAFileLinkedIntoItAsItWas) {
  const std::string mine = Volume("OTHER/MINE.DAT");
  WriteHostFile(mine, "mine");
  ASSERT_EQ(chmod(mine.c_str(), 0444), 0);
  fs::create_directories(Volume("K1"));
  ASSERT_EQ(link(mine.c_str(), Volume("K1/LINKED.DAT").c_str()), 0);
  StartRun({"<Space>"}, /*existing=*/true);
  EXPECT_FALSE(fs::exists(Volume("K1/LINKED.DAT")));
  struct stat st;
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_nlink, 1u);
  char record[64];
  EXPECT_LT(lgetxattr(mine.c_str(), "user.tessara.entry", record, sizeof record), 0);
  EXPECT_EQ(ReadHostFile(mine), "mine");
  EXPECT_EQ(s_->Kill(SIGKILL), 128 + SIGKILL);
}

// ---------------------------------------------------------------------------
// The run log on the volume: written through the server as the run goes.

// A kill at the backup prompt leaves the header and every line of the build
// on the volume, although the workstation writes behind.
TEST_F(ServerTarget, AKillAtTheBackupPromptLeavesTheHeaderAndEveryLineSoFar) {
  StartRun({"<Space>", "<Down>", "<Space>"});
  EXPECT_EQ(s_->Kill(SIGKILL), 128 + SIGKILL);
  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, testsupport::LogAtBackupPromptPattern(kProduct))) << log;
}

// The server stops taking the run log part way (its host refuses to let the
// file grow, as on a full disk): the operator is told, and a run that would
// pass cannot.
class FullVolume : public ServerTarget {
 protected:
  static constexpr uint64_t kLogRoom = 1200;  // the header fits, the whole run does not
  FullVolume() { server_.SetFileSizeLimit(kLogRoom); }
};

TEST_F(FullVolume, ARunLogThatCannotBeWrittenIsToldAtOnceAndTheRunCannotPass) {
  WriteHostFile(Volume(T()(329)), testsupport::SmallDefinitionText());  // found first
  WriteHostFile(Volume(T()(101)), std::string(kProduct) + "\r\n3");     // every detail
  StartProgram();
  ASSERT_TRUE(s_->Send("<Enter>"));
  ASSERT_TRUE(s_->WaitFor(T()(174))) << s_->Describe();
  ASSERT_TRUE(s_->Send({"<Space>", "<Down>", "<Space>", "<Enter>"}));
  ASSERT_TRUE(s_->WaitFor(T().Lead(214))) << s_->Describe();
  ASSERT_TRUE(s_->Send({"K1", "<Enter>"}));
  const auto tar = [this](const std::string& options) {
    Product(kTarXattrs + std::string(" ") + options);
  };
  EXPECT_EQ(testsupport::DriveUnrecordedRun(
                *s_, [&] { tar("-cpf " + Archive() + " K1"); }, [&] { tar("-xpf " + Archive()); }),
            "");
  ASSERT_TRUE(s_->Send("<Enter>"));
  Leave();

  const std::string log = RunLog();
  EXPECT_LE(fs::file_size(Volume(T()(114))), kLogRoom);
  EXPECT_EQ(log.rfind(T()(108), 0), 0u) << log;
  for (int verdict : {147, 176, 711}) EXPECT_FALSE(LogMatches(log, T().Pattern(verdict))) << log;
}

// ---------------------------------------------------------------------------
// The test file categories 4 and 128, on a server of each version range.

class FileCategories : public ServerTarget, public ::testing::WithParamInterface<const char*> {
 protected:
  FileCategories() : ServerTarget(GetParam()) {}
  void StartFileRun() { StartRun({"<Space>", "<Down>", "<Space>"}); }
};

TEST_P(FileCategories, TarKeepingExtendedAttributesPasses) {
  StartFileRun();
  // The operator is told the tree's path on the server.
  EXPECT_TRUE(s_->frame().Contains("SYS:K1")) << s_->Describe();
  EXPECT_TRUE(fs::exists(Volume("K1/DIR1/DIR2/DIR3/M1.DAT")));
  const int verdict = BackUpAndRestore(TarBackup(), TarRestore());
  EXPECT_EQ(verdict, 147) << RunLog();
  Leave();

  const std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(147, {kProduct}))) << log;
  for (int difference : {118, 119, 120, 122, 130, 134, 141, 153}) {
    EXPECT_FALSE(LogMatches(log, T().Pattern(difference))) << difference << "\n" << log;
  }
  // The server told how much space the sparse files take: their holes were
  // checked, as on a local target.
  const size_t compared = log.find("Compared: ", LogFind(log, T().Pattern(147, {kProduct})));
  ASSERT_NE(compared, std::string::npos) << log;
  EXPECT_NE(log.substr(compared, log.find('\n', compared) - compared).find(T()(435)),
            std::string::npos)
      << log;
  // Both categories, in their order, through all three checks.
  for (int headline : {43, 44, 262, 261}) {
    const size_t first = LogFind(log, T().Pattern(headline, {T()(27)}));
    const size_t second = LogFind(log, T().Pattern(headline, {T()(339)}));
    EXPECT_NE(first, std::string::npos) << headline << "\n" << log;
    EXPECT_LT(first, second) << headline << "\n" << log;
  }
  EXPECT_FALSE(fs::exists(Volume("K1")));  // removed after the last check
}

TEST_P(FileCategories, PlainTarLosesAttributesRightsSpaceLimitsAndCreationDates) {
  StartFileRun();
  const int verdict =
      BackUpAndRestore("tar --sparse -cpf " + Archive() + " K1", "tar -xpf " + Archive());
  EXPECT_EQ(verdict, 176) << RunLog();
  Leave();

  const std::string log = RunLog();
  // A file with server flags comes back as a plain file.
  const std::string flags_file =
      T().Pattern(122, {std::nullopt, "\\K1\\F80000.DAT"}) +
      MessageTexts::Quote(T()(305) + "ARCHIVE FLAG80000\n" + T()(306) + "ARCHIVE\n");
  EXPECT_TRUE(LogMatches(log, flags_file)) << log;
  // Directory metadata and creation dates are lost with the records.
  EXPECT_TRUE(LogMatches(log, T().Pattern(134, {std::nullopt, "\\K1\\DIR1"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(134, {std::nullopt, "\\K1\\DIR1\\K16.DAT"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(130, {std::nullopt, "\\K1\\DIR1"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(141, {std::nullopt, "\\K1\\B511.DAT"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(153, {std::nullopt, "\\K1\\B511.DAT"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(122, {std::nullopt, "\\K1\\MORE\\A\\AA"}))) << log;
  // The content itself comes back whole, and the backup changed nothing.
  EXPECT_FALSE(LogMatches(log, T().Pattern(118))) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(119))) << log;
  const size_t restore_check = LogFind(log, T().Pattern(261, {T()(27)}));
  ASSERT_NE(restore_check, std::string::npos) << log;
  EXPECT_FALSE(LogMatches(log.substr(0, restore_check), T().Pattern(122))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(176, {kProduct}))) << log;
}

// A rooted network drive (F = FS1/SYS:APPS) is a server target too: the
// test directory is APPS\K1 on the server, K1 on the drive.
class RootedDrive : public ServerTarget {
 protected:
  RootedDrive() { drive_dir_ = "APPS"; }
};

TEST_F(RootedDrive, TarKeepingExtendedAttributesPasses) {
  StartRun({"<Space>", "<Down>", "<Space>"});
  EXPECT_TRUE(s_->frame().Contains("SYS:APPS\\K1")) << s_->Describe();
  EXPECT_TRUE(fs::exists(Volume("K1/DIR1/DIR2/DIR3/M1.DAT")));
  const int verdict = BackUpAndRestore(TarBackup(), TarRestore());
  EXPECT_EQ(verdict, 147) << RunLog();
  Leave();
  EXPECT_FALSE(fs::exists(Volume("K1")));  // the cleanup found it
}

INSTANTIATE_TEST_SUITE_P(Server, FileCategories, ::testing::Values(kRevision3, kRevision4),
                         [](const auto& c) {
                           return std::string(c.param == kRevision3 ? "Version3" : "Version4");
                         });

// A server of version 400 to 499 reads KXSERV4.DEF, any other KXSERVER.DEF.
// Files of both names in the current directory (the volume's root), which
// are taken before the shipped ones, each build a file of their own.
struct VersionCase {
  const char* revision;
  const char* made;  // the file the chosen definition file builds
  const char* not_made;
};
class DefinitionFileByVersion : public ServerTarget,
                                public ::testing::WithParamInterface<VersionCase> {
 protected:
  DefinitionFileByVersion() : ServerTarget(GetParam().revision) {}
};

TEST_P(DefinitionFileByVersion, FollowsTheServerVersion) {
  WriteHostFile(Volume("KXSERV4.DEF"), "[Test Files]\nFILE .\\V4.DAT 10\n");
  WriteHostFile(Volume("KXSERVER.DEF"), "[Test Files]\nFILE .\\V3.DAT 10\n");
  StartRun({"<Space>"});
  EXPECT_TRUE(fs::exists(Volume(std::string("K1/") + GetParam().made)));
  EXPECT_FALSE(fs::exists(Volume(std::string("K1/") + GetParam().not_made)));
  ASSERT_TRUE(s_->Send("<Alt-F10>"));
  ASSERT_TRUE(s_->WaitFor("Do you want to end the program now?")) << s_->Describe();
  ASSERT_TRUE(s_->Send({"<Home>", "<Enter>"}));
  EXPECT_EQ(s_->WaitExit(), 0) << s_->Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Server, DefinitionFileByVersion,
    ::testing::Values(VersionCase{"Tessara File Server v3.12", "V3.DAT", "V4.DAT"},
                      VersionCase{"Tessara File Server v3.99", "V3.DAT", "V4.DAT"},
                      VersionCase{"Tessara File Server v4.00", "V4.DAT", "V3.DAT"},
                      VersionCase{"Tessara File Server v4.10", "V4.DAT", "V3.DAT"}));

// ---------------------------------------------------------------------------
// The open files category 8.

class OpenFiles : public ServerTarget {
 protected:
  void StartOpenFilesRun(bool existing = false) {
    StartRun({"<Down>", "<Down>", "<Space>"}, existing);
  }
  // How many times the log says `path` was held open with these modes.
  size_t Held(const std::string& log, const std::string& path, int access, int sharing) const {
    return LogCount(log, T().Pattern(326, {"\\K1\\OPEN\\" + path, T()(access), T()(sharing)}));
  }
};

TEST_F(OpenFiles, RestoreThatLeavesHeldFilesAlonePasses) {
  StartOpenFilesRun();
  const int verdict =
      BackUpAndRestore(kTarXattrs + std::string(" -cpf ") + Archive() + " K1",
                       kTarXattrs + std::string(" --skip-old-files -xpf ") + Archive());
  EXPECT_EQ(verdict, 147) << RunLog();
  Leave();

  const std::string log = RunLog();
  // Each access and sharing mode, held in both passes; the phase files once
  // each; a file without a phase never.
  EXPECT_EQ(Held(log, "R-NONE.DAT", 310, 317), 2u) << log;
  EXPECT_EQ(Held(log, "R-COMP.DAT", 310, 316), 2u) << log;
  EXPECT_EQ(Held(log, "R-DA.DAT", 310, 314), 2u) << log;
  EXPECT_EQ(Held(log, "W-DA.DAT", 311, 314), 2u) << log;
  EXPECT_EQ(Held(log, "RW-DW.DAT", 312, 315), 2u) << log;
  EXPECT_EQ(Held(log, "SUB\\DEFAULT.DAT", 310, 317), 2u) << log;  // the defaults
  EXPECT_EQ(Held(log, "SUB\\BACKUP.DAT", 310, 315), 1u) << log;
  EXPECT_EQ(Held(log, "SUB\\RESTORE.DAT", 312, 314), 1u) << log;
  EXPECT_FALSE(LogMatches(log, T().Pattern(326, {"\\K1\\OPEN\\SUB\\NEVER.DAT"}))) << log;
  for (int problem : {320, 321, 322, 328, 330, 331, 343}) {
    EXPECT_FALSE(LogMatches(log, T().Pattern(problem))) << problem << "\n" << log;
  }
  EXPECT_TRUE(LogMatches(log, T().Pattern(147, {kProduct}))) << log;
}

TEST_F(OpenFiles, RestoreThatReplacesHeldFilesFails) {
  StartOpenFilesRun();
  const int verdict = BackUpAndRestore("tar -cpf " + Archive() + " K1", "tar -xpf " + Archive());
  EXPECT_EQ(verdict, 176) << RunLog();
  Leave();

  const std::string log = RunLog();
  // The restore put back the files as they were at the backup, single size,
  // over the doubled ones that were held open.
  EXPECT_TRUE(LogMatches(log, T().Pattern(330, {"\\K1\\OPEN\\R-DA.DAT"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(330, {"\\K1\\OPEN\\SUB\\RESTORE.DAT"}))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(330, {"\\K1\\OPEN\\PLAIN.DAT"}))) << log;
  // Nothing was wrong before the restore.
  const size_t restore_check = LogFind(log, T().Pattern(261, {T()(28)}));
  ASSERT_NE(restore_check, std::string::npos) << log;
  EXPECT_FALSE(LogMatches(log.substr(0, restore_check), T().Pattern(330))) << log;
  EXPECT_TRUE(LogMatches(log, T().Pattern(176, {kProduct}))) << log;
}

// The exit key at the backup box, while files are held open through the
// server: the program ends at once with its run log closed, and its files
// are let go. A second program on the workstation can then empty the same
// test directory (the server keeps an open file from being erased) and build
// it again.
TEST_F(OpenFiles, ExitKeyWhileFilesAreHeldLetsThemGo) {
  StartOpenFilesRun();
  ASSERT_TRUE(s_->Send("<Alt-F10>"));
  ASSERT_TRUE(s_->WaitFor("Do you want to end the program now?")) << s_->Describe();
  ASSERT_TRUE(s_->Send({"<Home>", "<Enter>"}));  // Yes
  EXPECT_EQ(s_->WaitExit(), 0) << s_->Describe();
  std::string log = RunLog();
  EXPECT_TRUE(LogMatches(log, T().Pattern(111))) << log;  // the trailer
  EXPECT_FALSE(LogMatches(log, T().Pattern(176))) << log;
  ASSERT_TRUE(fs::exists(Volume("K1/OPEN/R-DA.DAT")));

  NewSession();
  StartOpenFilesRun(true);
  ASSERT_TRUE(s_->Send("<Alt-F10>"));
  ASSERT_TRUE(s_->WaitFor("Do you want to end the program now?")) << s_->Describe();
  ASSERT_TRUE(s_->Send({"<Home>", "<Enter>"}));
  EXPECT_EQ(s_->WaitExit(), 0) << s_->Describe();
  log = RunLog();
  EXPECT_FALSE(LogMatches(log, T().Pattern(247))) << log;
  EXPECT_EQ(Held(log, "R-DA.DAT", 310, 314), 1u) << log;
}


// ---------------------------------------------------------------------------
// Faults of a restore on a server target: a faithful restore, then one thing
// changed on the volume before the check (a file's bytes or modification
// time on the host, or a field of the server's entry record). Each is found,
// named with what was expected and found, counted under its kind in the
// summary block, and fails the run; nothing else differs.

struct ServerFault {
  const char* name;
  const char* command;       // run on the volume's host directory, or nullptr
  const char* record_path;   // an item whose entry record is changed, or nullptr
  size_t record_offset;      // the field's place in the record
  uint32_t record_value;     // its new value (little-endian, record_bytes long)
  size_t record_bytes;
  int headline;
  const char* path;
  int kind_row;
  const char* expected;
  const char* found;
};

const ServerFault kServerFaults[] = {
    {"ChangedDate", "touch -m -d '2001-02-03 04:05:06' K1/B511.DAT", nullptr, 0, 0, 0, 447,
     "\\K1\\B511.DAT", 414, "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}", "2001-02-03 04:05:06"},
    {"ByteInsideAHole",
     "f=K1/SPARSE1M.DAT; t=$(stat -c %Y $f); printf x | dd of=$f bs=1 seek=5000 conv=notrunc "
     "status=none; touch -m -d @$t $f",
     nullptr, 0, 0, 0, 119, "\\K1\\SPARSE1M.DAT", 411, "00 at offset 5000", "78 at offset 5000"},
    {"HoleLost",
     "f=K1/SPARSE1M.DAT; t=$(stat -c %Y $f); dd if=$f of=$f bs=64k conv=notrunc status=none; "
     "touch -m -d @$t $f",
     nullptr, 0, 0, 0, 444, "\\K1\\SPARSE1M.DAT", 415, "a hole", "restored fully allocated"},
    {"SparseFileGrownByOneByte",
     "f=K1/DIR1/DIR2/SPARSE4M.DAT; t=$(stat -c %Y $f); printf ' ' >> $f; touch -m -d @$t $f",
     nullptr, 0, 0, 0, 119, "\\K1\\DIR1\\DIR2\\SPARSE4M.DAT", 412, "4194308 bytes",
     "4194309 bytes"},
    // DIR1's mask is "-r -w -c -e -a -f -m +s"; every right comes back.
    {"RightsMaskChanged", nullptr, "K1/DIR1", 12, 0xFFFF, 2, 134, "\\K1\\DIR1", 416,
     "-------S \\(", "RWCEAFMS \\(FFFF\\)"},
    // DIR1's limit is 16M; the restore drops it.
    {"SpaceLimitChanged", nullptr, "K1/DIR1", 14, 0, 4, 130, "\\K1\\DIR1", 417,
     "16777216 bytes", "no limit"},
};

// Writes `bytes` bytes of `value` at `offset` into the server's entry record
// of a host item.
bool PatchEntryRecord(const std::string& host, size_t offset, uint32_t value, size_t bytes) {
  std::array<unsigned char, 256> record{};
  const ssize_t n = getxattr(host.c_str(), "user.tessara.entry", record.data(), record.size());
  if (n < 0 || offset + bytes > static_cast<size_t>(n)) return false;
  for (size_t i = 0; i < bytes; ++i) record[offset + i] = static_cast<unsigned char>(value >> (8 * i));
  return setxattr(host.c_str(), "user.tessara.entry", record.data(), static_cast<size_t>(n), 0) == 0;
}

class ServerRestoreFault : public ServerTarget, public ::testing::WithParamInterface<ServerFault> {};

TEST_P(ServerRestoreFault, IsFoundNamedWithExpectedAndFoundCountedAndFailsTheRun) {
  const ServerFault& f = GetParam();
  StartRun({"<Space>"});  // the test files category
  Product(TarBackup());
  ASSERT_TRUE(s_->Send("<Enter>"));
  WaitForHandOver(143);
  Product(kTarXattrs + std::string(" -xpf ") + Archive());
  if (f.command != nullptr) Product(f.command);
  if (f.record_path != nullptr) {
    ASSERT_TRUE(PatchEntryRecord(Volume(f.record_path), f.record_offset, f.record_value,
                                 f.record_bytes));
  }
  ASSERT_TRUE(s_->Send("<Enter>"));
  int verdict = 0;
  for (;;) {
    ASSERT_TRUE(s_->NextFrame(120000)) << s_->Describe();
    if (s_->frame().Contains(T().Lead(147)) || s_->frame().Contains(T().Lead(176))) {
      verdict = s_->frame().Contains(T().Lead(147)) ? 147 : 176;
      break;
    }
    if (s_->frame().Contains(T().Lead(454))) {
      ASSERT_TRUE(s_->Send("<Enter>"));  // Yes, the default: keep the restored tree
    }
    if (s_->frame().Contains(T().Lead(145))) {
      ASSERT_TRUE(s_->Send("<Enter>"));  // No: go on
    }
  }
  EXPECT_EQ(verdict, 176) << RunLog();
  ASSERT_TRUE(s_->Send("<Enter>"));
  Leave();

  const std::string log = RunLog();
  const std::string report = T().Pattern(f.headline, {std::nullopt, f.path}) +
                             MessageTexts::Quote(T()(305)) + "[^\n]*" + f.expected +
                             "[^\n]*\n" + MessageTexts::Quote(T()(306)) + "[^\n]*" + f.found;
  EXPECT_TRUE(LogMatches(log, report)) << report << "\n" << log;
  EXPECT_EQ(LogCount(log, T().Pattern(f.headline)), 1u) << log;
  EXPECT_EQ(testsupport::SummaryRow(log, f.kind_row), (std::array<int, 3>{0, 0, 1})) << log;
  EXPECT_EQ(testsupport::SummaryRow(log, 405), (std::array<int, 3>{0, 0, 1})) << log;
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerRestoreFault, ::testing::ValuesIn(kServerFaults),
                         [](const ::testing::TestParamInfo<ServerFault>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
