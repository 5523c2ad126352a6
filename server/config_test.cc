/*
 * Runs ParseConfig on short texts held in memory and checks either the Config that results or the
 * start of the error message. The base directory "/cfg" need not exist, because the parser only
 * joins strings. Tables drive the tests of listen addresses and of refusals, and the last test
 * goes through LoadConfig with a path that cannot be opened.
 */
#include "server/config.h"

#include <gtest/gtest.h>

namespace server {
namespace {

// Mixes relative with absolute paths and lower-case with upper-case names, so that anchoring and
// upper-casing both show in the result.
TEST(ConfigTest, ReadsEveryKeyAndAnchorsRelativePaths) {
  Config c;
  std::string error;
  // An assertion, because after a refusal c would still hold its defaults and the checks below
  // would only add noise.
  ASSERT_TRUE(
      ParseConfig("; a server\n[server]\nname = alpha\nrevision = Rev 4.10\n"
                  "listen = 0.0.0.0:4000\nport-file = run/port\nusers = /etc/u\n"
                  "[volumes]\nsys = vol/sys\nDATA = /srv/data\n",
                  "t.ini", "/cfg", &c, &error))
      << error;
  EXPECT_EQ(c.name, "ALPHA");
  EXPECT_EQ(c.revision, "Rev 4.10");
  EXPECT_EQ(c.listen_host, "0.0.0.0");
  EXPECT_EQ(c.listen_port, 4000);
  EXPECT_EQ(c.port_file, "/cfg/run/port");
  EXPECT_EQ(c.users_file, "/etc/u");
  // Must stop the test on a mismatch, since the lines below index into the vector.
  ASSERT_EQ(c.volumes.size(), 2u);
  EXPECT_EQ(c.volumes[0].name, "SYS");
  EXPECT_EQ(c.volumes[0].host_dir, "/cfg/vol/sys");
  EXPECT_EQ(c.volumes[1].host_dir, "/srv/data");
}

// Parses twice into the same Config. The second result owes nothing to the first, as ParseConfig
// starts from fresh defaults on each call.
TEST(ConfigTest, TransportSecurityLimitsAndThrottling) {
  Config c;
  std::string error;
  // The [server] header must be there, but none of its keys is required.
  ASSERT_TRUE(ParseConfig("[server]\n[volumes]\nSYS = s\n", "t.ini", "/cfg", &c, &error));
  // Protected by default, with the identity beside the file.
  EXPECT_TRUE(c.tls);
  EXPECT_EQ(c.certificate_file, "/cfg/tessarad.crt");
  EXPECT_EQ(c.key_file, "/cfg/tessarad.key");
  EXPECT_LT(c.login_timeout, c.idle_timeout);
  // Each numeric key gets a number no other key here has, which helps to show a value stored in
  // the wrong field.
  ASSERT_TRUE(ParseConfig("[server]\ntls = off\ncertificate = id/c.pem\nkey = /k.pem\n"
                          "max-connections = 7\nhello-timeout = 2\nlogin-timeout = 3\n"
                          "idle-timeout = 4\nmax-open-files = 5\nmax-dir-handles = 6\n"
                          "login-delay-ms = 8\nlogin-delay-max-ms = 9\nlockout-failures = 10\n"
                          "lockout-seconds = 11\n[volumes]\nSYS = s\n",
                          "t.ini", "/cfg", &c, &error))
      << error;
  EXPECT_FALSE(c.tls);
  EXPECT_EQ(c.certificate_file, "/cfg/id/c.pem");
  EXPECT_EQ(c.key_file, "/k.pem");
  EXPECT_EQ(c.max_connections, 7u);
  EXPECT_EQ(c.hello_timeout, 2);
  EXPECT_EQ(c.login_timeout, 3);
  EXPECT_EQ(c.idle_timeout, 4);
  EXPECT_EQ(c.max_open_files, 5u);
  EXPECT_EQ(c.max_dir_handles, 6u);
  EXPECT_EQ(c.login_delay_ms, 8);
  EXPECT_EQ(c.login_delay_max_ms, 9);
  EXPECT_EQ(c.lockout_failures, 10);
  EXPECT_EQ(c.lockout_seconds, 11);
}

// port_file has to stay "" when its key is absent. Anchoring it like the other file names would
// turn "none" into a path.
TEST(ConfigTest, DefaultsGiveALoopbackServerOfRevision312) {
  Config c;
  std::string error;
  ASSERT_TRUE(ParseConfig("[server]\n[volumes]\nSYS = s\n", "t.ini", "/cfg", &c, &error));
  EXPECT_EQ(c.listen_host, "127.0.0.1");
  EXPECT_EQ(c.listen_port, 0);
  EXPECT_EQ(c.revision, "Tessara File Server v3.12");
  EXPECT_EQ(c.users_file, "/cfg/tessarad.users");
  EXPECT_TRUE(c.port_file.empty());
}

// Covers both ends of the port range, 0 and 65535, and checks that localhost is stored as an
// address and not as a name.
TEST(ConfigTest, ListenTakesAnIPv4AddressOrLocalhostAndAPortUpTo65535) {
  struct Case {
    const char* listen;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"localhost:23456", "127.0.0.1", 23456},
      {"0.0.0.0:65535", "0.0.0.0", 65535},
      {"10.1.2.3:0", "10.1.2.3", 0},
  };
  for (const Case& c : cases) {
    Config config;
    std::string error;
    ASSERT_TRUE(ParseConfig(std::string("[server]\nlisten = ") + c.listen + "\n[volumes]\nSYS = s\n",
                            "t.ini", "/cfg", &config, &error))
        << c.listen << ": " << error;
    EXPECT_EQ(config.listen_host, c.host);
    EXPECT_EQ(config.listen_port, c.port);
  }
}

TEST(ConfigTest, BrokenFilesNameTheLineAndTheReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[server]\nname = A\n[volumes]\n", "t.ini:0: no SYS volume"},
      {"[volumes]\nSYS = s\n", "t.ini:0: no [server] section"},
      {"name = A\n", "t.ini:1: key outside a section"},
      {"[server\n", "t.ini:1: section header without ']'"},
      {"[server]\n[disks]\n", "t.ini:2: unknown section [disks]"},
      {"[server]\ncolour = red\n", "t.ini:2: unknown key \"colour\""},
      {"[server]\njust words\n", "t.ini:2: expected key = value"},
      {"[server]\nlisten = 127.0.0.1\n", "t.ini:2: listen = 127.0.0.1 is not ADDRESS:PORT"},
      {"[server]\nlisten = 127.0.0.1:\n", "t.ini:2: listen = 127.0.0.1: is not ADDRESS:PORT"},
      {"[server]\nlisten = host:80\n", "t.ini:2: listen = host:80: host is not an IPv4 address"},
      {"[server]\nlisten = 127.0.0.1:99999\n",
       "t.ini:2: listen = 127.0.0.1:99999: the port 99999 is out of range"},
      {"[server]\nlisten = 127.0.0.1:65536\n",
       "t.ini:2: listen = 127.0.0.1:65536: the port 65536 is out of range"},
      {"[server]\nlisten = 127.0.0.1:0123456\n", "t.ini:2: listen = 127.0.0.1:0123456: the port"},
      {"[server]\nlisten = 127.0.0.1:-1\n", "t.ini:2: listen = 127.0.0.1:-1: the port -1 is not a number"},
      {"[server]\nname = A B\n", "t.ini:2: bad server name"},
      {"[server]\n\n[volumes]\nSYS =\n", "t.ini:4: volume SYS has no directory"},
      {"[server]\n[volumes]\nSYS = a\nsys = b\n", "t.ini:4: volume SYS given twice"},
      {"[server]\n[volumes]\nS:Y = a\n", "t.ini:3: bad volume name"},
      {"[server]\ntls = maybe\n", "t.ini:2: tls must be on or off"},
      {"[server]\nkey =\n", "t.ini:2: key is empty"},
      {"[server]\nmax-connections = 0\n", "t.ini:2: max-connections must be a whole number"},
      {"[server]\nlogin-timeout = -5\n", "t.ini:2: login-timeout must be a whole number"},
      {"[server]\nmax-dir-handles = 256\n", "t.ini:2: max-dir-handles must be a whole number"},
      {"[server]\nidle-timeout = 10s\n", "t.ini:2: idle-timeout must be a whole number"},
  };
  // Config and error are new for each case, so a message left by one case cannot satisfy the next.
  for (const Case& c : cases) {
    Config config;
    std::string error;
    EXPECT_FALSE(ParseConfig(c.text, "t.ini", "/cfg", &config, &error)) << c.text;
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
  }
}

// The message comes from LoadConfig itself, before any parsing, and repeats the path as it was
// given.
TEST(ConfigTest, MissingFileIsAnError) {
  Config c;
  std::string error;
  EXPECT_FALSE(LoadConfig("/nonexistent/t.ini", &c, &error));
  EXPECT_EQ(error, "/nonexistent/t.ini:0: cannot be read");
}

}  // namespace
}  // namespace server
