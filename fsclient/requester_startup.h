// The workstation's requester at start and at exit: connects to the file
// servers of the workstation file's [requester] section, logs in, mounts the
// network drives and installs the file-server client (docs/fsclient.md).
#ifndef KX_FSCLIENT_REQUESTER_STARTUP_H_
#define KX_FSCLIENT_REQUESTER_STARTUP_H_

#include <string>

namespace fsclient {

class RemoteFileServerClient;

// REQUIRES: dos::Startup succeeded. For every server of
// dos::GetRequesterConfig(), in order (connection 1, 2, ...): connects, logs
// in with its login name and the first line of its password file (when a
// login is configured), mounts its network drives, makes the configured
// current directory current and installs the client (SetFileServerClient).
// With no servers configured nothing is installed and the result is true.
// On a failure everything done so far is undone and *error is a sentence for
// the operator naming the server and what failed; it never holds a password.
bool StartRequester(std::string* error);

// Logs out of and closes every connection, unmounts the network drives and
// uninstalls the client. Harmless when the requester is not started.
void StopRequester();

// The running client (nullptr when not started), for tests and diagnostics.
RemoteFileServerClient* RunningRequester();

}  // namespace fsclient

#endif  // KX_FSCLIENT_REQUESTER_STARTUP_H_
