// Test fixture of the shell's unit tests: a DOS workstation whose drive C: is
// a fresh temporary directory (current, at its root) and whose Z: is the host
// root, with the program's message file opened from the build's bin directory.
// The screen's operator is installed, as the program installs it. Optionally
// starts the screen services on a memory driver.
#ifndef KX_SHELL_SHELL_TESTING_H_
#define KX_SHELL_SHELL_TESTING_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "screen/driver.h"
#include "screen/screen.h"
#include "screen/screen_operator.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace shelltest {

// The build's bin directory (programs, message files, data files).
inline std::string BuildBinDir() { return testsupport::BuildDir() + "/bin"; }

class WorkstationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = std::make_unique<testsupport::DosWorkstation>();
    const std::string program = dos::DosPathOfHost(BuildBinDir() + "/KELVADEX.EXE");
    ASSERT_FALSE(program.empty());
    msgfile::SetLoadDirectory(program.c_str());
    ASSERT_EQ(msgfile::OpenMessageFile(1, "Kelvadex.msg"), 1);
    runlog::g_settings = runlog::ShellSettings();
    runlog::SetRunLogHeader("");  // a run of an earlier test leaves its header lines
    runlog::InstallOperator(&screen_operator_);
  }

  void TearDown() override {
    runlog::CloseAllFileSlots();
    runlog::InstallOperator(nullptr);
    screen::EndScreen();
    msgfile::CloseAllMessageFiles();
    ws_.reset();
  }

  // Starts the screen services on a memory driver; keys can be queued on
  // driver() until the screen ends.
  void StartScreenOnMemory() {
    auto driver = std::make_unique<screen::MemoryDriver>();
    driver_ = driver.get();
    frames_ = driver->frame_log();
    screen::UseScreenDriverForTest(std::move(driver));
    ASSERT_EQ(screen::StartScreen(0, 1, 2, 4, "KELVADEX.HEP"), 0);
  }
  screen::MemoryDriver* driver() { return driver_; }
  const std::vector<std::string>& frames() const { return *frames_; }

  // Host path of a file on drive C:.
  std::string OnC(const std::string& relative) const { return ws_->Host(relative); }

  screen::ScreenOperator screen_operator_;  // installed, as the program installs it
  std::unique_ptr<testsupport::DosWorkstation> ws_;
  screen::MemoryDriver* driver_ = nullptr;
  std::shared_ptr<std::vector<std::string>> frames_;
};

}  // namespace shelltest

#endif  // KX_SHELL_SHELL_TESTING_H_
