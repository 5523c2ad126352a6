// The requester's start from a workstation file and its stop, against a real
// server in the test's process.
#include "fsclient/requester_startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dos/dos.h"
#include "fsclient/fsclient.h"
#include "fsclient/remote_client.h"
#include "server/test_server.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kC = 2, kF = 5, kG = 6;  // drive numbers, 0 = A

// Each test writes a workstation file, starts DOS from it and then the requester. The server runs
// from the fixture's construction on, and its port is put into the file.
class RequesterStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    // The server side gets TEST\SUB for drive roots and current directories, and the host
    // directory "c" stands behind the local drive C:.
    std::filesystem::create_directories(srv_.volume_dir() + "/TEST/SUB");
    std::filesystem::create_directories(dir_.Sub("c"));
  }
  // The requester stops first because its stop calls into dos, which must still be running. This
  // also cleans up after a test that ended early.
  void TearDown() override {
    fsclient::StopRequester();
    unsetenv("TX_WORKSTATION");
    dos::Shutdown();
  }

  // A workstation whose [requester] has `requester` after the server line
  // (the server's real address unless `server` is given); [dos] has C: and
  // `current`.
  bool Start(const std::string& requester, const std::string& current = "F:\\TEST",
             const std::string& password_line = "", std::string server = "") {
    if (server.empty()) {
      server = "server " + srv_.server_name() + " = 127.0.0.1:" + std::to_string(srv_.port());
    }
    // An empty password_line stands for the right password. Tests that need another content pass
    // the whole text of the file, line ends included.
    testsupport::WriteHostFile(dir_.Sub("pw"),
                               password_line.empty() ? srv_.password() + "\n" : password_line);
    std::filesystem::permissions(
        dir_.Sub("pw"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    testsupport::WriteHostFile(
        dir_.Sub("ws.ini"),
        "[dos]\ndrive C = c\ncurrent = " + current + "\n[requester]\n" + server + "\n" + requester);
    // The variable must be set before dos::Startup, and that must come before StartRequester,
    // which takes its servers and drives from the configuration DOS has loaded.
    setenv("TX_WORKSTATION", dir_.Sub("ws.ini").c_str(), 1);
    dos::StartupError startup;
    EXPECT_TRUE(dos::Startup(&startup)) << startup.reason;
    // Cleared so that in a loop the text of an earlier case can't pass for this one's.
    error_.clear();
    return fsclient::StartRequester(&error_);
  }
  // Ends with a line break, so callers can append their drive lines directly. The fingerprint is
  // the server's real one, so the check of its certificate passes.
  std::string Login() const {
    return "login " + srv_.server_name() + " = " + srv_.user() + "\npassword-file " +
           srv_.server_name() + " = pw\ntls-fingerprint " + srv_.server_name() + " = " +
           srv_.fingerprint() + "\n";
  }

  server::TestServer srv_;
  testsupport::TempDir dir_;
  std::string error_;
};

// The workstation connects only to the server it can check, unless its file
// says tls = off; a server with another certificate is refused by name.
TEST_F(RequesterStartupTest, ServersAreCheckedByTheirCertificateOrNotConnectedTo) {
  // A second server without TLS, so the cases can cross both kinds of server with both kinds of
  // setting.
  server::TestServer plain(server::TestServer::Plain());
  ASSERT_TRUE(plain.ok()) << plain.error();
  const std::string name = srv_.server_name();
  const std::string login = "login " + name + " = " + srv_.user() + "\npassword-file " + name +
                            " = pw\ndrive F = " + name + "/SYS:\n";
  // Has the form of a real pin, a SHA-256 value in 64 hex digits, so the case fails on the
  // comparison and not on the syntax.
  const std::string other_pin = "sha256:" + std::string(64, 'e');
  struct Case {
    const char* what;
    std::string lines;
    bool plain_server;
    bool ok;
    std::string error;
  };
  // Each case adds only its security line to the shared log-in lines. "no pin" is refused before a
  // connection is tried; the other failures come from the connection itself.
  const Case cases[] = {
      {"pinned", "tls-fingerprint " + name + " = " + srv_.fingerprint() + "\n", false, true, ""},
      {"no pin", "", false, false, "has no tls-fingerprint or tls-ca line"},
      {"another pin", "tls-fingerprint " + name + " = " + other_pin + "\n", false, false,
       "presents the certificate " + srv_.fingerprint() + ", not the pinned " + other_pin},
      {"tls = off, plain server", "tls = off\n", true, true, ""},
      {"tls = off, TLS server", "tls = off\n", false, false, "does not offer the file service"},
      {"pinned, plain server", "tls-fingerprint " + name + " = " + srv_.fingerprint() + "\n",
       true, false, "TLS 1.3 handshake"},
  };
  for (const Case& c : cases) {
    // Both servers are configured under the same name, so the port alone decides which one a case
    // reaches.
    const uint16_t port = c.plain_server ? plain.port() : srv_.port();
    const bool ok = Start(c.lines + login, "F:\\", "",
                          "server " + name + " = 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(ok, c.ok) << c.what << ": " << error_;
    if (!c.ok) {
      EXPECT_NE(error_.find(c.error), std::string::npos) << c.what << ": " << error_;
    }
    // The accepted cases leave a running requester behind, which must be gone before the next case
    // starts DOS again.
    fsclient::StopRequester();
  }
}

TEST_F(RequesterStartupTest, ConnectsLogsInMountsAndMakesTheDirectoryCurrent) {
  // Two drives on one server share connection 1; G: has the directory TEST as its root.
  ASSERT_TRUE(Start(Login() + "drive F = TESTSRV/SYS:\ndrive G = TESTSRV/SYS:TEST\n")) << error_;
  ASSERT_NE(fsclient::RunningRequester(), nullptr);
  // The client is installed as well as running, so the free functions called below reach it.
  EXPECT_EQ(fsclient::GetFileServerClient(), fsclient::RunningRequester());
  EXPECT_EQ(dos::GetCurrentDrive(), kF);
  fsclient::DriveInfo info;
  // Drive 0 is the current one. The configured "F:\TEST" made F: current, which is why the path
  // includes TEST.
  ASSERT_EQ(fsclient::GetDriveInfo(0, fsclient::kPathFormatServer, &info), fsproto::kFsOk);
  EXPECT_EQ(info.connection, 1);
  EXPECT_STREQ(info.root_path, "SYS:");
  EXPECT_STREQ(info.full_path, "SYS:\\TEST");
  fsproto::ConnectionInfo connection;
  ASSERT_EQ(fsclient::GetConnectionInfo(1, fsproto::kConnectionInfoSize, &connection),
            fsproto::kFsOk);
  EXPECT_STREQ(connection.login_name, "TESTUSER");
  uint16_t def = 0;
  ASSERT_EQ(fsclient::GetDefaultConnection(&def), fsproto::kFsOk);
  EXPECT_EQ(def, 1);
  uint8_t attributes = 0;
  EXPECT_EQ(dos::GetAttributes("G:\\SUB", &attributes), dos::kOk);

  fsclient::StopRequester();
  EXPECT_EQ(fsclient::RunningRequester(), nullptr);
  EXPECT_EQ(fsclient::GetFileServerClient(), nullptr);
  EXPECT_EQ(dos::GetDrive(kF), nullptr);
  EXPECT_EQ(dos::GetDrive(kG), nullptr);
  EXPECT_EQ(dos::GetCurrentDrive(), kC);  // the first drive still in use
  fsclient::StopRequester();                        // twice is harmless
}

TEST_F(RequesterStartupTest, OnlyTheFirstLineOfThePasswordFileCounts) {
  // The log-in succeeds only if both the carriage return and the second line are left out of the
  // password.
  ASSERT_TRUE(
      Start(Login() + "drive F = TESTSRV/SYS:\n", "F:\\", srv_.password() + "\r\nsecond line\n"))
      << error_;
  EXPECT_EQ(dos::GetCurrentDrive(), kF);
}

TEST_F(RequesterStartupTest, WithoutServersNothingIsInstalled) {
  // Written here because Start() puts a server line into every file it makes.
  testsupport::WriteHostFile(dir_.Sub("ws.ini"), "[dos]\ndrive C = c\n");
  setenv("TX_WORKSTATION", dir_.Sub("ws.ini").c_str(), 1);
  dos::StartupError startup;
  ASSERT_TRUE(dos::Startup(&startup)) << startup.reason;
  std::string error = "untouched";
  EXPECT_TRUE(fsclient::StartRequester(&error));
  EXPECT_EQ(fsclient::RunningRequester(), nullptr);
  EXPECT_EQ(fsclient::GetFileServerClient(), nullptr);
}

// The messages are compared whole, so a change of wording in the requester has to be made here
// too. The cases fail at successive stages: log-in, connection, volume, root directory and current
// directory.
TEST_F(RequesterStartupTest, FailuresNameTheServerAndWhatFailedAndUndoEverything) {
  const std::string port = std::to_string(srv_.port());
  struct Case {
    const char* what;
    std::string requester, current, password_line, server, error;
  } cases[] = {
      {"wrong password", Login() + "drive F = TESTSRV/SYS:\n", "F:\\", "not-the-password\n", "",
       "File server TESTSRV (127.0.0.1:" + port +
           ") refused the log-in of TESTUSER: the user name or the password is wrong."},
      {"another server's name",
       "tls-fingerprint OTHER = " + srv_.fingerprint() + "\ndrive F = OTHER/SYS:\n", "C:\\", "",
       "server OTHER = 127.0.0.1:" + port,
       "File server OTHER (127.0.0.1:" + port + ") answers as server TESTSRV."},
      {"no such volume", Login() + "drive F = TESTSRV/NOVOL:\n", "C:\\", "", "",
       "Drive F: of file server TESTSRV cannot be mounted: volume NOVOL: cannot be used (DOS "
       "error 3)."},
      {"no such root directory", Login() + "drive F = TESTSRV/SYS:NODIR\n", "C:\\", "", "",
       "Drive F: of file server TESTSRV cannot be mounted: SYS:NODIR is not an existing "
       "directory."},
      {"no such current directory", Login() + "drive F = TESTSRV/SYS:\n", "F:\\NODIR", "", "",
       "The current directory F:\\NODIR is not an existing directory on file server TESTSRV."},
  };
  // No stop is called between the cases, so each failed start has to have cleaned up after itself.
  for (const Case& c : cases) {
    EXPECT_FALSE(Start(c.requester, c.current, c.password_line, c.server)) << c.what;
    EXPECT_EQ(error_, c.error) << c.what;
    // The operator's message must not give away the server's real password, whichever step failed.
    EXPECT_EQ(error_.find(srv_.password()), std::string::npos) << c.what;
    EXPECT_EQ(fsclient::RunningRequester(), nullptr) << c.what;
    EXPECT_EQ(fsclient::GetFileServerClient(), nullptr) << c.what;
    // In the last case F: was mounted before the current directory failed, so this shows that a
    // finished mount is undone too.
    EXPECT_EQ(dos::GetDrive(kF), nullptr) << c.what;
  }
}

TEST_F(RequesterStartupTest, AServerThatIsNotThereIsReported) {
  // Read before the stop, since the file and the expected message both need the port where the
  // server used to listen.
  const std::string port = std::to_string(srv_.port());
  srv_.Stop();
  // The failure comes at the first connection, before any log-in or mount is tried.
  EXPECT_FALSE(Start(Login() + "drive F = TESTSRV/SYS:\n", "C:\\"));
  EXPECT_EQ(error_,
            "File server TESTSRV (127.0.0.1:" + port + ") cannot be reached: Connection refused.");
  EXPECT_EQ(fsclient::GetFileServerClient(), nullptr);
}

}  // namespace
