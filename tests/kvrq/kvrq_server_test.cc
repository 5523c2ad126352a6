// The KVRQ behind the server's own listener: a connection whose hello names
// socket 0x7C90 reaches it, and the requester logs in with a user of the
// server's database and moves a data set both ways.
#include <gtest/gtest.h>

#include <string>

#include "fsclient/fake_fileserver.h"
#include "requester/requester.h"
#include "server/kvrq.h"
#include "server/server.h"
#include "tests/support/tempdir.h"
#include "transport/transport.h"

namespace {

TEST(KvrqServerTest, ListenerServesTheKvrqOnItsSocket) {
  testsupport::TempDir dir;
  testsupport::WriteHostFile(dir.Sub("F.TXT"), "through the listener");
  server::Config config;
  config.name = "TESTSRV";
  config.tls = false;
  config.volumes.push_back({"SYS", dir.path()});
  server::UserDatabase users;
  std::string error;
  ASSERT_TRUE(users.SetPassword("TESTUSER", "secret-1", &error)) << error;
  server::Server srv(config, users);

  server::KvrqContext kvrq;
  kvrq.server_name = config.name;
  kvrq.users = &srv.users();
  kvrq.users_mu = &srv.state_mutex();
  ASSERT_TRUE(kvrq.volumes.Add("SYS", dir.path()));
  srv.AddService(0x7C90, [&kvrq](tls::Stream& s) { server::ServeKvrqConnection(s, kvrq); });
  ASSERT_TRUE(srv.Start(&error)) << error;

  fsclient::FakeFileServer fs;
  fsclient::FakeFileServerScope scope(&fs);
  uint8_t addr[12];
  transport::MakeAddress(0x7F000001, srv.port(), 0x7C90, addr);
  fs.AddObject("TESTSRV", 0x023F, "NET_ADDRESS", addr, 10);

  uint32_t h = 0;
  ASSERT_EQ(OpenServiceConnection("TESTSRV.TSA", &h), 0);
  const std::string pw = std::string("\x08\x00", 2) + "secret-1";
  ASSERT_EQ(LogInToTarget(&h, "TESTSRV", "testuser", reinterpret_cast<const uint8_t *>(pw.data())),
            0);

  uint8_t *resource = nullptr, *names = nullptr;
  ASSERT_EQ(TXSMPutOneName(&resource, 0, 0, 0, ":", "/", "SYS:F.TXT"), 0);
  uint32_t sequence = 0, data_set = 0, got = 0;
  ASSERT_EQ(TXSMTSScanDataSetBegin(h, resource, nullptr, nullptr, &sequence, nullptr, &names), 0);
  ASSERT_EQ(TXSMTSOpenDataSetForBackup(h, sequence, 1, &data_set), 0);
  uint8_t buffer[30000];
  ASSERT_EQ(TXSMTSReadDataSet(h, data_set, sizeof buffer, &got, buffer), 0);
  ASSERT_EQ(TXSMTSCloseDataSet(h, &data_set), 0);
  EXPECT_EQ(TXSMTSScanNextDataSet(h, &sequence, nullptr, &names), kTsaNoMoreDataSets);

  ASSERT_EQ(TXSMPutOneName(&resource, 0, 0, 0, ":", "\\", "SYS:COPY\\G.TXT"), 0);
  ASSERT_EQ(TXSMTSOpenDataSetForRestore(h, 0, resource, 0x81, &data_set), 0);
  ASSERT_EQ(TXSMTSWriteDataSet(h, data_set, got, buffer), 0);
  ASSERT_EQ(TXSMTSCloseDataSet(h, &data_set), 0);
  EXPECT_EQ(testsupport::ReadHostFile(dir.Sub("COPY/G.TXT")), "through the listener");

  TXSMFree(&resource);
  TXSMFree(&names);
  EXPECT_EQ(LogOutOfTarget(&h), 0);
  EXPECT_EQ(CloseServiceConnection(&h), 0);
  srv.Stop();
}

}  // namespace
