// Test fixture of the test tree's tests: a DOS workstation whose drive C: is a
// fresh temporary host directory (current, at "\"), drive Z: the host root,
// the program's message file opened from the build, the shell settings of a
// local target with test root "KX", and the run log's lines collected by the
// operator.
#ifndef KX_TESTTREE_TREE_TESTING_H_
#define KX_TESTTREE_TREE_TESTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/fault_drive.h"
#include "msgfile/msgfile.h"
#include "runlog/differences.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "screen/screen_operator.h"
#include "tests/support/build_paths.h"
#include "tests/support/tempdir.h"

namespace treetest {

inline std::string& LogText() {
  static std::string text;
  return text;
}

// The operator of the tree tests: the screen's (which shows nothing while the
// screen services are not running), with the run log's lines collected by the operator.
class CollectingOperator : public screen::ScreenOperator {
 public:
  void LogSink(std::string_view text) override { LogText().append(text); }
};

class TreeTest : public ::testing::Test {
 public:
  void SetUp() override {
    const std::string ini = drive_.Sub("workstation.ini");
    const std::string host = drive_.Sub("c");
    testsupport::WriteHostFile(host + "/.keep", "");
    testsupport::WriteHostFile(
        ini, "[dos]\nversion = 6.22\ndrive C = " + host + "\ndrive Z = /\ncurrent = C:\\\n");
    setenv("TX_WORKSTATION", ini.c_str(), 1);
    dos::StartupError error;
    ASSERT_TRUE(dos::Startup(&error)) << error.file << ":" << error.line << " " << error.reason;
    dos::Delete("C:\\.keep");
    root_ = host;

    const std::string program =
        dos::DosPathOfHost(testsupport::BuildDir() + "/bin") + "\\KELVADEX.EXE";
    msgfile::SetLoadDirectory(program.c_str());
    msgfile::CloseAllMessageFiles();
    ASSERT_EQ(msgfile::OpenMessageFile(1, "KELVADEX.MSG"), 1) << "the program's message file";

    runlog::g_settings = runlog::ShellSettings();
    runlog::g_settings.local_dos_version = 622;
    runlog::g_settings.log_detail_level = 3;
    std::strcpy(runlog::g_settings.test_root_path, "KX");
    std::strcpy(runlog::g_settings.current_directory, "C:\\");
    ASSERT_EQ(dos::MakeDirectory("C:\\KX"), dos::kOk);

    LogText().clear();
    runlog::BeginRunRecord();
    runlog::InstallOperator(&operator_);
  }

  void TearDown() override {
    runlog::InstallOperator(nullptr);
    for (int i = 0; i < runlog::kFileSlotCount; ++i) runlog::CloseFileSlot(i);
    msgfile::CloseAllMessageFiles();
    dos::Shutdown();
    unsetenv("TX_WORKSTATION");
  }

  // Writes the definition file T.DEF in C:\ and opens it into a slot.
  int OpenDefinition(const std::string& text) {
    CloseDefinition();
    testsupport::WriteHostFile(root_ + "/T.DEF", text);
    slot_ = runlog::OpenDefinitionFile("T.DEF");
    return slot_;
  }
  void CloseDefinition() {
    if (slot_ >= 0) runlog::CloseFileSlot(slot_);
    slot_ = -1;
  }

  // Replaces drive C: by a fault drive on the same host directory.
  dos::FaultDrive* MountFaultyC() {
    auto drive = std::make_unique<dos::FaultDrive>(dos::MakeLocalBackend(root_));
    drive->SetBuffered(true);
    dos::FaultDrive* raw = drive.get();
    dos::MountDrive(2, std::move(drive));
    return raw;
  }

  // Host path of a path below the test root ("DIR1/F.DAT").
  std::string Host(const std::string& below_root) const { return root_ + "/KX/" + below_root; }

  const std::string& Log() const { return LogText(); }
  void ClearLog() { LogText().clear(); }

  // The text of message n formatted with the arguments, as the log shows it.
  template <typename... A>
  static std::string Message(int16_t n, const A&... a) {
    return kxfmt::Format(msgfile::GetMessage(n), a...);
  }

  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
  size_t LogCount(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  testsupport::TempDir drive_;
  std::string root_;
  int slot_ = -1;
  CollectingOperator operator_;
};

}  // namespace treetest

#endif  // KX_TESTTREE_TREE_TESTING_H_
