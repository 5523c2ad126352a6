// The end-to-end fixture of a file server target: a real tessarad (server
// FS1 with a temporary volume SYS and user OPERATOR), and a workstation for
// kelvadex whose current drive F: is FS1/SYS:. The script driver file, the
// state file (product name, log level 2) and the run log are in the current
// directory, the volume's root; the shipped definition files are found along
// PATH. Tests drive the program through `s_` and run products on the
// volume's host directory with Product().
#ifndef KX_TESTS_SUPPORT_SERVER_TARGET_H_
#define KX_TESTS_SUPPORT_SERVER_TARGET_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/message_texts.h"
#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"
#include "tests/support/tessarad_process.h"

namespace testsupport {

class ServerTargetFixture : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "OPERATOR";
  static constexpr char kProduct[] = "Product X";

  explicit ServerTargetFixture(const char* revision)
      : server_(TessaradProcess::Options{.name = "FS1", .revision = revision}) {}

  void SetUp() override {
    ASSERT_FALSE(Texts()(142).empty()) << "KX_SOURCE_DIR does not lead to the message sources";
    ASSERT_TRUE(std::filesystem::exists(TessaradProcess::Program()))
        << TessaradProcess::Program() << " is not built";
    ASSERT_EQ(server_.AddUser(kUser, password_), 0) << server_.Output();
    ASSERT_TRUE(server_.Start()) << server_.Output();
    workstation_ = WriteServerWorkstation(config_.path(), server_, kUser, password_);
    // The script driver file is taken from the current directory before the
    // one beside the program.
    WriteHostFile(Volume("IBM_PC_RUN.OVL"), "driver = script\n");
    WriteHostFile(Volume(Texts()(101)), std::string(kProduct) + "\r\n2");
    Prepare();
  }

  // The program's environment: the workstation file, and the shipped
  // definition files found along PATH.
  void Prepare() {
    s_->SetEnv("TX_WORKSTATION", workstation_);
    const char* path = std::getenv("PATH");
    s_->SetEnv("PATH",
               ScriptSession::BuildPath("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  }
  // A second program on the same workstation, after the first ended.
  void NewSession() {
    s_ = std::make_unique<ScriptSession>();
    Prepare();
  }

  std::string Volume(const std::string& relative) const {
    return server_.VolumeDir() + "/" + relative;
  }

  // Up to the main menu.
  void StartProgram() {
    ASSERT_TRUE(s_->Start(ScriptSession::BuildPath("bin/kelvadex"))) << s_->Describe();
    ASSERT_TRUE(s_->WaitFor("Main Menu")) << s_->Describe() << server_.Output();
  }
  // Runs a product's command on the volume's host directory while the
  // program waits.
  void Product(const std::string& command) {
    const std::string line = "cd '" + server_.VolumeDir() + "' && " + command;
    ASSERT_EQ(s_->RunCommand(line), 0) << line;
  }
  // The main menu is up: leave the program.
  void Leave() {
    ASSERT_TRUE(s_->WaitFor("Main Menu")) << s_->Describe();
    ASSERT_TRUE(s_->Send("<Esc>"));
    ASSERT_TRUE(s_->WaitFor("Leave Kelvadex?")) << s_->Describe();
    ASSERT_TRUE(s_->Send("<Enter>"));
    EXPECT_EQ(s_->WaitExit(), 0) << s_->Describe();
  }
  std::string RunLog() const {
    std::string log = ReadHostFile(Volume(Texts()(114)));
    std::erase(log, '\r');
    return log;
  }
  std::string Archive() const { return backup_.Sub("k1.tar"); }

  TessaradProcess server_;
  const std::string password_ = RandomPassword();
  TempDir config_;  // workstation and password files, outside every drive
  std::string workstation_;
  TempDir backup_;  // the product's archive
  std::unique_ptr<ScriptSession> s_ = std::make_unique<ScriptSession>();
};

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_SERVER_TARGET_H_
