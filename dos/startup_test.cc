/*
 * Checks start-up from the outside: a test writes a workstation file into a temporary directory,
 * starts DOS from there, and looks at the drives, the environment and the requester settings that
 * result. The fixture handles the process-wide state this needs, the host's current directory and
 * TX_WORKSTATION, and shuts DOS down after the test. The parser tests at the end need no fixture,
 * as they hand text straight to ParseWorkstation and compare the reported line and reason.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "dos/workstation.h"
#include "gtest/gtest.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteHostFile;

// Runs dos::Startup from `cwd` with TX_WORKSTATION set to `file` (or unset).
class StartupTest : public ::testing::Test {
 protected:
  // The destructor also runs after a failed assertion, so neither the mounted drives nor the
  // variable leak into the next test.
  ~StartupTest() override {
    dos::Shutdown();
    unsetenv("TX_WORKSTATION");
  }
  // The directory must change before Startup, which mounts the current one as C:. It is changed
  // back whether or not start-up succeeded, and the result is returned for the caller to judge.
  bool Start(const std::string& cwd, const char* file, dos::StartupError* error) {
    char saved[4096];
    EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    if (file) {
      setenv("TX_WORKSTATION", file, 1);
    } else {
      unsetenv("TX_WORKSTATION");
    }
    bool ok = dos::Startup(error);
    EXPECT_EQ(chdir(saved), 0);
    return ok;
  }
  // Resolves links, because HostRoot is compared as a resolved path and the temporary directory
  // may lie behind a link. With a null buffer realpath allocates the result, which is freed here;
  // a failure gives "".
  std::string Real(const std::string& p) {
    char* r = realpath(p.c_str(), nullptr);
    std::string s = r ? r : "";
    free(r);
    return s;
  }
};

TEST_F(StartupTest, DefaultsAreTheStartDirectoryAndTheHostRoot) {
  TempDir dir;
  dos::StartupError error;
  ASSERT_TRUE(Start(dir.path(), nullptr, &error)) << error.reason;
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  ASSERT_NE(dos::GetDrive(2), nullptr);
  EXPECT_EQ(dos::GetDrive(2)->HostRoot(), Real(dir.path()));
  ASSERT_NE(dos::GetDrive(25), nullptr);
  EXPECT_EQ(dos::GetDrive(25)->HostRoot(), "/");
  std::string cwd;
  ASSERT_EQ(dos::GetCurrentDirectory(0, &cwd), 0);
  // The root directory is reported as an empty string.
  EXPECT_EQ(cwd, "");
  EXPECT_EQ(dos::Version(), 622);
  EXPECT_EQ(dos::MachineName(), "IBM_PC");
  EXPECT_TRUE(dos::GetRequesterConfig().servers.empty());
}

TEST_F(StartupTest, ProgramPathIsADosPathEndingInExe) {
  TempDir dir;
  dos::StartupError error;
  ASSERT_TRUE(Start(dir.path(), nullptr, &error));
  const std::string& p = dos::ProgramPath();
  // This must stop the test on a short string: size() - 4 below would wrap around for fewer than
  // four characters.
  ASSERT_GE(p.size(), 7u);
  EXPECT_EQ(p.substr(p.size() - 4), ".EXE");
  EXPECT_EQ(p[1], ':');
  // Its directory is a directory on that drive.
  std::string dirpart = p.substr(0, p.rfind('\\'));
  uint8_t a = 0;
  // The drive and directory in the program path have to be usable by DOS calls, not merely look
  // like a DOS path.
  ASSERT_EQ(dos::GetAttributes(dirpart.c_str(), &a), 0) << p;
  EXPECT_TRUE(a & dos::kAttrDirectory);
}

TEST_F(StartupTest, EnvironmentMapsThePathAndPassesLanguageOn) {
  TempDir dir;
  // A copy is kept because the setenv below may invalidate the pointer that getenv returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string real = Real(dir.path());
  // One entry of each kind: the first lies below C:'s root, "relative" has no fixed place and is
  // left out, and /usr/bin falls to Z:.
  setenv("PATH", (real + "/bin:relative:/usr/bin").c_str(), 1);
  setenv("TXLANGUAGE", "ENGLISH;GERMAN", 1);
  setenv("UNRELATED_VARIABLE", "x", 1);
  dos::StartupError error;
  // The result is only stored here and asserted after the host's variables are restored, so a
  // failed start cannot leave the process with the altered PATH.
  bool ok = Start(dir.path(), nullptr, &error);
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("TXLANGUAGE");
  unsetenv("UNRELATED_VARIABLE");
  ASSERT_TRUE(ok);
  ASSERT_NE(dos::GetEnv("PATH"), nullptr);
  // The lookup ignores the case of the name.
  EXPECT_STREQ(dos::GetEnv("path"), "C:\\bin;Z:\\usr\\bin");
  EXPECT_STREQ(dos::GetEnv("TXLANGUAGE"), "ENGLISH;GERMAN");
  EXPECT_EQ(dos::GetEnv("UNRELATED_VARIABLE"), nullptr);
  dos::SetEnv("Own", "1");
  EXPECT_STREQ(dos::GetEnv("OWN"), "1");
  // A null value removes the variable.
  dos::SetEnv("OWN", nullptr);
  EXPECT_EQ(dos::GetEnv("OWN"), nullptr);
}

TEST_F(StartupTest, TheWorkstationFileConfiguresDosAndRequester) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Sub("data").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.Sub("data/Work").c_str(), 0777), 0);
  WriteHostFile(dir.Sub("fs1.pw"), "secret\n");
  // Start-up refuses the password file unless group and others have no access to it.
  ASSERT_EQ(chmod(dir.Sub("fs1.pw").c_str(), 0600), 0);
  // The file mixes spellings on purpose: drive letters in either case and with or without a colon,
  // and the server as fs1 and FS1. The relative names "data" and "fs1.pw" count from the directory
  // of the workstation file.
  WriteHostFile(dir.Sub("ws.ini"),
                "; workstation\n"
                "[DOS]\n"
                "version = 5.00\n"
                "machine = TEST_PC\n"
                "drive d = data\n"
                "current = D:\\WORK\n"
                "path = C:\\;D:\\WORK\n"
                "\n"
                "[requester]\n"
                "server fs1 = 127.0.0.1:5240\n"
                "login FS1 = SUPERVISOR\n"
                "password-file FS1 = fs1.pw\n"
                "drive F = fs1/sys:\n"
                "drive G: = FS1/vol1:apps\\x\n");
  dos::StartupError error;
  ASSERT_TRUE(Start(dir.path(), dir.Sub("ws.ini").c_str(), &error))
      << error.file << ":" << error.line << ": " << error.reason;
  EXPECT_EQ(dos::Version(), 500);
  EXPECT_EQ(dos::MachineName(), "TEST_PC");
  // D: is drive 3, chosen by the "current" line in place of the default C:.
  EXPECT_EQ(dos::GetCurrentDrive(), 3);
  std::string cwd;
  ASSERT_EQ(dos::GetCurrentDirectory(0, &cwd), 0);
  // D:\WORK in the file ends up with the spelling of the host directory.
  EXPECT_EQ(cwd, "Work");
  EXPECT_EQ(dos::GetDrive(3)->HostRoot(), Real(dir.Sub("data")));
  EXPECT_NE(dos::GetDrive(2), nullptr);  // the defaults stay
  EXPECT_STREQ(dos::GetEnv("PATH"), "C:\\;D:\\WORK");
  const dos::RequesterConfig& rc = dos::GetRequesterConfig();
  ASSERT_EQ(rc.servers.size(), 1u);
  // Server and volume names are stored in upper case, so the "login" and "password-file" lines
  // find the server whatever case they use.
  EXPECT_EQ(rc.servers[0].name, "FS1");
  EXPECT_EQ(rc.servers[0].host, "127.0.0.1");
  EXPECT_EQ(rc.servers[0].port, 5240);
  EXPECT_EQ(rc.servers[0].login, "SUPERVISOR");
  // The relative name has become a full host path.
  EXPECT_EQ(rc.servers[0].password_file, dir.Sub("fs1.pw"));
  ASSERT_EQ(rc.drives.size(), 2u);
  EXPECT_EQ(rc.drives[0].drive, 5);
  EXPECT_EQ(rc.drives[0].server, "FS1");
  EXPECT_EQ(rc.drives[0].volume, "SYS:");
  EXPECT_EQ(rc.drives[1].drive, 6);
  EXPECT_EQ(rc.drives[1].volume, "VOL1:APPS\\X");
  EXPECT_EQ(dos::GetDrive(5), nullptr);  // mounted by the requester later
}

TEST_F(StartupTest, APasswordFileOthersCanReadIsRefused) {
  TempDir dir;
  WriteHostFile(dir.Sub("pw"), "secret\n");
  // Read permission for the group alone is enough to be refused: 0640 & 077 is 040.
  ASSERT_EQ(chmod(dir.Sub("pw").c_str(), 0640), 0);
  WriteHostFile(dir.Sub("ws.ini"), "[requester]\nserver A = h:1\npassword-file A = pw\n");
  dos::StartupError error;
  ASSERT_FALSE(Start(dir.path(), dir.Sub("ws.ini").c_str(), &error));
  EXPECT_EQ(error.file, dir.Sub("ws.ini"));
  // The error names the password-file line, the third, and not the server line it belongs to.
  EXPECT_EQ(error.line, 3u);
  EXPECT_NE(error.reason.find("owner only"), std::string::npos) << error.reason;
}

TEST_F(StartupTest, AMissingWorkstationFileStopsWithItsName) {
  TempDir dir;
  dos::StartupError error;
  ASSERT_FALSE(Start(dir.path(), dir.Sub("none.ini").c_str(), &error));
  EXPECT_EQ(error.file, dir.Sub("none.ini"));
  EXPECT_EQ(error.line, 0u);
  EXPECT_FALSE(error.reason.empty());
}

TEST_F(StartupTest, ConfiguredDirectoriesMustExist) {
  TempDir dir;
  struct Case {
    const char* text;
    unsigned line;
  } cases[] = {
      {"[dos]\ndrive D = /no/such/dir\n", 2},
      {"[dos]\n\ncurrent = C:\\NOPE\n", 3},
      {"[dos]\ncurrent = Q:\\\n", 2},
  };
  // Lines count from 1 and blank ones are included, hence 3 for the second case. The last case
  // fails earlier than the second, because no drive Q: is mounted at all. Starting again after a
  // failure needs no Shutdown in between, since Startup resets the state itself.
  for (const Case& c : cases) {
    WriteHostFile(dir.Sub("ws.ini"), c.text);
    dos::StartupError error;
    EXPECT_FALSE(Start(dir.path(), dir.Sub("ws.ini").c_str(), &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
  }
}

// Every malformed line is reported with its line number and a reason.
TEST(WorkstationParseTest, MalformedFilesNameTheLine) {
  struct Case {
    const char* text;
    unsigned line;
    const char* reason_part;
  } cases[] = {
      {"version = 6.22\n", 1, "before the first section"},
      {"[dos\n", 1, "]"},
      {"[network]\n", 1, "unknown section"},
      {"[dos]\nthis line has no equals\n", 2, "key = value"},
      {"[dos]\nversion = six\n", 2, "version"},
      {"[dos]\nversion = 6.2\n", 2, "version"},
      {"[dos]\nversion = 0.10\n", 2, "version"},
      {"[dos]\ncolour = blue\n", 2, "unknown key"},
      {"[dos]\ndrive = /tmp\n", 2, "drive letter"},
      {"[dos]\ndrive DD = /tmp\n", 2, "drive letter"},
      {"[dos]\ndrive D =\n", 2, "host directory"},
      {"[dos]\ndrive D = /a\ndrive d = /b\n", 3, "twice"},
      {"[dos]\ncurrent = WORK\n", 2, "current"},
      {"[dos]\nmachine =\n", 2, "machine"},
      {"[dos]\nversion X = 6.22\n", 2, "no name"},
      {"[requester]\nserver = h:1\n", 2, "server name"},
      {"[requester]\nserver A = host\n", 2, "host:port"},
      {"[requester]\nserver A = host:0\n", 2, "host:port"},
      {"[requester]\nserver A = host:65536\n", 2, "host:port"},
      {"[requester]\nserver A = h:1\nserver a = h:2\n", 3, "twice"},
      {"[requester]\nlogin B = USER\n", 2, "no \"server\" line"},
      {"[requester]\nserver A = h:1\npassword-file A =\n", 3, "needs a value"},
      {"[requester]\nserver A = h:1\ndrive F = A\n", 3, "SERVER/VOLUME:"},
      {"[requester]\nserver A = h:1\ndrive F = A/SYS\n", 3, "SERVER/VOLUME:"},
      {"[requester]\nserver A = h:1\ndrive F = B/SYS:\n", 3, "no \"server\" line"},
      {"[dos]\ndrive F = /tmp\n[requester]\nserver A = h:1\ndrive F = A/SYS:\n", 5, "twice"},
      {"[requester]\nmapping = x\n", 2, "unknown key"},
  };
  for (const Case& c : cases) {
    dos::WorkstationConfig config;
    dos::StartupError error;
    EXPECT_FALSE(dos::ParseWorkstation("/etc/ws.ini", c.text, &config, &error)) << c.text;
    EXPECT_EQ(error.file, "/etc/ws.ini");
    EXPECT_EQ(error.line, c.line) << c.text;
    // Only a part of the reason is compared, so the rest of its wording may change.
    EXPECT_NE(error.reason.find(c.reason_part), std::string::npos) << c.text << " -> " << error.reason;
  }
}

TEST(WorkstationParseTest, CommentsBlanksAndCarriageReturnsAreAccepted) {
  dos::WorkstationConfig config;
  dos::StartupError error;
  // The lines end in "\r\n", and spaces around the key and value are optional; neither may end up
  // in a stored value.
  ASSERT_TRUE(dos::ParseWorkstation("/etc/ws.ini",
                                    "# comment\r\n; another\r\n\r\n[dos]\r\n  version=3.30  \r\n"
                                    "drive e = rel/dir\r\npath =\r\n",
                                    &config, &error))
      << error.reason;
  EXPECT_EQ(config.version, 330);
  ASSERT_EQ(config.drives.size(), 1u);
  EXPECT_EQ(config.drives[0].drive, 4);
  // A relative directory is joined to the directory of the workstation file. Parsing does not ask
  // whether it exists; that is found out when the drive is mounted.
  EXPECT_EQ(config.drives[0].host_dir, "/etc/rel/dir");
  // An empty path still counts as given, which has_path records because the string alone could not
  // tell it from a missing line.
  EXPECT_TRUE(config.has_path);
  EXPECT_EQ(config.path, "");
}

}  // namespace
