// Test support: a station of the workstation on a server in the test's
// process, mounted as a network drive.
#ifndef KX_FSCLIENT_DRIVE_TESTING_H_
#define KX_FSCLIENT_DRIVE_TESTING_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dos/dos.h"
#include "fsclient/network_drive.h"
#include "fsclient/remote_client.h"
#include "server/test_server.h"

namespace fsclient {

// Opens connection `connection` of `client` to `srv`, logs in as its user and
// mounts SYS: as `drive` (0 = A), writing behind as the workstation's drives
// do. Each connection is a station of its own to the server.
inline void MountStation(RemoteFileServerClient& client, server::TestServer& srv,
                         uint16_t connection, int drive) {
  std::string error;
  ASSERT_TRUE(client.Connect(connection, srv.server_name(), "127.0.0.1", srv.port(), srv.policy(),
                             &error))
      << error;
  ASSERT_EQ(client.Login(connection, srv.user(), srv.password()), fsproto::kFsOk);
  auto d = std::make_unique<NetworkDrive>(client.SessionOf(connection), connection, "SYS:");
  d->SetWriteBehind(true);
  dos::MountDrive(drive, std::move(d));
}

}  // namespace fsclient

#endif  // KX_FSCLIENT_DRIVE_TESTING_H_
