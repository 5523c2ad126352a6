// The tessarad program itself: user commands, start-up checks, serving and
// a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/test_client.h"
#include "tests/support/build_paths.h"
#include "tests/support/tempdir.h"

namespace server {
namespace {

// Runs the built program as a separate process and checks its exit status, its output and the
// files it leaves. The fixture gives each test its own directory with a configuration and an empty
// SYS volume, and the tests add the users they need through the program itself. Administration
// commands run through the shell and are waited for, while the serving test forks the server and
// talks to it with TestClient.
std::string Program() {
  return testsupport::BuildDir() + "/bin/tessarad";
}

class TessaradTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing binary is reported by its path here, not as a puzzling shell status in each test.
    ASSERT_TRUE(std::filesystem::exists(Program())) << Program();
    std::filesystem::create_directory(dir_.Sub("sys"));
    testsupport::WriteHostFile(config_,
                               "[server]\nname = prog\nport-file = port\n"
                               "users = users\n[volumes]\nSYS = sys\n");
  }
  // Runs tessarad with `args` and standard input `input`; returns the exit
  // status with standard output and error in *out.
  int Run(const std::string& args, const std::string& input, std::string* out) {
    // Both files are overwritten by the next Run, so *out holds the output of one command.
    std::string in_file = dir_.Sub("stdin"), out_file = dir_.Sub("stdout");
    testsupport::WriteHostFile(in_file, input);
    std::string cmd =
        "'" + Program() + "' " + args + " <'" + in_file + "' >'" + out_file + "' 2>&1";
    // The shell splits args, so callers put their own quotes around paths and backslashes.
    int status = std::system(cmd.c_str());
    *out = testsupport::ReadHostFile(out_file);
    // A program ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  std::string config_ = dir_.Sub("t.ini");
};

TEST_F(TessaradTest, UserCommandsKeepOnlyVerifiersInAPrivateFile) {
  std::string out;
  ASSERT_EQ(Run("'" + config_ + "' user add alice", "s3cret-pw\n", &out), 0) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_EQ(out, "tessarad: added user ALICE in " + dir_.Sub("users") +
                     "\ntessarad: gave ALICE every right on the root of every volume\n");
  // Another spelling of the same name changes the password. The exact text expected next also
  // shows that no rights are granted a second time.
  ASSERT_EQ(Run("'" + config_ + "' user add Alice", "other-pw\n", &out), 0) << out;
  EXPECT_EQ(out, "tessarad: changed the password of user ALICE in " + dir_.Sub("users") + "\n");
  struct stat st;
  ASSERT_EQ(stat(dir_.Sub("users").c_str(), &st), 0);
  // Checked after the file has been written twice, so rewriting it must keep the mode as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::ReadHostFile(dir_.Sub("users")).find("s3cret"), std::string::npos);
  ASSERT_EQ(Run("'" + config_ + "' user add bob", "x\n", &out), 0) << out;
  ASSERT_EQ(Run("'" + config_ + "' user list", "", &out), 0);
  EXPECT_NE(out.find("ALICE"), std::string::npos);
  EXPECT_NE(out.find("BOB"), std::string::npos);
  ASSERT_EQ(Run("'" + config_ + "' user remove Bob", "", &out), 0);
  EXPECT_EQ(out, "tessarad: removed user BOB in " + dir_.Sub("users") + "\n");
  ASSERT_EQ(Run("'" + config_ + "' user list", "", &out), 0);
  EXPECT_EQ(out.find("BOB"), std::string::npos);
  // BOB is already gone, so a second removal must fail.
  EXPECT_NE(Run("'" + config_ + "' user remove bob", "", &out), 0);
  EXPECT_NE(Run("'" + config_ + "' user add carol", "", &out), 0);  // no password
}

TEST_F(TessaradTest, TrusteeCommandsGiveListAndTakeAwayRights) {
  std::filesystem::create_directories(dir_.Sub("sys/Apps/Sub"));
  std::string out;
  ASSERT_EQ(Run("'" + config_ + "' user add alice", "pw-1\n", &out), 0) << out;
  ASSERT_EQ(Run("'" + config_ + "' user add bob", "pw-2\n", &out), 0) << out;
  // The path is typed in lower case but the directories are Apps/Sub: lookup ignores case, and the
  // list below shows the names as they are on disk.
  ASSERT_EQ(Run("'" + config_ + "' trustee add bob 'SYS:apps\\sub' rf", "", &out), 0) << out;
  EXPECT_EQ(out, "tessarad: gave BOB [RF] on SYS:apps\\sub\n");
  // Adding bob gave him the root of SYS; without this step the lists below would have one more
  // line for him.
  ASSERT_EQ(Run("'" + config_ + "' trustee remove bob SYS:", "", &out), 0) << out;
  ASSERT_EQ(Run("'" + config_ + "' trustee list", "", &out), 0) << out;
  EXPECT_EQ(out, "SYS: ALICE [RWCEAFMS]\nSYS:\\Apps\\Sub BOB [RF]\n");
  ASSERT_EQ(Run("'" + config_ + "' trustee list bob", "", &out), 0) << out;
  EXPECT_EQ(out, "SYS:\\Apps\\Sub BOB [RF]\n");
  struct Refused {
    const char* args;
    const char* says;
  } refused[] = {
      {"trustee add carol SYS: R", "no user CAROL"},
      {"trustee add bob SYS: RQ", "are not letters of RWCEAFMS"},
      {"trustee add bob SYS:NONE R", "SYS:NONE is not an existing file or directory"},
      {"trustee add bob VOL9: R", "there is no volume VOL9:"},
  };
  for (const Refused& r : refused) {
    // Status 1, not 2: these command lines are well formed, and what they ask for is refused.
    EXPECT_EQ(Run("'" + config_ + "' " + r.args, "", &out), 1) << r.args;
    EXPECT_NE(out.find(r.says), std::string::npos) << r.args << ": " << out;
  }
  // A removed user's assignments go with it.
  ASSERT_EQ(Run("'" + config_ + "' user remove bob", "", &out), 0) << out;
  ASSERT_EQ(Run("'" + config_ + "' trustee list", "", &out), 0) << out;
  EXPECT_EQ(out, "SYS: ALICE [RWCEAFMS]\n");
}

TEST_F(TessaradTest, BrokenConfigurationAndBadCommandLines) {
  std::string out;
  testsupport::WriteHostFile(dir_.Sub("bad.ini"), "[server]\nname = a\nbogus = 1\n");
  EXPECT_EQ(Run("'" + dir_.Sub("bad.ini") + "'", "", &out), 2);
  // The key "bogus" stands on the third line of the text, after "[server]" and "name = a", hence
  // ":3:".
  EXPECT_NE(out.find(dir_.Sub("bad.ini") + ":3: unknown key"), std::string::npos) << out;
  EXPECT_EQ(Run("", "", &out), 2);
  EXPECT_NE(out.find("usage: tessarad"), std::string::npos);
  // Has the right number of arguments, so it passes the checks in main and is refused by
  // UserCommand for its verb.
  EXPECT_EQ(Run("'" + config_ + "' user frobnicate x", "", &out), 2);
  // Two arguments are refused in main, before the configuration is read.
  EXPECT_EQ(Run("'" + config_ + "' extra", "", &out), 2);
}

TEST_F(TessaradTest, DatabaseThatOthersMayReadIsRefusedAtStartUp) {
  std::string out;
  ASSERT_EQ(Run("'" + config_ + "' user add alice", "pw\n", &out), 0);
  chmod(dir_.Sub("users").c_str(), 0644);
  // Run waits for the program to end, so a server that accepted this file would keep the test
  // waiting.
  EXPECT_NE(Run("'" + config_ + "'", "", &out), 0);
  // Other start-up failures give a nonzero status too; the message shows that the file's mode was
  // the reason.
  EXPECT_NE(out.find("chmod 600"), std::string::npos) << out;
}

TEST_F(TessaradTest, ServesUntilSigtermAndStopsCleanly) {
  std::string out;
  ASSERT_EQ(Run("'" + config_ + "' user add alice", "pw-alice\n", &out), 0) << out;
  ASSERT_EQ(Run("'" + config_ + "' cert init", "", &out), 0) << out;
  ASSERT_EQ(Run("'" + config_ + "' cert show", "", &out), 0) << out;
  const std::string line = "tls-fingerprint PROG = sha256:";
  ASSERT_EQ(out.rfind(line, 0), 0u) << out;
  // The pin starts at the "sha256:" that ends line: 30 - 7 = 23, then 7 characters of prefix and
  // 64 hex digits for the 32 bytes of the hash.
  const std::string pin = out.substr(line.size() - 7, 7 + 64);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string log = dir_.Sub("log");
    // The log goes to a file that the parent reads later; the stream stays open across execl.
    freopen(log.c_str(), "w", stderr);
    execl(Program().c_str(), "tessarad", config_.c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails; _exit leaves without running the exit handlers copied from the
    // test process.
    _exit(127);
  }
  std::string port_text;
  // Waits for the server to write its port file, up to 500 times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && port_text.empty(); ++i) {
    port_text = testsupport::ReadHostFile(dir_.Sub("port"));
    if (port_text.empty()) usleep(10000);
  }
  ASSERT_FALSE(port_text.empty()) << testsupport::ReadHostFile(dir_.Sub("log"));
  uint16_t port = static_cast<uint16_t>(std::stoi(port_text));
  {
    TestClient c(pin);
    ASSERT_EQ(c.Connect(port), 0);
    bool signature_ok = false;
    EXPECT_EQ(c.LogIn("ALICE", "pw-alice", &signature_ok), 0);
    EXPECT_TRUE(signature_ok);
    // Also produces the refusal that is looked for in the log below.
    EXPECT_EQ(c.LogIn("ALICE", "wrong"), fsproto::kFsBadPassword);
    kill(pid, SIGTERM);  // with the connection still open
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False if SIGTERM had killed the process by its default action, so this shows that the
    // program took the signal and left through main.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Read after waitpid, when the server can write no more to it.
  std::string log = testsupport::ReadHostFile(dir_.Sub("log"));
  EXPECT_NE(log.find("PROG listening on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << log;
  EXPECT_NE(log.find("log-in refused for ALICE"), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-alice"), std::string::npos);
}

}  // namespace
}  // namespace server
