#include "server/config.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(ConfigTest, ReadsEveryKeyAndAnchorsRelativePaths) {
  Config c;
  std::string error;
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
  ASSERT_EQ(c.volumes.size(), 2u);
  EXPECT_EQ(c.volumes[0].name, "SYS");
  EXPECT_EQ(c.volumes[0].host_dir, "/cfg/vol/sys");
  EXPECT_EQ(c.volumes[1].host_dir, "/srv/data");
}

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
  };
  for (const Case& c : cases) {
    Config config;
    std::string error;
    EXPECT_FALSE(ParseConfig(c.text, "t.ini", "/cfg", &config, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
  }
}

TEST(ConfigTest, MissingFileIsAnError) {
  Config c;
  std::string error;
  EXPECT_FALSE(LoadConfig("/nonexistent/t.ini", &c, &error));
  EXPECT_EQ(error, "/nonexistent/t.ini:0: cannot be read");
}

}  // namespace
}  // namespace server
