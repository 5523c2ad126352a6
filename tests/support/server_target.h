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
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/message_texts.h"
#include "tests/support/products.h"
#include "tests/support/script_session.h"
#include "tests/support/tempdir.h"
#include "tests/support/tessarad_process.h"

namespace testsupport {

class ServerTargetTest : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "OPERATOR";
  static constexpr char kProduct[] = "Product X";

  explicit ServerTargetTest(const char* revision)
      : server_(TessaradProcess::Options{.name = "FS1", .revision = revision}) {}

  void SetUp() override {
    ASSERT_FALSE(Texts()(142).empty()) << "KX_SOURCE_DIR does not lead to the message sources";
    ASSERT_TRUE(std::filesystem::exists(TessaradProcess::Program()))
        << TessaradProcess::Program() << " is not built";
    ASSERT_EQ(server_.AddUser(kUser, password_), 0) << server_.Output();
    for (const auto& [user, password] : more_users_)
      ASSERT_EQ(server_.AddUser(user, password), 0) << server_.Output();
    ASSERT_TRUE(server_.Start()) << server_.Output();
    if (!drive_dir_.empty()) std::filesystem::create_directories(Volume(""));
    workstation_ =
        WriteServerWorkstation(config_.path(), server_, kUser, password_, "SYS:" + drive_dir_);
    // The script driver file is found along PATH before the one beside the
    // program; the current directory is the volume, where a driver file is
    // never taken.
    std::filesystem::create_directories(DriverDir());
    WriteHostFile(DriverDir() + "/IBM_PC_RUN.OVL", "driver = script\n");
    WriteHostFile(Volume(Texts()(101)), std::string(kProduct) + "\r\n2");
    Prepare();
  }

  // The program's environment: the workstation file, and the shipped
  // definition files found along PATH.
  void Prepare() {
    s_->SetEnv("TX_WORKSTATION", workstation_);
    const char* path = std::getenv("PATH");
    s_->SetEnv("PATH", DriverDir() + ":" + ScriptSession::BuildPath("bin") + ":" +
                           (path != nullptr ? path : "/usr/bin:/bin"));
  }
  std::string DriverDir() const { return config_.path() + "/driver"; }
  // A second program on the same workstation, after the first ended.
  void NewSession() {
    s_ = std::make_unique<ScriptSession>();
    Prepare();
  }

  // A host path below drive F:'s root (the volume's root, or `drive_dir_`).
  std::string Volume(const std::string& relative) const {
    return server_.VolumeDir() + "/" + (drive_dir_.empty() ? "" : drive_dir_ + "/") + relative;
  }

  // Up to the main menu.
  void StartProgram() {
    ASSERT_TRUE(s_->Start(ScriptSession::BuildPath("bin/kelvadex"))) << s_->Describe();
    ASSERT_TRUE(s_->WaitFor("Main Menu")) << s_->Describe() << server_.Output();
  }
  // Runs a product's command while the program waits: in the volume's host
  // directory, or in `product_dir_` when a test sets it (a mount of the
  // volume).
  void Product(const std::string& command) {
    const std::string dir = product_dir_.empty() ? Volume("") : product_dir_;
    const std::string line = "cd '" + dir + "' && " + command;
    ASSERT_EQ(s_->RunCommand(line), 0) << line;
  }
  // From the start to the backup box: the server category list, the keys
  // `marks` on it (moves and Space), test directory K1.
  // With `existing`, K1 is there already and is used again.
  void StartRun(const std::vector<std::string>& marks, bool existing = false) {
    StartProgram();
    ASSERT_TRUE(s_->Send("<Enter>"));  // the bar starts on the server list
    ASSERT_TRUE(s_->WaitFor(Texts()(174))) << s_->Describe();
    for (const std::string& key : marks) ASSERT_TRUE(s_->Send(key));
    ASSERT_TRUE(s_->Send("<Enter>"));
    ASSERT_TRUE(s_->WaitFor(Texts().Lead(214))) << s_->Describe();
    ASSERT_TRUE(s_->Send({"K1", "<Enter>"}));
    if (existing) {
      ASSERT_TRUE(s_->WaitFor(Texts().Lead(239))) << s_->Describe();
      ASSERT_TRUE(s_->Send("<Enter>"));
      ASSERT_TRUE(s_->WaitFor(Texts().Lead(244))) << s_->Describe();
      ASSERT_TRUE(s_->Send({"<Home>", "<Enter>"}));  // Yes
    }
    WaitForHandOver(142);
  }
  void WaitForHandOver(int message) {
    ASSERT_TRUE(s_->WaitFor(Texts().Lead(message), 120000)) << s_->Describe() << RunLog();
  }
  // A whole run from the backup box on: backup, restore, verdict (answering
  // No to every question whether to stop). Returns the verdict message.
  int BackUpAndRestore(const std::string& backup, const std::string& restore) {
    Product(backup);
    EXPECT_TRUE(s_->Send("<Enter>"));
    WaitForHandOver(143);
    EXPECT_TRUE(std::filesystem::is_directory(Volume("K1")));
    Product(restore);
    if (after_restore_) after_restore_();
    EXPECT_TRUE(s_->Send("<Enter>"));
    for (;;) {
      if (!s_->NextFrame(120000)) {
        ADD_FAILURE() << "no verdict: " << s_->Describe();
        return 0;
      }
      if (s_->frame().Contains(Texts().Lead(147)) || s_->frame().Contains(Texts().Lead(176))) break;
      if (s_->frame().Contains(Texts().Lead(454))) {
        EXPECT_TRUE(s_->Send("<Enter>"));  // Yes, the default: keep the restored tree
      }
      if (s_->frame().Contains(Texts().Lead(145))) {
        EXPECT_TRUE(s_->Send("<Enter>"));  // No: go on
      } else if (s_->frame().Contains(Texts().Lead(247))) {
        EXPECT_TRUE(s_->Send("<Enter>"));  // the tree could not be removed
      }
    }
    const int verdict = s_->frame().Contains(Texts().Lead(147)) ? 147 : 176;
    EXPECT_TRUE(s_->Send("<Enter>"));
    return verdict;
  }
  // Runs after the product's restore in BackUpAndRestore, before the program
  // goes on (a product that changes what it restored).
  std::function<void()> after_restore_;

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
  // The faithful product's two commands, run in the volume root: tar keeping
  // extended attributes and holes, to and from Archive().
  std::string TarBackup() const {
    return kTarXattrs + std::string(" --sparse -cpf ") + Archive() + " K1";
  }
  std::string TarRestore() const { return kTarXattrs + std::string(" -xpf ") + Archive(); }

  TessaradProcess server_;
  const std::string password_ = RandomPassword();
  // More users (name, password) the server knows from its start.
  std::vector<std::pair<std::string, std::string>> more_users_;
  TempDir config_;  // workstation and password files, outside every drive
  std::string workstation_;
  TempDir backup_;  // the product's archive
  std::string product_dir_;
  // The directory of SYS that drive F: is rooted at ("" for the volume's
  // root); a test sets it in its constructor.
  std::string drive_dir_;
  std::unique_ptr<ScriptSession> s_ = std::make_unique<ScriptSession>();
};

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_SERVER_TARGET_H_
