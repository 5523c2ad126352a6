// Test fixture of the screen services: a temporary workstation holding the
// toolkit's files (VORTELIX.MSG compiled from the shipped sources, the help
// files and error index from data/screen) and a small program message file,
// with the screen started on a MemoryDriver whose frames the tests read.
#ifndef KX_SCREEN_SCREEN_TESTING_H_
#define KX_SCREEN_SCREEN_TESTING_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "msgfile/msgsource.h"
#include "screen/driver.h"
#include "screen/screen.h"
#include "tests/support/build_paths.h"
#include "tests/support/tempdir.h"

namespace screentest {

inline std::string SourceDir() { return testsupport::SourceDir(); }

// Compiles message sources into a message file.
inline std::string CompileMessages(const std::vector<std::pair<std::string, std::string>>& sources) {
  std::vector<msgfile::MessageEntry> entries;
  std::vector<msgfile::MessageDiagnostic> diagnostics;
  for (const auto& [name, text] : sources)
    msgfile::ParseMessageSource(name, text, &entries, &diagnostics);
  for (const auto& d : diagnostics)
    if (d.error) ADD_FAILURE() << msgfile::FormatDiagnostic(d);
  return msgfile::BuildMessageFile(entries, "test messages");
}

inline std::string ShippedToolkitSources() {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(SourceDir() + "/data/msg/vortelix"))
    if (e.path().extension() == ".txt") all += testsupport::ReadHostFile(e.path().string()) + "\n";
  return all;
}

// The program messages the tests use.
constexpr const char* kProgramSource = R"(
0   "Test"
1   "Screen tests"
2   "tester"
20  "Hello, operator."
21 [s] "File %s was saved."
22  "First line\nSecond, longer line"
23  "Pick one"
24  "Alpha"
25  "Beta"
26  "Gamma"
27  "Delta"
28  "About alpha"
29  "Name:"
30  "Really?"
31 [i] "Code %d"
32  "Fruit"
)";

inline std::vector<screen::Key> Keys(const std::vector<std::string>& lines) {
  std::vector<screen::Key> keys;
  for (const auto& l : lines) EXPECT_TRUE(screen::ParseKeyLine(l, &keys)) << l;
  return keys;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.path());
    unsetenv("TX_WORKSTATION");
    unsetenv("TXLANGUAGE");
    WriteToolkitFiles();
    dos::StartupError error;
    ASSERT_TRUE(dos::Startup(&error)) << error.reason;
    msgfile::SetLoadDirectory("C:\\TEST.EXE");
  }
  void TearDown() override {
    screen::EndScreen();
    screen::SetFatalExitHook(nullptr);
    msgfile::CloseAllMessageFiles();
    dos::Shutdown();
    std::filesystem::current_path(old_dir_);
  }

  void WriteToolkitFiles() {
    const std::string data = SourceDir() + "/data/screen/";
    testsupport::WriteHostFile(dir_.Sub("VORTELIX.MSG"),
                               CompileMessages({{"vortelix", ShippedToolkitSources()}}));
    testsupport::WriteHostFile(dir_.Sub("TEST.MSG"), CompileMessages({{"test", kProgramSource}}));
    for (const char* f : {"VORTELIX.HEP", "VORTELIX.IDX", "KELVADEX.HEP"})
      testsupport::WriteHostFile(dir_.Sub(f), testsupport::ReadHostFile(data + f));
    testsupport::WriteHostFile(dir_.Sub("IBM_PC_RUN.OVL"), "driver = script\n");
  }

  // Starts the screen with `keys` queued on a memory driver.
  void Start(const std::vector<std::string>& keys,
             screen::ScreenOptions options = {2, 0, 1, 2, 1}) {
    ASSERT_EQ(msgfile::OpenMessageFile(1, "TEST.MSG"), 1);
    auto driver = std::make_unique<screen::MemoryDriver>();
    driver->QueueKeys(Keys(keys));
    frames_ = driver->frame_log();
    displays_ = driver->display_log();
    driver_ = driver.get();
    screen::UseScreenDriverForTest(std::move(driver));
    screen::SetScreenOptions(options);
    ASSERT_EQ(screen::StartScreen(0, 1, 2, 4, "KELVADEX.HEP"), 0);
  }

  const std::vector<std::string>& frames() const { return *frames_; }
  // The bells sounded since Start; only while the screen runs (EndScreen
  // deletes the driver).
  int Beeps() const { return driver_->beeps(); }
  std::string Frame(size_t i) const { return i < frames_->size() ? (*frames_)[i] : std::string(); }
  std::string LastFrame() const { return frames_->empty() ? std::string() : frames_->back(); }
  // Row r (0..24) of frame i, as shown.
  std::string Row(size_t i, int r) const {
    const std::string f = Frame(i);
    size_t pos = f.find('\n') + 1;
    for (int k = 0; k < r && pos != std::string::npos && pos > 0; ++k) pos = f.find('\n', pos) + 1;
    if (pos == 0 || pos >= f.size()) return std::string();
    return f.substr(pos, f.find('\n', pos) - pos);
  }

  testsupport::TempDir dir_;
  std::string old_dir_;
  std::shared_ptr<std::vector<std::string>> frames_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<screen::Display>> displays_ =
      std::make_shared<std::vector<screen::Display>>();
  screen::MemoryDriver* driver_ = nullptr;
};

}  // namespace screentest

#endif  // KX_SCREEN_SCREEN_TESTING_H_
