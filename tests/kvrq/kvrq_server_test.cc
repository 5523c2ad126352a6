// The KVRQ behind the server's own listener: a connection whose hello names
// socket 0x7C90 reaches it, and the requester logs in with a user of the
// server's database and moves a data set both ways; the TSA's opens go
// through the file service's open files.
#include <gtest/gtest.h>

#include <string>

#include "fsclient/fake_fileserver.h"
#include "requester/requester.h"
#include "server/kvrq.h"
#include "server/kvrq_testing.h"
#include "server/server.h"
#include "server/test_client.h"
#include "server/test_server.h"
#include "server/tsa.h"
#include "tests/support/tempdir.h"
#include "transport/transport.h"
#include "wire/fsproto.h"

namespace {

// Opens a requester connection to the TSA of the server TESTSRV at `port`
// (which the bindery of `fs` names) and logs in; 0 or the failing code.
int32_t ConnectAndLogIn(fsclient::FakeFileServer* fs, uint16_t port, const std::string& user,
                        const std::string& password, uint32_t* h) {
  uint8_t addr[12];
  transport::MakeAddress(0x7F000001, port, 0x7C90, addr);
  fs->AddObject("TESTSRV", 0x023F, "NET_ADDRESS", addr, 10);
  if (int32_t rc = requester::OpenServiceConnection("TESTSRV.TSA", h)) return rc;
  const std::string pw =
      std::string(1, static_cast<char>(password.size())) + std::string(1, '\0') + password;
  return requester::LogInToTarget(h, "TESTSRV", user.c_str(),
                                  reinterpret_cast<const uint8_t*>(pw.data()));
}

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
  ASSERT_TRUE(kvrqtest::GrantVolumeRoot("SYS", dir.path(), srv.users().Find("TESTUSER")->id));
  srv.AddService(0x7C90, [&kvrq](tls::Stream& s) { server::ServeKvrqConnection(s, kvrq); });
  ASSERT_TRUE(srv.Start(&error)) << error;

  fsclient::FakeFileServer fs;
  fsclient::FakeFileServerScope scope(&fs);
  uint32_t h = 0;
  ASSERT_EQ(ConnectAndLogIn(&fs, srv.port(), "testuser", "secret-1", &h), 0);

  uint8_t *resource = nullptr, *names = nullptr;
  ASSERT_EQ(requester::TXSMPutOneName(&resource, 0, 0, 0, ":", "/", "SYS:F.TXT"), 0);
  uint32_t sequence = 0, data_set = 0, got = 0;
  ASSERT_EQ(
      requester::TXSMTSScanDataSetBegin(h, resource, nullptr, nullptr, &sequence, nullptr, &names),
      0);
  ASSERT_EQ(requester::TXSMTSOpenDataSetForBackup(h, sequence, 1, &data_set), 0);
  uint8_t buffer[30000];
  ASSERT_EQ(requester::TXSMTSReadDataSet(h, data_set, sizeof buffer, &got, buffer), 0);
  ASSERT_EQ(requester::TXSMTSCloseDataSet(h, &data_set), 0);
  EXPECT_EQ(requester::TXSMTSScanNextDataSet(h, &sequence, nullptr, &names),
            requester::kTsaNoMoreDataSets);

  ASSERT_EQ(requester::TXSMPutOneName(&resource, 0, 0, 0, ":", "\\", "SYS:COPY\\G.TXT"), 0);
  ASSERT_EQ(requester::TXSMTSOpenDataSetForRestore(h, 0, resource, 0x81, &data_set), 0);
  ASSERT_EQ(requester::TXSMTSWriteDataSet(h, data_set, got, buffer), 0);
  ASSERT_EQ(requester::TXSMTSCloseDataSet(h, &data_set), 0);
  EXPECT_EQ(testsupport::ReadHostFile(dir.Sub("COPY/G.TXT")), "through the listener");

  requester::TXSMFree(&resource);
  requester::TXSMFree(&names);
  EXPECT_EQ(requester::LogOutOfTarget(&h), 0);
  EXPECT_EQ(requester::CloseServiceConnection(&h), 0);
  srv.Stop();
}

// The server's own KVRQ opens through the file service's table of open
// files: a file a station holds open with deny-read cannot be backed up
// until the station closes it.
TEST(KvrqServerTest, TheServersTsaOpensThroughTheFileServicesOpenFiles) {
  server::TestServer srv(server::TestServer::Plain());
  ASSERT_TRUE(srv.ok()) << srv.error();
  testsupport::WriteHostFile(srv.volume_dir() + "/F.TXT", "held");
  server::TestClient station;
  ASSERT_EQ(station.Connect(srv.port()), 0);
  ASSERT_EQ(station.LogIn(srv.user(), srv.password()), 0);
  fsproto::Writer open;
  open.Str("SYS:F.TXT");
  open.U8(0x30);  // read, deny read
  open.U8(0);     // an existing file
  open.U8(0);
  std::string reply;
  ASSERT_EQ(station.Call(fsproto::kOpen, open, &reply), 0);
  const uint32_t file = fsproto::Reader(reply).U32();

  fsclient::FakeFileServer fs;
  fsclient::FakeFileServerScope scope(&fs);
  uint32_t h = 0;
  ASSERT_EQ(ConnectAndLogIn(&fs, srv.port(), srv.user(), srv.password(), &h), 0);
  uint8_t *resource = nullptr, *names = nullptr;
  ASSERT_EQ(requester::TXSMPutOneName(&resource, 0, 0, 0, ":", "/", "SYS:F.TXT"), 0);
  uint32_t sequence = 0, data_set = 0;
  ASSERT_EQ(
      requester::TXSMTSScanDataSetBegin(h, resource, nullptr, nullptr, &sequence, nullptr, &names),
      0);
  EXPECT_EQ(requester::TXSMTSOpenDataSetForBackup(h, sequence, 1, &data_set), tsa::kTsaFileInUse);

  fsproto::Writer close;
  close.U32(file);
  ASSERT_EQ(station.Call(fsproto::kClose, close), 0);
  ASSERT_EQ(requester::TXSMTSOpenDataSetForBackup(h, sequence, 1, &data_set), 0);
  EXPECT_EQ(requester::TXSMTSCloseDataSet(h, &data_set), 0);
  requester::TXSMFree(&resource);
  requester::TXSMFree(&names);
  EXPECT_EQ(requester::LogOutOfTarget(&h), 0);
  EXPECT_EQ(requester::CloseServiceConnection(&h), 0);
}

}  // namespace
