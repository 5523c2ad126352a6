/*
 * Brings the workstation's file-server connections and network drives up and down as one unit. A
 * start first clears an earlier one, then connects and logs in to the servers, mounts the drives,
 * sets the current directory and last of all publishes the client. Progress is kept in g_client
 * and g_mounted, so a failure at any step can go through Fail to StopRequester, which undoes just
 * what was reached. Connections are numbered from 1 in the order of the configured servers, and
 * drives find theirs by server name.
 */
#include "fsclient/requester_startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "dos/dos.h"
#include "fsclient/fsclient.h"
#include "fsclient/network_drive.h"
#include "fsclient/password_file.h"
#include "fsclient/remote_client.h"
#include "wire/fsproto.h"

namespace fsclient {

namespace {

using fsclient::ReadPassword;
using fsclient::RemoteFileServerClient;
using fsclient::Secret;

// Null means not started, which makes StopRequester return at once. This is the owner; the client
// installed through SetFileServerClient is a plain pointer to the same object.
std::unique_ptr<RemoteFileServerClient> g_client;
std::vector<int> g_mounted;  // drives (0 = A) this requester mounted

// Drive 5 gives "F:".
std::string DriveName(int drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

// Why a log-in was refused, for the operator.
std::string LoginFailure(uint16_t code, const std::string& user) {
  // Each text continues a sentence that the caller begins with the server's name and address, so
  // it starts with a verb.
  switch (code) {
    case fsproto::kFsBadPassword:
      return "refused the log-in of " + user + ": the user name or the password is wrong";
    case fsclient::kFsServerNotProven:
      return "could not prove that it knows the password of " + user +
             ", so it is not the configured server; the connection was dropped";
    case fsproto::kFsConnectionLost:
      return "dropped the connection during the log-in of " + user;
    default:
      return "refused the log-in of " + user + " (code " + std::to_string(code) + ")";
  }
}

// Mounts one network drive; false with *why.
bool MountNetworkDrive(const dos::RequesterConfig::NetDrive& d, uint16_t connection,
                       std::string* why) {
  auto drive = std::make_unique<fsclient::NetworkDrive>(g_client->SessionOf(connection), connection,
                                                        d.volume);
  drive->SetWriteBehind(true);
  dos::DiskFree free_space;
  // Used as a probe: the figures are dropped, and only the error code tells whether the volume can
  // be used.
  uint16_t err = drive->FreeSpace(&free_space);
  if (err != dos::kOk) {
    *why = "volume " + d.volume.substr(0, d.volume.find(':') + 1) + " cannot be used (DOS error " +
           std::to_string(err) + ")";
    return false;
  }
  // "SYS:" is a volume root and was covered by the probe. "SYS:TEST" must also exist and be a
  // directory, as a file of that name is refused too. The volume text must not be empty here.
  if (d.volume.back() != ':') {
    dos::DirEntry root;
    err = drive->GetEntry("\\", &root);
    if (err != dos::kOk || !(root.attributes & dos::kAttrDirectory)) {
      *why = d.volume + " is not an existing directory";
      return false;
    }
  }
  dos::MountDrive(d.drive, std::move(drive));
  // Recorded only once mounted, so the undo leaves other drives alone.
  g_mounted.push_back(d.drive);
  return true;
}

// Returns false so that callers can report, undo and leave in one statement.
bool Fail(std::string* error, const std::string& reason) {
  *error = reason;
  StopRequester();
  return false;
}

}  // namespace

bool StartRequester(std::string* error) {
  StopRequester();
  const dos::RequesterConfig& config = dos::GetRequesterConfig();
  if (config.servers.empty()) return true;
  g_client = std::make_unique<RemoteFileServerClient>();

  for (size_t i = 0; i < config.servers.size(); ++i) {
    const auto& s = config.servers[i];
    // Numbering from 1 keeps 0 free to mean "no such server" when the drives are matched below.
    const auto connection = static_cast<uint16_t>(i + 1);
    const std::string where =
        "File server " + s.name + " (" + s.host + ":" + std::to_string(s.port) + ")";
    std::string why;
    tls::ClientPolicy policy;
    // The first setting present wins: a fingerprint is used even if a CA file or tls = off is
    // given as well.
    if (!s.tls_fingerprint.empty()) {
      policy.mode = tls::ClientPolicy::Mode::kPin;
      policy.fingerprint = s.tls_fingerprint;
    } else if (!s.tls_ca_file.empty()) {
      policy.mode = tls::ClientPolicy::Mode::kAuthority;
      policy.ca_file = s.tls_ca_file;
    } else if (!config.tls_off) {
      // Nothing to check the server against: no connection at all.
      return Fail(error, where + " has no tls-fingerprint or tls-ca line in the workstation file, "
                                 "so it cannot be told from an impostor; add the line that "
                                 "\"tessarad CONFIG cert show\" prints (or tls = off, unsafe).");
    }
    if (!g_client->Connect(connection, s.name, s.host, s.port, policy, &why)) {
      return Fail(error, where + " " + why + ".");
    }
    // Without a login name the server stays connected but not logged in.
    if (s.login.empty()) continue;
    Secret password;
    if (!s.password_file.empty() && !ReadPassword(s.password_file, &password, &why)) {
      return Fail(error, "File server " + s.name + ": " + why + ".");
    }
    const uint16_t code =
        g_client->Login(connection, s.login, std::string_view(password.text, password.length));
    if (code != fsproto::kFsOk) return Fail(error, where + " " + LoginFailure(code, s.login) + ".");
  }

  for (const auto& d : config.drives) {
    uint16_t connection = 0;
    // The loop runs to the end, so among servers of equal name the last one is taken.
    for (size_t i = 0; i < config.servers.size(); ++i) {
      if (config.servers[i].name == d.server) connection = static_cast<uint16_t>(i + 1);
    }
    if (connection == 0) {
      return Fail(error, "Drive " + DriveName(d.drive) + " names file server " + d.server +
                             ", which is not configured.");
    }
    std::string why;
    if (!MountNetworkDrive(d, connection, &why)) {
      return Fail(error, "Drive " + DriveName(d.drive) + " of file server " + d.server +
                             " cannot be mounted: " + why + ".");
    }
  }

  const std::string& current = config.current_directory;
  if (!current.empty()) {
    // The path has to begin with a drive letter: "f:\TEST" gives 'F' - 'A' = 5.
    const int drive = dos::UpperCase(static_cast<uint8_t>(current[0])) - 'A';
    if (dos::ChangeDirectory(current.c_str()) != dos::kOk ||
        dos::SetCurrentDrive(drive) != dos::kOk) {
      // The drive may be local or absent. The cast then yields null and the message says "(none)".
      const auto* nd = dynamic_cast<fsclient::NetworkDrive*>(dos::GetDrive(drive));
      const std::string server =
          nd ? g_client->ServerNameOf(nd->connection()) : std::string("(none)");
      return Fail(error, "The current directory " + current + " is not an existing directory" +
                             " on file server " + server + ".");
    }
  }
  // Published last, so other code can't reach a client whose start is incomplete or has failed.
  fsclient::SetFileServerClient(g_client.get());
  return true;
}

void StopRequester() {
  if (!g_client) return;
  // Drives go before connections, because each works through a session that is closed further
  // down.
  for (int d : g_mounted) dos::MountDrive(d, nullptr);
  g_mounted.clear();
  // The current drive may have been one of those just unmounted. The lowest drive that accepts the
  // switch takes its place.
  if (dos::GetDrive(dos::GetCurrentDrive()) == nullptr) {
    for (int d = 0; d < 26; ++d) {
      if (dos::GetDrive(d) != nullptr && dos::SetCurrentDrive(d) == dos::kOk) break;
    }
  }
  for (int c = 1; c <= g_client->connection_count(); ++c) {
    const auto connection = static_cast<uint16_t>(c);
    auto session = g_client->SessionOf(connection);
    if (session && session->logged_in()) g_client->Logout(connection);
    g_client->Disconnect(connection);
  }
  // A different client installed in the meantime is left in place.
  if (fsclient::GetFileServerClient() == g_client.get()) fsclient::SetFileServerClient(nullptr);
  g_client.reset();
}

// The caller doesn't own the result, which ends with the next stop or start.
fsclient::RemoteFileServerClient* RunningRequester() { return g_client.get(); }

}  // namespace fsclient
